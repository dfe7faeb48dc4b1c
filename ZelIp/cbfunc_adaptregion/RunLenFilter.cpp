// Run-length filter of 1-bit images (see RunLenFilter.h).
#include "ZelIp/cbfunc_adaptregion/RunLenFilter.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>

namespace RunLenFilter {

namespace {

constexpr std::uint16_t kMark = 0x8000;

struct ByteRunsTableHolder {
  tagBYTERUNS entries[256];
  ByteRunsTableHolder() {
    for (int v = 0; v < 256; ++v) {
      tagBYTERUNS& e = entries[v];
      std::memset(&e, 0, sizeof e);
      int n = 0;
      int colour = 1;  // the first run is black (possibly of length 0)
      int len = 0;
      for (int bit = 7; bit >= 0; --bit) {
        const int b = (v >> bit) & 1;
        if (b == colour) {
          ++len;
        } else {
          e.runs[n++] = static_cast<std::uint16_t>(len);
          colour = b;
          len = 1;
        }
      }
      e.runs[n++] = static_cast<std::uint16_t>(len);
      if (n & 1) e.runs[n++] = 0;
      e.count = n;
    }
  }
};

// Pair capacity of a run buffer for lines of up to len pixels: ten words
// (five pairs) per byte, plus one pair.
Zel::LONG RunCapacity(Zel::LONG len) { return ((len + 7) / 8) * 5 + 1; }

}  // namespace

const tagBYTERUNS* ByteRunsTable() {
  static const ByteRunsTableHolder table;
  return table.entries;
}

Zel::LONG SumRunLen(const tagBWT* runs, Zel::LONG count) {
  Zel::LONG sum = 0;
  for (Zel::LONG i = 0; i < count; ++i) sum += runs[i].black + runs[i].white;
  return sum;
}

Zel::LONG MergeRunLen(tagBWT* runs, Zel::LONG count) {
  if (count < 2) return count;
  Zel::LONG cur = 0;
  for (Zel::LONG i = 1; i < count; ++i) {
    const tagBWT next = runs[i];
    if (next.black == 0 && next.white == 0) continue;
    if (runs[cur].white == 0 || next.black == 0) {
      runs[cur].black = static_cast<std::uint16_t>(runs[cur].black + next.black);
      runs[cur].white = static_cast<std::uint16_t>(runs[cur].white + next.white);
    } else {
      runs[++cur] = next;
    }
  }
  return cur + 1;
}

Zel::LONG GetRunLen(tagBWT* runs, const Zel::BYTE* line, Zel::LONG w) {
  if (w <= 0) return 0;
  const tagBYTERUNS* table = ByteRunsTable();
  std::uint16_t* words = reinterpret_cast<std::uint16_t*>(runs);
  // Append the table words of every byte, trimming to w on the way: the
  // walk stops once w pixels are covered.
  Zel::LONG nwords = 0;
  Zel::LONG r = w;
  const Zel::LONG nbytes = (w + 7) / 8;
  for (Zel::LONG b = 0; b < nbytes && r > 0; ++b) {
    const tagBYTERUNS& e = table[line[b]];
    for (int k = 0; k < e.count; ++k) {
      std::uint16_t word = e.runs[k];
      if (word > r) word = static_cast<std::uint16_t>(r);
      r -= word;
      words[nwords++] = word;
      if (r == 0) break;
    }
  }
  if (nwords & 1) words[nwords++] = 0;
  Zel::LONG count = nwords / 2;
  assert(SumRunLen(runs, count) == w);
  count = MergeRunLen(runs, count);
  assert(SumRunLen(runs, count) == w);
  return count;
}

Zel::LONG GetRunLenFast(tagBWT* runs, const Zel::BYTE* line, Zel::LONG w) {
  if (w <= 0) return 0;
  const tagBYTERUNS* table = ByteRunsTable();
  // Runs are appended to the list as it grows, so it is merged from the
  // start: a black run opens a new pair once the current pair has white.
  Zel::LONG n = 0;
  runs[0].black = 0;
  runs[0].white = 0;
  auto black = [&](unsigned len) {
    if (runs[n].white != 0) {
      ++n;
      runs[n].black = static_cast<std::uint16_t>(len);
      runs[n].white = 0;
    } else {
      runs[n].black = static_cast<std::uint16_t>(runs[n].black + len);
    }
  };
  auto white = [&](unsigned len) { runs[n].white = static_cast<std::uint16_t>(runs[n].white + len); };
  const Zel::LONG full = w / 8;
  for (Zel::LONG b = 0; b < full; ++b) {
    // Eight bytes of one colour at once: the map is mostly long runs.
    if (b + 8 <= full) {
      std::uint64_t word;
      std::memcpy(&word, line + b, 8);
      if (word == 0 || word == ~static_cast<std::uint64_t>(0)) {
        if (word == 0) white(64); else black(64);
        b += 7;
        continue;
      }
    }
    const Zel::BYTE v = line[b];
    if (v == 0x00) {
      white(8);
    } else if (v == 0xFF) {
      black(8);
    } else {
      const tagBYTERUNS& e = table[v];
      for (int k = 0; k < e.count; ++k) {
        const unsigned len = e.runs[k];
        if (len == 0) continue;
        if (k & 1) white(len); else black(len);
      }
    }
  }
  for (Zel::LONG x = full * 8; x < w; ++x) {
    if (line[x >> 3] & (0x80u >> (x & 7))) black(1); else white(1);
  }
  return n + 1;
}

Zel::LONG CutRunLen(tagBWT* runs, Zel::LONG count, Zel::LONG n, bool cutBlack) {
  if (count <= 0) return count;
  // Protect the first and the last run of the line: the mark makes them
  // longer than any n.
  tagBWT& first = runs[0];
  if (first.black != 0) first.black |= kMark; else first.white |= kMark;
  tagBWT& last = runs[count - 1];
  if (last.white != 0) last.white |= kMark; else last.black |= kMark;

  // Each pair decides on its own lengths only, so the order of the visit
  // does not matter.
  for (Zel::LONG i = 0; i < count; ++i) {
    tagBWT& p = runs[i];
    if (cutBlack) {
      if (p.black <= n) {
        p.white = static_cast<std::uint16_t>(p.white + p.black);
        p.black = 0;
      }
    } else {
      if (p.white <= n) {
        p.black = static_cast<std::uint16_t>(p.black + p.white);
        p.white = 0;
      }
    }
  }
  runs[0].black &= 0x7FFF;
  runs[0].white &= 0x7FFF;
  runs[count - 1].black &= 0x7FFF;
  runs[count - 1].white &= 0x7FFF;
  return MergeRunLen(runs, count);
}

void FilterLine(Zel::BYTE* line, Zel::LONG L, Zel::LONG n, tagBWT* runs) {
  if (L <= 0) return;
  Zel::LONG count = GetRunLenFast(runs, line, L);
  count = CutRunLen(runs, count, n, true);
  count = CutRunLen(runs, count, n, false);

  // Write back run by run, whole bytes at once inside long black runs.
  const Zel::LONG nbytes = (L + 7) / 8;
  std::memset(line, 0, static_cast<std::size_t>(nbytes));
  Zel::LONG pos = 0;
  for (Zel::LONG i = 0; i < count; ++i) {
    Zel::LONG b = runs[i].black;
    Zel::LONG x = pos;
    const Zel::LONG end = pos + b;
    while (x < end && (x & 7) != 0) {
      line[x >> 3] |= static_cast<Zel::BYTE>(0x80u >> (x & 7));
      ++x;
    }
    if (end - x >= 8) {
      const Zel::LONG whole = (end - x) >> 3;
      std::memset(line + (x >> 3), 0xFF, static_cast<std::size_t>(whole));
      x += whole << 3;
    }
    while (x < end) {
      line[x >> 3] |= static_cast<Zel::BYTE>(0x80u >> (x & 7));
      ++x;
    }
    pos += runs[i].black + runs[i].white;
  }
}

namespace {

// Filters `lines` lines of L bits, sync bytes apart, with limit n.
void FilterAllLines(Zel::BYTE* base, Zel::LONG sync, Zel::LONG lines, Zel::LONG L, Zel::LONG n,
                    tagBWT* runs) {
  for (Zel::LONG y = 0; y < lines; ++y) FilterLine(base + y * sync, L, n, runs);
}

// The 8 x 8 bit matrix in x, row r in byte 7 - r, column c in bit 7 - c of
// its byte, transposed in place (three exchanges of ever larger blocks).
inline std::uint64_t Transpose8(std::uint64_t x) {
  std::uint64_t t;
  t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
  x = x ^ t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
  x = x ^ t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
  x = x ^ t ^ (t << 28);
  return x;
}

}  // namespace

void TransposeBits(Zel::BYTE* dst, Zel::LONG dSync, const Zel::BYTE* src, Zel::LONG sSync,
                   Zel::LONG W, Zel::LONG H) {
  const Zel::LONG groups = (W + 7) / 8;
  const Zel::LONG strips = (H + 7) / 8;
  for (Zel::LONG s = 0; s < strips; ++s) {
    const Zel::LONG rows = std::min<Zel::LONG>(8, H - 8 * s);
    const Zel::BYTE* top = src + 8 * s * sSync;
    Zel::LONG g = 0;
    if (rows == 8) {
      // Whole groups of eight lines and eight columns, written out.
      const Zel::LONG full = W / 8;
      for (; g < full; ++g) {
        const Zel::BYTE* in = top + g;
        const std::uint64_t x = Transpose8(
            (static_cast<std::uint64_t>(in[0]) << 56) | (static_cast<std::uint64_t>(in[sSync]) << 48) |
            (static_cast<std::uint64_t>(in[2 * sSync]) << 40) |
            (static_cast<std::uint64_t>(in[3 * sSync]) << 32) |
            (static_cast<std::uint64_t>(in[4 * sSync]) << 24) |
            (static_cast<std::uint64_t>(in[5 * sSync]) << 16) |
            (static_cast<std::uint64_t>(in[6 * sSync]) << 8) | in[7 * sSync]);
        Zel::BYTE* out = dst + 8 * g * dSync + s;
        out[0] = static_cast<Zel::BYTE>(x >> 56);
        out[dSync] = static_cast<Zel::BYTE>(x >> 48);
        out[2 * dSync] = static_cast<Zel::BYTE>(x >> 40);
        out[3 * dSync] = static_cast<Zel::BYTE>(x >> 32);
        out[4 * dSync] = static_cast<Zel::BYTE>(x >> 24);
        out[5 * dSync] = static_cast<Zel::BYTE>(x >> 16);
        out[6 * dSync] = static_cast<Zel::BYTE>(x >> 8);
        out[7 * dSync] = static_cast<Zel::BYTE>(x);
      }
    }
    for (; g < groups; ++g) {
      // Missing lines below the image are white.
      std::uint64_t x = 0;
      for (Zel::LONG r = 0; r < 8; ++r)
        x = (x << 8) | (r < rows ? top[r * sSync + g] : 0u);
      x = Transpose8(x);
      const Zel::LONG lines = std::min<Zel::LONG>(8, W - 8 * g);
      Zel::BYTE* out = dst + 8 * g * dSync + s;
      for (Zel::LONG k = 0; k < lines; ++k)
        out[k * dSync] = static_cast<Zel::BYTE>(x >> (8 * (7 - k)));
    }
  }
}

Zel::BOOL RunLenFilter(CImageInfoPtr& Img, AdaptRegionBin::CWorkBuffer* turned) {
  if (Img.Bps() != 1 || Img.Spp() != 1) return 0;
  const Zel::LONG w = Img.Width();
  const Zel::LONG h = Img.Height();
  if (w <= 0 || h <= 0) return 0;
  // Lengths carry the protection mark in bit 15: refuse lines that could
  // reach it instead of corrupting the marks.
  if (w > kMaxLineLength || h > kMaxLineLength) return 0;

  const Zel::LONG cap = RunCapacity(std::max(w, h));
  std::unique_ptr<tagBWT[]> runs(new (std::nothrow) tagBWT[static_cast<std::size_t>(cap)]);
  if (!runs) return 0;
  // The transposed image: w lines of the columns' h bits.
  const Zel::LONG tSync = (h + 7) / 8;
  const std::size_t tBytes = static_cast<std::size_t>(tSync) * static_cast<std::size_t>(w);
  std::unique_ptr<Zel::BYTE[]> own;
  Zel::BYTE* t = nullptr;
  if (turned != nullptr) {
    t = turned->Get(tBytes);
  } else {
    own.reset(new (std::nothrow) Zel::BYTE[tBytes]);
    t = own.get();
  }
  if (t == nullptr) return 0;

  // Each limit filters the columns, the rows, the columns and the rows.
  Zel::BYTE* img = Img.GetPtr();
  const Zel::LONG sync = Img.Sync();
  for (Zel::LONG n = 1; n <= 4; ++n) {
    for (int twice = 0; twice < 2; ++twice) {
      TransposeBits(t, tSync, img, sync, w, h);
      FilterAllLines(t, tSync, w, h, n, runs.get());
      TransposeBits(img, sync, t, tSync, h, w);
      FilterAllLines(img, sync, h, w, n, runs.get());
    }
  }
  return 1;
}

}  // namespace RunLenFilter

// Threshold interpolation and line binarization (see Hokan.h).
#include "ZelIp/cbfunc_adaptregion/Hokan.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Hokan {

void Hokan(Zel::BYTE* dst, Zel::LONG lDstWidth, const Zel::BYTE* slice, Zel::LONG lOffset,
           Zel::LONG count) {
  const Zel::LONG W = lDstWidth;
  if (W <= 0) return;
  if (count <= 0) {
    std::memset(dst, 128, static_cast<std::size_t>(W));
    return;
  }
  const Zel::LONG c = std::min(count, (W + 2) / 4);
  if (c < 2) {
    std::memset(dst, slice[0], static_cast<std::size_t>(W));
    return;
  }
  // Every write is kept inside the row: a width or offset that does not fit
  // the count only shortens the interpolated part.
  const Zel::LONG head = std::clamp<Zel::LONG>(lOffset, 0, W);
  std::memset(dst, slice[0], static_cast<std::size_t>(head));
  // Steps whose four bytes lie wholly inside the row are written at once;
  // only a step across either end of the row is written byte by byte.
  Zel::LONG i = 0;
#if defined(__SSE2__)
  // Eight steps at a time while they lie inside the row. x / 3 for x up to
  // 765 is (x * 21846) >> 16.
  if (lOffset >= 0) {
    const __m128i zero = _mm_setzero_si128(), third = _mm_set1_epi16(21846);
    for (; i + 9 <= c && lOffset + 4 * (i + 8) <= W; i += 8) {
      const __m128i a = _mm_unpacklo_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(slice + i)), zero);
      const __m128i b = _mm_unpacklo_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(slice + i + 1)), zero);
      const __m128i ab = _mm_add_epi16(a, b);
      const __m128i d1 = _mm_mulhi_epu16(_mm_add_epi16(ab, a), third);
      const __m128i d2 = _mm_mulhi_epu16(_mm_add_epi16(ab, b), third);
      // a d1 of each step, then d2 b, then the four bytes of each step.
      const __m128i first =
          _mm_unpacklo_epi8(_mm_packus_epi16(a, zero), _mm_packus_epi16(d1, zero));
      const __m128i second =
          _mm_unpacklo_epi8(_mm_packus_epi16(d2, zero), _mm_packus_epi16(b, zero));
      Zel::BYTE* d = dst + lOffset + 4 * i;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi16(first, second));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi16(first, second));
    }
  }
#endif
  for (; i + 1 < c; ++i) {
    const unsigned a = slice[i], b = slice[i + 1];
    const Zel::LONG base = lOffset + 4 * i;
    if (base >= 0 && base + 3 < W) {
      Zel::BYTE* d = dst + base;
      d[0] = static_cast<Zel::BYTE>(a);
      d[1] = static_cast<Zel::BYTE>((2 * a + b) / 3);
      d[2] = static_cast<Zel::BYTE>((a + 2 * b) / 3);
      d[3] = static_cast<Zel::BYTE>(b);
      continue;
    }
    for (Zel::LONG j = 0; j < 4; ++j) {
      const Zel::LONG idx = base + j;
      if (idx < 0) continue;
      if (idx >= W) return;
      dst[idx] = static_cast<Zel::BYTE>(((3 - j) * a + j * b) / 3);
    }
  }
  const Zel::LONG tail = std::max<Zel::LONG>(lOffset + 4 * (c - 1), 0);
  if (tail < W) std::memset(dst + tail, slice[c - 1], static_cast<std::size_t>(W - tail));
}

namespace {

inline unsigned Threshold(unsigned p, unsigned q, int phase) {
  const unsigned m = (p + q + 1) >> 1;
  switch (phase) {
    case 0: return p;
    case 1: return (p + m + 1) >> 1;
    case 2: return m;
    case 3: return (q + m + 1) >> 1;
    default: return 128;
  }
}

// Bits of a 16-bit compare mask (bit k = byte k) in the line's order, most
// significant bit first.
struct BitReverseTable {
  Zel::BYTE v[256];
  BitReverseTable() {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= 0x80 >> b;
      v[i] = static_cast<Zel::BYTE>(r);
    }
  }
};

const BitReverseTable& Reverse() {
  static const BitReverseTable table;
  return table;
}

}  // namespace

void Binalise(Zel::BYTE* dst, const Zel::BYTE* src, const Zel::BYTE* p, const Zel::BYTE* q,
              Zel::LONG w, int phase) {
  for (Zel::LONG x = 0; x < w; ++x) {
    const unsigned t = Threshold(p[x], q[x], phase);
    const Zel::BYTE mask = static_cast<Zel::BYTE>(0x80u >> (x & 7));
    if (src[x] >= t)
      dst[x >> 3] |= mask;
    else
      dst[x >> 3] &= static_cast<Zel::BYTE>(~mask);
  }
}

void BinaliseFast(Zel::BYTE* dst, const Zel::BYTE* src, const Zel::BYTE* p, const Zel::BYTE* q,
                  Zel::LONG w, int phase) {
  Zel::LONG x = 0;
#if defined(__SSE2__)
  const Zel::BYTE* rev = Reverse().v;
  const __m128i k128 = _mm_set1_epi8(static_cast<char>(0x80));
  for (; x + 16 <= w; x += 16) {
    const __m128i P = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
    const __m128i Q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + x));
    __m128i T;
    switch (phase) {
      case 0: T = P; break;
      case 1: T = _mm_avg_epu8(P, _mm_avg_epu8(P, Q)); break;
      case 2: T = _mm_avg_epu8(P, Q); break;
      case 3: T = _mm_avg_epu8(Q, _mm_avg_epu8(P, Q)); break;
      default: T = k128; break;
    }
    const __m128i S = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    // S >= T exactly where max(S, T) == S.
    const __m128i ge = _mm_cmpeq_epi8(_mm_max_epu8(S, T), S);
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(ge));
    dst[x >> 3] = rev[m & 0xFF];
    dst[(x >> 3) + 1] = rev[m >> 8];
  }
#else
  for (; x + 8 <= w; x += 8) {
    unsigned byte = 0;
    for (int k = 0; k < 8; ++k)
      byte |= (src[x + k] >= Threshold(p[x + k], q[x + k], phase) ? 0x80u : 0u) >> k;
    dst[x >> 3] = static_cast<Zel::BYTE>(byte);
  }
#endif
  if (x < w) Binalise(dst + (x >> 3), src + x, p + x, q + x, w - x, phase);
}

Zel::BOOL BinaliseImage(CImageInfoPtr& Dst, CImageInfoPtr& iAve, CImageInfoPtr& iAveSlice) {
  const Zel::LONG w = iAve.Width();
  const Zel::LONG h = iAve.Height();
  const Zel::LONG nx = iAveSlice.Width();
  const Zel::LONG ny = iAveSlice.Height();
  assert(Dst.Width() == w && Dst.Height() == h && Dst.Bps() == 1);
  assert(ny >= 1);
  std::unique_ptr<Zel::BYTE[]> rows(new (std::nothrow) Zel::BYTE[2 * static_cast<std::size_t>(w)]);
  if (!rows) return 0;
  // p is the threshold row of the block line above, q of the one below;
  // they swap roles every four lines instead of being copied.
  Zel::BYTE* p = rows.get();
  Zel::BYTE* q = rows.get() + w;
  const Zel::BYTE* slice = iAveSlice.GetPtr();
  const Zel::LONG ss = iAveSlice.Sync();
  Hokan(q, w, slice, 4, nx);
  std::memcpy(p, q, static_cast<std::size_t>(w));

  const Zel::BYTE* ave = iAve.GetPtr();
  const Zel::LONG as = iAve.Sync();
  Zel::BYTE* dst = Dst.GetPtr();
  const Zel::LONG ds = Dst.Sync();
  for (Zel::LONG y = 0; y < h; ++y) {
    int phase = 0;
    if (y >= 4) {
      if (y % 4 == 0) {
        std::swap(p, q);
        const Zel::LONG k = std::min((y - 4) / 4 + 1, ny - 1);
        Hokan(q, w, slice + k * ss, 4, nx);
      }
      phase = static_cast<int>(y % 4);
    }
    BinaliseFast(dst + y * ds, ave + y * as, p, q, w, phase);
  }
  return 1;
}

}  // namespace Hokan

// Edge code completion of the adaptive-region binarization (see
// ComplementEdge.h).
#include "ZelIp/cbfunc_adaptregion/ComplementEdge.h"

#include "ZelIp/cbfunc_adaptregion/EdgeCode.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ComplementEdge {

using namespace AdaptRegionBin;

namespace {

// The eight neighbours in the order up-left, up, up-right, left, right,
// down-left, down, down-right.
constexpr int kNeighbourDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int kNeighbourDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// The codes as they are stored: 4 bits per block, two blocks per byte.
struct NibbleView {
  Zel::BYTE* base;
  Zel::LONG sync;
  Zel::BYTE at(Zel::LONG x, Zel::LONG y) const { return GetCode(base + y * sync, x); }
  void set(Zel::LONG x, Zel::LONG y, Zel::BYTE c) const { SetCode(base + y * sync, x, c); }
};

// One byte per block: the working copy of the fast form, and the levels.
struct ByteView {
  Zel::BYTE* base;
  Zel::LONG sync;
  Zel::BYTE at(Zel::LONG x, Zel::LONG y) const { return base[y * sync + x]; }
  Zel::BYTE& ref(Zel::LONG x, Zel::LONG y) const { return base[y * sync + x]; }
  void set(Zel::LONG x, Zel::LONG y, Zel::BYTE c) const { base[y * sync + x] = c; }
};

// Neighbour counts of the five codes the rules look at, one byte each in a
// 64-bit word, so that the eight neighbours are counted with eight adds.
constexpr std::uint64_t CountBit(Zel::BYTE code) {
  return code == kCodeFlat             ? 1ULL
         : code == kCodeWeakEdge       ? 1ULL << 8
         : code == kCodeEdgeInTexture  ? 1ULL << 16
         : code == kCodeTexture        ? 1ULL << 24
         : code == kCodeStrongEdge     ? 1ULL << 32
                                       : 0ULL;
}
constexpr std::uint64_t kCountLut[16] = {
    CountBit(0),  CountBit(1),  CountBit(2),  CountBit(3),  CountBit(4),  CountBit(5),
    CountBit(6),  CountBit(7),  CountBit(8),  CountBit(9),  CountBit(10), CountBit(11),
    CountBit(12), CountBit(13), CountBit(14), CountBit(15)};

// The codes of the eight neighbours of (x, y) in their order, read out
// explicitly so that no loop over the offsets is left at any optimisation
// level.
template <class View>
inline void ReadNeighbours(const View& e, Zel::LONG x, Zel::LONG y, Zel::BYTE n[8]) {
  n[0] = e.at(x - 1, y - 1);
  n[1] = e.at(x, y - 1);
  n[2] = e.at(x + 1, y - 1);
  n[3] = e.at(x - 1, y);
  n[4] = e.at(x + 1, y);
  n[5] = e.at(x - 1, y + 1);
  n[6] = e.at(x, y + 1);
  n[7] = e.at(x + 1, y + 1);
}

// Number of blocks of the given code on the outer ring of the 5 x 5 window.
template <class View>
int CountRing(const View& e, Zel::LONG x, Zel::LONG y, Zel::BYTE code) {
  int n = 0;
  for (int dx = -2; dx <= 2; ++dx) {
    n += e.at(x + dx, y - 2) == code;
    n += e.at(x + dx, y + 2) == code;
  }
  for (int dy = -1; dy <= 1; ++dy) {
    n += e.at(x - 2, y + dy) == code;
    n += e.at(x + 2, y + dy) == code;
  }
  return n;
}

template <class View>
Zel::BYTE RemovalDecision(const View& e, Zel::LONG x, Zel::LONG y) {
  const Zel::BYTE code = e.at(x, y);
  Zel::BYTE nb[8];
  ReadNeighbours(e, x, y, nb);
  const std::uint64_t counts = kCountLut[nb[0]] + kCountLut[nb[1]] + kCountLut[nb[2]] +
                               kCountLut[nb[3]] + kCountLut[nb[4]] + kCountLut[nb[5]] +
                               kCountLut[nb[6]] + kCountLut[nb[7]];
  const int n0 = static_cast<int>(counts & 0xFF);
  const int n7 = static_cast<int>((counts >> 8) & 0xFF);
  const int n12 = static_cast<int>((counts >> 16) & 0xFF);
  const int n14 = static_cast<int>((counts >> 24) & 0xFF);
  const int n15 = static_cast<int>((counts >> 32) & 0xFF);
  if (n0 == 8) return kCodeFlat;
  if (n14 == 8) return kCodeTexture;
  switch (code) {
    case kCodeFlat:
      if (n14 >= 4 && n0 + n14 == 8) return kCodeTexture;
      return code;
    case kCodeEdgeInTexture: {
      const int r14 = n14 + CountRing(e, x, y, kCodeTexture);
      if (r14 > 20) return kCodeTexture;
      if (n14 >= 7) return kCodeTexture;
      const int s = n15 + n7;
      if (s + n0 >= 7) return s < 3 ? kCodeFlat : kCodeWeakEdge;
      return code;
    }
    case kCodeStrongEdge:
      if (n14 + n12 == 8) return kCodeEdgeInTexture;
      return code;
    case kCodeWeakEdge: {
      const int r0 = n0 + CountRing(e, x, y, kCodeFlat);
      if (r0 > 22) return kCodeFlat;
      if (n0 + n14 == 8) return kCodeFlat;
      // Intended: a weak edge surrounded only by flat blocks and weak edges
      // is promoted to a strong edge, but only when none of its neighbours
      // is strong already (then it stays weak). Do not "simplify".
      if (n0 + n15 + n7 == 8) return n15 == 0 ? kCodeStrongEdge : kCodeWeakEdge;
      if (n14 + n7 + n12 >= 7) return kCodeEdgeInTexture;
      return code;
    }
    case kCodeTexture:
      if (n0 + n15 + n7 + n14 >= 7 && n14 <= 1) return kCodeFlat;
      return code;
    default:
      return code;
  }
}

// The removal pass in raster order, in place.
template <class View>
void RemovePass(const View& e, Zel::LONG nx, Zel::LONG ny) {
  for (Zel::LONG y = 2; y <= ny - 3; ++y) {
    for (Zel::LONG x = 2; x <= nx - 3; ++x) {
      const Zel::BYTE c = RemovalDecision(e, x, y);
      if (c != e.at(x, y)) e.set(x, y, c);
    }
  }
}

// True when the eight neighbours of the block at p (lines s bytes apart)
// all hold code c. Reads one byte past the right neighbours' column, which
// the working copy has room for.
inline bool NeighboursAll(const Zel::BYTE* p, Zel::LONG s, Zel::BYTE c) {
  std::uint32_t up, down;
  std::memcpy(&up, p - s - 1, 4);
  std::memcpy(&down, p + s - 1, 4);
  const std::uint32_t c4 = 0x01010101u * c;
  const std::uint32_t diff = ((up ^ c4) | (down ^ c4)) & 0x00FFFFFFu;
  return (diff | static_cast<std::uint32_t>(p[-1] ^ c) | static_cast<std::uint32_t>(p[1] ^ c)) == 0;
}

// True when the eight blocks from p and all their neighbours (the ten
// columns from p - 1 of the three lines around p) hold code c.
inline bool EightAndNeighboursAll(const Zel::BYTE* p, Zel::LONG s, Zel::BYTE c) {
  const std::uint64_t c8 = 0x0101010101010101ULL * c;
  const std::uint16_t c2 = static_cast<std::uint16_t>(0x0101u * c);
  std::uint64_t a, b, d;
  std::uint16_t e, f, g;
  std::memcpy(&a, p - s - 1, 8);
  std::memcpy(&b, p - 1, 8);
  std::memcpy(&d, p + s - 1, 8);
  std::memcpy(&e, p - s + 7, 2);
  std::memcpy(&f, p + 7, 2);
  std::memcpy(&g, p + s + 7, 2);
  return (((a ^ c8) | (b ^ c8) | (d ^ c8)) | static_cast<std::uint64_t>((e ^ c2) | (f ^ c2) | (g ^ c2))) == 0;
}

#if defined(__SSE2__)
// Sixteen blocks of a line at once, on one byte per block. Both passes are
// sequential: a block sees what the blocks before it in the pass wrote. The
// batches decide sixteen neighbouring blocks from the codes as they stand
// before any of them is rewritten; that is exact up to and including the
// first block of the batch whose rewrite a later block could see, so the
// batch is applied up to that block and the next batch starts after it.
// Pages change few codes, so most batches are applied whole.

constexpr int kBatch = 16;

inline __m128i Load16(const Zel::BYTE* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Set16(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
inline __m128i Is(__m128i v, int code) { return _mm_cmpeq_epi8(v, Set16(code)); }
// a where mask, else b.
inline __m128i Pick(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i AtLeast(__m128i n, int v) { return _mm_cmpgt_epi8(n, Set16(v - 1)); }

// The removal decisions of the blocks at p .. p + 15 (lines s bytes apart).
__m128i RemovalBatch(const Zel::BYTE* p, Zel::LONG s) {
  const __m128i zero = _mm_setzero_si128();
  __m128i n0 = zero, n7 = zero, n12 = zero, n14 = zero, n15 = zero;
  const Zel::LONG offsets[8] = {-s - 1, -s, -s + 1, -1, 1, s - 1, s, s + 1};
  for (Zel::LONG off : offsets) {
    const __m128i v = Load16(p + off);
    // A compare gives -1 per lane: subtracting counts up.
    n0 = _mm_sub_epi8(n0, Is(v, kCodeFlat));
    n7 = _mm_sub_epi8(n7, Is(v, kCodeWeakEdge));
    n12 = _mm_sub_epi8(n12, Is(v, kCodeEdgeInTexture));
    n14 = _mm_sub_epi8(n14, Is(v, kCodeTexture));
    n15 = _mm_sub_epi8(n15, Is(v, kCodeStrongEdge));
  }
  const __m128i c = Load16(p);
  const __m128i isC = Is(c, kCodeEdgeInTexture), is7 = Is(c, kCodeWeakEdge);
  const __m128i eight = Set16(8);
  const __m128i cFlat = zero, c7 = Set16(kCodeWeakEdge), cC = Set16(kCodeEdgeInTexture);
  const __m128i cE = Set16(kCodeTexture), cF = Set16(kCodeStrongEdge);

  // By the block's own code; blocks of any other code keep it.
  __m128i d = c;
  // 0: texture when at least four texture and only flat neighbours.
  const __m128i onlyFlatAndTexture = _mm_cmpeq_epi8(_mm_add_epi8(n0, n14), eight);
  d = Pick(_mm_and_si128(Is(c, kCodeFlat), _mm_and_si128(AtLeast(n14, 4), onlyFlatAndTexture)),
           cE, d);
  // 0xF: an edge inside texture when all neighbours are texture classes.
  d = Pick(_mm_and_si128(Is(c, kCodeStrongEdge), _mm_cmpeq_epi8(_mm_add_epi8(n14, n12), eight)),
           cC, d);
  // 0xE: flat among flat blocks and edges.
  const __m128i n0157e = _mm_add_epi8(_mm_add_epi8(n0, n15), _mm_add_epi8(n7, n14));
  d = Pick(_mm_and_si128(Is(c, kCodeTexture),
                         _mm_and_si128(AtLeast(n0157e, 7), _mm_cmplt_epi8(n14, Set16(2)))),
           cFlat, d);
  if (_mm_movemask_epi8(_mm_or_si128(isC, is7)) != 0) {
    // The ring of the 5 x 5 window, for 0xC and 7 only.
    __m128i r0 = n0, r14 = n14;
    auto ring = [&](Zel::LONG off) {
      const __m128i v = Load16(p + off);
      r0 = _mm_sub_epi8(r0, Is(v, kCodeFlat));
      r14 = _mm_sub_epi8(r14, Is(v, kCodeTexture));
    };
    for (Zel::LONG dx = -2; dx <= 2; ++dx) {
      ring(-2 * s + dx);
      ring(2 * s + dx);
    }
    for (Zel::LONG dy = -1; dy <= 1; ++dy) {
      ring(dy * s - 2);
      ring(dy * s + 2);
    }
    // 0xC, the rules in reverse order so that the first one that applies
    // is picked last.
    const __m128i s157 = _mm_add_epi8(n15, n7);
    __m128i dc = cC;
    dc = Pick(AtLeast(_mm_add_epi8(s157, n0), 7), Pick(AtLeast(s157, 3), c7, cFlat), dc);
    dc = Pick(AtLeast(n14, 7), cE, dc);
    dc = Pick(_mm_cmpgt_epi8(r14, Set16(20)), cE, dc);
    d = Pick(isC, dc, d);
    // 7, likewise.
    __m128i d7 = c7;
    d7 = Pick(AtLeast(_mm_add_epi8(_mm_add_epi8(n14, n7), n12), 7), cC, d7);
    d7 = Pick(_mm_cmpeq_epi8(_mm_add_epi8(_mm_add_epi8(n0, n15), n7), eight),
              Pick(_mm_cmpeq_epi8(n15, zero), cF, c7), d7);
    d7 = Pick(onlyFlatAndTexture, cFlat, d7);
    d7 = Pick(_mm_cmpgt_epi8(r0, Set16(22)), cFlat, d7);
    d = Pick(is7, d7, d);
  }
  // Before all of them: all eight flat, all eight texture.
  d = Pick(_mm_cmpeq_epi8(n14, eight), cE, d);
  d = Pick(_mm_cmpeq_epi8(n0, eight), cFlat, d);
  return d;
}

// The removal pass over line y from block x on, as far as whole batches
// reach up to block last; returns the first block left to do.
Zel::LONG RemovalBatches(Zel::BYTE* row, Zel::LONG s, Zel::LONG x, Zel::LONG last) {
  while (x + kBatch - 1 <= last) {
    const __m128i d = RemovalBatch(row + x, s);
    const unsigned changed =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(d, Load16(row + x)))) ^ 0xFFFFu;
    if (changed == 0) {
      x += kBatch;
      continue;
    }
    // Every rewrite is seen by the blocks after it.
    alignas(16) Zel::BYTE out[kBatch];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), d);
    const int k = __builtin_ctz(changed);
    row[x + k] = out[k];
    x += k + 1;
  }
  return x;
}

// The neighbour pass over line y from block x on, as RemovalBatches. The
// levels of the line's blocks are at slice and rough, lines ss and rs bytes
// apart.
Zel::LONG StrainBatches(Zel::BYTE* row, Zel::LONG s, Zel::BYTE* slice, Zel::LONG ss,
                        Zel::BYTE* rough, Zel::LONG rs, Zel::LONG x, Zel::LONG last) {
  const __m128i zero = _mm_setzero_si128();
  const Zel::LONG offsets[8] = {-s - 1, -s, -s + 1, -1, 1, s - 1, s, s + 1};
  while (x + kBatch - 1 <= last) {
    const Zel::BYTE* p = row + x;
    const __m128i c = Load16(p);
    const __m128i isFlat = Is(c, kCodeFlat), isTexture = Is(c, kCodeTexture);
    const __m128i isStrong = Is(c, kCodeStrongEdge);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(isFlat, isTexture), isStrong)) == 0) {
      x += kBatch;
      continue;
    }
    // The walks of all sixteen blocks over their neighbours in order: the
    // counts, whether the block's event has come, and at which neighbour.
    __m128i weak = zero, texture = zero, edges = zero;
    __m128i joined = zero, becameTexture = zero, beside = zero;
    __m128i joinAt = zero, besideAt = zero;
    for (int k = 0; k < 8; ++k) {
      const __m128i v = Load16(p + offsets[k]);
      const __m128i nStrong = Is(v, kCodeStrongEdge), nWeak = Is(v, kCodeWeakEdge);
      const __m128i nEdgeIn = Is(v, kCodeEdgeInTexture);
      const __m128i nTexture = _mm_or_si128(Is(v, kCodeTexture), nEdgeIn);
      weak = _mm_sub_epi8(weak, nWeak);
      texture = _mm_sub_epi8(texture, nTexture);
      edges = _mm_sub_epi8(edges, _mm_or_si128(_mm_or_si128(nEdgeIn, nStrong), nWeak));
      const __m128i kk = Set16(k);
      // Flat blocks: the first of a strong edge, the second weak edge, the
      // fifth texture neighbour.
      const __m128i open = _mm_andnot_si128(_mm_or_si128(joined, becameTexture), isFlat);
      const __m128i join = _mm_and_si128(
          open, _mm_or_si128(nStrong, _mm_and_si128(nWeak, _mm_cmpeq_epi8(weak, Set16(2)))));
      joinAt = Pick(join, kk, joinAt);
      joined = _mm_or_si128(joined, join);
      const __m128i fifth = _mm_and_si128(nTexture, _mm_cmpeq_epi8(texture, Set16(5)));
      becameTexture = _mm_or_si128(becameTexture, _mm_and_si128(open, fifth));
      // Texture blocks: the third neighbour of code 0xC, 0xF or 7.
      const __m128i hit = _mm_andnot_si128(
          beside, _mm_and_si128(isTexture, _mm_cmpeq_epi8(edges, Set16(3))));
      besideAt = Pick(hit, kk, besideAt);
      beside = _mm_or_si128(beside, hit);
    }
    // Strong edges with five or more texture neighbours.
    const __m128i demoted = _mm_and_si128(isStrong, AtLeast(texture, 5));
    const unsigned joins = static_cast<unsigned>(_mm_movemask_epi8(joined));
    // A block joined to an edge (0 becomes 9) changes nothing a later block
    // reads: 9 counts in no class, and levels are only read from strong and
    // weak edges. Every other rewrite is seen.
    const unsigned seen = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(becameTexture, beside), demoted)));
    const unsigned upTo = seen ? (2u << __builtin_ctz(seen)) - 1 : 0xFFFFu;
    if ((joins | seen) & upTo) {
      alignas(16) Zel::BYTE jAt[kBatch], bAt[kBatch];
      _mm_store_si128(reinterpret_cast<__m128i*>(jAt), joinAt);
      _mm_store_si128(reinterpret_cast<__m128i*>(bAt), besideAt);
      const unsigned tex = static_cast<unsigned>(_mm_movemask_epi8(becameTexture));
      const unsigned bes = static_cast<unsigned>(_mm_movemask_epi8(beside));
      for (unsigned m = (joins | seen) & upTo; m != 0; m &= m - 1) {
        const int i = __builtin_ctz(m);
        const Zel::LONG b = x + i;
        if (joins & (1u << i)) {
          row[b] = kCodeFlatJoined;
          const int k = jAt[i];
          slice[b] = slice[kNeighbourDy[k] * ss + b + kNeighbourDx[k]];
        } else if (tex & (1u << i)) {
          row[b] = kCodeTexture;
        } else if (bes & (1u << i)) {
          row[b] = kCodeTextureBeside;
          const int k = bAt[i];
          rough[b] = rough[kNeighbourDy[k] * rs + b + kNeighbourDx[k]];
        } else {
          row[b] = kCodeEdgeInTexture;
        }
      }
    }
    x += seen ? __builtin_ctz(seen) + 1 : kBatch;
  }
  return x;
}
#endif

// The removal pass on one byte per block. A flat or texture block whose
// eight neighbours all share its code keeps it (rule 1 or 2), so such
// blocks, most of a page, are passed over without the full decision, eight
// at a time where a whole stretch is alike (none of them changes, so the
// blocks after them see what they would have seen).
void RemovePassBytes(const ByteView& e, Zel::LONG nx, Zel::LONG ny) {
  const Zel::LONG s = e.sync;
  for (Zel::LONG y = 2; y <= ny - 3; ++y) {
    Zel::BYTE* row = e.base + y * s;
    Zel::LONG x = 2;
#if defined(__SSE2__)
    x = RemovalBatches(row, s, x, nx - 3);
#endif
    for (; x <= nx - 3; ++x) {
      Zel::BYTE* p = row + x;
      const Zel::BYTE c = *p;
      if (c == kCodeFlat || c == kCodeTexture) {
        if (x + 7 <= nx - 3 && EightAndNeighboursAll(p, s, c)) {
          x += 7;
          continue;
        }
        if (NeighboursAll(p, s, c)) continue;
      }
      const Zel::BYTE d = RemovalDecision(e, x, y);
      if (d != c) *p = d;
    }
  }
}

// The neighbour pass in raster order, in place.
template <class View, bool kBytes = false>
void StrainPass(const View& e, const ByteView& slice, const ByteView& rough, Zel::LONG nx,
                Zel::LONG ny) {
  for (Zel::LONG y = 1; y <= ny - 2; ++y) {
    Zel::LONG x = 1;
#if defined(__SSE2__)
    if constexpr (kBytes)
      x = StrainBatches(&e.ref(0, y), e.sync, &slice.ref(0, y), slice.sync, &rough.ref(0, y),
                        rough.sync, x, nx - 2);
#endif
    for (; x <= nx - 2; ++x) {
      const Zel::BYTE code = e.at(x, y);
      // A flat block among flat blocks meets no event, a texture block
      // among texture blocks counts no edge: eight such blocks in a row are
      // passed over at once.
      if constexpr (kBytes) {
        if (code == kCodeFlat || code == kCodeTexture) {
          if (x + 7 <= nx - 2 && EightAndNeighboursAll(&e.ref(x, y), e.sync, code)) {
            x += 7;
            continue;
          }
          if (code == kCodeFlat && NeighboursAll(&e.ref(x, y), e.sync, kCodeFlat)) continue;
        }
      }
      if (code != kCodeFlat && code != kCodeTexture && code != kCodeStrongEdge) continue;
      // Only the block itself is written below, so its neighbours can be
      // read before the walks.
      Zel::BYTE nb[8];
      ReadNeighbours(e, x, y, nb);
      if (code == kCodeFlat) {
        // The first event of the walk decides: a strong edge, the second
        // weak edge, or the fifth texture neighbour.
        int texture = 0, weak = 0;
        for (int k = 0; k < 8; ++k) {
          const Zel::LONG nxk = x + kNeighbourDx[k], nyk = y + kNeighbourDy[k];
          const Zel::BYTE c = nb[k];
          if (c == kCodeStrongEdge) {
            e.set(x, y, kCodeFlatJoined);
            slice.ref(x, y) = slice.at(nxk, nyk);
            break;
          }
          if (c == kCodeWeakEdge && ++weak == 2) {
            e.set(x, y, kCodeFlatJoined);
            slice.ref(x, y) = slice.at(nxk, nyk);
            break;
          }
          if ((c == kCodeTexture || c == kCodeEdgeInTexture) && ++texture == 5) {
            e.set(x, y, kCodeTexture);
            break;
          }
        }
      } else if (code == kCodeTexture) {
        int edges = 0;
        for (int k = 0; k < 8; ++k) {
          const Zel::LONG nxk = x + kNeighbourDx[k], nyk = y + kNeighbourDy[k];
          const Zel::BYTE c = nb[k];
          if ((c == kCodeEdgeInTexture || c == kCodeStrongEdge || c == kCodeWeakEdge) &&
              ++edges == 3) {
            e.set(x, y, kCodeTextureBeside);
            rough.ref(x, y) = rough.at(nxk, nyk);
            break;
          }
        }
      } else if (code == kCodeStrongEdge) {
        // Texture neighbours: codes 0xE and 0xC are the ones whose value
        // with bit 1 cleared is 0xC.
        int texture = 0;
        for (int k = 0; k < 8; ++k) texture += (nb[k] & 0xFD) == 0xC;
        if (texture >= 5) e.set(x, y, kCodeEdgeInTexture);
      }
    }
  }
}

void CheckImages(CImageInfoPtr& EdgeInfo, CImageInfoPtr& Slice, CImageInfoPtr& RoughSlice) {
  assert(EdgeInfo.GetPtr() != nullptr && Slice.GetPtr() != nullptr &&
         RoughSlice.GetPtr() != nullptr);
  assert(EdgeInfo.Width() != 0 && Slice.Width() != 0 && RoughSlice.Width() != 0);
  assert(EdgeInfo.Bps() == 4 && Slice.Bps() == 8 && RoughSlice.Bps() == 8);
  assert(Slice.Width() == EdgeInfo.Width() && RoughSlice.Width() == EdgeInfo.Width());
  assert(Slice.Height() == EdgeInfo.Height() && RoughSlice.Height() == EdgeInfo.Height());
  (void)EdgeInfo;
  (void)Slice;
  (void)RoughSlice;
}

}  // namespace

void RemoveIsolateInfo(CImageInfoPtr& EdgeInfo) {
  assert(EdgeInfo.GetPtr() != nullptr);
  assert(EdgeInfo.Width() != 0);
  assert(EdgeInfo.Bps() == 4);
  RemovePass(NibbleView{EdgeInfo.GetPtr(), EdgeInfo.Sync()}, EdgeInfo.Width(), EdgeInfo.Height());
}

Zel::BYTE DebugRemoveIsolateInfoCore(CImageInfoPtr& EdgeInfo, Zel::LONG x, Zel::LONG y) {
  return RemovalDecision(NibbleView{EdgeInfo.GetPtr(), EdgeInfo.Sync()}, x, y);
}

void DebugRemoveIsolateInfo(CImageInfoPtr& EdgeInfo) {
  const Zel::LONG nx = EdgeInfo.Width();
  const Zel::LONG ny = EdgeInfo.Height();
  for (Zel::LONG y = 2; y <= ny - 3; ++y) {
    for (Zel::LONG x = 2; x <= nx - 3; ++x) {
      const Zel::BYTE c = DebugRemoveIsolateInfoCore(EdgeInfo, x, y);
      Zel::BYTE* line = EdgeInfo.GetPtr() + y * EdgeInfo.Sync();
      if (c != GetCode(line, x)) SetCode(line, x, c);
    }
  }
}

void StrainEdge(CImageInfoPtr& EdgeInfo, CImageInfoPtr& Slice, CImageInfoPtr& RoughSlice) {
  CheckImages(EdgeInfo, Slice, RoughSlice);
  StrainPass(NibbleView{EdgeInfo.GetPtr(), EdgeInfo.Sync()}, ByteView{Slice.GetPtr(), Slice.Sync()},
             ByteView{RoughSlice.GetPtr(), RoughSlice.Sync()}, EdgeInfo.Width(),
             EdgeInfo.Height());
}

namespace {

// One byte per block from the packed codes of a line, and back; the low
// nibble past an odd last block keeps what it held.
void UnpackCodes(Zel::BYTE* __restrict out, const Zel::BYTE* __restrict in, Zel::LONG nx) {
  Zel::LONG x = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(0x0F);
  for (; x + 32 <= nx; x += 32) {
    const __m128i v = Load16(in + (x >> 1));
    const __m128i even = _mm_and_si128(_mm_srli_epi16(v, 4), low);
    const __m128i odd = _mm_and_si128(v, low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi8(even, odd));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 16), _mm_unpackhi_epi8(even, odd));
  }
#endif
  for (; x + 1 < nx; x += 2) {
    out[x] = static_cast<Zel::BYTE>(in[x >> 1] >> 4);
    out[x + 1] = static_cast<Zel::BYTE>(in[x >> 1] & 0x0F);
  }
  if (nx & 1) out[nx - 1] = static_cast<Zel::BYTE>(in[nx >> 1] >> 4);
}

void PackCodes(Zel::BYTE* __restrict out, const Zel::BYTE* __restrict in, Zel::LONG nx) {
  Zel::LONG x = 0;
#if defined(__SSE2__)
  // Codes are below 16: each 16-bit pair (even, odd) becomes even << 4 | odd.
  const __m128i low = _mm_set1_epi16(0x00FF);
  for (; x + 32 <= nx; x += 32) {
    const __m128i a = Load16(in + x), b = Load16(in + x + 16);
    const __m128i pa = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(a, low), 4), _mm_srli_epi16(a, 8));
    const __m128i pb = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b, low), 4), _mm_srli_epi16(b, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (x >> 1)), _mm_packus_epi16(pa, pb));
  }
#endif
  for (; x + 1 < nx; x += 2) out[x >> 1] = static_cast<Zel::BYTE>((in[x] << 4) | in[x + 1]);
  if (nx & 1) SetCode(out, nx - 1, in[nx - 1]);
}

}  // namespace

Zel::BOOL CompEdgeInfo(CImageInfoPtr& EdgeInfo, CImageInfoPtr& Slice, CImageInfoPtr& RoughSlice,
                       CWorkBuffer* work) {
  CheckImages(EdgeInfo, Slice, RoughSlice);
  const Zel::LONG nx = EdgeInfo.Width();
  const Zel::LONG ny = EdgeInfo.Height();
  // Fast form: both passes on a copy with one byte per block, then the
  // codes are packed back. Every read and write goes to the copy in the same
  // order as on the packed codes, so the result is the same. Without memory
  // for the copy the passes run on the packed codes.
  const std::size_t n = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) + 8;
  std::unique_ptr<Zel::BYTE[]> own;
  Zel::BYTE* plane = nullptr;
  if (work != nullptr) {
    plane = work->Get(n);
  } else {
    own.reset(new (std::nothrow) Zel::BYTE[n]);
    plane = own.get();
  }
  if (plane == nullptr) {
    RemoveIsolateInfo(EdgeInfo);
    StrainEdge(EdgeInfo, Slice, RoughSlice);
    return 1;
  }
  // The bytes past the last block are read (never used) by the neighbour
  // tests of the last line.
  std::memset(plane + n - 8, 0, 8);
  const ByteView codes{plane, nx};
  for (Zel::LONG y = 0; y < ny; ++y)
    UnpackCodes(codes.base + y * nx, EdgeInfo.GetPtr() + y * EdgeInfo.Sync(), nx);
  RemovePassBytes(codes, nx, ny);
  StrainPass<ByteView, true>(codes, ByteView{Slice.GetPtr(), Slice.Sync()},
             ByteView{RoughSlice.GetPtr(), RoughSlice.Sync()}, nx, ny);
  for (Zel::LONG y = 0; y < ny; ++y)
    PackCodes(EdgeInfo.GetPtr() + y * EdgeInfo.Sync(), codes.base + y * nx, nx);
  return 1;
}

}  // namespace ComplementEdge

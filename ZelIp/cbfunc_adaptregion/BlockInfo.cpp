// Block analysis of the adaptive-region binarization (see BlockInfo.h).
#include "ZelIp/cbfunc_adaptregion/BlockInfo.h"

#include "ZelIp/cbfunc_adaptregion/EdgeCode.h"
#include "ZelIp/cbfunc_adaptregion/Filter.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace AdaptRegionBin {

namespace {

inline unsigned AbsDiff(unsigned a, unsigned b) { return a > b ? a - b : b - a; }

inline Zel::DWORD AbsDiff64(Zel::DWORD a, Zel::DWORD b) { return a > b ? a - b : b - a; }

}  // namespace

void GetBlockInfo(const Zel::BYTE* p, int step, Zel::DWORD& D, Zel::DWORD& G, Zel::DWORD& S) {
  Zel::DWORD tl = 0, tr = 0, bl = 0, br = 0, g = 0;
  unsigned mx = 0, mn = 255;
  for (int r = 0; r < 8; ++r) {
    const Zel::BYTE* line = p + static_cast<Zel::LONG>(r) * step;
    for (int c = 0; c < 8; ++c) {
      const unsigned v = line[c];
      if (r < 4) {
        if (c < 4) tl += v; else tr += v;
      } else {
        if (c < 4) bl += v; else br += v;
      }
      mx = std::max(mx, v);
      mn = std::min(mn, v);
      if (c < 7) g += AbsDiff(line[c + 1], v);
      if (r < 7) g += AbsDiff(line[c + step], v);
    }
  }
  D = AbsDiff64(tl + tr, bl + br) + AbsDiff64(tl + bl, tr + br);
  G = g;
  S = (mx + mn) / 2;
}

void GetMaxMin(const Zel::BYTE* p, int step, Zel::DWORD& S) {
  unsigned mx = 0, mn = 255;
  for (int r = 0; r < 8; ++r) {
    const Zel::BYTE* line = p + static_cast<Zel::LONG>(r) * step;
    for (int c = 0; c < 8; ++c) {
      mx = std::max<unsigned>(mx, line[c]);
      mn = std::min<unsigned>(mn, line[c]);
    }
  }
  S = (mx + mn) / 2;
}

void GetMaxMinBand(Zel::BYTE* out, const Zel::BYTE* in, Zel::LONG count, Zel::LONG step) {
  for (Zel::LONG i = 0; i < count; ++i) {
    Zel::DWORD s = 0;
    GetMaxMin(in + 4 * i, static_cast<int>(step), s);
    out[i] = static_cast<Zel::BYTE>(s);
  }
}

Zel::BYTE ClassifyBlock(Zel::DWORD D, Zel::DWORD G, Zel::UINT T1, Zel::UINT T2, Zel::UINT T3,
                        Zel::UINT TG) {
  const Zel::UINT l1 = 8u * T1, l2 = 8u * T2, l3 = 8u * T3, lg = 8u * TG;
  if (D > l1) return kCodeStrongEdge;
  if (G > lg) return D > l3 ? kCodeEdgeInTexture : kCodeTexture;
  if (D > l2) return kCodeWeakEdge;
  return kCodeFlat;
}

// ---------------------------------------------------------------------------
// Cell form of the measures.

namespace {

// out[c] = in[4c] + in[4c+1] + in[4c+2] + in[4c+3] for c < n (sums stay
// below 0x8000).
void Sum4(const std::uint16_t* in, std::uint16_t* out, Zel::LONG n) {
  Zel::LONG c = 0;
#if defined(__SSE2__)
  const __m128i ones = _mm_set1_epi16(1);
  for (; c + 4 <= n; c += 4) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * c));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * c + 8));
    // Pair sums: [a0 a1 b0 b1] and [c0 c1 d0 d1] as 32-bit lanes.
    const __m128i p0 = _mm_madd_epi16(v0, ones);
    const __m128i p1 = _mm_madd_epi16(v1, ones);
    const __m128 e = _mm_shuffle_ps(_mm_castsi128_ps(p0), _mm_castsi128_ps(p1), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 o = _mm_shuffle_ps(_mm_castsi128_ps(p0), _mm_castsi128_ps(p1), _MM_SHUFFLE(3, 1, 3, 1));
    const __m128i sum = _mm_add_epi32(_mm_castps_si128(e), _mm_castps_si128(o));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + c), _mm_packs_epi32(sum, sum));
  }
#endif
  for (; c < n; ++c)
    out[c] = static_cast<std::uint16_t>(in[4 * c] + in[4 * c + 1] + in[4 * c + 2] + in[4 * c + 3]);
}

// out[c] = max (or min) of in[4c .. 4c+3].
template <bool kMax>
void Extreme4(const Zel::BYTE* in, Zel::BYTE* out, Zel::LONG n) {
  Zel::LONG c = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi32(0xFF);
  for (; c + 4 <= n; c += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * c));
    if (kMax) {
      v = _mm_max_epu8(v, _mm_srli_epi32(v, 8));
      v = _mm_max_epu8(v, _mm_srli_epi32(v, 16));
    } else {
      // The bytes shifted in are 0xFF, neutral for the minimum.
      v = _mm_min_epu8(v, _mm_or_si128(_mm_srli_epi32(v, 8), _mm_set1_epi32(static_cast<int>(0xFF000000u))));
      v = _mm_min_epu8(v, _mm_or_si128(_mm_srli_epi32(v, 16), _mm_set1_epi32(static_cast<int>(0xFFFF0000u))));
    }
    v = _mm_and_si128(v, low);
    v = _mm_packs_epi32(v, v);
    v = _mm_packus_epi16(v, v);
    const int four = _mm_cvtsi128_si32(v);
    std::memcpy(out + c, &four, 4);
  }
#endif
  for (; c < n; ++c) {
    const Zel::BYTE* p = in + 4 * c;
    out[c] = kMax ? std::max(std::max(p[0], p[1]), std::max(p[2], p[3]))
                  : std::min(std::min(p[0], p[1]), std::min(p[2], p[3]));
  }
}

// The per-column loops of a cell row. Each takes unaliased pointers and a
// count; ColumnGroups calls it with the fixed count kColumnGroup and then
// once for the rest, so that after inlining the compiler sees loops of a
// known count that it turns into vector code at any optimisation level
// that vectorizes at all.
constexpr Zel::LONG kColumnGroup = 16;

template <class F>
inline void ColumnGroups(Zel::LONG X, F f) {
  Zel::LONG x = 0;
  for (; x + kColumnGroup <= X; x += kColumnGroup) f(x, kColumnGroup);
  if (x < X) f(x, X - x);
}

#if defined(__SSE2__)
inline __m128i Load16(const Zel::BYTE* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// The low and high eight bytes widened to 16 bits.
inline __m128i Lo(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i Hi(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
inline __m128i AbsDiff8(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}
inline void Store8x2(std::uint16_t* out, __m128i lo, __m128i hi) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), hi);
}
#endif

inline void SumAndGrad(const Zel::BYTE* __restrict r0, const Zel::BYTE* __restrict r1,
                       const Zel::BYTE* __restrict r2, const Zel::BYTE* __restrict r3,
                       std::uint16_t* __restrict sum, std::uint16_t* __restrict grad, Zel::LONG n) {
#if defined(__SSE2__)
  if (n == kColumnGroup) {
    const __m128i a0 = Load16(r0), a1 = Load16(r1), a2 = Load16(r2), a3 = Load16(r3);
    Store8x2(sum, _mm_add_epi16(_mm_add_epi16(Lo(a0), Lo(a1)), _mm_add_epi16(Lo(a2), Lo(a3))),
             _mm_add_epi16(_mm_add_epi16(Hi(a0), Hi(a1)), _mm_add_epi16(Hi(a2), Hi(a3))));
    const __m128i d01 = AbsDiff8(a0, a1), d12 = AbsDiff8(a1, a2), d23 = AbsDiff8(a2, a3);
    Store8x2(grad, _mm_add_epi16(_mm_add_epi16(Lo(d01), Lo(d12)), Lo(d23)),
             _mm_add_epi16(_mm_add_epi16(Hi(d01), Hi(d12)), Hi(d23)));
    return;
  }
#endif
  for (Zel::LONG x = 0; x < n; ++x) {
    const int a0 = r0[x], a1 = r1[x], a2 = r2[x], a3 = r3[x];
    sum[x] = static_cast<std::uint16_t>(a0 + a1 + a2 + a3);
    grad[x] = static_cast<std::uint16_t>(std::abs(a1 - a0) + std::abs(a2 - a1) + std::abs(a3 - a2));
  }
}

inline void Across(const Zel::BYTE* __restrict r0, const Zel::BYTE* __restrict r1,
                   const Zel::BYTE* __restrict r2, const Zel::BYTE* __restrict r3,
                   std::uint16_t* __restrict out, Zel::LONG n) {
#if defined(__SSE2__)
  if (n == kColumnGroup) {
    // Reads column n, which lies inside the line (the caller counts one
    // column fewer than the line has).
    const __m128i d0 = AbsDiff8(Load16(r0), Load16(r0 + 1));
    const __m128i d1 = AbsDiff8(Load16(r1), Load16(r1 + 1));
    const __m128i d2 = AbsDiff8(Load16(r2), Load16(r2 + 1));
    const __m128i d3 = AbsDiff8(Load16(r3), Load16(r3 + 1));
    Store8x2(out, _mm_add_epi16(_mm_add_epi16(Lo(d0), Lo(d1)), _mm_add_epi16(Lo(d2), Lo(d3))),
             _mm_add_epi16(_mm_add_epi16(Hi(d0), Hi(d1)), _mm_add_epi16(Hi(d2), Hi(d3))));
    return;
  }
#endif
  for (Zel::LONG x = 0; x < n; ++x)
    out[x] = static_cast<std::uint16_t>(std::abs(r0[x + 1] - r0[x]) + std::abs(r1[x + 1] - r1[x]) +
                                        std::abs(r2[x + 1] - r2[x]) + std::abs(r3[x + 1] - r3[x]));
}

inline void Down(const Zel::BYTE* __restrict r3, const Zel::BYTE* __restrict r4,
                 std::uint16_t* __restrict out, Zel::LONG n) {
  for (Zel::LONG x = 0; x < n; ++x) out[x] = static_cast<std::uint16_t>(std::abs(r4[x] - r3[x]));
}

inline void Extremes(const Zel::BYTE* __restrict r0, const Zel::BYTE* __restrict r1,
                     const Zel::BYTE* __restrict r2, const Zel::BYTE* __restrict r3,
                     Zel::BYTE* __restrict mx, Zel::BYTE* __restrict mn, Zel::LONG n) {
  for (Zel::LONG x = 0; x < n; ++x) {
    const Zel::BYTE a0 = r0[x], a1 = r1[x], a2 = r2[x], a3 = r3[x];
    mx[x] = std::max(std::max(a0, a1), std::max(a2, a3));
    mn[x] = std::min(std::min(a0, a1), std::min(a2, a3));
  }
}

}  // namespace

CBlockCells::Row CBlockCells::RowAt(const Row& r, Zel::LONG i) {
  return Row{r.sum + i, r.grad + i, r.right + i, r.down + i, r.max + i, r.min + i};
}

bool CBlockCells::Allocate(Zel::LONG ncells) {
  ncells_ = ncells;
  const std::size_t n = static_cast<std::size_t>(ncells);
  const std::size_t px = 4 * n;
  // Two rows of four word fields per cell, and four word fields per pixel.
  words_.reset(new (std::nothrow) std::uint16_t[2 * 4 * n + 4 * px]);
  bytes_.reset(new (std::nothrow) Zel::BYTE[2 * 2 * n + 2 * px]);
  if (!words_ || !bytes_) {
    words_.reset();
    bytes_.reset();
    return false;
  }
  std::uint16_t* w = words_.get();
  Zel::BYTE* b = bytes_.get();
  for (Row& r : rows_) {
    r.sum = w; w += n;
    r.grad = w; w += n;
    r.right = w; w += n;
    r.down = w; w += n;
    r.max = b; b += n;
    r.min = b; b += n;
  }
  colSum_ = w; w += px;
  colGrad_ = w; w += px;
  colDown_ = w; w += px;
  rowGrad_ = w; w += px;
  colMax_ = b; b += px;
  colMin_ = b; b += px;
  return true;
}

void CBlockCells::Measure(Row& out, const Zel::BYTE* p, Zel::LONG step, bool withDown,
                          bool withGrad) {
  const Zel::LONG n = ncells_;
  const Zel::LONG X = 4 * n;
  const Zel::BYTE* r0 = p;
  const Zel::BYTE* r1 = p + step;
  const Zel::BYTE* r2 = p + 2 * step;
  const Zel::BYTE* r3 = p + 3 * step;

  // Column pass over the four lines of the cell row: the column loops run
  // in groups of kColumnGroup (see ColumnGroups), then one by one.
  if (withGrad) {
    ColumnGroups(X, [&](Zel::LONG x, Zel::LONG n) {
      SumAndGrad(r0 + x, r1 + x, r2 + x, r3 + x, colSum_ + x, colGrad_ + x, n);
    });
    // Differences to the next column, four lines at once (X - 1 of them:
    // the right edge of the last cell lies outside the grid).
    ColumnGroups(X - 1, [&](Zel::LONG x, Zel::LONG n) {
      Across(r0 + x, r1 + x, r2 + x, r3 + x, rowGrad_ + x, n);
    });
    rowGrad_[X - 1] = 0;
    if (withDown) {
      const Zel::BYTE* r4 = p + 4 * step;
      ColumnGroups(X, [&](Zel::LONG x, Zel::LONG n) { Down(r3 + x, r4 + x, colDown_ + x, n); });
    }
  }
  ColumnGroups(X, [&](Zel::LONG x, Zel::LONG n) {
    Extremes(r0 + x, r1 + x, r2 + x, r3 + x, colMax_ + x, colMin_ + x, n);
  });

  // Cell pass: four columns per cell.
  Extreme4<true>(colMax_, out.max, n);
  Extreme4<false>(colMin_, out.min, n);
  if (!withGrad) return;
  Sum4(colSum_, out.sum, n);
  // The 24 inner differences: 12 vertical ones in the column sums, and the
  // horizontal ones of positions 0 .. 2 of each cell; position 3 holds the
  // differences to the next cell.
  Sum4(colGrad_, out.grad, n);
  Sum4(rowGrad_, out.right, n);
  const std::uint16_t* rowGrad = rowGrad_;
  for (Zel::LONG c = 0; c < n; ++c) {
    const std::uint16_t right = rowGrad[4 * c + 3];
    out.grad[c] = static_cast<std::uint16_t>(out.grad[c] + out.right[c] - right);
    out.right[c] = right;
  }
  if (withDown) Sum4(colDown_, out.down, n);
}

void CBlockCells::CombineBlocks(const Row& top, const Row& bottom, Zel::LONG nx, Zel::DWORD* D,
                                Zel::DWORD* G, Zel::BYTE* S) {
  for (Zel::LONG i = 0; i < nx; ++i) {
    const Zel::DWORD tl = top.sum[i], tr = top.sum[i + 1];
    const Zel::DWORD bl = bottom.sum[i], br = bottom.sum[i + 1];
    D[i] = AbsDiff64(tl + tr, bl + br) + AbsDiff64(tl + bl, tr + br);
    // Inside the four cells, across the vertical middle of the block (the
    // right differences of the two left cells) and across its horizontal
    // middle (the down differences of the two top cells).
    G[i] = static_cast<Zel::DWORD>(top.grad[i]) + top.grad[i + 1] + bottom.grad[i] +
           bottom.grad[i + 1] + top.right[i] + bottom.right[i] + top.down[i] + top.down[i + 1];
    const unsigned mx = std::max(std::max(top.max[i], top.max[i + 1]),
                                 std::max(bottom.max[i], bottom.max[i + 1]));
    const unsigned mn = std::min(std::min(top.min[i], top.min[i + 1]),
                                 std::min(bottom.min[i], bottom.min[i + 1]));
    S[i] = static_cast<Zel::BYTE>((mx + mn) / 2);
  }
}

void CBlockCells::ClassifyBlocks(const Row& top, const Row& bottom, Zel::LONG nx, Zel::UINT T1,
                                 Zel::UINT T2, Zel::UINT T3, Zel::UINT TG, Zel::BYTE* edgeLine) {
  Zel::LONG i = 0;
#if defined(__SSE2__)
  // Eight blocks at a time in 16-bit lanes: D is at most 16320 and G at most
  // 28560, so a limit above 32767 is never reached and can be cut to it.
  auto limit = [](Zel::UINT t) {
    const Zel::UINT l = 8u * t;
    return _mm_set1_epi16(static_cast<short>(l > 32767u ? 32767u : l));
  };
  const __m128i l1 = limit(T1), l2 = limit(T2), l3 = limit(T3), lg = limit(TG);
  const __m128i zero = _mm_setzero_si128();
  const __m128i cF = _mm_set1_epi16(kCodeStrongEdge), cC = _mm_set1_epi16(kCodeEdgeInTexture);
  const __m128i cE = _mm_set1_epi16(kCodeTexture), c7 = _mm_set1_epi16(kCodeWeakEdge);
  auto ld = [](const std::uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  auto pick = [](__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
  };
  for (; i + 8 <= nx; i += 8) {
    const __m128i tl = ld(top.sum + i), tr = ld(top.sum + i + 1);
    const __m128i bl = ld(bottom.sum + i), br = ld(bottom.sum + i + 1);
    const __m128i a = _mm_sub_epi16(_mm_add_epi16(tl, tr), _mm_add_epi16(bl, br));
    const __m128i b = _mm_sub_epi16(_mm_add_epi16(tl, bl), _mm_add_epi16(tr, br));
    const __m128i D = _mm_add_epi16(_mm_max_epi16(a, _mm_sub_epi16(zero, a)),
                                    _mm_max_epi16(b, _mm_sub_epi16(zero, b)));
    __m128i G = _mm_add_epi16(_mm_add_epi16(ld(top.grad + i), ld(top.grad + i + 1)),
                              _mm_add_epi16(ld(bottom.grad + i), ld(bottom.grad + i + 1)));
    G = _mm_add_epi16(G, _mm_add_epi16(_mm_add_epi16(ld(top.right + i), ld(bottom.right + i)),
                                       _mm_add_epi16(ld(top.down + i), ld(top.down + i + 1))));
    __m128i code = _mm_and_si128(_mm_cmpgt_epi16(D, l2), c7);
    code = pick(_mm_cmpgt_epi16(G, lg), pick(_mm_cmpgt_epi16(D, l3), cC, cE), code);
    code = pick(_mm_cmpgt_epi16(D, l1), cF, code);
    alignas(16) std::uint16_t c[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(c), code);
    for (int k = 0; k < 8; k += 2)
      edgeLine[(i + k) >> 1] = static_cast<Zel::BYTE>((c[k] << 4) | c[k + 1]);
  }
#endif
  for (; i < nx; ++i) {
    Zel::DWORD D, G;
    Zel::BYTE S;
    CombineBlocks(RowAt(top, i), RowAt(bottom, i), 1, &D, &G, &S);
    SetCode(edgeLine, i, ClassifyBlock(D, G, T1, T2, T3, TG));
  }
}

void CBlockCells::CombineMaxMin(const Row& top, const Row& bottom, Zel::LONG nx, Zel::BYTE* S) {
  Zel::LONG i = 0;
#if defined(__SSE2__)
  // Sixteen blocks at a time; rows hold nx + 1 cells, so i + 16 < nx + 1.
  const __m128i one = _mm_set1_epi8(1);
  for (; i + 16 <= nx; i += 16) {
    auto load = [](const Zel::BYTE* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i mx = _mm_max_epu8(_mm_max_epu8(load(top.max + i), load(top.max + i + 1)),
                                    _mm_max_epu8(load(bottom.max + i), load(bottom.max + i + 1)));
    const __m128i mn = _mm_min_epu8(_mm_min_epu8(load(top.min + i), load(top.min + i + 1)),
                                    _mm_min_epu8(load(bottom.min + i), load(bottom.min + i + 1)));
    // (mx + mn) / 2 truncated: the rounded average less the odd bit.
    const __m128i s = _mm_sub_epi8(_mm_avg_epu8(mx, mn), _mm_and_si128(_mm_xor_si128(mx, mn), one));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(S + i), s);
  }
#endif
  for (; i < nx; ++i) {
    const unsigned mx = std::max(std::max(top.max[i], top.max[i + 1]),
                                 std::max(bottom.max[i], bottom.max[i + 1]));
    const unsigned mn = std::min(std::min(top.min[i], top.min[i + 1]),
                                 std::min(bottom.min[i], bottom.min[i + 1]));
    S[i] = static_cast<Zel::BYTE>((mx + mn) / 2);
  }
}

// ---------------------------------------------------------------------------
// The two stage operations.

namespace {

// Edge and EdgeSlice of nx x ny blocks, cleared.
bool MakeEdgeImages(CImageInfoPtr& Edge, CImageInfoPtr& EdgeSlice, CImageInfoPtr& Src,
                    Zel::LONG nx, Zel::LONG ny, CAdaptRegionWork* work) {
  if (!MakeWorkImage(Edge, work ? &work->edge : nullptr, nx, BlockLineBytes(nx, 4), ny, 4,
                     Src.XResolution(), Src.YResolution()))
    return false;
  std::memset(Edge.GetPtr(), 0, static_cast<std::size_t>(Edge.GetSize()));
  if (!MakeWorkImage(EdgeSlice, work ? &work->edgeSlice : nullptr, nx, BlockLineBytes(nx, 8), ny,
                     8, Src.XResolution(), Src.YResolution()))
    return false;
  std::memset(EdgeSlice.GetPtr(), 0, static_cast<std::size_t>(EdgeSlice.GetSize()));
  return true;
}

// iAveSlice of nx x ny blocks, all 128.
bool MakeAveSlice(CImageInfoPtr& iAveSlice, CImageInfoPtr& Src, Zel::LONG nx, Zel::LONG ny,
                  CAdaptRegionWork* work) {
  if (!MakeWorkImage(iAveSlice, work ? &work->aveSlice : nullptr, nx, BlockLineBytes(nx, 8), ny,
                     8, Src.XResolution(), Src.YResolution()))
    return false;
  std::memset(iAveSlice.GetPtr(), 128, static_cast<std::size_t>(iAveSlice.GetSize()));
  return true;
}

}  // namespace

namespace {

// The edge codes and source levels, one cell row of the source at a time.
class CEdgeRows {
 public:
  // Makes Edge and EdgeSlice and the cell rows; false when one cannot be
  // made.
  bool Make(CImageInfoPtr& Edge, CImageInfoPtr& EdgeSlice, CImageInfoPtr& Src, Zel::LONG nx,
            Zel::LONG ny, Zel::UINT T1, Zel::UINT T2, Zel::UINT T3, Zel::UINT TG,
            CAdaptRegionWork* work) {
    if (!MakeEdgeImages(Edge, EdgeSlice, Src, nx, ny, work)) return false;
    if (!cells_.Allocate(nx + 1)) return false;
    src_ = Src.GetPtr();
    s_ = Src.Sync();
    edge_ = Edge.GetPtr();
    es_ = Edge.Sync();
    slice_ = EdgeSlice.GetPtr();
    ss_ = EdgeSlice.Sync();
    nx_ = nx;
    ny_ = ny;
    t_[0] = T1;
    t_[1] = T2;
    t_[2] = T3;
    t_[3] = TG;
    return true;
  }
  // Measures cell row c (0 .. ny, with its line below except the last);
  // cell rows c - 1 and c give block row c - 1.
  void Row(Zel::LONG c) {
    const int now = static_cast<int>(c & 1);
    cells_.Measure(cells_.row(now), src_ + 4 * c * s_, s_, c < ny_, true);
    if (c == 0) return;
    CBlockCells::CombineMaxMin(cells_.row(1 - now), cells_.row(now), nx_, slice_ + (c - 1) * ss_);
    CBlockCells::ClassifyBlocks(cells_.row(1 - now), cells_.row(now), nx_, t_[0], t_[1], t_[2],
                                t_[3], edge_ + (c - 1) * es_);
  }

 private:
  CBlockCells cells_;
  const Zel::BYTE* src_ = nullptr;
  Zel::LONG s_ = 0, es_ = 0, ss_ = 0, nx_ = 0, ny_ = 0;
  Zel::BYTE* edge_ = nullptr;
  Zel::BYTE* slice_ = nullptr;
  Zel::UINT t_[4] = {};
};

}  // namespace

Zel::BOOL IpDetectEdgeInfoAndSlice(CImageInfoPtr& Edge, CImageInfoPtr& EdgeSlice,
                                   CImageInfoPtr& Src, Zel::UINT T1, Zel::UINT T2, Zel::UINT T3,
                                   Zel::UINT TG, CAdaptRegionWork* work) {
  assert(Src.Bps() == 8 && Src.Spp() == 1);
  const Zel::LONG nx = BlockCount(Src.Width());
  const Zel::LONG ny = BlockCount(Src.Height());
  if (nx == 0 || ny == 0) return 0;
  CEdgeRows rows;
  if (!rows.Make(Edge, EdgeSlice, Src, nx, ny, T1, T2, T3, TG, work)) return 0;
  for (Zel::LONG c = 0; c <= ny; ++c) rows.Row(c);
  return 1;
}

namespace {

// iAveSlice, the block levels of the smoothed source, with the smoothing
// made by smooth (measureCells): it must hand every smoothed line y, in
// order, to measureCells (y, top, step), top being the first line of y's
// cell row (4 * (y / 4)) and the cell row's lines step bytes apart; it
// returns what the operation returns. Each cell row is measured as soon as
// its four lines are smoothed, while they are still in the cache. Cell rows
// c - 1 and c make block row c - 1. sourceRow (c) is called at the same
// moment, when the smoothing has just read the source lines up to 4c + 4.
template <class SourceRow, class Smooth>
Zel::BOOL SmoothAndMeasure(CImageInfoPtr& iAveSlice, CImageInfoPtr& Src, Zel::LONG nx,
                           Zel::LONG ny, CAdaptRegionWork* work, SourceRow sourceRow,
                           Smooth smooth) {
  if (!MakeAveSlice(iAveSlice, Src, nx, ny, work)) return 0;
  CBlockCells cells;
  if (!cells.Allocate(nx + 1)) return 0;
  Zel::BYTE* slice = iAveSlice.GetPtr();
  const Zel::LONG ss = iAveSlice.Sync();
  auto measureCells = [&](Zel::LONG y, const Zel::BYTE* top, Zel::LONG step) {
    if ((y & 3) != 3) return;
    const Zel::LONG c = y / 4;
    if (c > ny) return;
    sourceRow(c);
    cells.Measure(cells.row(static_cast<int>(c & 1)), top, step, false, false);
    if (c >= 1)
      CBlockCells::CombineMaxMin(cells.row(static_cast<int>((c - 1) & 1)),
                                 cells.row(static_cast<int>(c & 1)), nx, slice + (c - 1) * ss);
  };
  return smooth(measureCells);
}

// The smoothing into the page-sized iAve.
template <class SourceRow>
Zel::BOOL SmoothIntoImage(CImageInfoPtr& iAve, CImageInfoPtr& iAveSlice, CImageInfoPtr& Src,
                          Zel::LONG nx, Zel::LONG ny, CAdaptRegionWork* work,
                          SourceRow sourceRow) {
  return SmoothAndMeasure(iAveSlice, Src, nx, ny, work, sourceRow, [&](auto& measureCells) {
    return Filter::FilterCopy(iAve, Src, nullptr, [&](Zel::LONG y) {
      const Zel::LONG s = iAve.Sync();
      measureCells(y, iAve.GetPtr() + (y & ~static_cast<Zel::LONG>(3)) * s, s);
    });
  });
}

}  // namespace

Zel::BOOL IpDetectAveAndSlice(CImageInfoPtr& iAve, CImageInfoPtr& iAveSlice, CImageInfoPtr& Src,
                              CAdaptRegionWork* work) {
  assert(Src.Bps() == 8 && Src.Spp() == 1);
  const Zel::LONG nx = BlockCount(Src.Width());
  const Zel::LONG ny = BlockCount(Src.Height());
  if (nx == 0 || ny == 0) return 0;
  return SmoothIntoImage(iAve, iAveSlice, Src, nx, ny, work, [](Zel::LONG) {});
}

Zel::BOOL IpDetectEdgeAndAve(CImageInfoPtr& Edge, CImageInfoPtr& EdgeSlice, CImageInfoPtr& iAve,
                             CImageInfoPtr& iAveSlice, CImageInfoPtr& Src, Zel::UINT T1,
                             Zel::UINT T2, Zel::UINT T3, Zel::UINT TG, CAdaptRegionWork* work) {
  assert(Src.Bps() == 8 && Src.Spp() == 1);
  const Zel::LONG nx = BlockCount(Src.Width());
  const Zel::LONG ny = BlockCount(Src.Height());
  if (nx == 0 || ny == 0) return 0;
  CEdgeRows rows;
  if (!rows.Make(Edge, EdgeSlice, Src, nx, ny, T1, T2, T3, TG, work)) return 0;
  // Cell row c of the source, with its line below, is measured while the
  // smoothing has it in the cache.
  return SmoothIntoImage(iAve, iAveSlice, Src, nx, ny, work,
                         [&rows](Zel::LONG c) { rows.Row(c); });
}

Zel::BOOL IpDetectEdgeAndSlices(CImageInfoPtr& Edge, CImageInfoPtr& EdgeSlice,
                                CImageInfoPtr& iAveSlice, CImageInfoPtr& Src, Zel::UINT T1,
                                Zel::UINT T2, Zel::UINT T3, Zel::UINT TG, CAdaptRegionWork* work) {
  assert(Src.Bps() == 8 && Src.Spp() == 1);
  const Zel::LONG w = Src.Width();
  const Zel::LONG nx = BlockCount(w);
  const Zel::LONG ny = BlockCount(Src.Height());
  if (nx == 0 || ny == 0) return 0;
  CEdgeRows rows;
  if (!rows.Make(Edge, EdgeSlice, Src, nx, ny, T1, T2, T3, TG, work)) return 0;
  return SmoothAndMeasure(
      iAveSlice, Src, nx, ny, work, [&rows](Zel::LONG c) { rows.Row(c); },
      [&](auto& measureCells) -> Zel::BOOL {
        Filter::CSmoothRows sums;
        if (!sums.Allocate(w)) throw 8;
        // The four smoothed lines of the cell row being made, line y in
        // line y mod 4; only the lines of the cell rows are smoothed.
        std::unique_ptr<Zel::BYTE[]> window(new (std::nothrow) Zel::BYTE[4 * static_cast<std::size_t>(w)]);
        if (!window) return 0;
        sums.Start(Src.GetPtr(), Src.Sync(), Src.Height());
        for (Zel::LONG y = 0; y < 4 * ny + 4; ++y) {
          sums.ReadTo(y + 1);
          sums.Line(y, window.get() + (y & 3) * w, 0, w);
          measureCells(y, window.get(), w);
        }
        return 1;
      });
}

}  // namespace AdaptRegionBin

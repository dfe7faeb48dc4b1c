// Smoothing of the adaptive-region binarization (see Filter.h).
#include "ZelIp/cbfunc_adaptregion/Filter.h"

#include <cassert>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Filter {

// The loops below run in groups of kGroup pixels with a fixed inner count
// and unaliased pointers, which the compiler turns into vector code at any
// optimisation level that vectorizes at all; the rest is done one by one.
constexpr long kGroup = 16;

void Line121Filter(std::uint16_t* __restrict out, const Zel::BYTE* __restrict in, long w) {
  if (w <= 0) return;
  if (w == 1) {
    out[0] = static_cast<std::uint16_t>(4 * in[0]);
    return;
  }
  out[0] = static_cast<std::uint16_t>(3 * in[0] + in[1]);
  long x = 1;
#if defined(__SSE2__)
  // Sixteen sums at a time from the three shifted loads of the line.
  const __m128i zero = _mm_setzero_si128();
  for (; x + 17 <= w; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x - 1));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 1));
    const __m128i lo = _mm_add_epi16(
        _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(c, zero)),
        _mm_slli_epi16(_mm_unpacklo_epi8(b, zero), 1));
    const __m128i hi = _mm_add_epi16(
        _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(c, zero)),
        _mm_slli_epi16(_mm_unpackhi_epi8(b, zero), 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 8), hi);
  }
#endif
  for (; x + kGroup < w; x += kGroup)
    for (long k = 0; k < kGroup; ++k)
      out[x + k] = static_cast<std::uint16_t>(in[x + k - 1] + 2 * in[x + k] + in[x + k + 1]);
  for (; x + 1 < w; ++x)
    out[x] = static_cast<std::uint16_t>(in[x - 1] + 2 * in[x] + in[x + 1]);
  out[w - 1] = static_cast<std::uint16_t>(in[w - 2] + 3 * in[w - 1]);
}

void Filter121(Zel::BYTE* __restrict out, const std::uint16_t* a, const std::uint16_t* b,
               const std::uint16_t* c, Zel::LONG w) {
  // a, b and c may be the same row (the first and last line); they are only
  // read.
  Zel::LONG x = 0;
#if defined(__SSE2__)
  // Sixteen pixels at a time; a + 2b + c is at most 4080, and the result
  // at most 255, so the 16-bit lanes and the final pack never saturate.
  auto ld = [](const std::uint16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  for (; x + 16 <= w; x += 16) {
    const __m128i lo = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(ld(a + x), ld(c + x)), _mm_slli_epi16(ld(b + x), 1)), 4);
    const __m128i hi = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(ld(a + x + 8), ld(c + x + 8)),
                      _mm_slli_epi16(ld(b + x + 8), 1)),
        4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; x + kGroup <= w; x += kGroup)
    for (Zel::LONG k = 0; k < kGroup; ++k)
      out[x + k] = static_cast<Zel::BYTE>((a[x + k] + 2 * b[x + k] + c[x + k]) >> 4);
  for (; x < w; ++x)
    out[x] = static_cast<Zel::BYTE>((a[x] + 2 * b[x] + c[x]) >> 4);
}

namespace {

// The filter from the lines at in into the lines at out (the same lines for
// the in-place form). Before line y is written, the sums of lines y - 1, y
// and y + 1 are in the rows, so writing in place never destroys input still
// needed. At the borders a row stands in for its missing neighbour.
void Smooth(const Zel::BYTE* in, Zel::LONG inStep, Zel::BYTE* out, Zel::LONG outStep, Zel::LONG w,
            Zel::LONG h, const std::function<void(Zel::LONG)>& lineDone = {}) {
  const std::size_t n = static_cast<std::size_t>(w);
  std::unique_ptr<std::uint16_t[]> buf(new (std::nothrow) std::uint16_t[3 * n]);
  if (!buf) throw 8;
  std::uint16_t* rows[3] = {buf.get(), buf.get() + n, buf.get() + 2 * n};
  Line121Filter(rows[0], in, w);
  std::uint16_t* prev = rows[0];
  std::uint16_t* cur = rows[0];
  std::uint16_t* next = rows[0];
  if (h > 1) {
    Line121Filter(rows[1], in + inStep, w);
    next = rows[1];
  }
  for (Zel::LONG y = 0; y < h; ++y) {
    Filter121(out + y * outStep, prev, cur, next, w);
    if (lineDone) lineDone(y);
    if (y + 1 >= h) break;
    std::uint16_t* nprev = cur;
    std::uint16_t* ncur = next;
    std::uint16_t* nnext = ncur;
    if (y + 2 < h) {
      for (std::uint16_t* r : rows) {
        if (r != nprev && r != ncur) {
          nnext = r;
          break;
        }
      }
      Line121Filter(nnext, in + (y + 2) * inStep, w);
    }
    prev = nprev;
    cur = ncur;
    next = nnext;
  }
}

}  // namespace

void FilterFunc(CImageInfoPtr& img) {
  assert(img.Bps() == 8 && img.Spp() == 1);
  const Zel::LONG w = img.Width();
  const Zel::LONG h = img.Height();
  if (w <= 0 || h <= 0) return;
  Smooth(img.GetPtr(), img.Sync(), img.GetPtr(), img.Sync(), w, h);
}

Zel::BOOL FilterCopy(CImageInfoPtr& dst, CImageInfoPtr& src, AdaptRegionBin::CWorkBuffer* buf,
                     const std::function<void(Zel::LONG)>& lineDone) {
  assert(src.Bps() == 8 && src.Spp() == 1);
  const Zel::LONG w = src.Width();
  const Zel::LONG h = src.Height();
  if (!AdaptRegionBin::MakeWorkImage(dst, buf, w, src.Sync(), h, 8, src.XResolution(),
                                     src.YResolution()))
    return 0;
  // The line padding is copied as it is, as a copy of the image has it.
  if (src.Sync() > w)
    for (Zel::LONG y = 0; y < h; ++y)
      std::memcpy(dst.GetPtr() + y * dst.Sync() + w, src.GetPtr() + y * src.Sync() + w,
                  static_cast<std::size_t>(src.Sync() - w));
  if (w > 0 && h > 0) Smooth(src.GetPtr(), src.Sync(), dst.GetPtr(), dst.Sync(), w, h, lineDone);
  return 1;
}

}  // namespace Filter

// Smoothing of the adaptive-region binarization (see Filter.h).
#include "ZelIp/cbfunc_adaptregion/Filter.h"

#include <algorithm>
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

void Line121Range(std::uint16_t* __restrict out, const Zel::BYTE* __restrict in, long w, long x0,
                  long x1) {
  assert(0 <= x0 && x0 <= x1 && x1 <= w);
  if (x0 >= x1) return;
  if (w == 1) {
    out[0] = static_cast<std::uint16_t>(4 * in[0]);
    return;
  }
  long x = x0;
  if (x == 0) {
    out[0] = static_cast<std::uint16_t>(3 * in[0] + in[1]);
    x = 1;
  }
  // The inner sums, which read both neighbours, end before the last pixel.
  const long inner = std::min(x1, w - 1);
#if defined(__SSE2__)
  // Sixteen sums at a time from the three shifted loads of the line.
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= inner; x += 16) {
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
  for (; x + kGroup <= inner; x += kGroup)
    for (long k = 0; k < kGroup; ++k)
      out[x + k] = static_cast<std::uint16_t>(in[x + k - 1] + 2 * in[x + k] + in[x + k + 1]);
  for (; x < inner; ++x)
    out[x] = static_cast<std::uint16_t>(in[x - 1] + 2 * in[x] + in[x + 1]);
  if (x1 == w) out[w - 1] = static_cast<std::uint16_t>(in[w - 2] + 3 * in[w - 1]);
}

void Line121Filter(std::uint16_t* __restrict out, const Zel::BYTE* __restrict in, long w) {
  if (w <= 0) return;
  Line121Range(out, in, w, 0, w);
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

bool CSmoothRows::Allocate(Zel::LONG w) {
  assert(w > 0);
  buf_.reset(new (std::nothrow) std::uint16_t[3 * static_cast<std::size_t>(w)]);
  w_ = buf_ ? w : 0;
  return buf_ != nullptr;
}

void CSmoothRows::Start(const Zel::BYTE* src, Zel::LONG step, Zel::LONG h) {
  src_ = src;
  step_ = step;
  h_ = h;
  read_ = 0;
}

void CSmoothRows::ReadTo(Zel::LONG y) {
  for (const Zel::LONG last = std::min(y, h_ - 1); read_ <= last; ++read_)
    Line121Filter(buf_.get() + (read_ % 3) * w_, src_ + read_ * step_, w_);
}

const std::uint16_t* CSmoothRows::Sums(Zel::LONG y) const {
  y = std::clamp<Zel::LONG>(y, 0, h_ - 1);
  assert(y < read_ && y >= read_ - 3);
  return buf_.get() + (y % 3) * w_;
}

void CSmoothRows::Line(Zel::LONG y, Zel::BYTE* out, Zel::LONG x0, Zel::LONG x1) const {
  assert(0 <= x0 && x0 <= x1 && x1 <= w_);
  // At the borders a line's row stands in for its missing neighbour.
  Filter121(out + x0, Sums(y - 1) + x0, Sums(y) + x0, Sums(y + 1) + x0, x1 - x0);
}

void SmoothCells(const Zel::BYTE* src, Zel::LONG step, Zel::LONG w, Zel::LONG h, Zel::LONG y0,
                 int n, Zel::LONG x0, Zel::LONG x1, std::uint16_t* sums, Zel::BYTE* out,
                 Zel::LONG outStep) {
  assert(n >= 1 && n <= 4 && y0 >= 0 && y0 + n <= h);
  // Row r holds the sums of line y0 - 1 + r; beyond the image a line's
  // neighbour is the line itself.
  for (int r = 0; r < n + 2; ++r) {
    const Zel::LONG y = std::clamp<Zel::LONG>(y0 - 1 + r, 0, h - 1);
    Line121Range(sums + r * w, src + y * step, w, x0, x1);
  }
  for (int k = 0; k < n; ++k)
    Filter121(out + k * outStep + x0, sums + k * w + x0, sums + (k + 1) * w + x0,
              sums + (k + 2) * w + x0, x1 - x0);
}

namespace {

// The filter from the lines at in into the lines at out (the same lines for
// the in-place form). Before line y is written, the sums of lines y - 1, y
// and y + 1 are held, so writing in place never destroys input still needed.
void Smooth(const Zel::BYTE* in, Zel::LONG inStep, Zel::BYTE* out, Zel::LONG outStep, Zel::LONG w,
            Zel::LONG h, const std::function<void(Zel::LONG)>& lineDone = {}) {
  CSmoothRows rows;
  if (!rows.Allocate(w)) throw 8;
  rows.Start(in, inStep, h);
  for (Zel::LONG y = 0; y < h; ++y) {
    rows.ReadTo(y + 1);
    rows.Line(y, out + y * outStep, 0, w);
    if (lineDone) lineDone(y);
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

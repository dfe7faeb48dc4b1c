// Smoothing of the adaptive-region binarization: the separable
// [1 2 1] x [1 2 1] / 16 filter with replicated borders, in place.
#ifndef ZELIP_CBFUNC_ADAPTREGION_FILTER_H
#define ZELIP_CBFUNC_ADAPTREGION_FILTER_H

#include "ZelIp/CImgInfPtr.h"
#include "ZelIp/cbfunc_adaptregion/WorkImages.h"
#include "ZelIp/ZelTypes.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Filter {

// Horizontal sums of one line: out[x] = in[x-1] + 2*in[x] + in[x+1] with
// in[-1] = in[0] and in[w] = in[w-1] (a line of one pixel gives 4*in[0]).
void Line121Filter(std::uint16_t* __restrict out, const Zel::BYTE* __restrict in, long w);
// The sums x0 .. x1 - 1 of the same line into out[x0 .. x1 - 1] (reading
// the pixels x0 - 1 .. x1 as far as they exist).
void Line121Range(std::uint16_t* __restrict out, const Zel::BYTE* __restrict in, long w, long x0,
                  long x1);

// Vertical combination of three rows of sums: out[x] = (a + 2b + c) >> 4.
void Filter121(Zel::BYTE* __restrict out, const std::uint16_t* a, const std::uint16_t* b,
               const std::uint16_t* c, Zel::LONG w);

// The smoothing for a reader going down a source once: the horizontal sums
// of every source line are made once, in order, into a ring of rows, and any
// columns of a smoothed line whose three sum rows are held can then be made.
// Three rows of sums are held, the least that make every line in turn.
class CSmoothRows {
 public:
  // Three rows of w sums, one array (non-throwing); false when it cannot be
  // allocated.
  bool Allocate(Zel::LONG w);
  // Starts at the top of the h lines at src, step bytes apart, w pixels
  // each (the w given to Allocate).
  void Start(const Zel::BYTE* src, Zel::LONG step, Zel::LONG h);
  // Makes the sums of the source lines up to y (at most the last line) not
  // made yet, each into the row of the oldest line held.
  void ReadTo(Zel::LONG y);
  // Columns x0 .. x1 - 1 of smoothed line y into out[x0 .. x1 - 1]. The
  // sums of y - 1, y and y + 1 (as far as they exist) must be held: read to
  // y + 1 and no further. out may be source line y itself.
  void Line(Zel::LONG y, Zel::BYTE* out, Zel::LONG x0, Zel::LONG x1) const;

 private:
  // The sums of line y, clamped to the image (the borders are replicated).
  const std::uint16_t* Sums(Zel::LONG y) const;

  std::unique_ptr<std::uint16_t[]> buf_;
  Zel::LONG w_ = 0;
  const Zel::BYTE* src_ = nullptr;
  Zel::LONG step_ = 0;
  Zel::LONG h_ = 0;
  Zel::LONG read_ = 0;  // lines whose sums have been made
};

// Columns x0 .. x1 - 1 of the n (1 .. 4) smoothed lines y0 .. y0 + n - 1 of
// the h lines of w pixels at src, step bytes apart, into out (lines outStep
// bytes apart, every column at its own place), with the borders of
// FilterFunc: the smoothing of a patch of an image without the rest of it.
// sums is scratch of n + 2 rows of w sums (only its columns x0 .. x1 - 1
// are used).
void SmoothCells(const Zel::BYTE* src, Zel::LONG step, Zel::LONG w, Zel::LONG h, Zel::LONG y0,
                 int n, Zel::LONG x0, Zel::LONG x1, std::uint16_t* sums, Zel::BYTE* out,
                 Zel::LONG outStep);

// Smooths an 8-bit one-sample image in place; the first line's upper
// neighbour and the last line's lower neighbour are the line itself. The
// image keeps its size and line step. Throws the library code 8 (as an int)
// when its three rows of sums cannot be allocated.
void FilterFunc(CImageInfoPtr& img);

// Fast form of a copy followed by FilterFunc: makes dst with src's width,
// line step, height and resolutions and writes the smoothed source into it
// in one pass (line padding copied). FALSE when dst cannot be made; the row
// buffer failing throws 8 as FilterFunc does. dst's pixels live in buf when
// given (see WorkImages.h), else in a buffer of its own.
// lineDone, when given, is called with y as soon as line y of dst is final
// (lines in order), so that a caller can measure the lines while they are
// still in the cache.
Zel::BOOL FilterCopy(CImageInfoPtr& dst, CImageInfoPtr& src,
                     AdaptRegionBin::CWorkBuffer* buf = nullptr,
                     const std::function<void(Zel::LONG)>& lineDone = {});

}  // namespace Filter

#endif

// Smoothing of the adaptive-region binarization: the separable
// [1 2 1] x [1 2 1] / 16 filter with replicated borders, in place.
#ifndef ZELIP_CBFUNC_ADAPTREGION_FILTER_H
#define ZELIP_CBFUNC_ADAPTREGION_FILTER_H

#include "ZelIp/CImgInfPtr.h"
#include "ZelIp/cbfunc_adaptregion/WorkImages.h"
#include "ZelIp/ZelTypes.h"

#include <cstdint>
#include <functional>

namespace Filter {

// Horizontal sums of one line: out[x] = in[x-1] + 2*in[x] + in[x+1] with
// in[-1] = in[0] and in[w] = in[w-1] (a line of one pixel gives 4*in[0]).
void Line121Filter(std::uint16_t* __restrict out, const Zel::BYTE* __restrict in, long w);

// Vertical combination of three rows of sums: out[x] = (a + 2b + c) >> 4.
void Filter121(Zel::BYTE* __restrict out, const std::uint16_t* a, const std::uint16_t* b,
               const std::uint16_t* c, Zel::LONG w);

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

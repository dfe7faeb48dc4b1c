// Adaptive-region binarization of an 8-bit gray page into a 1-bit image (set
// bit = black), the binarization of the Clarex mode.
//
// The page is measured on a grid of 8 x 8 blocks at a step of 4 pixels
// (see EdgeCode.h). Five stages run in turn:
//   1. block analysis: an edge code and a level per block from the source,
//      a smoothed copy of the source with a level per block (BlockInfo.h);
//   2. edge correction through a one-bit rough map and its run-length
//      filter (EdgeCorrection.h, RunLenFilter.h);
//   3. edge code completion (ComplementEdge.h);
//   4. mixing: every block's threshold level, and source pixels back into the
//      smoothed copy where blocks are flat or edges (MixImage.h);
//   5. threshold interpolation and binarization of every line (Hokan.h),
//      then the final inversion.
#ifndef ZELIP_CBFUNC_ADAPTREGION_ADAPTREGIONBIN_H
#define ZELIP_CBFUNC_ADAPTREGION_ADAPTREGIONBIN_H

#include "ZelIp/CImgInfPtr.h"
#include "ZelIp/cbfunc_adaptregion/WorkImages.h"
#include "ZelIp/ZelTypes.h"

namespace Bin {

// Fixed-threshold binarization: makes a 1-bit image of Src's size in Dst
// (lines 4-byte aligned, Src's resolutions), cleared, with the bit of every
// pixel above threshold set. A source of zero lines gives an empty result
// and TRUE; FALSE when the image cannot be made or Src is not 8-bit gray.
Zel::BOOL IpSimpleBin(CImageInfoPtr& Dst, CImageInfoPtr& Src, int threshold);

}  // namespace Bin

namespace AdaptRegionBin {

// Binarizes Src (8-bit, one sample) into the existing 1-bit image Dst of the
// same width and height. Parameters: T1 strong-edge, T2 weak-edge, T3
// edge-inside-texture and TG gradient thresholds, M1 level of flat blocks,
// M2 level of texture blocks (low 8 bits used).
//
// TRUE on success: every Dst bit is set where the pixel lies below its
// threshold (black), and the padding bits at the end of every line are set.
// FALSE when Src or Dst has no pixels, the formats or sizes do not fit, or a
// working image or the threshold rows cannot be allocated; Dst then holds no
// result. The smoothing's out-of-memory is thrown as the library code 8.
// Sources under 8 pixels in either direction are binarized at 128 (a pixel
// of 128 or less is black).
//
// The working images are made for the call and freed when it returns, on
// every path; with work they use the kept buffers instead (WorkImages.h),
// which stay allocated for the next page.
Zel::BOOL AdaptRegionBin(CImageInfoPtr& Dst, CImageInfoPtr& Src, Zel::UINT T1, Zel::UINT T2,
                         Zel::UINT T3, Zel::UINT TG, Zel::UINT M1, Zel::UINT M2,
                         CAdaptRegionWork* work = nullptr);

}  // namespace AdaptRegionBin

#endif

// Edge correction of the adaptive-region binarization.
//
// The edge codes are split into the texture class (0xE texture, 0xC edge
// inside texture) and the rest (flat, weak and strong edge). A one-bit map of
// the split, one bit per block (set = not texture), is cleaned by the
// run-length filter; every block whose bit the filter changed moves to the
// other class. This removes small islands of one class inside the other.
#ifndef ZELIP_CBFUNC_ADAPTREGION_EDGECORRECTION_H
#define ZELIP_CBFUNC_ADAPTREGION_EDGECORRECTION_H

#include "ZelIp/CImgInfPtr.h"
#include "ZelIp/cbfunc_adaptregion/WorkImages.h"
#include "ZelIp/ZelTypes.h"

namespace EdgeCorrection {

// Makes RoughBin (1-bit, one pixel per block of Edge, cleared first) with a
// set bit for every block whose code is neither 0xE nor 0xC. FALSE when the
// image cannot be made. Its pixels live in buf when given (see
// WorkImages.h), else in a buffer of its own.
Zel::BOOL IntegrityEdgeInfoToRoughBin(CImageInfoPtr& RoughBin, CImageInfoPtr& Edge,
                                      AdaptRegionBin::CWorkBuffer* buf = nullptr);

// The class move of one code: 0xC -> 7, 0xE -> 0, 0 -> 0xE, 7 -> 0xC,
// 0xF -> 0xC, anything else -> 0.
Zel::BYTE FeedbackCode(Zel::BYTE code);

// Moves every block whose RoughBin bit is set to the other class. TRUE.
Zel::BOOL FeedbackRoughBinToEdgeInfo(CImageInfoPtr& Edge, CImageInfoPtr& RoughBin);
// The same feedback addressing blocks by coordinates, one bit and one code
// at a time; kept as the plain form of the above.
Zel::BOOL DebugFeedbackRoughBinToEdgeInfo(CImageInfoPtr& Edge, CImageInfoPtr& RoughBin);

// Dst = Dst XOR Img over the first (w + 7) / 8 bytes of every line; both
// 1-bit images of the same size.
void XorImage(CImageInfoPtr& Dst, CImageInfoPtr& Img);

}  // namespace EdgeCorrection

namespace ComplementEdge {

// Replaces the 1-bit image by the map of the bits that the run-length
// filter changes in it. FALSE (image unchanged) when the working copy cannot
// be made or the filter fails. With work the copy and its turned form use the
// kept buffers.
Zel::BOOL RoughBinFilter(CImageInfoPtr& Img, AdaptRegionBin::CAdaptRegionWork* work = nullptr);

}  // namespace ComplementEdge

namespace AdaptRegionBin {

// The whole correction on the edge codes. TRUE when applied; FALSE leaves
// the codes as they are. With work the maps use the kept buffers.
Zel::BOOL IpEdgeCorrection(CImageInfoPtr& Edge, CAdaptRegionWork* work = nullptr);

}  // namespace AdaptRegionBin

#endif

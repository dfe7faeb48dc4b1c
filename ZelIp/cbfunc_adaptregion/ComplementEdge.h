// Edge code completion of the adaptive-region binarization: codes that
// disagree with their surroundings are removed, then blocks lean on their
// neighbours (a flat block beside an edge joins it, a texture block among
// edges takes a neighbour's smoothed level, a strong edge buried in texture
// is demoted).
//
// Both passes work in place in raster order: a block sees the codes and
// levels that earlier blocks of the same pass have already rewritten.
#ifndef ZELIP_CBFUNC_ADAPTREGION_COMPLEMENTEDGE_H
#define ZELIP_CBFUNC_ADAPTREGION_COMPLEMENTEDGE_H

#include "ZelIp/CImgInfPtr.h"
#include "ZelIp/ZelTypes.h"
#include "ZelIp/cbfunc_adaptregion/WorkImages.h"

namespace ComplementEdge {

// RemoveIsolateInfo, then StrainEdge, run on a working copy with one byte
// per block (on the packed codes themselves when the copy cannot be
// allocated); the result is the same either way. The result carries no
// information. The copy lives in work when given (kept from page to page,
// see WorkImages.h), else in a buffer of its own.
Zel::BOOL CompEdgeInfo(CImageInfoPtr& EdgeInfo, CImageInfoPtr& Slice, CImageInfoPtr& RoughSlice,
                       AdaptRegionBin::CWorkBuffer* work = nullptr);

// Removal pass over the blocks at least two blocks inside the border.
void RemoveIsolateInfo(CImageInfoPtr& EdgeInfo);

// Neighbour pass over the blocks at least one block inside the border;
// rewrites codes and some values of Slice (EdgeSlice) and RoughSlice
// (iAveSlice).
void StrainEdge(CImageInfoPtr& EdgeInfo, CImageInfoPtr& Slice, CImageInfoPtr& RoughSlice);

// The removal decision for one block from the codes around it as they now
// stand; returns the new code.
Zel::BYTE DebugRemoveIsolateInfoCore(CImageInfoPtr& EdgeInfo, Zel::LONG x, Zel::LONG y);
// The removal pass addressing blocks by coordinates (the plain form).
void DebugRemoveIsolateInfo(CImageInfoPtr& EdgeInfo);

}  // namespace ComplementEdge

#endif

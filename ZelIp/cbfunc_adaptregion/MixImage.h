// Mixing of the adaptive-region binarization: every block gets its threshold
// level by its final edge code, and unsmoothed source pixels go back into
// the smoothed image where the block is flat or an edge, so that strokes keep
// their sharpness while texture stays smoothed.
#ifndef ZELIP_CBFUNC_ADAPTREGION_MIXIMAGE_H
#define ZELIP_CBFUNC_ADAPTREGION_MIXIMAGE_H

#include "ZelIp/CImgInfPtr.h"
#include "ZelIp/ZelTypes.h"

// Copies the rectangle of 8-bit pixels with the inclusive corners (left,
// top) and (right, bottom) from Src into Dst at the same place; both images
// 8-bit one-sample and of equal size.
void CopyBlockImage(CImageInfoPtr& Dst, CImageInfoPtr& Src, int left, int top, int right,
                    int bottom);

namespace MixImage {

// By the code of block (i, j):
//   0 flat:                 level = low 8 bits of M1, cell from Src;
//   0xE texture:            level = low 8 bits of M2, cell stays smoothed;
//   0xF, 7, 9 (edges):      level = EdgeSlice (i, j), cell from Src;
//   others (0xC, 0xB):      level and cell unchanged.
// The cell is x = 4i .. 4i + 3, y = 4j .. 4j + 3. TRUE.
Zel::BOOL MixtureSrc(CImageInfoPtr& iAve, CImageInfoPtr& Src, CImageInfoPtr& iAveSlice,
                     CImageInfoPtr& Edge, CImageInfoPtr& EdgeSlice, int M1, int M2);

// Fast form of MixtureSrc followed by the line binarization
// (Hokan::BinaliseImage) into the 1-bit Dst of Src's size: each block row is
// mixed into four lines of its own and those lines are binarized at once,
// while they are in the cache. iAveSlice gets the levels MixtureSrc gives
// it and Dst the same bits; iAve is only read (its cells keep the smoothed
// pixels). FALSE when the threshold rows or the mixed lines cannot be
// allocated.
Zel::BOOL MixtureSrcAndBinalise(CImageInfoPtr& Dst, CImageInfoPtr& iAve, CImageInfoPtr& Src,
                                CImageInfoPtr& iAveSlice, CImageInfoPtr& Edge,
                                CImageInfoPtr& EdgeSlice, int M1, int M2);

// Form of MixtureSrcAndBinalise that needs no smoothed page: the smoothed
// pixels it mixes (those of the cells that keep them and those outside all
// cells) are made again from Src with the filter of Filter.h, so iAveSlice
// and Dst get what the smoothed page would have given them. Dst is cleared
// once the buffers are made. FALSE when the threshold rows or the mixed
// lines cannot be allocated; the smoothing's rows failing throws the
// library code 8, Dst then unchanged.
Zel::BOOL SmoothMixAndBinalise(CImageInfoPtr& Dst, CImageInfoPtr& Src, CImageInfoPtr& iAveSlice,
                               CImageInfoPtr& Edge, CImageInfoPtr& EdgeSlice, int M1, int M2);

}  // namespace MixImage

#endif

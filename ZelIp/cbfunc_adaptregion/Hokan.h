// Threshold interpolation and line binarization of the adaptive-region
// binarization.
//
// Hokan expands one line of block levels into a row of per-pixel
// thresholds; Binalise blends the rows of two block lines by the vertical
// phase of a line (quarters) and writes the line's bits: a bit is set where
// the pixel is at or above its threshold (the driver inverts afterwards).
#ifndef ZELIP_CBFUNC_ADAPTREGION_HOKAN_H
#define ZELIP_CBFUNC_ADAPTREGION_HOKAN_H

#include "ZelIp/CImgInfPtr.h"
#include "ZelIp/ZelTypes.h"

namespace Hokan {

// Expands count block levels to lDstWidth thresholds. count 0: all 128.
// With c = min(count, (lDstWidth + 2) / 4) >= 2: bytes before lOffset get
// slice[0], byte lOffset + 4i + j gets ((3 - j) slice[i] + j slice[i + 1]) / 3,
// and the bytes from lOffset + 4(c - 1) on get slice[c - 1]. c = 1: all
// slice[0]. Never writes outside dst[0 .. lDstWidth - 1].
void Hokan(Zel::BYTE* dst, Zel::LONG lDstWidth, const Zel::BYTE* slice, Zel::LONG lOffset,
           Zel::LONG count);

// Binarizes one line of w pixels against the thresholds blended from p (the
// block line above) and q (below): phase 0 p, 1 between p and the middle, 2
// the middle, 3 between q and the middle, any other 128. Bits past w are not
// touched.
void Binalise(Zel::BYTE* dst, const Zel::BYTE* src, const Zel::BYTE* p, const Zel::BYTE* q,
              Zel::LONG w, int phase);

// Fast form of Binalise with the same result (sixteen pixels at a time).
void BinaliseFast(Zel::BYTE* dst, const Zel::BYTE* src, const Zel::BYTE* p, const Zel::BYTE* q,
                  Zel::LONG w, int phase);

// Binarizes every line of iAve against the thresholds interpolated from the
// block levels of iAveSlice into the 1-bit Dst (same width and height). FALSE
// when the two threshold rows cannot be allocated.
Zel::BOOL BinaliseImage(CImageInfoPtr& Dst, CImageInfoPtr& iAve, CImageInfoPtr& iAveSlice);

}  // namespace Hokan

#endif

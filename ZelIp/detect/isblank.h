// The blank measure: IsBlank counts the black pixels or the edges (black
// runs ending in a white pixel, along rows and down columns) of a rectangle
// of a page, and judges the count against a threshold given as a percent or
// as a packed fraction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZelIp/CImgInf.h"
#include "ZelIp/ZelTypes.h"
#include "ZelIp/detect/bitcount.h"

// Parameter and result record of IsBlank (144 bytes). A field counts only
// when cbSize covers it; IsBlank neither reads nor writes beyond cbSize.
struct tagISBLANKINFO {
    Zel::DWORD cbSize;         // 0: 144 for the full record
    Zel::DWORD nCount;         // 8: in/out, the measured count is added
    Zel::DWORD nArea;          // 16: in/out, the measured area is added
    Zel::LONG nLevel;          // 24: gray level (low 32 bits)
    Zel::LONG nRatio;          // 32: out, percent or (ratio mode) a tagRATIO16
    Zel::DWORD nThreshold;     // 40: up to 100 a percent, above a tagRATIO16
    Zel::BOOL bInvert;         // 48: inverts the verdict; border colour
    std::uint32_t reserved1;   // 52
    Zel::tagRECT rcArea;       // 56: {left, top, right, bottom}; cbSize > 87
    Zel::BOOL bDetectArea;     // 88: find the paper area first
    std::uint32_t reserved2;   // 92
    Zel::LONG nNoiseX;         // 96: noise lengths of the paper-area detection
    Zel::LONG nNoiseY;         // 104
    std::int32_t nAreaLevel;   // 112: level of the paper-area detection; cbSize > 115
    std::uint32_t reserved3;   // 116
    Zel::BYTE bEdge;           // 120: 1 counts edges inside 5-mm margins
    Zel::BYTE bExcludeBorder;  // 121: 1 leaves out runs touching the rectangle's border
    Zel::BYTE reserved4[6];    // 122
    Zel::DWORD nEdgeH;         // 128: out, edges along the rows; cbSize > 143
    Zel::DWORD nEdgeV;         // 136: out, edges down the columns; cbSize > 143
};
static_assert(sizeof(tagISBLANKINFO) == 144, "tagISBLANKINFO is 144 bytes");
static_assert(offsetof(tagISBLANKINFO, rcArea) == 56 && offsetof(tagISBLANKINFO, bEdge) == 120 &&
                  offsetof(tagISBLANKINFO, nAreaLevel) == 112 && offsetof(tagISBLANKINFO, nEdgeV) == 136,
              "tagISBLANKINFO layout");

// Fractions: a 64-bit numerator and denominator, and the packed form with
// numerator in bits 0..15 and denominator in bits 16..31 (signed 16-bit each).
struct tagRATIO {
    Zel::LONG num;
    Zel::LONG den;
};
struct tagRATIO16 {
    std::uint32_t packed;
    std::int16_t Num() const { return static_cast<std::int16_t>(packed & 0xFFFF); }
    std::int16_t Den() const { return static_cast<std::int16_t>(packed >> 16); }
};

// Compared by cross-multiplication: a > b when a.num * b.den > b.num * a.den.
#define ZEL_RATIO_OPS(A, B)                 \
    bool operator>(const A& a, const B& b);  \
    bool operator<(const A& a, const B& b);  \
    bool operator==(const A& a, const B& b); \
    bool operator!=(const A& a, const B& b); \
    bool operator>=(const A& a, const B& b); \
    bool operator<=(const A& a, const B& b);
ZEL_RATIO_OPS(tagRATIO, tagRATIO)
ZEL_RATIO_OPS(tagRATIO16, tagRATIO16)
ZEL_RATIO_OPS(tagRATIO, tagRATIO16)
ZEL_RATIO_OPS(tagRATIO16, tagRATIO)
#undef ZEL_RATIO_OPS

// Halves both until each fits in 15 bits, then packs them.
tagRATIO16 ToRatio16(Zel::DWORD numerator, Zel::DWORD denominator);
tagRATIO ToRatio(tagRATIO16 r);
// (a + b / 2) / b.
Zel::DWORD RoundDiv(Zel::DWORD a, Zel::DWORD b);
// Sum of bins 0 .. n - 1 (n clamped to 0 .. 256).
Zel::DWORD SumHistogram(const Zel::DWORD* bins, Zel::LONG n);

// Edges of the 1-bit image inside rc = {left, top, right, bottom}, clipped
// to the image (a negative left or top starts at 0). Sets nEdgeH and nEdgeV,
// adds the area (2 x rows x cols less the border with exclusion) to nArea and
// the edges to nCount; returns the edges. The BOOL and DWORD arguments are
// not used. 0 for a missing argument; 0 with last error 8 when the column
// state cannot be allocated.
long GetEdgeNum(CImageInfo* image, tagISBLANKINFO* info, Zel::tagRECT* rc, Zel::BOOL bInvert,
                bool bExcludeBorder, Zel::DWORD nNoiseY);

// Black pixels inside rc = {left, top, right, bottom} (clipped); adds them to
// nCount and the measured area (less the border with exclusion) to nArea.
Zel::DWORD CountBlackPixels(CImageInfo* image, tagISBLANKINFO* info, const Zel::tagRECT* rc, Zel::BOOL bInvert,
                            bool bExcludeBorder, Zel::DWORD nNoiseY);

// The verdict from nCount, nArea and nThreshold; writes nRatio.
Zel::BOOL JudgeBlank(tagISBLANKINFO* info);

// Binarizes gray (method 0, level or 90; bAuto: mean of the histogram's
// peaks) or colour (method 4, level or 75) into the 1-bit destination and
// marks it inverted (flag only). False when the binarizer refuses the images
// or the source has another sample count.
bool BinarizeForBlank(CImageInfo* dst, CImageInfo* src, Zel::BOOL bAuto, int level);

// The flat entry point. Clears the last error; returns the verdict. Last
// error 8 (result FALSE, counts unchanged): no pixels or out of memory; 87:
// no record or an image record its buffer does not hold; 50: a format other
// than 1-bit, 8-bit gray and 8-bit RGB, which is not measured (counts
// unchanged).
Zel::BOOL IsBlank(ZELIMAGEINFO* image, tagISBLANKINFO* info);

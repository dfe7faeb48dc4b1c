// Parameter records that the filter chain and the model filter build for the
// page filters of their steps (the records the caller hands in are in
// filters/model/PixamRecords.h). Shared by the chain, which fills them, and
// the filter classes, which read them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZelIp/ZelTypes.h"

namespace Zel {

struct POINT {
    LONG x;
    LONG y;
};
struct SIZE {
    LONG cx;
    LONG cy;
};

namespace Pixam {

class CImg;

// Put image on side: joins the other side's image beside the one the filter
// runs on.
struct PUTIMAGEONSIDEINFO {
    DWORD ulSize;             // 32
    std::int32_t lAlign;      // 1: joined lines padded to whole bytes; else to 32 bits
    BYTE bFillBlack;          // missing lines are filled black instead of white
    CImg* pOtherImage;        // the other side's image
    bool bImageIsLeft;        // the image the filter runs on is the left half
};

// Skew correction: the page's corners and the wanted output. No size field.
struct SKEWCORRECTIONINFO {
    POINT LeftTop;
    POINT RightTop;
    POINT LeftBottom;
    POINT RightBottom;
    LONG vectorSlant[2];      // carried, not used by the filter
    LONG lTargetWidth;
    LONG lTargetHeight;
    LONG lXResolution;        // of the corners; 0 refused
    LONG lYResolution;
    BYTE bAutoSize;
    std::int32_t bAlignRight;
};

// Auto size: the document rectangle to crop to.
struct AUTOSIZEINFO {
    LONG ulSize;  // 56
    LONG lLeft;
    LONG lTop;
    LONG lWidth;
    LONG lHeight;
    LONG lXResolution;  // 0 refused
    LONG lYResolution;  // 0 refused
};

// Blank page: the measure's parameters and the verdict.
struct ISBLANKPAGEPARAM {
    DWORD ulSize;          // 40
    LONG lRatioLimit;      // numerator over 30000 of the ratio threshold
    LONG lLevel;           // gray level of the measure
    LONG lDotThreshold;    // edges per 100 dpi below which the page is blank
    BYTE bBlankPage;       // result
    BYTE reserved[7];
};

static_assert(sizeof(ISBLANKPAGEPARAM) == 40, "ISBLANKPAGEPARAM layout");
static_assert(sizeof(POINT) == 16 && sizeof(SIZE) == 16, "POINT and SIZE are two 64-bit values");
static_assert(sizeof(PUTIMAGEONSIDEINFO) == 32 && offsetof(PUTIMAGEONSIDEINFO, lAlign) == 8 &&
                  offsetof(PUTIMAGEONSIDEINFO, bFillBlack) == 12 && offsetof(PUTIMAGEONSIDEINFO, pOtherImage) == 16 &&
                  offsetof(PUTIMAGEONSIDEINFO, bImageIsLeft) == 24,
              "PUTIMAGEONSIDEINFO layout");
static_assert(sizeof(SKEWCORRECTIONINFO) == 120 && offsetof(SKEWCORRECTIONINFO, lTargetWidth) == 80 &&
                  offsetof(SKEWCORRECTIONINFO, lXResolution) == 96 && offsetof(SKEWCORRECTIONINFO, bAutoSize) == 112 &&
                  offsetof(SKEWCORRECTIONINFO, bAlignRight) == 116,
              "SKEWCORRECTIONINFO layout");
static_assert(sizeof(AUTOSIZEINFO) == 56, "AUTOSIZEINFO layout");

}  // namespace Pixam
}  // namespace Zel

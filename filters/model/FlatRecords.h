// The records of the flat interface of the page filter module
// (filters/model/PixamC_VK3300M.h): the image description IMAGEINFO and the
// parameter records of the filter calls.
//
// The records are an interface format: sizes and offsets are fixed and
// asserted below. Booleans are 32-bit integers here; the library twins
// (filters/model/PixamRecords.h) hold them as bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Describes a band going in as well as a result coming out. A band counts as having pixels only
// when lpImage is set and tImageSize is not 0; otherwise just the description is passed on.
struct IMAGEINFO {
    std::uint64_t cbSize;       // 104
    // Must be NULL in the destination of a call that begins a page, or the process stops. A result
    // buffer belongs to the caller, who can give it back through ReturnFilterBuffer.
    unsigned char* lpImage;     // pixels, or NULL
    std::int64_t lXpos;
    std::int64_t lYpos;
    std::int64_t lWidth;        // pixels per line
    std::int64_t lHeight;       // lines
    // A 1-bit line of 2480 pixels needs at least 310 bytes. An interleaved line of 100 pixels with
    // three 8-bit samples needs 300, a plane line of the same image 100.
    std::int64_t lSync;         // bytes from one line (or plane line) to the next
    // May be less than the description calls for: the filter calls then copy what is there and
    // clear the rest of their own image.
    std::uint64_t tImageSize;   // bytes held at lpImage
    std::int64_t lBps;          // bits per sample: 1 or 8
    std::int64_t lSpp;          // samples per pixel: 1 or 3
    std::uint64_t ulRGBOrder;   // 0 interleaved, 1 line-sequential planes
    std::int64_t lXResolution;
    std::int64_t lYResolution;
};

struct DETECTCOLORORGRAYINFO {
    std::uint64_t ulSize;  // 24
    std::int64_t lSensitivityOfAutoColor;
    std::uint64_t ulIntensityOfAutoColor;
};

// During a filter call the two tables are handed to the library twin and the pointers here are
// cleared. They return with the converted results, or from the saved copy when the call fails, so
// the record must not be used elsewhere meanwhile.
struct DROPOUTCOLORINFO {
    std::uint64_t ulSize;        // 40
    std::int32_t Color;          // 0 none, 1 red, 2 green, 3 blue, 4 colour list
    unsigned char* lpColor;      // nColorCount bytes, caller-owned
    unsigned char* lpNewColors;  // nColorCount bytes, caller-owned
    // One count for both tables, so they must be equally long.
    std::int32_t nColorCount;
    std::int32_t nRange;
};
// The same type under a second name: the compiler does not notice when one is passed for the
// other, and the layout check of DROPOUTCOLORINFO covers both.
typedef DROPOUTCOLORINFO EMPHASISCOLORINFO;

struct ERASEBACKPAGEINFO {
    std::uint64_t ulSize;  // 24
    std::uint64_t ulCoefficient;
    std::uint64_t ulThreshold;
};

// The tables lie inside the record, one entry for each value of a byte. 8 + 2 + 4 * 256 is 1034
// bytes, which 8-byte alignment rounds up to 1040.
struct GRCINFO {
    std::uint64_t ulSize;  // 1040
    unsigned char ucBrightness;
    unsigned char ucContrast;
    unsigned char ucGrayTable[256];
    unsigned char ucRedTable[256];
    unsigned char ucGreenTable[256];
    unsigned char ucBlueTable[256];
};

struct EMPHASISEDGEINFO {
    std::uint64_t ulSize;  // 16
    std::uint64_t ulEmphasisLevel;
};

struct TEXTIMAGEDIRECTIONINFO {
    std::uint64_t ulSize;      // 32
    // Keeps its place in the layout: with it, four 32-bit fields follow ulSize and dRad lands on
    // offset 24 without padding.
    std::int32_t nReserved;    // never read or written
    std::int32_t tidlang;
    std::int32_t tidcodepage;
    std::int32_t nDeg;         // result
    double dRad;               // result
};

struct ROTATE90XINFO {
    std::uint64_t ulSize;  // 16
    std::int64_t lDegree;
};

struct GRAYTOBINARYINFO {
    std::uint64_t ulSize;  // 32
    // Other values make the conversion fail with RTN_PAR. Four bytes of padding follow, which puts
    // ulBrightness at 16.
    std::int32_t Method;   // 0 fixed threshold, 1 error diffusion, 8 adaptive region
    std::uint64_t ulBrightness;
    std::uint64_t ulContrast;
};

struct BLANKPAGEINFO {
    std::uint64_t ulSize;  // 24
    std::int64_t lBlankSkipSlice;
    std::int32_t bBlankPage;  // result
};

// A NULL sub-record pointer means that the caller does not set that part; the filter calls then
// leave the library's pointer NULL too. init_NORMALFILTERINFO clears them all. Each sub-record
// that is given must carry its own size in ulSize.
struct NORMALFILTERINFO {
    std::uint64_t ulSize;  // 112
    std::int32_t bReduceMoire;
    DETECTCOLORORGRAYINFO* pDetectColorOrGrayInfo;
    DROPOUTCOLORINFO* pDropOutColorInfo;
    EMPHASISCOLORINFO* pEmphasisColorInfo;
    ERASEBACKPAGEINFO* pEraseBackPageInfo;
    GRCINFO* pGRCInfo;
    EMPHASISEDGEINFO* pEmphasisEdgeInfo;
    // This flag and the next share one 8-byte word (offsets 64 and 68), while bReduceMoire and
    // bInverse are each followed by four bytes of padding.
    std::int32_t bAutoSize;
    std::int32_t bSkewCorrection;
    TEXTIMAGEDIRECTIONINFO* pTextImageDirectionInfo;
    ROTATE90XINFO* pRotate90xInfo;
    GRAYTOBINARYINFO* pGrayToBinaryInfo;
    std::int32_t bInverse;
    BLANKPAGEINFO* pBlankPageInfo;
};

struct NORMALFILTERSIMPLEXINFO {
    std::uint64_t ulSize;  // 328
    // Held by value. The caller may pass one of these as the source of a FILTERSIMPLEXINFO call,
    // which therefore copies the source description before the conversion clears its buffer
    // pointer.
    IMAGEINFO ImageInfo[2];  // [0] the input, [1] the wanted output (no pixels)
    NORMALFILTERINFO NormalFilterInfo;
};

// 8 + 2 * 104 + 2 * 112 + 4 is 444 bytes, padded to 448.
struct NORMALFILTERDUPLEXINFO {
    std::uint64_t ulSize;  // 448
    IMAGEINFO ImageInfo[2];
    NORMALFILTERINFO NormalFilterInfo[2];  // front, back
    std::int32_t bPutImageOnSide;
};

// All 21 values are 8 bytes wide, hence 168 without padding. Size and the margins are read; the
// fields from LeftTop to vectorSlant are results. Unlike in the other records, ulSize is signed.
struct DETECT4POINTSINFO {
    std::int64_t ulSize;  // 168
    std::int64_t LeftTop[2];
    std::int64_t RightTop[2];
    std::int64_t LeftBottom[2];
    std::int64_t RightBottom[2];
    std::int64_t rectDoc[4];      // left, top, right, bottom
    std::int64_t vectorSlant[2];
    std::int64_t Size[2];         // cx, cy (input)
    std::int64_t lTopMargin;
    std::int64_t lBottomMargin;
    std::int64_t lLeftMargin;
    std::int64_t lRightMargin;
};

// init_SPECIALFILTERINFO sets the size and the pointer but leaves the two reserved words as they
// were.
struct SPECIALFILTERINFO {
    std::uint64_t ulSize;  // 32
    std::uint64_t ulReserved1;
    std::uint64_t ulReserved2;
    // The detection does not keep this pointer: the filter calls give it a record of the module's
    // own, one per side, so the caller may pass a different record with each band.
    DETECT4POINTSINFO* pDetect4PointsInfo;  // NULL: no 4-point detection
};

// Laid out like NORMALFILTERSIMPLEXINFO up to offset 328, where the special part follows; only
// ulSize tells the two apart.
struct FILTERSIMPLEXINFO {
    std::uint64_t ulSize;  // 360
    IMAGEINFO ImageInfo[2];
    NORMALFILTERINFO NormalFilterInfo;
    SPECIALFILTERINFO SpecialFilterInfo;
};

// The padding after bPutImageOnSide ends at 448, the full size of NORMALFILTERDUPLEXINFO; two
// special parts of 32 bytes bring it to 512.
struct FILTERDUPLEXINFO {
    std::uint64_t ulSize;  // 512
    IMAGEINFO ImageInfo[2];
    NORMALFILTERINFO NormalFilterInfo[2];
    std::int32_t bPutImageOnSide;
    SPECIALFILTERINFO SpecialFilterInfo[2];
};

// ---- layout --------------------------------------------------------------
static_assert(sizeof(IMAGEINFO) == 104, "IMAGEINFO layout");
// These checks assume 8-byte pointers: a record with several pointers in a row, such as
// NORMALFILTERINFO, fails them in a 32-bit build. A changed field must keep the offsets, not just
// the total size.
static_assert(offsetof(IMAGEINFO, tImageSize) == 56 && offsetof(IMAGEINFO, ulRGBOrder) == 80 &&
                  offsetof(IMAGEINFO, lYResolution) == 96,
              "IMAGEINFO layout");
static_assert(sizeof(DETECTCOLORORGRAYINFO) == 24, "DETECTCOLORORGRAYINFO layout");
static_assert(sizeof(DROPOUTCOLORINFO) == 40 && offsetof(DROPOUTCOLORINFO, Color) == 8 &&
                  offsetof(DROPOUTCOLORINFO, lpColor) == 16 && offsetof(DROPOUTCOLORINFO, lpNewColors) == 24 &&
                  offsetof(DROPOUTCOLORINFO, nColorCount) == 32 && offsetof(DROPOUTCOLORINFO, nRange) == 36,
              "DROPOUTCOLORINFO layout");
static_assert(sizeof(ERASEBACKPAGEINFO) == 24, "ERASEBACKPAGEINFO layout");
static_assert(sizeof(GRCINFO) == 1040 && offsetof(GRCINFO, ucBrightness) == 8 && offsetof(GRCINFO, ucContrast) == 9 &&
                  offsetof(GRCINFO, ucGrayTable) == 10 && offsetof(GRCINFO, ucRedTable) == 266 &&
                  offsetof(GRCINFO, ucGreenTable) == 522 && offsetof(GRCINFO, ucBlueTable) == 778,
              "GRCINFO layout");
static_assert(sizeof(EMPHASISEDGEINFO) == 16, "EMPHASISEDGEINFO layout");
static_assert(sizeof(TEXTIMAGEDIRECTIONINFO) == 32 && offsetof(TEXTIMAGEDIRECTIONINFO, nReserved) == 8 &&
                  offsetof(TEXTIMAGEDIRECTIONINFO, tidlang) == 12 &&
                  offsetof(TEXTIMAGEDIRECTIONINFO, tidcodepage) == 16 &&
                  offsetof(TEXTIMAGEDIRECTIONINFO, nDeg) == 20 && offsetof(TEXTIMAGEDIRECTIONINFO, dRad) == 24,
              "TEXTIMAGEDIRECTIONINFO layout");
static_assert(sizeof(ROTATE90XINFO) == 16, "ROTATE90XINFO layout");
static_assert(sizeof(GRAYTOBINARYINFO) == 32 && offsetof(GRAYTOBINARYINFO, Method) == 8 &&
                  offsetof(GRAYTOBINARYINFO, ulBrightness) == 16 && offsetof(GRAYTOBINARYINFO, ulContrast) == 24,
              "GRAYTOBINARYINFO layout");
static_assert(sizeof(BLANKPAGEINFO) == 24 && offsetof(BLANKPAGEINFO, bBlankPage) == 16, "BLANKPAGEINFO layout");
static_assert(sizeof(NORMALFILTERINFO) == 112 && offsetof(NORMALFILTERINFO, bReduceMoire) == 8 &&
                  offsetof(NORMALFILTERINFO, pDetectColorOrGrayInfo) == 16 &&
                  offsetof(NORMALFILTERINFO, pDropOutColorInfo) == 24 &&
                  offsetof(NORMALFILTERINFO, pEmphasisColorInfo) == 32 &&
                  offsetof(NORMALFILTERINFO, pEraseBackPageInfo) == 40 && offsetof(NORMALFILTERINFO, pGRCInfo) == 48 &&
                  offsetof(NORMALFILTERINFO, pEmphasisEdgeInfo) == 56 && offsetof(NORMALFILTERINFO, bAutoSize) == 64 &&
                  offsetof(NORMALFILTERINFO, bSkewCorrection) == 68 &&
                  offsetof(NORMALFILTERINFO, pTextImageDirectionInfo) == 72 &&
                  offsetof(NORMALFILTERINFO, pRotate90xInfo) == 80 &&
                  offsetof(NORMALFILTERINFO, pGrayToBinaryInfo) == 88 && offsetof(NORMALFILTERINFO, bInverse) == 96 &&
                  offsetof(NORMALFILTERINFO, pBlankPageInfo) == 104,
              "NORMALFILTERINFO layout");
// 216 is 8 for the size field plus two image descriptions of 104.
static_assert(sizeof(NORMALFILTERSIMPLEXINFO) == 328 && offsetof(NORMALFILTERSIMPLEXINFO, ImageInfo) == 8 &&
                  offsetof(NORMALFILTERSIMPLEXINFO, NormalFilterInfo) == 216,
              "NORMALFILTERSIMPLEXINFO layout");
static_assert(sizeof(NORMALFILTERDUPLEXINFO) == 448 && offsetof(NORMALFILTERDUPLEXINFO, NormalFilterInfo) == 216 &&
                  offsetof(NORMALFILTERDUPLEXINFO, bPutImageOnSide) == 440,
              "NORMALFILTERDUPLEXINFO layout");
static_assert(sizeof(DETECT4POINTSINFO) == 168 && offsetof(DETECT4POINTSINFO, rectDoc) == 72 &&
                  offsetof(DETECT4POINTSINFO, vectorSlant) == 104 && offsetof(DETECT4POINTSINFO, Size) == 120 &&
                  offsetof(DETECT4POINTSINFO, lRightMargin) == 160,
              "DETECT4POINTSINFO layout");
static_assert(sizeof(SPECIALFILTERINFO) == 32 && offsetof(SPECIALFILTERINFO, pDetect4PointsInfo) == 24,
              "SPECIALFILTERINFO layout");
static_assert(sizeof(FILTERSIMPLEXINFO) == 360 && offsetof(FILTERSIMPLEXINFO, SpecialFilterInfo) == 328,
              "FILTERSIMPLEXINFO layout");
static_assert(sizeof(FILTERDUPLEXINFO) == 512 && offsetof(FILTERDUPLEXINFO, bPutImageOnSide) == 440 &&
                  offsetof(FILTERDUPLEXINFO, SpecialFilterInfo) == 448,
              "FILTERDUPLEXINFO layout");

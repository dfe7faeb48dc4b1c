// Library-side parameter records of the page filter module: the twins of the
// flat interface's records (filters/model/FlatRecords.h) that the filter
// chain and the model filter read. Same sizes and field order as the flat
// records; booleans are single bytes here, bSkewCorrection therefore sits at
// 65, and the text-direction record has no reserved word. The flat interface
// converts between the two sets (filters/model/Convert.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZelIp/ZelTypes.h"
#include "filters/Rtn.h"

namespace Zel {
namespace Pixam {

// Every field is 8 bytes, so three of them give 24. That holds only where DWORD and LONG are 64
// bits wide; with 4-byte ones the record would be 12 bytes and the layout asserts at the end would
// stop the build.
struct DETECTCOLORORGRAYINFO {
    DWORD ulSize;  // 24
    LONG lSensitivityOfAutoColor;
    DWORD ulIntensityOfAutoColor;
};

// Color fills bytes 8 to 11 and the compiler pads 4 more, since lpColor needs 8-byte alignment and
// so lands at 16. The two pointers are plain addresses: copying the record copies no colour bytes,
// and both copies then refer to the same lists.
struct DROPOUTCOLORINFO {
    DWORD ulSize;        // 40
    std::int32_t Color;  // 0 none, 1 red, 2 green, 3 blue, 4 colour list
    BYTE* lpColor;
    BYTE* lpNewColors;
    std::int32_t nColorCount;
    std::int32_t nRange;
};
// An alias, not a second type: overloads or template specialisations can't tell the two apart, and
// a new field in one appears in both.
typedef DROPOUTCOLORINFO EMPHASISCOLORINFO;

struct ERASEBACKPAGEINFO {
    DWORD ulSize;  // 24
    DWORD ulCoefficient;
    DWORD ulThreshold;
};

// The four tables are stored inside the record, one entry per byte value, so assigning it copies
// all 1024 table bytes. The fields end at 8 + 2 + 4 * 256 = 1034, and padding to a multiple of 8
// makes 1040.
struct GRCINFO {
    DWORD ulSize;  // 1040
    BYTE ucBrightness;
    BYTE ucContrast;
    BYTE ucGrayTable[256];
    BYTE ucRedTable[256];
    BYTE ucGreenTable[256];
    BYTE ucBlueTable[256];
};

struct EMPHASISEDGEINFO {
    DWORD ulSize;  // 16
    DWORD ulEmphasisLevel;
};

// nDeg ends at byte 20, and 4 bytes of padding bring dRad to 24. The padding carries no value, so
// compare two records field by field rather than with memcmp.
struct TEXTIMAGEDIRECTIONINFO {
    DWORD ulSize;  // 32
    std::int32_t tidlang;
    std::int32_t tidcodepage;
    std::int32_t nDeg;  // result
    double dRad;        // result
};

struct ROTATE90XINFO {
    DWORD ulSize;  // 16
    LONG lDegree;  // multiple of 90, clockwise
};

struct GRAYTOBINARYINFO {
    DWORD ulSize;         // 32
    std::int32_t Method;  // 0 fixed, 1 error diffusion, 8 adaptive region
    DWORD ulBrightness;
    DWORD ulContrast;
};

struct BLANKPAGEINFO {
    DWORD ulSize;  // 24
    LONG lBlankSkipSlice;
    BYTE bBlankPage;  // result
};

// The sub-records are held by pointer, so a copy of this struct shares them with the original: a
// result written through one copy, such as bBlankPage, shows in the other. They must outlive each
// use of the record.
struct NORMALFILTERINFO {
    DWORD ulSize;  // 112
    BYTE bReduceMoire;
    DETECTCOLORORGRAYINFO* pDetectColorOrGrayInfo;
    DROPOUTCOLORINFO* pDropOutColorInfo;
    EMPHASISCOLORINFO* pEmphasisColorInfo;
    ERASEBACKPAGEINFO* pEraseBackPageInfo;
    GRCINFO* pGRCInfo;
    EMPHASISEDGEINFO* pEmphasisEdgeInfo;
    BYTE bAutoSize;
    // Follows bAutoSize without a gap. Widening bAutoSize to 4 bytes would move this field to 68
    // yet leave the next pointer at 72 and the total at 112, so only the offset check on this
    // field would notice.
    BYTE bSkewCorrection;
    TEXTIMAGEDIRECTIONINFO* pTextImageDirectionInfo;
    ROTATE90XINFO* pRotate90xInfo;
    GRAYTOBINARYINFO* pGrayToBinaryInfo;
    BYTE bInverse;
    BLANKPAGEINFO* pBlankPageInfo;
};

struct NORMALFILTERSIMPLEXINFO {
    DWORD ulSize;  // 328
    IMAGEINFO ImageInfo[2];  // the input, the wanted output
    NORMALFILTERINFO NormalFilterInfo;
};

// One ImageInfo pair serves both sides, while each side has its own filter settings. The flag sits
// at 8 + 2 * 104 + 2 * 112 = 440, and tail padding rounds the size to 448.
struct NORMALFILTERDUPLEXINFO {
    DWORD ulSize;  // 448
    IMAGEINFO ImageInfo[2];
    NORMALFILTERINFO NormalFilterInfo[2];  // front, back
    BYTE bPutImageOnSide;
};

// These are written out by hand, and the asserts below compare against their own literals, not
// against these names. A layout change therefore has to be made in the struct, here and in the
// assert together.
constexpr DWORD kImageInfoSize = 104;
constexpr DWORD kNormalFilterInfoSize = 112;
constexpr DWORD kDetectColorOrGrayInfoSize = 24;
constexpr DWORD kDropOutColorInfoSize = 40;
constexpr DWORD kEmphasisColorInfoSize = 40;
constexpr DWORD kEraseBackPageInfoSize = 24;
constexpr DWORD kGRCInfoSize = 1040;
constexpr DWORD kEmphasisEdgeInfoSize = 16;
constexpr DWORD kTextImageDirectionInfoSize = 32;
constexpr DWORD kRotate90xInfoSize = 16;
constexpr DWORD kGrayToBinaryInfoSize = 32;
constexpr DWORD kBlankPageInfoSize = 24;
constexpr DWORD kNormalFilterSimplexInfoSize = 328;
constexpr DWORD kNormalFilterDuplexInfoSize = 448;

namespace VK3300M {

// The only record here whose ulSize is a LONG instead of a DWORD, so mind the mixed types when
// comparing it with kDetect4PointsInfoSize. It holds 21 LONGs: 21 * 8 = 168.
struct DETECT4POINTSINFO {
    LONG ulSize;  // 168
    LONG LeftTop[2];
    LONG RightTop[2];
    LONG LeftBottom[2];
    LONG RightBottom[2];
    LONG rectDoc[4];  // left, top, right, bottom
    LONG vectorSlant[2];
    LONG Size[2];
    LONG lTopMargin;
    LONG lBottomMargin;
    LONG lLeftMargin;
    LONG lRightMargin;
};

struct SPECIALFILTERINFO {
    DWORD ulSize;  // 32
    DWORD ulReserved1;
    DWORD ulReserved2;
    DETECT4POINTSINFO* pDetect4PointsInfo;
};

// Its first 328 bytes are laid out like NORMALFILTERSIMPLEXINFO, with the special settings
// appended, so the size, 360 against 328, is what distinguishes the two.
struct FILTERSIMPLEXINFO {
    DWORD ulSize;  // 360
    IMAGEINFO ImageInfo[2];
    NORMALFILTERINFO NormalFilterInfo;
    SPECIALFILTERINFO SpecialFilterInfo;
};

// SpecialFilterInfo needs 8-byte alignment, so 7 bytes of padding follow the flag at 440 and the
// array starts at 448; two entries of 32 bytes end at 512.
struct FILTERDUPLEXINFO {
    DWORD ulSize;  // 512
    IMAGEINFO ImageInfo[2];
    NORMALFILTERINFO NormalFilterInfo[2];
    BYTE bPutImageOnSide;
    SPECIALFILTERINFO SpecialFilterInfo[2];
};

constexpr DWORD kDetect4PointsInfoSize = 168;
constexpr DWORD kSpecialFilterInfoSize = 32;
constexpr DWORD kFilterSimplexInfoSize = 360;
constexpr DWORD kFilterDuplexInfoSize = 512;

}  // namespace VK3300M

static_assert(sizeof(DETECTCOLORORGRAYINFO) == 24, "DETECTCOLORORGRAYINFO layout");
static_assert(sizeof(DROPOUTCOLORINFO) == 40 && offsetof(DROPOUTCOLORINFO, lpColor) == 16 &&
                  offsetof(DROPOUTCOLORINFO, nColorCount) == 32 && offsetof(DROPOUTCOLORINFO, nRange) == 36,
              "DROPOUTCOLORINFO layout");
static_assert(sizeof(ERASEBACKPAGEINFO) == 24, "ERASEBACKPAGEINFO layout");
// The blue table comes last, at 10 + 3 * 256 = 778; checking its offset catches a changed length
// in an earlier table that tail padding might hide from the size check.
static_assert(sizeof(GRCINFO) == 1040 && offsetof(GRCINFO, ucGrayTable) == 10 && offsetof(GRCINFO, ucBlueTable) == 778,
              "GRCINFO layout");
static_assert(sizeof(EMPHASISEDGEINFO) == 16, "EMPHASISEDGEINFO layout");
// Each offset is checked because swapping two of the 4-byte fields would leave the total at 32.
static_assert(sizeof(TEXTIMAGEDIRECTIONINFO) == 32 && offsetof(TEXTIMAGEDIRECTIONINFO, tidlang) == 8 &&
                  offsetof(TEXTIMAGEDIRECTIONINFO, tidcodepage) == 12 && offsetof(TEXTIMAGEDIRECTIONINFO, nDeg) == 16 &&
                  offsetof(TEXTIMAGEDIRECTIONINFO, dRad) == 24,
              "TEXTIMAGEDIRECTIONINFO layout");
static_assert(sizeof(ROTATE90XINFO) == 16, "ROTATE90XINFO layout");
static_assert(sizeof(GRAYTOBINARYINFO) == 32 && offsetof(GRAYTOBINARYINFO, ulBrightness) == 16,
              "GRAYTOBINARYINFO layout");
static_assert(sizeof(BLANKPAGEINFO) == 24 && offsetof(BLANKPAGEINFO, bBlankPage) == 16, "BLANKPAGEINFO layout");
static_assert(sizeof(NORMALFILTERINFO) == 112 && offsetof(NORMALFILTERINFO, bReduceMoire) == 8 &&
                  offsetof(NORMALFILTERINFO, pDetectColorOrGrayInfo) == 16 &&
                  offsetof(NORMALFILTERINFO, pEmphasisEdgeInfo) == 56 && offsetof(NORMALFILTERINFO, bAutoSize) == 64 &&
                  offsetof(NORMALFILTERINFO, bSkewCorrection) == 65 &&
                  offsetof(NORMALFILTERINFO, pTextImageDirectionInfo) == 72 &&
                  offsetof(NORMALFILTERINFO, pGrayToBinaryInfo) == 88 && offsetof(NORMALFILTERINFO, bInverse) == 96 &&
                  offsetof(NORMALFILTERINFO, pBlankPageInfo) == 104,
              "NORMALFILTERINFO layout");
// Offset 216 is 8 + 2 * 104, so this also fails if IMAGEINFO stops being 104 bytes.
static_assert(sizeof(NORMALFILTERSIMPLEXINFO) == 328 && offsetof(NORMALFILTERSIMPLEXINFO, NormalFilterInfo) == 216,
              "NORMALFILTERSIMPLEXINFO layout");
static_assert(sizeof(NORMALFILTERDUPLEXINFO) == 448 && offsetof(NORMALFILTERDUPLEXINFO, bPutImageOnSide) == 440,
              "NORMALFILTERDUPLEXINFO layout");
static_assert(sizeof(VK3300M::DETECT4POINTSINFO) == 168, "DETECT4POINTSINFO layout");
static_assert(sizeof(VK3300M::SPECIALFILTERINFO) == 32, "SPECIALFILTERINFO layout");
static_assert(sizeof(VK3300M::FILTERSIMPLEXINFO) == 360 &&
                  offsetof(VK3300M::FILTERSIMPLEXINFO, SpecialFilterInfo) == 328,
              "FILTERSIMPLEXINFO layout");
static_assert(sizeof(VK3300M::FILTERDUPLEXINFO) == 512 && offsetof(VK3300M::FILTERDUPLEXINFO, bPutImageOnSide) == 440 &&
                  offsetof(VK3300M::FILTERDUPLEXINFO, SpecialFilterInfo) == 448,
              "FILTERDUPLEXINFO layout");

}  // namespace Pixam
}  // namespace Zel

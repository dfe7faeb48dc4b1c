// Paper area of a page scanned over a black backing: the run analysis of bit
// rows (GetWhiteExtent) and the bounding rectangle of the paper
// (DetectPaperArea), with the binarization both rest on.
#pragma once

#include <cstdint>

#include "ZelIp/CImgInf.h"
#include "ZelIp/ZelTypes.h"
#include "ZelIp/detect/CBuffer.h"

// One run pair of a bit row: a black run and the white run after it.
struct tagBWT {
    std::uint16_t black;
    std::uint16_t white;
};
static_assert(sizeof(tagBWT) == 4, "tagBWT is 4 bytes");

// The same pair with 32-bit runs, for rows longer than 65535 bits (the row
// masks of a tall page hold one bit per line). The library's own callers
// use it for every row.
struct tagBWTWide {
    std::uint32_t black;
    std::uint32_t white;
};

// Parameter and result record of DetectPaperArea (72 bytes).
struct tagDETECTAREAINFO {
    Zel::LONG cbSize;    // 72 for the full record
    Zel::LONG x;         // out: left edge of the paper
    Zel::LONG y;         // out: top edge
    Zel::LONG w;         // out: width, 0 when no paper was found
    Zel::LONG h;         // out: height
    Zel::LONG reserved;  // 0
    Zel::LONG nNoiseX;   // micrometres, 0 = 2000; read when cbSize > 63
    Zel::LONG nNoiseY;   // micrometres, 0 = 2000; read when cbSize > 63
    std::int32_t nLevel; // binarizing level, read when cbSize >= 68
    std::int32_t pad;
};
static_assert(sizeof(tagDETECTAREAINFO) == 72, "tagDETECTAREAINFO is 72 bytes");

// One entry of the run table: the runs of a byte seen alone, black first,
// most significant bit first; count is always even (trailing white may be 0).
struct RunTableEntry {
    std::uint32_t count;
    std::uint16_t runs[10];
};
static_assert(sizeof(RunTableEntry) == 24, "run table entries are 24 bytes");
const RunTableEntry* GetRunTable();  // 256 entries

// Pairs of the first n bits of a row, merged so that black and white
// alternate. Returns the number of pairs (at most capacity; rows that would
// need more are cut off, which one pair per bit never needs).
Zel::LONG BitsToRuns(tagBWT* runs, Zel::LONG capacity, const Zel::BYTE* row, Zel::LONG n);
// Merges pairs in place (see above); returns the new count.
Zel::LONG MergeRuns(tagBWT* runs, Zel::LONG count);
// White runs shorter than L become black, then inner black runs shorter than
// L become white (the first and last pair keep their black). Returns the new
// count.
Zel::LONG RemoveShortRuns(tagBWT* runs, Zel::LONG count, Zel::LONG L);

// Writes the white part of the first n bits of row (after smoothing runs
// shorter than the larger noise length) into info->x (start) and info->w
// (length), both 0 when there is none. runs must hold n pairs. With 16-bit
// pairs a row longer than 65535 bits has no extent; with the wide pairs any
// row up to 2^32 - 1 bits has. Returns &info->x.
Zel::LONG* GetWhiteExtent(CBuffer<tagBWT>& runs, const Zel::BYTE* row, Zel::LONG n, tagDETECTAREAINFO* info,
                          Zel::LONG noiseX, Zel::LONG noiseY);
Zel::LONG* GetWhiteExtent(CBuffer<tagBWTWide>& runs, const Zel::BYTE* row, Zel::LONG n, tagDETECTAREAINFO* info,
                          Zel::LONG noiseX, Zel::LONG noiseY);

// Noise lengths in pixels from the record (2000 micrometres when the record
// is shorter than 64 bytes or a field is 0): max(c / 254, res * c / 25400).
void NoiseLengths(const tagDETECTAREAINFO* info, Zel::LONG xres, Zel::LONG yres, Zel::LONG* noiseX,
                  Zel::LONG* noiseY);

// Binarizes a gray (method 0; with bAuto the mean of the histogram's peaks;
// level outside 1..255 gives 90) or colour source (method 6, level or 75)
// into the 1-bit destination, then marks it not inverted and sets negative
// sense, which complements its bits. Returns false (destination cleared)
// when the binarizer refuses the images or the source has another format.
bool BinarizeForDetect(CImageInfo* dst, CImageInfo* src, Zel::BOOL bAuto, int level);

// The paper's bounding rectangle {x, y, w, h} of a 1-bit, 8-bit gray or
// 24-bit colour page (black backing, white paper). Clears the last error;
// returns &info->x, or null: 8 when memory runs out or the image has no
// pixels, 87 for a record shorter than 40 bytes or a malformed image, 0 for
// an image of another format.
Zel::LONG* DetectPaperArea(ZELIMAGEINFO* image, tagDETECTAREAINFO* info);

// ---- outline of the paper and narrower probes (offered to other callers) ----

namespace Zel {
// A point of an outline.
struct tagPOINT {
    LONG x;
    LONG y;
};
static_assert(sizeof(tagPOINT) == 16, "tagPOINT is two 64-bit values");
}  // namespace Zel

// Record of DetectOutline and FillOutsideOutline (80 bytes). The point
// arrays are made with new[] and handed to the record; ReleaseOutline frees
// them.
struct tagOUTLINEINFO {
    Zel::LONG cbSize;          // 0
    Zel::LONG nNoiseX;         // micrometres
    Zel::LONG nNoiseY;         // micrometres
    Zel::BOOL bValid;          // the outline below is filled
    std::uint32_t reserved;
    Zel::tagPOINT* pLeft;      // left outline, top to bottom
    Zel::LONG nLeft;
    Zel::tagPOINT* pRight;     // right outline, top to bottom
    Zel::LONG nRight;
    std::int32_t nLevel;       // binarizing level of an 8-bit page
    std::int32_t nMargin;      // micrometres; negative fills that far into the paper
    Zel::DWORD dwFlags;        // bit 0: smooth the outlines with a median
};
static_assert(sizeof(tagOUTLINEINFO) == 80, "tagOUTLINEINFO is 80 bytes");

// Sorts len points by x, then y, from src into dst.
void SortPointByX(Zel::tagPOINT* dst, const Zel::tagPOINT* src, Zel::LONG len);
// Medians by x of windows of nMedianWidth points stepped by half a window;
// only medians whose y grows are kept. FALSE when memory runs out.
Zel::BOOL MedianOutline(CBuffer<Zel::tagPOINT>& points, Zel::LONG nMedianWidth, int flag);
// x of the straight line through p1 and p2 at row y; the mean x when both
// lie on one row.
Zel::LONG GetMiddlePoint(const Zel::tagPOINT& p1, const Zel::tagPOINT& p2, Zel::LONG y);

// Left and right outline of the paper of a 1-bit or 8-bit page, reduced to
// their outer hulls. 0 on success; -1 with the last error 87 (bad arguments
// or an already valid record), 8 (no memory) or 0 (no paper); 8 when the
// 1-bit working image cannot be made.
int DetectOutline(ZELIMAGEINFO* image, tagOUTLINEINFO* info);
// Paints everything outside the outline white (0 in 1-bit pages, 255
// otherwise), running DetectOutline first when the record is not valid.
int FillOutsideOutline(ZELIMAGEINFO* image, tagOUTLINEINFO* info);
// Frees both point arrays and clears bValid.
void ReleaseOutline(tagOUTLINEINFO* info);

// The white extent of the first row of a one-sample page: first white pixel
// at x, last white pixel at w. Null for other pages.
Zel::LONG* DetectRowExtent(ZELIMAGEINFO* image, tagDETECTAREAINFO* info);
// The same over the rows at 1/6, 3/6 and 5/6 of the height: x the smallest
// first white pixel, w the smaller of (largest last white + 1 - x) and
// width - 1. Null when no row has white.
Zel::LONG* DetectWidthFromRows(ZELIMAGEINFO* image, tagDETECTAREAINFO* info);

// The paper rectangle of an 8-bit gray page from a copy reduced to one byte
// per block (block size from the horizontal resolution), binarized, cleared
// of small gaps and specks and narrowed to its dominant band of rows and
// columns. Returns &info->x, or null with the last error -1 (not 8-bit
// gray), 2 (resolution not in the table), 8 (no memory), 87 (bad record),
// or 0 when no paper was found (the four fields are then 0).
Zel::LONG* DetectImageArea(ZELIMAGEINFO* image, tagDETECTAREAINFO* info);
// Block size of DetectImageArea for a resolution; 0 when it has none.
Zel::LONG ImageAreaBlockSize(Zel::LONG resolution);

// The flat slant and size detection entry points: a document's four corners,
// slant and rectangle on a page handed over band by band.
//
// The record's command field selects 0 create, 1 first band, 2 further
// band, 3 last band, 4 destroy, 5 result. The detector object lives in the
// record's handle field between calls; the caller keeps all state in the
// record. Neither entry point reads or sets the library's last-error value.
//
// Results: 0 done; 0x80000008 no record, wrong record size, command above 5,
// or commands 1, 2, 3, 5 without a handle; 0x80000003 command 0 with a
// resolution of 0 or less; 0x80000002 command 0 with a page width of 0 or
// without memory for the detector's line store. A failed command 0 still
// leaves the new detector in the handle, for the caller's command 4.
// Running out of memory inside a command leaves the entry point as
// std::bad_alloc; the detector is then destroyed and the handle set to 0.
#pragma once

#include <cstdint>

#include "ZelIp/ZelTypes.h"

// 35 signed 64-bit fields, 280 bytes. The first 216 bytes are the layout of
// tagSLANTSIZEINFO.
struct tagSLANTSIZEINFOEX {
    Zel::LONG cbSize;   // 280
    Zel::LONG hHandle;  // the detector; 0 when there is none
    Zel::LONG lCommand;
    Zel::LONG lLeftTopX, lLeftTopY;          // out (command 5)
    Zel::LONG lRightTopX, lRightTopY;
    Zel::LONG lLeftBottomX, lLeftBottomY;
    Zel::LONG lRightBottomX, lRightBottomY;
    Zel::LONG lRectLeft, lRectTop, lRectRight, lRectBottom;
    Zel::LONG lSlantX, lSlantY;  // (1, 0): no slant
    Zel::LONG lRef1X, lRef1Y, lRef2X, lRef2Y;  // in (command 0); used when all >= 0
    Zel::LONG lDocWidth;   // in (command 5); kept, not used
    Zel::LONG lDocLength;  // in (command 5); lines, 0 = unknown
    Zel::LONG lTopMargin, lBottomMargin, lLeftMargin, lRightMargin;
    Zel::LONG lThreshold0;    // in (command 0): low 32 bits signed; negative: default 10
    Zel::LONG lThreshold1;    // default 50
    Zel::LONG lEdgeMargin;    // negative: 1 mm at the horizontal resolution
    Zel::LONG lLineDistance;  // 0 or negative: 1 mm at the vertical resolution
    Zel::LONG lReserved[4];   // not read
};
static_assert(sizeof(tagSLANTSIZEINFOEX) == 280, "tagSLANTSIZEINFOEX is 280 bytes");
static_assert(offsetof(tagSLANTSIZEINFOEX, lRef1X) == 136 && offsetof(tagSLANTSIZEINFOEX, lThreshold0) == 216,
              "tagSLANTSIZEINFOEX layout");

// The short form: the first 27 fields of tagSLANTSIZEINFOEX.
struct tagSLANTSIZEINFO {
    Zel::LONG cbSize;  // 216
    Zel::LONG hHandle;
    Zel::LONG lCommand;
    Zel::LONG lLeftTopX, lLeftTopY;
    Zel::LONG lRightTopX, lRightTopY;
    Zel::LONG lLeftBottomX, lLeftBottomY;
    Zel::LONG lRightBottomX, lRightBottomY;
    Zel::LONG lRectLeft, lRectTop, lRectRight, lRectBottom;
    Zel::LONG lSlantX, lSlantY;
    Zel::LONG lRef1X, lRef1Y, lRef2X, lRef2Y;
    Zel::LONG lDocWidth;
    Zel::LONG lDocLength;
    Zel::LONG lTopMargin, lBottomMargin, lLeftMargin, lRightMargin;
};
static_assert(sizeof(tagSLANTSIZEINFO) == 216, "tagSLANTSIZEINFO is 216 bytes");

namespace Zel {
constexpr std::int32_t kSlantBadRecord = static_cast<std::int32_t>(0x80000008u);
enum SlantCommand : int { kSlantCreate = 0, kSlantFirst = 1, kSlantMiddle = 2, kSlantLast = 3, kSlantDestroy = 4,
                          kSlantResult = 5 };
}  // namespace Zel

std::int32_t DetectSlantAndSizeEx(ZELIMAGEINFO* band, tagSLANTSIZEINFOEX* info);
std::int32_t DetectSlantAndSize(ZELIMAGEINFO* band, tagSLANTSIZEINFO* info);

// The older edge filter behind the edge entry points (a tagEDGEINFO whose
// cbSize is 20): a fixed 3 x 3 filter chosen by a type number on an 8-bit
// gray page or on each plane of a line-sequential 24-bit page, strip by strip
// with a one-line delay.
//
// Types: 1 diagonal smoothing, 2 copy, 3 to 5 cross sharpening of rising
// strength; other types copy. The first and last sample of every line and the
// page's first and last line pass unchanged. When dwRGBOrder has bit 1 set,
// only the first plane is filtered and its result fills all three planes.
//
// Each record is addressed from line lYpos and byte lXpos on, lWidth (the
// source's) bytes of each plane, stepped by its own line stride (lSync, or
// 3 x lSync for three samples); the filters refuse records whose buffer does
// not hold the strip. The state is process-wide: one page at a time, filter
// thread only. Every function returns 0, or -1 when it did nothing; the
// entry points pass that -1 on.
#pragma once

#include "ZelIp/EdgeInfo.h"
#include "ZelIp/ZelTypes.h"

// First strip (at least 2 lines): starts a page and writes h - 1 lines.
int EdgeFilterOldFirst(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, Zel::LONG type);
// Further strip: writes h lines (the held line first) and holds the last.
int EdgeFilterOldMiddle(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, Zel::LONG type);
// Last strip (src may be null or empty): writes h + 1 lines and ends the page.
int EdgeFilterOldLast(ZELIMAGEINFO* dst, ZELIMAGEINFO* src);
// A whole page (at least 2 lines) of h lines into h lines.
int EdgeFilterOldImage(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, Zel::LONG type);
// Builds the response table of the type.
void MakeEdgeTables(Zel::LONG type);
// ClearEdgeInfo clears the record's fields after cbSize (as far as cbSize
// says the record reaches); InitEdgeInfo also sets level 1.
void ClearEdgeInfo(tagEDGEINFO* info);
void InitEdgeInfo(tagEDGEINFO* info);

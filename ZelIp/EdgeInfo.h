// The parameter record of the edge emphasis entry points, tagEDGEINFO, its
// sizes and the colour kind codes it carries before an edge function object
// is made. Shared by the edge function family (ZelIp/EdgeFunc.h) and the
// older edge filter (ZelIp/EdgeFilterOld.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZelIp/ZelTypes.h"

class CEdgeFunc;

// Parameter record, an interface format of 32 bytes. A cbSize of 20 selects
// the older edge filter (ZelIp/EdgeFilterOld.h), whose record ends after
// lines. Before creation handle holds the colour kind code (0 or 1 gray,
// 3 line-sequential RGB, 5 pixel-interleaved RGB); afterwards the object.
struct tagEDGEINFO {
    Zel::DWORD cbSize;      // 32 (or more); 20 for the older filter
    Zel::LONG level;        // filter level code
    std::int32_t lines;     // source lines taken so far; 0 starts a page
    std::uint8_t reserved[4];
    CEdgeFunc* handle;      // kind code before creation, object after
};
static_assert(sizeof(tagEDGEINFO) == 32, "tagEDGEINFO is 32 bytes");
static_assert(offsetof(tagEDGEINFO, lines) == 16 && offsetof(tagEDGEINFO, handle) == 24, "tagEDGEINFO layout");

constexpr Zel::DWORD kEdgeInfoSize = 32;
constexpr Zel::DWORD kEdgeInfoOldSize = 20;

// Colour kinds carried in handle before creation.
constexpr Zel::DWORD kEdgeKindGray0 = 0;
constexpr Zel::DWORD kEdgeKindGray = 1;
constexpr Zel::DWORD kEdgeKindLineSequential = 3;
constexpr Zel::DWORD kEdgeKindInterleaved = 5;

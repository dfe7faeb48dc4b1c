// The upright-rectangle variant of the document edge detector.
#include "ZelIp/detect/DetectSize2.h"

#include <algorithm>
#include <vector>

using Zel::HRESULT;
using Zel::LONG;

// Reduces the per-column edge arrays to a rectangle and four points in two passes: array 1 gives
// the left, right and highest points, array 3 the lowest one. The points are collected first and
// then clamped into the bounds, so the bands must already have been fed.
CDetectSize2::~CDetectSize2() = default;

HRESULT CDetectSize2::getResult(tagDETECTSIZERESULT* out, tagDETECTSIZEPARAM* /*param*/) {
    if (!out) return 0;
    // Copies: the raw arrays stay as the comparator left them.
    const std::vector<LONG> top = m_EdgePoints[1];
    const std::vector<LONG> bottom = m_EdgePoints[3];
    const LONG n = static_cast<LONG>(top.size());

    tagDETECTSIZEPOINT p0{0, 0}, p1{0, 0}, p2{0, 0}, p3{0, 0};
    LONG first = -1, last = -1, highest = -1;
    for (LONG x = 0; x < n; ++x) {
        const LONG v = top[static_cast<std::size_t>(x)];
        // -1 marks a column without an edge. For -1, 40, 12, 12, 30 the scan ends with first 1,
        // last 4 and highest 2, because the strict comparison keeps the leftmost of equal columns.
        if (v == -1) continue;
        if (first < 0) first = x;
        last = x;
        if (highest < 0 || v < top[static_cast<std::size_t>(highest)]) highest = x;
    }
    if (first >= 0) {
        p0 = {first, top[static_cast<std::size_t>(first)]};
        p2 = {last, top[static_cast<std::size_t>(last)]};
        p3 = {highest, highest == 0 ? 0 : top[static_cast<std::size_t>(highest)]};
    }
    // A bottom array without any edge gives (0, 0), not a line of -1.
    LONG lowest = -1;
    const LONG nb = static_cast<LONG>(bottom.size());
    for (LONG x = 0; x < nb; ++x) {
        const LONG v = bottom[static_cast<std::size_t>(x)];
        if (v != -1 && (lowest < 0 || v > bottom[static_cast<std::size_t>(lowest)])) lowest = x;
    }
    if (lowest >= 0) p1 = {lowest, bottom[static_cast<std::size_t>(lowest)]};

    out->p[0] = p0;
    out->p[1] = p1;
    out->p[2] = p2;
    out->p[3] = p3;
    out->dx = 1;
    out->dy = 0;
    // Without any edge the points are still (0, 0), so the rectangle collapses to zeros.
    out->left = std::max<LONG>(p0.x, 0);
    out->top = std::max<LONG>(p3.y, 0);
    out->right = std::min<LONG>(p2.x, m_Page.width);
    out->bottom = std::min<LONG>(p1.y, lineCount());
    return 0;
}

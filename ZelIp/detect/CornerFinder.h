// DetectFourCorners: an alternative corner finder that fits the four page
// edges from bright-pixel scans on a gray copy of one whole-page band.
//
// Takes the band (ZELIMAGEINFO, described as for DetectSlantAndSizeEx) and
// the 280-byte tagSLANTSIZEINFOEX record; writes only the four corner
// fields. Returns 0; 0x80000008 for no record or a record size other than
// 280; 0x80000002 when the band cannot be wrapped or turned gray (no band,
// no pixels, an unsupported depth, no memory); else the first failure of
// the fit: 1 an edge scan found no pixel brighter than 128 (also a scan
// column or row outside the image), 5 both sample points of an edge are
// the same, 4 two sloped edges are parallel, 3 two vertical or two
// horizontal edges. Does not throw.
#pragma once

#include <cstdint>

#include "ZelIp/ZelTypes.h"
#include "ZelIp/detect/Img.h"
#include "ZelIp/detect/ZelDetectSlantAndSize.h"

namespace Zel {
namespace CornerFit {

// A fitted edge: x = c (vertical), y = c (horizontal) or y = m x + c.
struct Line {
    enum Kind { kVertical, kHorizontal, kGeneral } kind;
    double m;
    LONG c;
};

// 0 or 5 (the same point twice).
std::int32_t lineThrough(LONG x0, LONG y0, LONG x1, LONG y1, Line* out);
// 0, 4 (parallel sloped lines) or 3 (two vertical or two horizontal).
std::int32_t intersect(const Line& a, const Line& b, LONG* x, LONG* y);

}  // namespace CornerFit
}  // namespace Zel

std::int32_t DetectFourCorners(ZELIMAGEINFO* band, tagSLANTSIZEINFOEX* info);

// Drawing aid: writes 255 along the line inside the image (one pixel per
// column for a flat line, one per row for a steep or vertical one).
void DrawFittedLine(CImg& image, const Zel::CornerFit::Line& line);

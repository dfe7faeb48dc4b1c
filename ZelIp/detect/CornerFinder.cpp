// The alternative corner finder (see CornerFinder.h).
#include "ZelIp/detect/CornerFinder.h"

#include <cmath>
#include <memory>

using Zel::BYTE;
using Zel::LONG;
using Zel::CornerFit::Line;

namespace {

// These codes reach the caller of DetectFourCorners unchanged, so their values are part of its
// interface.
constexpr std::int32_t kScanFailed = 1;
constexpr std::int32_t kBothStraight = 3;
constexpr std::int32_t kParallel = 4;
constexpr std::int32_t kSamePoint = 5;
constexpr Zel::DWORD kBright = 128;

CImg::tagIMGSET describeBand(const ZELIMAGEINFO* band) {
    CImg::tagIMGSET d{};
    if (!band) return d;
    d.data = band->lpImage;
    d.width = band->lWidth;
    d.height = band->lHeight;
    d.xdpi = band->lXResolution;
    d.ydpi = band->lYResolution;
    // Products that overflow become -1, which no image maker accepts.
    if (__builtin_mul_overflow(band->lBps, band->lSpp, &d.bpp)) d.bpp = -1;
    // With order 1 each channel has its own line of lSync bytes, so the step from one pixel row to
    // the next is lSync times the sample count.
    if (band->dwRGBOrder == 1) {
        d.pixelorder = 1;
        if (__builtin_mul_overflow(band->lSync, band->lSpp, &d.sync)) d.sync = -1;
    } else {
        d.pixelorder = 0;
        d.sync = band->lSync;
    }
    return d;
}

// A coordinate from a double, or false when it is not a usable number
// (nearly parallel edges meet far outside any page).
bool toCoord(double v, LONG* out) {
    // Converting a double outside the target's range is undefined, so infinity, NaN and huge
    // values are refused before the cast. The cast truncates toward zero: 12.9 becomes 12.
    if (!std::isfinite(v) || std::fabs(v) > 4.0e18) return false;
    *out = static_cast<LONG>(v);
    return true;
}

enum Side { kTop, kBottom, kLeft, kRight };

// First pixel brighter than 128 along column (top, bottom) or row (left,
// right) `at`, from the given side. A column or row outside the image has
// none.
bool scanBright(const CImg& g, Side side, LONG at, LONG* x, LONG* y) {
    const LONG w = g.width(), h = g.height();
    if (side == kTop || side == kBottom) {
        if (at < 0 || at >= w) return false;
        for (LONG i = 0; i < h; ++i) {
            // The walk starts at the named side, so the bottom scan begins at row h - 1 and moves
            // up.
            const LONG j = side == kTop ? i : h - 1 - i;
            if (g.getPixel(at, j) > kBright) {
                *x = at;
                *y = j;
                return true;
            }
        }
        return false;
    }
    if (at < 0 || at >= h) return false;
    for (LONG i = 0; i < w; ++i) {
        const LONG j = side == kLeft ? i : w - 1 - i;
        if (g.getPixel(j, at) > kBright) {
            *x = j;
            *y = at;
            return true;
        }
    }
    return false;
}

// Fits a line to one edge from two probes placed evenly about the middle, moving both outward by
// one pixel for up to ten tries. For n = 1000 they start at 375 and 625 and end at 366 and 634.
// The middle is used because probes there stay clear of the corners.
std::int32_t fitEdge(const CImg& g, Side side, Line* out) {
    const bool columns = side == kTop || side == kBottom;
    const LONG n = columns ? g.width() : g.height();
    std::int32_t rc = kScanFailed;
    for (LONG k = 0; k < 10; ++k) {
        const LONG a = n / 2 - n / 8 - k, b = n / 2 + n / 8 + k;
        LONG x0, y0, x1, y1;
        if (!scanBright(g, side, a, &x0, &y0) || !scanBright(g, side, b, &x1, &y1)) {
            // A later try overwrites the code, so after ten failures the caller gets the reason of
            // the last one.
            rc = kScanFailed;
            continue;
        }
        // The probes coincide only when n is below 8 and k is 0; kSamePoint then just leads to the
        // next, wider try.
        rc = Zel::CornerFit::lineThrough(x0, y0, x1, y1, out);
        if (rc == 0) return 0;
    }
    return rc;
}

}  // namespace

namespace Zel {
namespace CornerFit {

// The meaning of c depends on the kind: the x of a vertical line, the y of a horizontal one, and
// the y at x = 0 of a sloped one. On kSamePoint out is left untouched.
std::int32_t lineThrough(LONG x0, LONG y0, LONG x1, LONG y1, Line* out) {
    if (x0 == x1 && y0 == y1) return kSamePoint;
    if (x0 == x1) {
        *out = {Line::kVertical, 0.0, x0};
    } else if (y0 == y1) {
        *out = {Line::kHorizontal, 0.0, y0};
    } else {
        const double m = static_cast<double>(y1 - y0) / static_cast<double>(x1 - x0);
        // The 128-bit products cannot overflow for large coordinates. For (100, 20) and (300, 40)
        // num is 300 * 20 - 100 * 40 = 2000, divided by 200 gives c = 10, with m = 0.1.
        const __int128 num = static_cast<__int128>(x1) * y0 - static_cast<__int128>(x0) * y1;
        *out = {Line::kGeneral, m, static_cast<LONG>(num / (static_cast<__int128>(x1) - x0))};
    }
    return 0;
}

std::int32_t intersect(const Line& a, const Line& b, LONG* x, LONG* y) {
    // Two vertical or two horizontal lines have no single meeting point, even when they coincide.
    if (a.kind == b.kind && a.kind != Line::kGeneral) return kBothStraight;
    if (a.kind == Line::kGeneral && b.kind == Line::kGeneral) {
        if (a.m == b.m) return kParallel;
        // Solves a.m * x + a.c = b.m * x + b.c. With slopes 2 and -0.5 and intercepts 0 and 50, d
        // is 2.5, x is 50 / 2.5 = 20 and y is 100 / 2.5 = 40. Both results are converted before
        // either is stored, so a failure leaves x and y unwritten.
        const double d = a.m - b.m;
        const double c1 = static_cast<double>(a.c), c2 = static_cast<double>(b.c);
        LONG rx, ry;
        if (!toCoord((c2 - c1) / d, &rx) || !toCoord((a.m * c2 - b.m * c1) / d, &ry)) return kParallel;
        *x = rx;
        *y = ry;
        return 0;
    }
    // Equal kinds were returned above, so here one line is vertical and the other horizontal.
    if (a.kind != Line::kGeneral && b.kind != Line::kGeneral) {
        const Line& v = a.kind == Line::kVertical ? a : b;
        const Line& h = a.kind == Line::kVertical ? b : a;
        *x = v.c;
        *y = h.c;
        return 0;
    }
    const Line& g = a.kind == Line::kGeneral ? a : b;
    const Line& s = a.kind == Line::kGeneral ? b : a;
    LONG r;
    if (s.kind == Line::kVertical) {
        if (!toCoord(g.m * static_cast<double>(s.c) + static_cast<double>(g.c), &r)) return kParallel;
        *x = s.c;
        *y = r;
    } else {
        // lineThrough makes equal y values horizontal, so its sloped lines have a nonzero m; a
        // zero slope from elsewhere gives a non-finite quotient, which toCoord refuses.
        if (!toCoord(static_cast<double>(s.c - g.c) / g.m, &r)) return kParallel;
        *x = r;
        *y = s.c;
    }
    return 0;
}

}  // namespace CornerFit
}  // namespace Zel

// Fits the four edges on a gray copy and intersects neighbouring ones. The record is checked
// before the band, so a wrong cbSize is reported first.
std::int32_t DetectFourCorners(ZELIMAGEINFO* band, tagSLANTSIZEINFOEX* info) {
    if (!info || info->cbSize != static_cast<LONG>(sizeof(tagSLANTSIZEINFOEX))) return Zel::kSlantBadRecord;
    if (!band) return static_cast<std::int32_t>(0x80000002u);
    std::unique_ptr<CImg> view(CImg::createView(describeBand(band)));
    if (!view) return static_cast<std::int32_t>(0x80000002u);
    std::unique_ptr<CImg> gray(view->toGray());
    if (!gray) return static_cast<std::int32_t>(0x80000002u);

    std::int32_t first = 0;
    // Keeps the first failure but lets the work go on, so a nonzero result can come with some
    // corners filled in: if only the top edge fails, both bottom corners are still attempted.
    auto note = [&first](std::int32_t rc) {
        if (first == 0) first = rc;
        return rc == 0;
    };
    Line top{}, bottom{}, left{}, right{};
    const bool hasTop = note(fitEdge(*gray, kTop, &top));
    const bool hasBottom = note(fitEdge(*gray, kBottom, &bottom));
    const bool hasLeft = note(fitEdge(*gray, kLeft, &left));
    const bool hasRight = note(fitEdge(*gray, kRight, &right));

    // A corner is written only when both of its edges were fitted and meet.
    auto corner = [&](bool ok, const Line& a, const Line& b, LONG* cx, LONG* cy) {
        // The failed edge has already been noted, so its corners are skipped silently and their
        // fields keep the caller's values.
        if (!ok) return;
        LONG x, y;
        if (note(Zel::CornerFit::intersect(a, b, &x, &y))) {
            *cx = x;
            *cy = y;
        }
    };
    corner(hasLeft && hasTop, left, top, &info->lLeftTopX, &info->lLeftTopY);
    corner(hasRight && hasTop, right, top, &info->lRightTopX, &info->lRightTopY);
    corner(hasLeft && hasBottom, left, bottom, &info->lLeftBottomX, &info->lLeftBottomY);
    corner(hasRight && hasBottom, right, bottom, &info->lRightBottomX, &info->lRightBottomY);
    return first;
}

void DrawFittedLine(CImg& image, const Line& line) {
    const LONG w = image.width(), h = image.height();
    if (line.kind == Line::kVertical) {
        for (LONG y = 0; y < h; ++y) image.setPixel(line.c, y, 255);
    } else if (line.kind == Line::kHorizontal) {
        for (LONG x = 0; x < w; ++x) image.setPixel(x, line.c, 255);
    } else if (std::fabs(line.m) <= 1.0) {
        // A flat line is stepped along x, giving one pixel in each column; stepping it along y
        // would leave gaps.
        for (LONG x = 0; x < w; ++x) {
            LONG y;
            if (toCoord(line.m * static_cast<double>(x) + static_cast<double>(line.c), &y)) image.setPixel(x, y, 255);
        }
    } else {
        // A steep line is stepped along y for the same reason: with m = 4, steps in x would set
        // only one row in four.
        for (LONG y = 0; y < h; ++y) {
            LONG x;
            if (toCoord(static_cast<double>(y - line.c) / line.m, &x)) image.setPixel(x, y, 255);
        }
    }
}

// The alternative corner finder: edge lines through two points, their
// intersections, and DetectFourCorners on small synthetic pages whose
// corners follow by hand from the scan rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "ZelIp/detect/CornerFinder.h"

using Zel::BYTE;
using Zel::LONG;
using Zel::CornerFit::Line;

namespace {

TEST(CornerFitLine, KindsSlopeAndTruncatedIntercept) {
    Line l{};
    EXPECT_EQ(Zel::CornerFit::lineThrough(0, 1, 4, 3, &l), 0);
    EXPECT_EQ(l.kind, Line::kGeneral);
    EXPECT_DOUBLE_EQ(l.m, 0.5);
    EXPECT_EQ(l.c, 1);
    EXPECT_EQ(Zel::CornerFit::lineThrough(1, 0, 3, 5, &l), 0);
    EXPECT_DOUBLE_EQ(l.m, 2.5);
    EXPECT_EQ(l.c, -2);  // -5 / 2 truncated towards zero
    EXPECT_EQ(Zel::CornerFit::lineThrough(7, 2, 7, 9, &l), 0);
    EXPECT_EQ(l.kind, Line::kVertical);
    EXPECT_EQ(l.c, 7);
    EXPECT_EQ(Zel::CornerFit::lineThrough(2, 4, 8, 4, &l), 0);
    EXPECT_EQ(l.kind, Line::kHorizontal);
    EXPECT_EQ(l.c, 4);
    EXPECT_EQ(Zel::CornerFit::lineThrough(3, 3, 3, 3, &l), 5);
}

struct MeetCase {
    Line a, b;
    std::int32_t rc;
    LONG x, y;
};

class CornerFitMeet : public ::testing::TestWithParam<MeetCase> {};

TEST_P(CornerFitMeet, IntersectionOrFailure) {
    const MeetCase c = GetParam();
    LONG x = -99, y = -99;
    EXPECT_EQ(Zel::CornerFit::intersect(c.a, c.b, &x, &y), c.rc);
    EXPECT_EQ(x, c.rc == 0 ? c.x : -99);
    EXPECT_EQ(y, c.rc == 0 ? c.y : -99);
}

const Line kG1{Line::kGeneral, 0.5, 1};
const Line kG2{Line::kGeneral, -0.5, 5};
const Line kV2{Line::kVertical, 0.0, 2};
const Line kV6{Line::kVertical, 0.0, 6};
const Line kH5{Line::kHorizontal, 0.0, 5};
const Line kH7{Line::kHorizontal, 0.0, 7};

INSTANTIATE_TEST_SUITE_P(
    Pairs, CornerFitMeet,
    ::testing::Values(MeetCase{kG1, kG2, 0, 4, 3},   // x = 4 / 1, y = (2.5 + 0.5) / 1
                      MeetCase{kG1, Line{Line::kGeneral, 0.5, 9}, 4, 0, 0}, MeetCase{kV2, kV6, 3, 0, 0},
                      MeetCase{kH5, kH7, 3, 0, 0}, MeetCase{kV2, kH7, 0, 2, 7}, MeetCase{kH7, kV2, 0, 2, 7},
                      MeetCase{kG1, kV6, 0, 6, 4},   // y = 0.5 * 6 + 1
                      MeetCase{kH5, kG1, 0, 8, 5},   // x = (5 - 1) / 0.5
                      MeetCase{Line{Line::kGeneral, 1e-300, 0}, kH5, 4, 0, 0},  // meets beyond any coordinate
                      MeetCase{kG1, Line{Line::kGeneral, 0.5 + 1e-17, 1}, 4, 0, 0}));

// A page of w x h where bright(x, y) pixels get value 200 in the second
// sample (the one the finder reads) and the rest 0.
struct Page {
    LONG w, h;
    int spp;
    bool planar;
    std::vector<BYTE> px;
    ZELIMAGEINFO band{};
};

std::unique_ptr<Page> makePage(LONG w, LONG h, int spp, bool planar, const std::function<bool(LONG, LONG)>& bright) {
    auto p = std::make_unique<Page>();
    p->w = w;
    p->h = h;
    p->spp = spp;
    p->planar = planar;
    const LONG line = w * spp;
    p->px.assign(static_cast<size_t>(line * h), 0);
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x)
            if (bright(x, y)) {
                const int s = spp == 3 ? 1 : 0;
                const LONG off = planar ? y * line + s * w + x : y * line + x * spp + s;
                p->px[static_cast<size_t>(off)] = 200;
            }
    ZELIMAGEINFO& b = p->band;
    b.cbSize = sizeof(ZELIMAGEINFO);
    b.lpImage = p->px.data();
    b.lWidth = w;
    b.lHeight = h;
    b.lSync = planar ? w : line;
    b.tImageSize = static_cast<Zel::DWORD>(p->px.size());
    b.lBps = 8;
    b.lSpp = spp;
    b.dwRGBOrder = planar ? 1 : 0;
    b.lXResolution = 100;
    b.lYResolution = 100;
    return p;
}

tagSLANTSIZEINFOEX sentinelRecord() {
    tagSLANTSIZEINFOEX r;
    std::memset(&r, 0x5A, sizeof r);
    r.cbSize = sizeof r;
    return r;
}

void expectCorners(const tagSLANTSIZEINFOEX& r, LONG ltx, LONG lty, LONG rtx, LONG rty, LONG lbx, LONG lby, LONG rbx,
                   LONG rby) {
    EXPECT_EQ(r.lLeftTopX, ltx);
    EXPECT_EQ(r.lLeftTopY, lty);
    EXPECT_EQ(r.lRightTopX, rtx);
    EXPECT_EQ(r.lRightTopY, rty);
    EXPECT_EQ(r.lLeftBottomX, lbx);
    EXPECT_EQ(r.lLeftBottomY, lby);
    EXPECT_EQ(r.lRightBottomX, rbx);
    EXPECT_EQ(r.lRightBottomY, rby);
}

// Everything but the eight corner fields keeps the sentinel bytes.
void expectOnlyCornersWritten(const tagSLANTSIZEINFOEX& r) {
    tagSLANTSIZEINFOEX s = sentinelRecord();
    EXPECT_EQ(std::memcmp(&r, &s, offsetof(tagSLANTSIZEINFOEX, lLeftTopX)), 0);
    const size_t after = offsetof(tagSLANTSIZEINFOEX, lRectLeft);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&r) + after, reinterpret_cast<const char*>(&s) + after,
                          sizeof r - after),
              0);
}

struct Layout {
    int spp;
    bool planar;
};

class FourCornersLayout : public ::testing::TestWithParam<Layout> {};

// Bright rectangle x 10..29, y 5..34 on a 40 x 40 page: the top scan columns
// are 20 - 5 = 15 and 25 (y 5 both: horizontal), the side scan rows 15 and 25
// (x 10 and 29: vertical).
TEST_P(FourCornersLayout, UprightRectangleGivesItsCorners) {
    auto p = makePage(40, 40, GetParam().spp, GetParam().planar,
                      [](LONG x, LONG y) { return x >= 10 && x <= 29 && y >= 5 && y <= 34; });
    tagSLANTSIZEINFOEX r = sentinelRecord();
    EXPECT_EQ(DetectFourCorners(&p->band, &r), 0);
    expectCorners(r, 10, 5, 29, 5, 10, 34, 29, 34);
    expectOnlyCornersWritten(r);
}

INSTANTIATE_TEST_SUITE_P(Bands, FourCornersLayout,
                         ::testing::Values(Layout{1, false}, Layout{3, false}, Layout{3, true}));

// Top edge 4y >= x + 20: column 15 first bright at y 9, column 25 at y 12,
// so m = 0.3, c = (25 * 9 - 15 * 12) / 10 = 4 (4.5 truncated). Left x 5,
// right x 34, bottom y 35. Corners: y = 0.3 * 5 + 4 = 5 and 0.3 * 34 + 4 = 14.
TEST(FourCorners, SlopedTopEdgeMeetsTheSides) {
    auto p = makePage(40, 40, 1, false,
                      [](LONG x, LONG y) { return x >= 5 && x <= 34 && y <= 35 && 4 * y >= x + 20; });
    tagSLANTSIZEINFOEX r = sentinelRecord();
    EXPECT_EQ(DetectFourCorners(&p->band, &r), 0);
    expectCorners(r, 5, 5, 34, 14, 5, 35, 34, 35);
}

// A dark column 15 at the top hides the first pair of scan columns: k = 1
// uses columns 14 and 26 instead.
TEST(FourCorners, RetriesWithWiderSamplePoints) {
    auto p = makePage(40, 40, 1, false, [](LONG x, LONG y) {
        if (x == 15) return false;
        return x >= 10 && x <= 29 && y >= 5 && y <= 34;
    });
    tagSLANTSIZEINFOEX r = sentinelRecord();
    EXPECT_EQ(DetectFourCorners(&p->band, &r), 0);
    expectCorners(r, 10, 5, 29, 5, 10, 34, 29, 34);
}

TEST(FourCorners, DarkPageFailsTheScanAndWritesNoCorner) {
    auto p = makePage(20, 20, 1, false, [](LONG, LONG) { return false; });
    tagSLANTSIZEINFOEX r = sentinelRecord();
    EXPECT_EQ(DetectFourCorners(&p->band, &r), 1);
    expectOnlyCornersWritten(r);
    EXPECT_EQ(r.lLeftTopX, sentinelRecord().lLeftTopX);
}

// One bright pixel: every scan finds it, so each edge's two points coincide
// for k = 0 (5) and its scan columns leave the image from k = 1 (1).
TEST(FourCorners, TinyPageEndsWithTheLastFailure) {
    auto p = makePage(1, 1, 1, false, [](LONG, LONG) { return true; });
    tagSLANTSIZEINFOEX r = sentinelRecord();
    EXPECT_EQ(DetectFourCorners(&p->band, &r), 1);
    expectOnlyCornersWritten(r);
}

TEST(FourCorners, BadRecordAndBandErrors) {
    auto p = makePage(40, 40, 1, false, [](LONG, LONG) { return true; });
    EXPECT_EQ(DetectFourCorners(&p->band, nullptr), static_cast<std::int32_t>(0x80000008u));
    tagSLANTSIZEINFOEX r = sentinelRecord();
    r.cbSize = 216;
    EXPECT_EQ(DetectFourCorners(&p->band, &r), static_cast<std::int32_t>(0x80000008u));
    r = sentinelRecord();
    EXPECT_EQ(DetectFourCorners(nullptr, &r), static_cast<std::int32_t>(0x80000002u));
    ZELIMAGEINFO b = p->band;
    b.lpImage = nullptr;
    EXPECT_EQ(DetectFourCorners(&b, &r), static_cast<std::int32_t>(0x80000002u));
    b = p->band;
    b.lBps = 1;  // a 1-bit band has no gray form
    EXPECT_EQ(DetectFourCorners(&b, &r), static_cast<std::int32_t>(0x80000002u));
    b = p->band;
    b.lBps = 16;
    EXPECT_EQ(DetectFourCorners(&b, &r), static_cast<std::int32_t>(0x80000002u));
    b = p->band;
    b.lSpp = std::numeric_limits<LONG>::max();  // bits per pixel overflow
    EXPECT_EQ(DetectFourCorners(&b, &r), static_cast<std::int32_t>(0x80000002u));
    auto planar = makePage(4, 4, 3, true, [](LONG, LONG) { return true; });
    b = planar->band;
    b.lSync = std::numeric_limits<LONG>::max() / 2;  // plane sync x 3 overflows
    EXPECT_EQ(DetectFourCorners(&b, &r), static_cast<std::int32_t>(0x80000002u));
    b = p->band;
    b.lSync = 39;  // shorter than a line
    EXPECT_EQ(DetectFourCorners(&b, &r), static_cast<std::int32_t>(0x80000002u));
    expectOnlyCornersWritten(r);
}

TEST(FittedLineDrawing, WritesTheLineInsideTheImage) {
    CImg::tagIMGSET d{};
    d.width = 5;
    d.height = 4;
    d.bpp = 8;
    std::unique_ptr<CImg> g(CImg::createCopy(d));
    DrawFittedLine(*g, Line{Line::kGeneral, 0.5, 1});  // y = 1, 1, 2, 2, 3
    DrawFittedLine(*g, Line{Line::kVertical, 0.0, 9});  // outside: nothing
    const LONG ys[5] = {1, 1, 2, 2, 3};
    for (LONG x = 0; x < 5; ++x)
        for (LONG y = 0; y < 4; ++y) EXPECT_EQ(g->getPixel(x, y), y == ys[x] ? 255u : 0u) << x << "," << y;
}

}  // namespace

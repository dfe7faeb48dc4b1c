// The document edge detector on small synthetic pages at 100 dpi (cm 39,
// distance 3, persistence 1, trim 11 columns, slant window 3, bottom window
// 7, first-lines limit 5, array 1 offset 2). Expected values are worked out
// by hand in the comments.
#include "ZelIp/detect/DetectSize.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/ZelIp/slant_support.h"

using namespace slanttest;
using Zel::LONG;

namespace {

tagDETECTSIZEPARAM filterParam() {
    tagDETECTSIZEPARAM p;
    std::memset(&p, 0, sizeof p);
    p.size = sizeof p;
    p.ref1x = p.ref1y = p.ref2x = p.ref2y = -1;
    p.threshold0 = 20;
    p.threshold1 = 20;
    p.edgeMargin = 0;
    p.lineDistance = -1;
    return p;
}

CImg::tagIMGSET describe(Page& pg, long first, long lines, long xdpi = 100, long ydpi = 100) {
    CImg::tagIMGSET d{};
    d.data = lines > 0 ? pg.pixels.data() + first * pg.lineBytes() : nullptr;
    d.width = pg.width;
    d.height = lines;
    d.sync = pg.planar ? pg.width * 3 : pg.width * pg.spp;
    d.xdpi = xdpi;
    d.ydpi = ydpi;
    d.bpp = 8 * pg.spp;
    d.pixelorder = pg.planar ? 1 : 0;
    return d;
}

tagDETECTSIZERESULT runBands(Page& pg, const std::vector<long>& bands, tagDETECTSIZEPARAM p = filterParam(),
                             CDetectSize* keep = nullptr) {
    CDetectSize local;
    CDetectSize& d = keep ? *keep : local;
    CImg::tagIMGSET page = describe(pg, 0, pg.height);
    page.data = nullptr;
    EXPECT_EQ(d.init(page, &p), 0);
    long at = 0;
    for (size_t k = 0; k < bands.size(); ++k) {
        CImg::tagIMGSET b = describe(pg, at, bands[k]);
        if (k == 0)
            d.pieceFirst(b);
        else
            d.pieceMiddle(b);
        at += bands[k];
    }
    CImg::tagIMGSET empty{};
    d.pieceLast(empty);
    tagDETECTSIZERESULT r;
    std::memset(&r, 0, sizeof r);
    r.size = sizeof r;
    EXPECT_EQ(d.getResult(&r, &p), 0);
    return r;
}

}  // namespace

TEST(DetectSizeInit, DerivedConstantsAt300Dpi) {
    CDetectSize d;
    EXPECT_EQ(d.cm(), 118);
    EXPECT_EQ(d.margin(), 25);
    tagDETECTSIZEPARAM p = filterParam();
    p.edgeMargin = -1;
    CImg::tagIMGSET page{nullptr, 100, 0, 0, 300, 300, 8, 0};
    ASSERT_EQ(d.init(page, &p), 0);
    EXPECT_EQ(d.cm(), 118);
    EXPECT_EQ(d.margin(), 11);
    EXPECT_EQ(d.distance(), 11);
}

TEST(DetectSizeInit, BadSizeResolutionOrWidthAreRefused) {
    CImg::tagIMGSET page{nullptr, 100, 0, 0, 100, 100, 8, 0};
    tagDETECTSIZEPARAM p = filterParam();
    {
        CDetectSize d;
        p.size = 111;
        EXPECT_EQ(d.init(page, &p), Zel::kHrBadArg);
        p.size = 112;
    }
    {
        CDetectSize d;
        CImg::tagIMGSET z = page;
        z.ydpi = 0;
        EXPECT_EQ(d.init(z, &p), Zel::kHrBadArg);
    }
    {
        CDetectSize d;
        CImg::tagIMGSET z = page;
        z.width = 0;
        EXPECT_EQ(d.init(z, &p), Zel::kHrNoMem);
    }
    {
        // A line distance whose ring would not fit the address space.
        CDetectSize d;
        tagDETECTSIZEPARAM q = p;
        q.lineDistance = LONG(1) << 60;
        EXPECT_EQ(d.init(page, &q), Zel::kHrNoMem);
    }
}

// Column x in 40..159: the document covers lines 60..139. Comparison k sets
// a1 at k = 59 (two darker comparisons 58, 59, persistence 1): 59 - 1 = 58;
// a0 at k = 139: 138; a3 = 139. After the offsets a2 = min(138 + 3, 58 + 2)
// = 60. The hull of the trimmed top edge is flat, so the slant is (1, 0)
// and the corners are the bounding box (edge margin 0): 40..159 x 60..139.
TEST(DetectSizeResult, UprightRectangleGivesItsOwnCornersAndNoSlant) {
    Page pg = makePage(200, 200, uprightDoc);
    CDetectSize d;
    tagDETECTSIZERESULT r = runBands(pg, {200}, filterParam(), &d);
    EXPECT_EQ(d.lineCount(), 198);
    EXPECT_EQ(d.edges(2)[100], 60);
    EXPECT_EQ(d.edges(3)[100], 139);
    EXPECT_EQ(r.dx, 1);
    EXPECT_EQ(r.dy, 0);
    EXPECT_EQ(r.p[0].x, 40);  // bottom-left
    EXPECT_EQ(r.p[0].y, 139);
    EXPECT_EQ(r.p[1].x, 159);
    EXPECT_EQ(r.p[1].y, 139);
    EXPECT_EQ(r.p[2].x, 159);  // top-right
    EXPECT_EQ(r.p[2].y, 60);
    EXPECT_EQ(r.p[3].x, 40);
    EXPECT_EQ(r.p[3].y, 60);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 60);
    EXPECT_EQ(r.right, 159);
    EXPECT_EQ(r.bottom, 139);
}

// The top edge 70 + floor((x - 40) / 4) gives, after trimming 11 columns at
// each end (32..148), the hull 32, 40, 148; the right chain (108 columns
// against 8) gives the single segment (108, 27). With a = 108, b = 27 the
// intercepts are n = 59 (top edge, truncated), h = 145 (bottom edge), o = 230
// (left edge y + 4x) and l = 740 (right edge). The crossings:
// (20, 150), (140, 180), (160, 99), (40, 69).
TEST(DetectSizeResult, SlantedRectangleGivesSlopeAndCrossedCorners) {
    Page pg = makePage(200, 200, slantDoc);
    tagDETECTSIZERESULT r = runBands(pg, {200});
    EXPECT_EQ(r.dx, 108);
    EXPECT_EQ(r.dy, 27);
    EXPECT_EQ(r.p[0].x, 20);
    EXPECT_EQ(r.p[0].y, 150);
    EXPECT_EQ(r.p[1].x, 140);
    EXPECT_EQ(r.p[1].y, 180);
    EXPECT_EQ(r.p[2].x, 160);
    EXPECT_EQ(r.p[2].y, 99);
    EXPECT_EQ(r.p[3].x, 40);
    EXPECT_EQ(r.p[3].y, 69);
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.top, 69);
    EXPECT_EQ(r.right, 160);
    EXPECT_EQ(r.bottom, 180);
}

TEST(DetectSizeResult, BandByBandEqualsWholePage) {
    for (auto cover : {uprightDoc, slantDoc}) {
        Page pg = makePage(200, 200, cover);
        const tagDETECTSIZERESULT whole = runBands(pg, {200});
        for (const std::vector<long>& cut : {std::vector<long>{1, 1, 1, 197}, std::vector<long>{7, 50, 3, 140},
                                             std::vector<long>{61, 1, 2, 77, 59}, std::vector<long>(200, 1)}) {
            const tagDETECTSIZERESULT r = runBands(pg, cut);
            EXPECT_EQ(std::memcmp(&r, &whole, sizeof r), 0) << "bands of " << cut.size();
        }
    }
}

TEST(DetectSizeResult, ColourPagesSearchTheGreenSample) {
    for (bool planar : {false, true}) {
        Page pg = makePage(200, 200, uprightDoc, 3, planar);
        tagDETECTSIZERESULT r = runBands(pg, {13, 187});
        EXPECT_EQ(r.left, 40) << planar;
        EXPECT_EQ(r.top, 60);
        EXPECT_EQ(r.right, 159);
        EXPECT_EQ(r.bottom, 139);
    }
    // Red and blue dark, green light: nothing is found.
    Page pg = makePage(200, 200, uprightDoc, 3, false);
    for (long i = 0; i < 200 * 200; ++i)
        if (pg.pixels[static_cast<size_t>(3 * i + 1)] == 50) pg.pixels[static_cast<size_t>(3 * i + 1)] = 200;
    tagDETECTSIZERESULT r = runBands(pg, {200});
    EXPECT_EQ(r.dx, 1);
    EXPECT_EQ(r.left, 0);  // default rectangle: margins 0
    EXPECT_EQ(r.right, 200);
    EXPECT_EQ(r.bottom, 198);
}

// Uniform lines are searched like any other: the document on a background
// without alternation, whose first 60 lines are uniform, is found as on the
// alternating background (line count 198, top 60, bottom 139), in one band
// and in bands that begin with uniform lines.
TEST(DetectSizeResult, BandsWithUniformFirstLinesAreSearched) {
    Page pg = makePage(200, 200, uprightDoc, 1, false, 50, 200, false);
    for (const std::vector<long>& cut : {std::vector<long>{200}, std::vector<long>{30, 30, 140},
                                         std::vector<long>{60, 140}, std::vector<long>{150, 50}}) {
        CDetectSize d;
        tagDETECTSIZERESULT r = runBands(pg, cut, filterParam(), &d);
        EXPECT_EQ(d.lineCount(), 198) << cut.size();
        EXPECT_EQ(d.edges(3)[100], 139);
        EXPECT_EQ(r.dx, 1);
        EXPECT_EQ(r.dy, 0);
        EXPECT_EQ(r.left, 40);
        EXPECT_EQ(r.top, 60);
        EXPECT_EQ(r.right, 159);
        EXPECT_EQ(r.bottom, 139);
    }
}

// No edge at all: the default rectangle from the margins down to the line
// count, slant (1, 0).
TEST(DetectSizeResult, NoEdgeGivesTheDefaultRectangleDownToTheLineCount) {
    Page pg = makePage(200, 200, [](long, long) { return false; }, 1, false, 50, 200, false);
    CDetectSize d;
    tagDETECTSIZEPARAM p = filterParam();
    p.leftMargin = 5;
    p.rightMargin = 7;
    p.topMargin = 3;
    tagDETECTSIZERESULT r = runBands(pg, {100, 100}, p, &d);
    EXPECT_EQ(d.lineCount(), 198);
    EXPECT_EQ(r.dx, 1);
    EXPECT_EQ(r.dy, 0);
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.top, 3);
    EXPECT_EQ(r.right, 193);
    EXPECT_EQ(r.bottom, 198);
    EXPECT_EQ(r.p[2].x, 193);
    EXPECT_EQ(r.p[2].y, 3);
}

// A light document (230) on a dark background (30): the column turns
// brighter at the top (a0 = 60 - 2 = 58, + distance 3 = 61) and darker at
// the bottom (a1 = 139 - 1 = 138, + 2 = 140): a2 = a0 + distance. A column
// with only one of the two changes has no top edge.
TEST(DetectSizeResult, TopEdgeNeedsBothChangesAndTakesTheEarlierOne) {
    Page pg = makePage(200, 200, uprightDoc, 1, false, 230, 30);
    // Column 170: only a brightening from line 150 on.
    for (long y = 150; y < 200; ++y) pg.pixels[static_cast<size_t>(y * 200 + 170)] = 230;
    CDetectSize d;
    runBands(pg, {200}, filterParam(), &d);
    EXPECT_EQ(d.edges(0)[100], 58 + 3);
    EXPECT_EQ(d.edges(1)[100], 138 + 2);
    EXPECT_EQ(d.edges(2)[60], 61);
    EXPECT_EQ(d.edges(0)[170], 148 + 3);
    EXPECT_EQ(d.edges(1)[170], -1);
    EXPECT_EQ(d.edges(2)[170], -1);
}

TEST(DetectSizeResult, BandsAfterTheResultAreNotSearched) {
    Page pg = makePage(200, 200, uprightDoc);
    CDetectSize d;
    runBands(pg, {200}, filterParam(), &d);
    const LONG count = d.lineCount();
    CImg::tagIMGSET b = describe(pg, 0, 200);
    EXPECT_EQ(d.pieceMiddle(b), 0);
    EXPECT_EQ(d.lineCount(), count);
}

TEST(DetectSizeResult, DistanceOneComparesEachLineWithItselfAndFindsNothing) {
    Page pg = makePage(200, 200, uprightDoc);
    CDetectSize d;
    tagDETECTSIZEPARAM p = filterParam();
    p.lineDistance = 1;
    runBands(pg, {200}, p, &d);
    EXPECT_EQ(d.lineCount(), 200);
    for (LONG v : d.edges(3)) EXPECT_EQ(v, -1);
}

TEST(DetectSizeResult, DocumentLongerThanThePageFallsBack) {
    Page pg = makePage(200, 200, uprightDoc);
    tagDETECTSIZEPARAM p = filterParam();
    p.docLength = 196;  // line count 198 - top margin 0 - distance 3 = 195
    tagDETECTSIZERESULT r = runBands(pg, {200}, p);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.bottom, 198);
    p.docLength = 195;
    r = runBands(pg, {200}, p);
    EXPECT_EQ(r.left, 40);
}

TEST(DetectSizeResult, ReferencePointsOffTheTopEdgeFallBack) {
    Page pg = makePage(200, 200, uprightDoc);
    tagDETECTSIZEPARAM p = filterParam();
    p.ref1x = 100;
    p.ref1y = 100;  // 40 below the edge at 60: more than cm 39
    p.ref2x = 50;
    p.ref2y = 10;
    EXPECT_EQ(runBands(pg, {200}, p).left, 0);
    p.ref2y = 99;  // |99 - 60| = 39: on the edge
    EXPECT_EQ(runBands(pg, {200}, p).left, 40);
}

// 100 x 200 dpi: the line values are halved before the result stage and the
// corners' y doubled again; a3 139 -> 69 -> 138, a2 60 -> 30 after offsets
// of distance 7 (200 dpi): the comparisons shift by the larger distance.
TEST(DetectSizeResult, HigherVerticalResolutionIsNormalisedAndRestored) {
    Page pg = makePage(200, 200, uprightDoc);
    CDetectSize d;
    CImg::tagIMGSET page = describe(pg, 0, 200, 100, 200);
    page.data = nullptr;
    tagDETECTSIZEPARAM p = filterParam();
    ASSERT_EQ(d.init(page, &p), 0);
    // distance 200 * 10 / 254 = 7; persistence 200 * 250 / 25400 = 1.
    EXPECT_EQ(d.distance(), 7);
    CImg::tagIMGSET b = describe(pg, 0, 200, 100, 200);
    d.pieceFirst(b);
    tagDETECTSIZERESULT r{};
    r.size = sizeof r;
    d.getResult(&r, &p);
    // Column inside: darker comparisons k = 54..59 (newest k + 6 in the
    // document): a1 = 55 - 1 = 54; brighter k = 134..139: a0 = 134;
    // a3 = 139. Halved: a1 27, a0 67, a3 69; offsets +7 and +5: a2 =
    // min(74, 32) = 32. Top 32, bottom 69 -> y doubled: 64, 138.
    EXPECT_EQ(r.dx, 1);
    EXPECT_EQ(r.top, 64);
    EXPECT_EQ(r.bottom, 138);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.right, 159);
}

TEST(DetectSizeDetect, WholeImageProtocolAndResultSizeCheck) {
    Page pg = makePage(200, 200, slantDoc);
    CDetectSize d;
    CImg::tagIMGSET img = describe(pg, 0, 200);
    tagDETECTSIZEPARAM p = filterParam();
    tagDETECTSIZERESULT r{};
    r.size = 119;
    EXPECT_EQ(d.detect(img, &r, &p), Zel::kHrBadArg);
    r.size = sizeof r;
    EXPECT_EQ(d.detect(img, &r, &p), 0);
    EXPECT_EQ(r.dx, 108);
    EXPECT_EQ(r.dy, 27);
}

TEST(DetectSizePiece, BandsThatDoNotMatchThePageAreNotRead) {
    Page pg = makePage(200, 200, uprightDoc);
    CDetectSize d;
    CImg::tagIMGSET page = describe(pg, 0, 200);
    tagDETECTSIZEPARAM p = filterParam();
    ASSERT_EQ(d.init(page, &p), 0);
    CImg::tagIMGSET wide = describe(pg, 0, 10);
    wide.width = 400;  // would read past each line
    EXPECT_EQ(d.pieceFirst(wide), 0);
    CImg::tagIMGSET shortSync = describe(pg, 0, 10);
    shortSync.sync = 100;
    EXPECT_EQ(d.pieceMiddle(shortSync), 0);
    CImg::tagIMGSET noPixels = describe(pg, 0, 10);
    noPixels.data = nullptr;
    EXPECT_EQ(d.pieceMiddle(noPixels), 0);
    EXPECT_EQ(d.lineCount(), 0);
}

// A larger page at 300 dpi (persistence 2, distance 11, cm 118): a
// rectangle turned by atan(1/8) with true corners (300, 150) top-left,
// (1100, 250) top-right, (200, 950) bottom-left, (1000, 1050) bottom-right.
// The found slant keeps the slope 1/8 and the corners lie within a few
// pixels of the true ones; bands of any size give the same result.
TEST(DetectSizeResult, TurnedRectangleAt300DpiIsFoundNearItsTrueCorners) {
    auto inside = [](long x, long y) {
        // Edge normals: top/bottom along (-1, 8), left/right along (8, 1).
        const long u = 8 * y - x;  // top edge u = 900, bottom 7400 (through (200, 950))
        const long v = 8 * x + y;  // left edge v = 2550, right 9050
        return u >= 900 && u <= 7400 && v >= 2550 && v <= 9050;
    };
    Page pg = makePage(1300, 1200, inside);
    CDetectSize d;
    CImg::tagIMGSET page = describe(pg, 0, 1200, 300, 300);
    page.data = nullptr;
    tagDETECTSIZEPARAM p = filterParam();
    ASSERT_EQ(d.init(page, &p), 0);
    EXPECT_EQ(d.distance(), 11);
    long at = 0;
    for (long n : {100L, 333L, 1L, 466L, 300L}) {
        CImg::tagIMGSET b = describe(pg, at, n, 300, 300);
        d.pieceMiddle(b);
        at += n;
    }
    tagDETECTSIZERESULT r{};
    r.size = sizeof r;
    d.getResult(&r, &p);
    ASSERT_GT(r.dx, r.dy);
    EXPECT_NEAR(static_cast<double>(r.dy) / static_cast<double>(r.dx), 0.125, 0.01);
    const long truth[4][2] = {{200, 950}, {1000, 1050}, {1100, 250}, {300, 150}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(r.p[k].x, truth[k][0], 4) << k;
        EXPECT_NEAR(r.p[k].y, truth[k][1], 4) << k;
    }
}

// A round document has no straight stretch of a centimetre on its top
// edge: every hull segment of a disc of radius 60 is shorter than cm 39, so
// no segment is left to measure the slant. The result is upright, (1, 0),
// never the vector (0, 0), which has no direction.
TEST(DetectSizeResult, RoundDocumentWithoutStraightEdgesIsUpright) {
    Page pg = makePage(200, 200, [](long x, long y) { return (x - 100) * (x - 100) + (y - 100) * (y - 100) <= 3600; });
    for (const std::vector<long>& cut : {std::vector<long>{200}, std::vector<long>{64, 64, 72}}) {
        const tagDETECTSIZERESULT r = runBands(pg, cut);
        EXPECT_EQ(r.dx, 1) << cut.size();
        EXPECT_EQ(r.dy, 0);
    }
}

// Margins wider or taller than the page: the default rectangle is clamped
// to the page and never inverted (left at most right, top at most bottom).
TEST(DetectSizeResult, MarginsLargerThanThePageGiveAnEmptyRectangleNotAnInvertedOne) {
    Page pg = makePage(200, 200, [](long, long) { return false; });
    struct Case {
        LONG left, right, top;
        LONG wantLeft, wantRight, wantTop;
    };
    // Line count 198. A right margin wider than the page makes right
    // width - left (200 - 250 < 0 before the clamp, so left itself).
    for (const Case& c : {Case{250, 0, 0, 200, 200, 0}, Case{250, 300, 0, 200, 200, 0}, Case{0, 0, 500, 0, 200, 198},
                          Case{10, 195, 0, 10, 10, 0}, Case{150, 100, 7, 150, 150, 7}}) {
        tagDETECTSIZEPARAM p = filterParam();
        p.leftMargin = c.left;
        p.rightMargin = c.right;
        p.topMargin = c.top;
        const tagDETECTSIZERESULT r = runBands(pg, {200}, p);
        EXPECT_EQ(r.left, c.wantLeft) << c.left << "," << c.right << "," << c.top;
        EXPECT_EQ(r.right, c.wantRight);
        EXPECT_EQ(r.top, c.wantTop);
        EXPECT_EQ(r.bottom, 198);
        EXPECT_LE(r.p[0].x, r.p[1].x);  // bottom-left, bottom-right
        EXPECT_LE(r.p[3].x, r.p[2].x);  // top-left, top-right
        EXPECT_LE(r.p[3].y, r.p[0].y);
    }
}

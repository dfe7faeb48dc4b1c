// The slant and size entry point gives one result for a page whatever bands
// it arrives in: one band, one-line bands, bands of 100 lines, bands that
// are entirely backing or entirely paper, a last band shorter than the
// others. The pages are clean scans at 300 dpi: a sheet (230) on a uniform
// backing (20) without noise, so that whole lines, and whole bands, are
// uniform (distance 11, persistence 2, cm 118, trim 35 columns).
#include "ZelIp/detect/ZelDetectSlantAndSize.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/ZelIp/slant_support.h"

using namespace slanttest;

namespace {

constexpr long kDpi = 300;

// With margins, so that a default rectangle shows them.
tagSLANTSIZEINFOEX marginRecord() {
    tagSLANTSIZEINFOEX r = filterRecord();
    r.lLeftMargin = 5;
    r.lRightMargin = 7;
    r.lTopMargin = 3;
    return r;
}

// Create, the bands (first, further, and an empty last band), result,
// destroy. Returns the record after the result.
tagSLANTSIZEINFOEX detectInBands(Page& pg, const std::vector<long>& bands) {
    tagSLANTSIZEINFOEX r = marginRecord();
    ZELIMAGEINFO page = bandOf(pg, 0, pg.height, kDpi);
    page.lpImage = nullptr;
    r.lCommand = Zel::kSlantCreate;
    EXPECT_EQ(DetectSlantAndSizeEx(&page, &r), 0);
    long at = 0;
    for (size_t k = 0; k < bands.size(); ++k) {
        ZELIMAGEINFO b = bandOf(pg, at, bands[k], kDpi);
        r.lCommand = k == 0 ? Zel::kSlantFirst : Zel::kSlantMiddle;
        EXPECT_EQ(DetectSlantAndSizeEx(&b, &r), 0);
        at += bands[k];
    }
    EXPECT_EQ(at, pg.height);
    r.lCommand = Zel::kSlantLast;
    EXPECT_EQ(DetectSlantAndSizeEx(nullptr, &r), 0);
    r.lCommand = Zel::kSlantResult;
    EXPECT_EQ(DetectSlantAndSizeEx(nullptr, &r), 0);
    tagSLANTSIZEINFOEX result = r;
    r.lCommand = Zel::kSlantDestroy;
    EXPECT_EQ(DetectSlantAndSizeEx(nullptr, &r), 0);
    return result;
}

// The band heights of a split of a page of h lines; the last band takes
// what is left.
struct Split {
    const char* name;
    std::function<std::vector<long>(long)> bands;
};

std::vector<long> upTo(long h, std::vector<long> heads) {
    long used = 0;
    for (long n : heads) used += n;
    heads.push_back(h - used);
    return heads;
}

const Split kSplits[] = {
    {"one band", [](long h) { return std::vector<long>{h}; }},
    {"one-line bands", [](long h) { return std::vector<long>(static_cast<size_t>(h), 1); }},
    {"100-line bands", [](long h) { return std::vector<long>(static_cast<size_t>(h / 100), 100); }},
    // Lines 0..149 are backing on the first two pages (paper across the
    // whole width on the third), 850.. backing on all three.
    {"backing and paper bands", [](long h) { return upTo(h, {150, 100, 600}); }},
    {"short last band", [](long h) { return upTo(h, {333, 333, 333}); }},
    {"uneven bands", [](long h) { return upTo(h, {7, 93, 450, 1}); }},
};

struct PageCase {
    const char* name;
    long width, height;
    std::function<bool(long, long)> cover;
};

// An upright sheet at columns 100..699, lines 150..849.
bool rectangleSheet(long x, long y) { return x >= 100 && x <= 699 && y >= 150 && y <= 849; }

// A sheet turned by atan(1/8): corners (300, 150) top-left, (1100, 250)
// top-right, (200, 950) bottom-left, (1000, 1050) bottom-right.
bool turnedSheet(long x, long y) {
    const long u = 8 * y - x;
    const long v = 8 * x + y;
    return u >= 900 && u <= 7400 && v >= 2550 && v <= 9050;
}

// A sheet across the whole width from the first line down to line 699.
bool sheetFromTheTop(long, long y) { return y <= 699; }

const PageCase kPages[] = {
    {"rectangle", 800, 1000, rectangleSheet},
    {"turned", 1300, 1200, turnedSheet},
    {"touching the top", 800, 1000, sheetFromTheTop},
};

Page cleanPage(const PageCase& c) { return makePage(c.width, c.height, c.cover, 1, false, 230, 20, false); }

std::string describe(const tagSLANTSIZEINFOEX& r) {
    return "LT(" + std::to_string(r.lLeftTopX) + "," + std::to_string(r.lLeftTopY) + ") RT(" +
           std::to_string(r.lRightTopX) + "," + std::to_string(r.lRightTopY) + ") LB(" +
           std::to_string(r.lLeftBottomX) + "," + std::to_string(r.lLeftBottomY) + ") RB(" +
           std::to_string(r.lRightBottomX) + "," + std::to_string(r.lRightBottomY) + ") rect(" +
           std::to_string(r.lRectLeft) + "," + std::to_string(r.lRectTop) + "," + std::to_string(r.lRectRight) +
           "," + std::to_string(r.lRectBottom) + ") slant(" + std::to_string(r.lSlantX) + "," +
           std::to_string(r.lSlantY) + ")";
}

class SlantBands : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(SlantBands, EverySplitGivesTheResultOfTheWholePage) {
    const PageCase& c = kPages[GetParam()];
    Page pg = cleanPage(c);
    const tagSLANTSIZEINFOEX whole = detectInBands(pg, {pg.height});
    for (const Split& s : kSplits) {
        const tagSLANTSIZEINFOEX r = detectInBands(pg, s.bands(pg.height));
        EXPECT_EQ(describe(r), describe(whole)) << c.name << ", " << s.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, SlantBands, ::testing::Range(0, 3));

// Column x in 100..699, comparison k between lines k and k + 10: the
// column turns brighter for k = 140..149, counted at the third comparison
// (persistence 2): array 0 = 142 - 2 = 140; darker for k = 840..849: array
// 1 = 840; the last strong change is k = 849. With the offsets the top
// edge is min(140 + 11, 840 + 8) = 151, flat, so the slant is (1, 0) and
// the corners are the box 100..699 x 151..849.
TEST(SlantBandsResult, CleanRectangleGivesItsCorners) {
    Page pg = cleanPage(kPages[0]);
    for (const Split& s : kSplits) {
        const tagSLANTSIZEINFOEX r = detectInBands(pg, s.bands(pg.height));
        EXPECT_EQ(describe(r), "LT(100,151) RT(699,151) LB(100,849) RB(699,849) rect(100,151,699,849) slant(1,0)")
            << s.name;
    }
}

// The turned sheet in three shades: light on a dark backing, white on
// black, and black on a pure white backing, where every change at the
// sheet's bottom (and at the single-line corner columns) ends in white.
TEST(SlantBandsResult, CleanTurnedSheetIsFoundNearItsTrueCorners) {
    struct Shades {
        int sheet, backing;
    };
    for (const Shades& c : {Shades{230, 20}, Shades{255, 0}, Shades{0, 255}}) {
        SCOPED_TRACE(testing::Message() << "sheet " << c.sheet << " on " << c.backing);
        Page pg = makePage(1300, 1200, turnedSheet, 1, false, c.sheet, c.backing, false);
        const tagSLANTSIZEINFOEX r = detectInBands(pg, std::vector<long>(12, 100));
        EXPECT_EQ(describe(r), describe(detectInBands(pg, {1200})));
        ASSERT_GT(r.lSlantX, r.lSlantY);
        EXPECT_NEAR(static_cast<double>(r.lSlantY) / static_cast<double>(r.lSlantX), 0.125, 0.01);
        const long found[4][2] = {{r.lLeftTopX, r.lLeftTopY},
                                  {r.lRightTopX, r.lRightTopY},
                                  {r.lLeftBottomX, r.lLeftBottomY},
                                  {r.lRightBottomX, r.lRightBottomY}};
        const long truth[4][2] = {{300, 150}, {1100, 250}, {200, 950}, {1000, 1050}};
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(found[k][0], truth[k][0], 4) << k;
            EXPECT_NEAR(found[k][1], truth[k][1], 4) << k;
        }
    }
}

// A sheet that begins on the first line has no top edge (no column turns
// brighter and then darker), so the default rectangle follows: margins 5,
// 7 and 3, bottom at the line count 1000 - 10 = 990.
TEST(SlantBandsResult, SheetTouchingTheTopGivesTheDefaultRectangleDownToTheLastLine) {
    Page pg = cleanPage(kPages[2]);
    const tagSLANTSIZEINFOEX r = detectInBands(pg, std::vector<long>(10, 100));
    EXPECT_EQ(describe(r), "LT(5,3) RT(793,3) LB(5,990) RB(793,990) rect(5,3,793,990) slant(1,0)");
}

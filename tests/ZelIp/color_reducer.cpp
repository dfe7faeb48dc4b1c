// The colour detector's resolution reducer and colour-fringe filter: spread
// tables, block averages, the sliding line window across bands, the fringe
// rule, band checks and the whole-image fringe filter.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "ZelIp/detect/DetectColor.h"
#include "ZelIp/detect/ResCon2.h"
#include "tests/ZelIp/color_page.h"

using Zel::BYTE;
using Zel::LONG;

namespace {

// The pages here are at 300 dpi.
struct Page : colortest::RgbPage {
    Page(LONG w, LONG h, BYTE fill = 255) : RgbPage(w, h, fill, 300) {}
};

int raised(const std::function<void()>& f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

std::vector<int> kept(const CZelShortArray& t) {
    std::vector<int> k;
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i]) k.push_back(static_cast<int>(i));
    return k;
}

}  // namespace

// ---- spread-count tables -------------------------------------------------------

struct SpreadCase {
    LONG vAxis, n;
    CZelShortArray table;
};

class SpreadTable : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(SpreadTable, EntriesFollowTheIntegerSteps) {
    CZelShortArray t;
    ASSERT_EQ(MakeSpreadCountTable(t, GetParam().vAxis, GetParam().n), 0);
    EXPECT_EQ(t, GetParam().table);
}

INSTANTIATE_TEST_SUITE_P(Small, SpreadTable,
                         ::testing::Values(SpreadCase{2, 4, {0, 1, 0, 1}},     // final entry from the n >= 2v rule
                                           SpreadCase{2, 8, {0, 0, 0, 0, 0, 1, 0, 1}},
                                           SpreadCase{3, 3, {1, 1, 1}},
                                           SpreadCase{4, 2, {2, 2}},           // enlarging
                                           SpreadCase{5, 2, {3, 2}},
                                           SpreadCase{3, 4, {1, 1, 0, 1}}));

TEST(SpreadTable, HalvingKeepsEveryOddInput) {
    CZelShortArray t;
    ASSERT_EQ(0, MakeSpreadCountTable(t, 300, 600));
    std::vector<int> odd;
    for (int i = 1; i < 600; i += 2) odd.push_back(i);
    EXPECT_EQ(kept(t), odd);
}

TEST(SpreadTable, SixthsKeepTheListedInputs) {
    CZelShortArray t;
    ASSERT_EQ(0, MakeSpreadCountTable(t, 100, 600));
    const std::vector<int> k = kept(t);
    ASSERT_EQ(k.size(), 100u);
    EXPECT_EQ(std::vector<int>(k.begin(), k.begin() + 4), (std::vector<int>{5, 11, 17, 23}));
    EXPECT_EQ(std::vector<int>(k.end() - 3, k.end()), (std::vector<int>{591, 597, 599}));
}

TEST(SpreadTable, SumIsTheOutputCountOnRandomSizes) {
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        const LONG n = 1 + static_cast<LONG>(rng() % 3000), v = 1 + static_cast<LONG>(rng() % 3000);
        CZelShortArray t;
        ASSERT_EQ(0, MakeSpreadCountTable(t, v, n));
        ASSERT_EQ(static_cast<LONG>(t.size()), n);
        EXPECT_EQ(std::accumulate(t.begin(), t.end(), 0LL), v) << v << " over " << n;
        if (v < n) {
            for (auto e : t) ASSERT_TRUE(e == 0 || e == 1);
        }
    }
}

TEST(SpreadTable, NoEntriesOrNoUnitsIsRefused) {
    CZelShortArray t{1};
    EXPECT_EQ(MakeSpreadCountTable(t, 3, 0), -2);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(MakeSpreadCountTable(t, 0, 3), -1);
}

// ---- reducer set-up ----------------------------------------------------------------

TEST(Reducer, InitDescribesTheReducedImage) {
    CZelResCon2 rc;
    rc.init(600, 400, 300, 200, 75, 50);
    const ZELIMAGEINFO& o = rc.output();
    EXPECT_EQ(o.cbSize, 104u);
    EXPECT_EQ(o.lWidth, 150);
    EXPECT_EQ(o.lHeight, 100);
    EXPECT_EQ(o.lSync, 450);
    EXPECT_EQ(o.tImageSize, 45000u);
    EXPECT_EQ(o.lBps, 8);
    EXPECT_EQ(o.lSpp, 3);
    EXPECT_EQ(o.dwRGBOrder, 0u);
    EXPECT_EQ(o.lXResolution, 75);
    EXPECT_EQ(o.lYResolution, 50);
    for (LONG i = 0; i < 45000; ++i) ASSERT_EQ(o.lpImage[i], 0);
}

TEST(Reducer, InitErrors) {
    struct {
        LONG w, h, xr, yr, oxr, oyr;
        int code;
    } cases[] = {
        {0, 10, 300, 300, 75, 75, -2},   // no width
        {10, 0, 300, 300, 75, 75, -2},   // no height
        {3, 300, 300, 300, 75, 75, -1},  // 3 * 75 / 300 = 0 pixels
        {300, 3, 300, 300, 75, 75, -1},  // no line
        {300, 300, 0, 300, 75, 75, -1},  // a zero resolution divides by nothing
        {300, 300, 300, 0, 75, 75, -1},
        {300, 300, 300, 300, 0, 75, -1},
        {LONG(1) << 40, LONG(1) << 40, 300, 300, 300, 300, -2},  // far beyond any buffer
    };
    for (const auto& c : cases) {
        CZelResCon2 rc;
        EXPECT_EQ(raised([&] { rc.init(c.w, c.h, c.xr, c.yr, c.oxr, c.oyr); }), c.code) << c.w << "x" << c.h;
    }
}

// ---- block averages -------------------------------------------------------------------

// 300 -> 75 dpi across: entry i closes an output pixel when 74(i + 1) - 299(k - 1)
// reaches 225 for the k-th pixel, i.e. at i = 3, 7, ..., 95 (blocks of four up
// to pixel 23), then at i = 100: pixel 24 takes the five inputs 96..100.
TEST(Reducer, QuarterWidthAveragesBlocksOfFour) {
    Page p(300, 8);
    for (LONG y = 0; y < 8; ++y)
        for (LONG x = 0; x < 300; ++x) p.set(x, y, static_cast<BYTE>(x & 255), static_cast<BYTE>((2 * x) & 255), static_cast<BYTE>(255 - (x & 255)));
    CZelResCon2 rc;
    rc.init(300, 8, 300, 300, 75, 300);
    rc.setLineFilter(CDetectColor::presetTable(2), 2, 50, 0);
    ZELIMAGEINFO b = p.whole();
    rc.piece(&b);
    ZELIMAGEINFO out;
    std::vector<BYTE> px;
    rc.getResult(&out, px);
    ASSERT_EQ(out.lWidth, 75);
    ASSERT_EQ(out.lpImage, px.data());
    for (LONG j = 0; j < 24; ++j) {
        const BYTE* o = px.data() + 3 * j;
        EXPECT_EQ(o[0], 4 * j + 1) << j;      // (16j + 6) / 4
        EXPECT_EQ(o[1], 8 * j + 3) << j;      // (32j + 12) / 4
        EXPECT_EQ(o[2], 253 - 4 * j) << j;    // (1014 - 16j) / 4
    }
    EXPECT_EQ(px[3 * 24], 98);  // (96 + ... + 100) / 5
}

// 12 lines at 300 dpi to 150 dpi: lines close at 1, 3, 5, 7, 9 and 11; the
// window (n = 2) hands out lines 0..9 only, so output line 5 stays 0.
TEST(Reducer, HalfHeightAveragesLinePairsHoweverThePageIsCut) {
    const std::vector<std::vector<LONG>> cuts = {{12}, {1, 11}, {1, 1, 1, 9}, {3, 4, 5}, {5, 5, 2}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
    for (const auto& cut : cuts) {
        Page p(4, 12);
        for (LONG y = 0; y < 12; ++y)
            for (LONG x = 0; x < 4; ++x) p.set(x, y, static_cast<BYTE>(10 * y), static_cast<BYTE>(10 * y), static_cast<BYTE>(10 * y));
        CZelResCon2 rc;
        rc.init(4, 12, 300, 300, 300, 150);
        rc.setLineFilter(CDetectColor::presetTable(2), 0, 0, 0);
        LONG first = 0;
        for (LONG lines : cut) {
            ZELIMAGEINFO b = p.band(first, lines);
            rc.piece(&b);
            // The band's buffer may be reused by the caller at once.
            std::memset(b.lpImage, 0x77, static_cast<size_t>(lines * p.sync));
            first += lines;
        }
        EXPECT_EQ(rc.linesDone(), 5);
        ZELIMAGEINFO out;
        std::vector<BYTE> px;
        rc.getResult(&out, px);
        ASSERT_EQ(out.lHeight, 6);
        const int expect[6] = {5, 25, 45, 65, 85, 0};
        for (LONG y = 0; y < 6; ++y)
            for (LONG s = 0; s < 12; ++s) ASSERT_EQ(px[y * 12 + s], expect[y]) << "line " << y << " cut of " << cut.size();
    }
}

TEST(Reducer, SameResolutionGivesThePageLessItsLastWindowLines) {
    Page p(3, 7);
    for (LONG y = 0; y < 7; ++y)
        for (LONG x = 0; x < 3; ++x) p.set(x, y, static_cast<BYTE>(y * 3 + x), static_cast<BYTE>(y * 3 + x), static_cast<BYTE>(y * 3 + x));
    CZelResCon2 rc;
    rc.init(3, 7, 300, 300, 300, 300);
    rc.setLineFilter(CDetectColor::presetTable(2), 3, 0, 0);  // window 7
    ZELIMAGEINFO b = p.whole();
    rc.piece(&b);
    ZELIMAGEINFO out;
    std::vector<BYTE> px;
    rc.getResult(&out, px);
    for (LONG y = 0; y < 7; ++y)
        for (LONG x = 0; x < 3; ++x) EXPECT_EQ(px[y * 9 + 3 * x], y < 4 ? y * 3 + x : 0) << x << "," << y;
}

TEST(Reducer, WindowOfFiveNeedsThreeLinesForTheFirstLine) {
    for (LONG h : {1, 2, 3, 4}) {
        Page p(2, h, 100);
        CZelResCon2 rc;
        rc.init(2, h, 300, 300, 300, 300);
        rc.setLineFilter(CDetectColor::presetTable(2), 0, 0, 0);
        ZELIMAGEINFO b = p.whole();
        rc.piece(&b);
        EXPECT_EQ(rc.linesDone(), h < 3 ? 0 : h - 2) << h;
    }
}

TEST(Reducer, LinesBeyondThePageHeightAreNotAdded) {
    Page p(2, 10, 100);
    for (LONG y = 5; y < 10; ++y) p.set(0, y, 0, 0, 0);
    CZelResCon2 rc;
    rc.init(2, 5, 300, 300, 300, 300);  // the page is said to be 5 lines
    rc.setLineFilter(CDetectColor::presetTable(2), 0, 0, 0);
    ZELIMAGEINFO b = p.whole();
    rc.piece(&b);
    ZELIMAGEINFO out;
    std::vector<BYTE> px;
    rc.getResult(&out, px);
    EXPECT_EQ(rc.linesDone(), 5);
    for (LONG y = 0; y < 5; ++y) EXPECT_EQ(px[y * 6], 100) << y;
}

// ---- colour-fringe rule ----------------------------------------------------------------

struct FringeCase {
    const char* what;
    BYTE above[3];   // line 0, two lines above the coloured pixel
    BYTE below[3];   // line 4, two lines below
    bool filled;
};

class Fringe : public ::testing::TestWithParam<FringeCase> {};

TEST_P(Fringe, ColouredPixelNextToDarkTakesTheFillColour) {
    const FringeCase& c = GetParam();
    Page p(1, 5);
    p.set(0, 0, c.above[0], c.above[1], c.above[2]);
    p.set(0, 2, 200, 50, 50);  // spread 150 > t[200] = 37: coloured
    p.set(0, 4, c.below[0], c.below[1], c.below[2]);
    CZelResCon2 rc;
    rc.init(1, 5, 300, 300, 300, 300);
    rc.setLineFilter(CDetectColor::presetTable(2), 0, 0, 0x030201);
    ZELIMAGEINFO b = p.whole();
    rc.piece(&b);
    ZELIMAGEINFO out;
    std::vector<BYTE> px;
    rc.getResult(&out, px);
    const BYTE* o = px.data() + 2 * 3;
    if (c.filled)
        EXPECT_TRUE(o[0] == 1 && o[1] == 2 && o[2] == 3) << c.what;
    else
        EXPECT_TRUE(o[0] == 200 && o[1] == 50 && o[2] == 50) << c.what;
    // The dark neighbour itself is neutral and never filled.
    EXPECT_EQ(px[0], c.above[0]) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, Fringe,
                         ::testing::Values(FringeCase{"dark above", {10, 10, 10}, {255, 255, 255}, true},
                                           FringeCase{"one bright channel above", {10, 60, 10}, {255, 255, 255}, false},
                                           FringeCase{"dark below", {255, 255, 255}, {49, 49, 49}, true},
                                           FringeCase{"level itself is not dark", {50, 50, 50}, {255, 255, 255}, false}));

TEST(Fringe, DarkLevelAndWindowComeFromTheSettings) {
    // Dark three lines below a coloured line 0: found with n = 3, not n = 2;
    // a dark level of 120 makes (100, 100, 100) dark.
    for (LONG n : {2, 3}) {
        Page p(1, 8);
        p.set(0, 0, 200, 50, 50);
        p.set(0, 3, 100, 100, 100);
        CZelResCon2 rc;
        rc.init(1, 8, 300, 300, 300, 300);
        rc.setLineFilter(CDetectColor::presetTable(2), n, 120, 0);
        ZELIMAGEINFO b = p.whole();
        rc.piece(&b);
        ZELIMAGEINFO out;
        std::vector<BYTE> px;
        rc.getResult(&out, px);
        EXPECT_EQ(px[0], n == 3 ? 0 : 200) << n;
    }
}

TEST(Fringe, FirstLineSeesCopiesOfItselfAbove) {
    // A coloured first line with a dark line two below: filled. The copies
    // above it are the line itself, which is not dark.
    Page p(1, 5);
    p.set(0, 0, 200, 50, 50);
    p.set(0, 2, 0, 0, 0);
    CZelResCon2 rc;
    rc.init(1, 5, 300, 300, 300, 300);
    rc.setLineFilter(CDetectColor::presetTable(2), 0, 0, 0x00ff00);
    ZELIMAGEINFO b = p.band(0, 1);  // a one-line first band: nothing handed out yet
    rc.piece(&b);
    EXPECT_EQ(rc.linesDone(), 0);
    b = p.band(1, 4);
    rc.piece(&b);
    ZELIMAGEINFO out;
    std::vector<BYTE> px;
    rc.getResult(&out, px);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[1], 255);
    EXPECT_EQ(px[2], 0);
}

// ---- band checks -------------------------------------------------------------------------

TEST(Reducer, BandsThatDoNotFitThePageAreRefused) {
    Page p(4, 6);
    auto fresh = [] {
        auto rc = std::make_unique<CZelResCon2>();
        rc->init(4, 6, 300, 300, 300, 300);
        rc->setLineFilter(CDetectColor::presetTable(2), 0, 0, 0);
        return rc;
    };
    {
        auto rc = fresh();
        ZELIMAGEINFO b = p.whole();
        b.lSpp = 1;
        EXPECT_EQ(raised([&] { rc->piece(&b); }), -4);
        b = p.whole();
        b.lBps = 1;
        EXPECT_EQ(raised([&] { rc->piece(&b); }), -4);
        b = p.whole();
        b.tImageSize -= 1;  // the buffer does not hold its lines
        EXPECT_EQ(raised([&] { rc->piece(&b); }), -4);
        b = p.whole();
        b.lSync = 11;  // shorter than three bytes a pixel
        EXPECT_EQ(raised([&] { rc->piece(&b); }), -4);
    }
    {
        // A later band of another line length than the first.
        auto rc = fresh();
        ZELIMAGEINFO b = p.band(0, 2);
        rc->piece(&b);
        Page q(5, 4);
        ZELIMAGEINFO c = q.whole();
        EXPECT_EQ(raised([&] { rc->piece(&c); }), -4);
    }
    {
        // A band wider than the page is read only as far as the page goes.
        auto rc = fresh();
        Page wide(9, 6, 30);
        ZELIMAGEINFO b = wide.whole();
        EXPECT_EQ(raised([&] { rc->piece(&b); }), 0);
        ZELIMAGEINFO out;
        std::vector<BYTE> px;
        rc->getResult(&out, px);
        EXPECT_EQ(px[0], 30);
        EXPECT_EQ(px[11], 30);
    }
}

TEST(Reducer, EmptyBandsAddNothing) {
    CZelResCon2 rc;
    rc.init(4, 6, 300, 300, 300, 300);
    rc.setLineFilter(CDetectColor::presetTable(2), 0, 0, 0);
    rc.piece(nullptr);
    ZELIMAGEINFO b;
    std::memset(&b, 0, sizeof b);
    rc.piece(&b);
    EXPECT_EQ(rc.linesDone(), 0);
}

// ---- whole-image fringe filter ---------------------------------------------------------------

TEST(RemoveColorFringe, FiltersThePageInPlaceAndKeepsItsLastLines) {
    EXPECT_EQ(RemoveColorFringe(nullptr), -1);
    Page p(2, 6);
    p.set(0, 0, 10, 10, 10);
    p.set(0, 2, 200, 50, 50);  // dark two lines above: becomes black
    p.set(1, 2, 200, 50, 50);  // nothing dark: stays
    p.set(0, 5, 7, 8, 9);      // among the last two lines, which stay as they are
    ZELIMAGEINFO b = p.whole();
    EXPECT_EQ(RemoveColorFringe(&b), 0);
    const BYTE* c0 = p.at(0, 2);
    const BYTE* c1 = p.at(1, 2);
    EXPECT_TRUE(c0[0] == 0 && c0[1] == 0 && c0[2] == 0);
    EXPECT_TRUE(c1[0] == 200 && c1[1] == 50 && c1[2] == 50);
    EXPECT_EQ(p.at(0, 5)[0], 7);
    EXPECT_EQ(p.at(1, 4)[0], 255);
    EXPECT_EQ(p.at(0, 0)[0], 10);
}

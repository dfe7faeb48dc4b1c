// The blank measure: edge counts with and without border exclusion, 5-mm
// margins, dark-pixel counts from histograms and black-pixel counts, the
// verdict in percent and ratio mode, and the size-dependent reading of
// tagISBLANKINFO.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ZelIp/CImgInf.h"
#include "ZelIp/detect/isblank.h"
#include "tests/ZelIp/blank_support.h"

using namespace blanktest;

namespace {

tagISBLANKINFO fullRecord() {
    tagISBLANKINFO r;
    std::memset(&r, 0, sizeof r);
    r.cbSize = sizeof r;
    return r;
}

struct EdgeResult {
    long ret;
    Zel::DWORD h, v, count, area;
};

EdgeResult edges(const std::vector<std::string>& rows, bool exclude) {
    TestImage t;
    bitImage(t, rows);
    CImageInfo img(&t.info);
    tagISBLANKINFO r = fullRecord();
    Zel::tagRECT rc{0, 0, t.info.lWidth, t.info.lHeight};
    const long n = GetEdgeNum(&img, &r, &rc, 0, exclude, 0);
    return EdgeResult{n, r.nEdgeH, r.nEdgeV, r.nCount, r.nArea};
}

}  // namespace

TEST(GetEdgeNum, Cases) {
    const struct {
        const char* what;
        std::vector<std::string> rows;
        bool exclude;
        EdgeResult want;
    } cases[] = {
        // Runs at bits 2-3 and 5 end in white; the run at 7-8 reaches the edge.
        {"one row", {"001101011"}, false, {2, 2, 0, 2, 18}},
        // The open run at the end (2) and the five top runs are border.
        {"one row, exclusion", {"001101011"}, true, {2, 2, 0, 2, 11}},
        {"row starting black", {"110100"}, false, {2, 2, 0, 2, 12}},
        // The leading run (2) is border and not counted; top runs 3.
        {"row starting black, exclusion", {"110100"}, true, {1, 1, 0, 1, 7}},
        {"columns", {"010", "011", "000"}, false, {3, 1, 2, 3, 18}},
        // Column 1 starts black at the top: its run is border (2), as is the
        // open run of row 1 (2).
        {"columns, exclusion", {"010", "011", "000"}, true, {2, 1, 1, 2, 14}},
        {"all white, exclusion", {"0000", "0000", "0000"}, true, {0, 0, 0, 0, 24}},
        {"all black, exclusion", {"1111", "1111", "1111"}, true, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const EdgeResult r = edges(c.rows, c.exclude);
        EXPECT_EQ(r.ret, c.want.ret) << c.what;
        EXPECT_EQ(r.h, c.want.h) << c.what;
        EXPECT_EQ(r.v, c.want.v) << c.what;
        EXPECT_EQ(r.count, c.want.count) << c.what;
        EXPECT_EQ(r.area, c.want.area) << c.what;
    }
}

TEST(GetEdgeNum, SetsTheEdgeFieldsButAddsToCountAndArea) {
    TestImage t;
    bitImage(t, {"0100"});
    CImageInfo img(&t.info);
    tagISBLANKINFO r = fullRecord();
    r.nEdgeH = 50;
    r.nCount = 10;
    r.nArea = 100;
    Zel::tagRECT rc{0, 0, 4, 1};
    EXPECT_EQ(GetEdgeNum(&img, &r, &rc, 0, false, 0), 1);
    EXPECT_EQ(r.nEdgeH, 1u);
    EXPECT_EQ(r.nCount, 11u);
    EXPECT_EQ(r.nArea, 108u);
}

TEST(GetEdgeNum, RectangleReachingOutsideTheImageIsClipped) {
    TestImage t;
    bitImage(t, {"0100", "0000"});
    CImageInfo img(&t.info);
    tagISBLANKINFO r = fullRecord();
    Zel::tagRECT rc{-5, -3, 400, 900};
    EXPECT_EQ(GetEdgeNum(&img, &r, &rc, 0, false, 0), 2);  // one H, one V
    EXPECT_EQ(r.nArea, 16u);
    tagISBLANKINFO r2 = fullRecord();
    EXPECT_EQ(GetEdgeNum(&img, &r2, nullptr, 0, false, 0), 0);
    EXPECT_EQ(GetEdgeNum(nullptr, &r2, &rc, 0, false, 0), 0);
}

TEST(BitCounts, RangeCountMatchesBitByBitCountOnRandomRows) {
    std::mt19937 rng(11);
    std::vector<Zel::BYTE> row(16);
    for (int trial = 0; trial < 400; ++trial) {
        for (auto& b : row) b = static_cast<Zel::BYTE>(rng());
        const Zel::LONG first = static_cast<Zel::LONG>(rng() % 40);
        const Zel::LONG n = static_cast<Zel::LONG>(rng() % (128 - first));
        Zel::DWORD plain = 0;
        for (Zel::LONG i = first; i < first + n; ++i) plain += (row[i / 8] >> (7 - i % 8)) & 1;
        ASSERT_EQ(CountBitsInRange(row.data(), first, n), plain) << first << " " << n;
    }
    const Zel::BYTE b[2] = {0xFF, 0x81};
    EXPECT_EQ(CountBits(b, 2), 10u);
    const Zel::BYTE col[3] = {0x40, 0x00, 0x40};
    EXPECT_EQ(CountBitsInColumn(col, 1, 3, 1), 2u);
}

TEST(BitCounts, ExcludeEndsTakesTheBackgroundRunsAtBothEndsAsBorder) {
    const struct {
        std::string row;
        Zel::BOOL invert;
        Zel::DWORD count;
        Zel::LONG border;
    } cases[] = {
        {"00110100", 0, 3, 4},
        {"1101011", 1, 1, 4},  // black background: only the middle black counts
        {"0000", 0, 0, 4},
        {"1111", 1, 0, 4},
        {"1001", 0, 2, 0},
    };
    for (const auto& c : cases) {
        TestImage t;
        bitImage(t, {c.row});
        Zel::LONG border = -1;
        EXPECT_EQ(CountBitsExcludeEnds(t.data.data(), 0, static_cast<Zel::LONG>(c.row.size()), c.invert, &border),
                  c.count)
            << c.row;
        EXPECT_EQ(border, c.border) << c.row;
    }
}

TEST(Ratios, ToRatio16ShiftsBothUntilTheyFitIn15Bits) {
    const tagRATIO16 a = ToRatio16(5 * 0x8000ull, 10 * 0x8000ull);
    EXPECT_EQ(a.packed, (5u * 0x800u) | ((10u * 0x800u) << 16));
    const tagRATIO16 b = ToRatio16(123, 30000);
    EXPECT_EQ(b.packed, 123u | (30000u << 16));
    const tagRATIO w = ToRatio(b);
    EXPECT_EQ(w.num, 123);
    EXPECT_EQ(w.den, 30000);
}

TEST(Ratios, ComparisonsCrossMultiplyInEveryPairing) {
    const tagRATIO third{1, 3}, quarter{1, 4}, twoSixths{2, 6};
    const tagRATIO16 third16 = ToRatio16(1, 3), quarter16 = ToRatio16(1, 4);
    EXPECT_TRUE(third > quarter);
    EXPECT_TRUE(quarter < third);
    EXPECT_TRUE(third == twoSixths);
    EXPECT_TRUE(third != quarter);
    EXPECT_TRUE(third >= twoSixths);
    EXPECT_TRUE(third <= twoSixths);
    EXPECT_TRUE(third16 > quarter16);
    EXPECT_FALSE(third16 < quarter16);
    EXPECT_TRUE(third > quarter16);
    EXPECT_TRUE(quarter16 < third);
    EXPECT_TRUE(third16 == twoSixths);
    EXPECT_TRUE(quarter16 <= third);
}

TEST(JudgeBlank, PercentModeRoundsAndCompares) {
    tagISBLANKINFO r = fullRecord();
    r.nThreshold = 30;
    r.nCount = 300;
    r.nArea = 1000;
    EXPECT_FALSE(JudgeBlank(&r));  // 30 is not above 30
    EXPECT_EQ(r.nRatio, 30);
    r.bInvert = 1;
    EXPECT_TRUE(JudgeBlank(&r));  // 70 > 30
    r.bInvert = 0;
    r.nCount = 305;  // 30.5 rounds to 31
    EXPECT_TRUE(JudgeBlank(&r));
    EXPECT_EQ(r.nRatio, 31);
    r.nArea = 0;
    EXPECT_FALSE(JudgeBlank(&r));
    EXPECT_EQ(r.nRatio, 0);
}

TEST(JudgeBlank, RatioModeComparesPackedFractions) {
    tagISBLANKINFO r = fullRecord();
    r.nThreshold = 30000ull << 16;  // 0 over 30000
    r.nCount = 0;
    r.nArea = 500;
    EXPECT_FALSE(JudgeBlank(&r));
    EXPECT_EQ(r.nRatio, static_cast<Zel::LONG>(500u << 16));
    r.nCount = 1;
    EXPECT_TRUE(JudgeBlank(&r));
    r.bInvert = 1;  // below the threshold: nothing is below 0
    EXPECT_FALSE(JudgeBlank(&r));
}

TEST(IsBlank, FiveMillimetreMarginsTrimOnlyWhatIsLongerThanTwoMargins) {
    // 300 dpi: 59 pixels and lines. 100 wide is kept; 130 tall loses 59 at
    // top and bottom, leaving lines 59 .. 70.
    TestImage t;
    flatBits(t, 100, 130, false, 300);
    setBit(t, 50, 10, true);  // inside the top margin: not seen
    setBit(t, 50, 65, true);  // one H and one V edge
    tagISBLANKINFO r = fullRecord();
    r.bEdge = 1;
    r.nThreshold = 30000ull << 16;
    EXPECT_TRUE(IsBlank(&t.info, &r));
    EXPECT_EQ(IpGetLastError(), 0);
    EXPECT_EQ(r.nEdgeH, 1u);
    EXPECT_EQ(r.nEdgeV, 1u);
    EXPECT_EQ(r.nCount, 2u);
    EXPECT_EQ(r.nArea, 2u * 12u * 100u);
}

TEST(IsBlank, GrayAndColourPagesAreBinarizedAtTheLevelForEdges) {
    const std::vector<std::string> rows = {"010", "011", "000"};
    TestImage g, c;
    grayImage(g, rows, 100, 200);
    colourImage(c, rows);
    for (ZELIMAGEINFO* img : {&g.info, &c.info}) {
        tagISBLANKINFO r = fullRecord();
        r.bEdge = 1;
        r.bExcludeBorder = 1;
        r.nLevel = 128;  // 100 is dark, 200 light
        r.nThreshold = 30000ull << 16;
        EXPECT_TRUE(IsBlank(img, &r));
        EXPECT_EQ(r.nCount, 2u);
        EXPECT_EQ(r.nArea, 14u);
    }
    // At level 90 the gray 100 counts as light: nothing is left.
    tagISBLANKINFO r = fullRecord();
    r.bEdge = 1;
    r.bExcludeBorder = 1;
    r.nLevel = 90;
    EXPECT_FALSE(IsBlank(&g.info, &r));
    EXPECT_EQ(r.nCount, 0u);
    EXPECT_EQ(g.data[1], 100);  // the page is not changed
}

TEST(IsBlank, WithoutEdgesGrayAndColourCountDarkSamples) {
    TestImage g;
    describe(g, 4, 1, 4, 8, 1, 0, 0);
    g.data = {10, 99, 100, 200};
    g.bind();
    tagISBLANKINFO r = fullRecord();
    r.nLevel = 100;
    r.nThreshold = 40;
    EXPECT_TRUE(IsBlank(&g.info, &r));  // 50 percent > 40
    EXPECT_EQ(r.nCount, 2u);
    EXPECT_EQ(r.nArea, 4u);
    EXPECT_EQ(r.nRatio, 50);

    TestImage c;
    describe(c, 2, 1, 8, 8, 3, 0, 0);
    c.data = {10, 200, 50, 100, 100, 0, 1, 1};
    c.bind();
    tagISBLANKINFO rc = fullRecord();
    rc.nLevel = 100;
    rc.nThreshold = 60;
    EXPECT_FALSE(IsBlank(&c.info, &rc));  // 3 of 6 samples: 50 percent
    EXPECT_EQ(rc.nCount, 3u);
    EXPECT_EQ(rc.nArea, 6u);
    // Levels outside the bins: 0 counts nothing, above 256 every bin.
    tagISBLANKINFO r0 = fullRecord();
    r0.nLevel = 0;
    IsBlank(&g.info, &r0);
    EXPECT_EQ(r0.nCount, 0u);
    tagISBLANKINFO r1 = fullRecord();
    r1.nLevel = 1000;
    IsBlank(&g.info, &r1);
    EXPECT_EQ(r1.nCount, 4u);
}

TEST(IsBlank, BlackPixelCountOfABinaryPageWithAndWithoutBorder) {
    TestImage t;
    bitImage(t, {"00110100", "11000000"});
    tagISBLANKINFO r = fullRecord();
    r.nThreshold = 100;
    IsBlank(&t.info, &r);
    EXPECT_EQ(r.nCount, 5u);
    EXPECT_EQ(r.nArea, 16u);
    // Border exclusion on a white background: the white runs at both ends of
    // each row leave the area (2 + 2, and 0 + 6).
    tagISBLANKINFO e = fullRecord();
    e.bExcludeBorder = 1;
    e.nThreshold = 100;
    IsBlank(&t.info, &e);
    EXPECT_EQ(e.nCount, 5u);
    EXPECT_EQ(e.nArea, 6u);
}

TEST(IsBlank, CallerRectangleIsMeasuredAndCopiedBack) {
    TestImage t;
    bitImage(t, {"11110000", "11110000"});
    tagISBLANKINFO r = fullRecord();
    r.rcArea = Zel::tagRECT{4, 0, 8, 2};
    r.nThreshold = 0;
    EXPECT_FALSE(IsBlank(&t.info, &r));
    EXPECT_EQ(r.nCount, 0u);
    EXPECT_EQ(r.nArea, 8u);
    EXPECT_EQ(r.rcArea.left, 4);
    EXPECT_EQ(r.rcArea.right, 8);
    // A rectangle starting left of the image is not taken: the whole page.
    tagISBLANKINFO n = fullRecord();
    n.rcArea = Zel::tagRECT{-4, 0, 8, 2};
    IsBlank(&t.info, &n);
    EXPECT_EQ(n.nCount, 8u);
    EXPECT_EQ(n.nArea, 16u);
}

TEST(IsBlank, DetectedPaperAreaIsMeasuredLessTenPercentUnlessBordersAreExcluded) {
    TestImage t;
    flatBits(t, 40, 30, true, 100);
    for (int y = 5; y < 25; ++y)
        for (int x = 10; x < 30; ++x) setBit(t, x, y, false);
    setBit(t, 11, 6, true);  // inside the paper, outside the trimmed area
    tagISBLANKINFO r = fullRecord();
    r.bDetectArea = 1;
    r.bExcludeBorder = 1;
    r.nThreshold = 100;
    IsBlank(&t.info, &r);
    EXPECT_EQ(r.rcArea.left, 10);
    EXPECT_EQ(r.rcArea.top, 5);
    EXPECT_EQ(r.rcArea.right, 30);
    EXPECT_EQ(r.rcArea.bottom, 25);
    EXPECT_EQ(r.nCount, 1u);
    // With a white background every all-white row is border; only the
    // speck's row keeps the pixel between its two white runs.
    EXPECT_EQ(r.nArea, 1u);
    tagISBLANKINFO trim = fullRecord();
    trim.bDetectArea = 1;
    trim.nThreshold = 100;
    IsBlank(&t.info, &trim);
    EXPECT_EQ(trim.rcArea.left, 12);
    EXPECT_EQ(trim.rcArea.top, 7);
    EXPECT_EQ(trim.rcArea.right, 28);
    EXPECT_EQ(trim.rcArea.bottom, 23);
    EXPECT_EQ(trim.nCount, 0u);
    EXPECT_EQ(trim.nArea, 256u);
}

// The paper area of a page taller than 65535 lines reaches the measure with
// its real rows: a white sheet at columns 4..11, lines 1000..69999 between
// black margins gives the rectangle {4, 1000, 12, 70000} and, trimmed by ten
// percent of its size on each side, {4 + 0, 1000 + 6900, 12 - 0, 70000 -
// 6900} (8 columns trim 0).
TEST(IsBlank, DetectedPaperAreaOfAPageTallerThan65535Lines) {
    constexpr Zel::LONG kTall = 70000;
    TestImage t;
    flatBits(t, 16, kTall, true, 100);
    for (Zel::LONG y = 1000; y < kTall; ++y)
        for (int x = 4; x < 12; ++x) setBit(t, x, y, false);
    tagISBLANKINFO r = fullRecord();
    r.bDetectArea = 1;
    r.nThreshold = 100;
    IsBlank(&t.info, &r);
    EXPECT_EQ(IpGetLastError(), 0);
    EXPECT_EQ(r.rcArea.left, 4);
    EXPECT_EQ(r.rcArea.top, 7900);
    EXPECT_EQ(r.rcArea.right, 12);
    EXPECT_EQ(r.rcArea.bottom, 63100);
    EXPECT_EQ(r.nCount, 0u);
    EXPECT_EQ(r.nArea, 8u * (63100u - 7900u));
}

TEST(IsBlankRecordSize, ShortRecordsReadAndWriteOnlyWhatTheyCover) {
    TestImage t;
    bitImage(t, {"0100", "0000"});
    // cbSize 120: bEdge and bExcludeBorder count as 0 whatever is stored,
    // so black pixels are counted; nEdgeH is not written.
    tagISBLANKINFO r = fullRecord();
    r.cbSize = 120;
    r.bEdge = 1;
    r.bExcludeBorder = 1;
    r.nEdgeH = 77;
    r.nThreshold = 100;
    IsBlank(&t.info, &r);
    EXPECT_EQ(r.nCount, 1u);
    EXPECT_EQ(r.nArea, 8u);
    EXPECT_EQ(r.nEdgeH, 77u);
    // cbSize 144 writes the edge fields.
    tagISBLANKINFO f = fullRecord();
    f.bEdge = 1;
    IsBlank(&t.info, &f);
    EXPECT_EQ(f.nEdgeH, 1u);
    EXPECT_EQ(f.nEdgeV, 1u);
    // cbSize 80: rcArea is neither read nor written back.
    tagISBLANKINFO s = fullRecord();
    s.cbSize = 80;
    s.rcArea = Zel::tagRECT{1, 0, 2, 1};
    s.nThreshold = 100;
    IsBlank(&t.info, &s);
    EXPECT_EQ(s.nCount, 1u);
    EXPECT_EQ(s.nArea, 8u);
    EXPECT_EQ(s.rcArea.left, 1);
    EXPECT_EQ(s.rcArea.right, 2);
    // cbSize 24: nRatio is not written.
    tagISBLANKINFO p = fullRecord();
    p.cbSize = 24;
    p.nRatio = -5;
    IsBlank(&t.info, &p);
    EXPECT_EQ(p.nCount, 1u);
    EXPECT_EQ(p.nRatio, -5);
}

TEST(IsBlankFailures, ImageWithoutPixelsLeavesEightAndTheCounts) {
    TestImage t;
    bitImage(t, {"0100"});
    ZELIMAGEINFO none = t.info;
    none.lpImage = nullptr;
    tagISBLANKINFO r = fullRecord();
    r.nCount = 5;
    r.nArea = 6;
    EXPECT_FALSE(IsBlank(&none, &r));
    EXPECT_EQ(IpGetLastError(), 8);
    EXPECT_EQ(r.nCount, 5u);
    EXPECT_EQ(r.nArea, 6u);
    // The next call clears the last error first.
    IsBlank(&t.info, &r);
    EXPECT_EQ(IpGetLastError(), 0);
    EXPECT_EQ(r.nCount, 6u);
}

// A format the measure does not handle fails with last error 50 and leaves
// the counts as they were: a count of 0 from it would pass for a blank page.
TEST(IsBlankFailures, OtherFormatsFailAsNotSupportedAndMalformedRecordsAreRefused) {
    struct {
        Zel::LONG bps, spp, sync;
    } formats[] = {{16, 1, 8}, {1, 3, 2}, {24, 1, 12}, {8, 4, 16}, {4, 1, 2}};
    for (const auto& f : formats) {
        TestImage d;
        describe(d, 4, 4, f.sync, f.bps, f.spp, 0, 0);
        tagISBLANKINFO r = fullRecord();
        r.nCount = 3;
        r.nArea = 4;
        EXPECT_FALSE(IsBlank(&d.info, &r)) << f.bps << "x" << f.spp;
        EXPECT_EQ(IpGetLastError(), 50) << f.bps << "x" << f.spp;
        EXPECT_EQ(r.nCount, 3u);
        EXPECT_EQ(r.nArea, 4u);
    }
    tagISBLANKINFO r = fullRecord();

    TestImage t;
    bitImage(t, {"0100"});
    ZELIMAGEINFO tall = t.info;
    tall.lHeight = 100;  // more lines than the buffer holds
    EXPECT_FALSE(IsBlank(&tall, &r));
    EXPECT_EQ(IpGetLastError(), 87);
    EXPECT_FALSE(IsBlank(&t.info, nullptr));
    EXPECT_EQ(IpGetLastError(), 87);
}

TEST(IsBlankFailures, XOriginOutsideTheLineMeasuresNothing) {
    TestImage t;
    bitImage(t, {"0100", "0000"});
    CImageInfo img(&t.info);
    for (Zel::LONG xpos : {Zel::LONG{-3}, Zel::LONG{1000}, Zel::LONG{0x7FFFFFFFFFFFFFF0}}) {
        t.info.lXpos = xpos;
        tagISBLANKINFO r = fullRecord();
        Zel::tagRECT rc{0, 0, 4, 2};
        EXPECT_EQ(GetEdgeNum(&img, &r, &rc, 0, false, 0), 0) << xpos;
        EXPECT_EQ(r.nArea, 0u) << xpos;
    }
    // An origin inside the line shifts the measured bits: column 0 is bit 1.
    t.info.lXpos = 1;
    tagISBLANKINFO r = fullRecord();
    Zel::tagRECT rc{0, 0, 4, 2};
    EXPECT_EQ(GetEdgeNum(&img, &r, &rc, 0, false, 0), 2);  // one H, one V
    EXPECT_EQ(r.nArea, 2u * 2u * 3u);                        // 3 columns left in the width
}

// Run analysis of bit rows (run table, white extent, noise smoothing) and the
// paper-area detection built on it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZelIp/CImgInf.h"
#include "ZelIp/detect/waku.h"
#include "tests/ZelIp/blank_support.h"

using namespace blanktest;

namespace {

// Packs a string of '0' and '1' with the first character in the high bit of byte 0. One spare zero
// byte follows the rounded-up size, so 11 characters take 3 bytes and an empty string still has
// one byte to point at.
std::vector<Zel::BYTE> bitsOf(const std::string& s) {
    std::vector<Zel::BYTE> out((s.size() + 7) / 8 + 1, 0);
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == '1') out[i / 8] |= static_cast<Zel::BYTE>(0x80u >> (i % 8));
    return out;
}

std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

struct Extent {
    Zel::LONG start, length;
};

// Runs GetWhiteExtent on a row written as text. The run buffer gets one pair per pixel, which is
// enough for any pattern of runs.
Extent extentOf(const std::string& row, Zel::LONG noise) {
    std::vector<Zel::BYTE> bits = bitsOf(row);
    CBuffer<tagBWT> runs;
    EXPECT_TRUE(runs.SetSize(static_cast<Zel::LONG>(row.size())));
    tagDETECTAREAINFO rec{};
    // 77 is no expected result in the cases, so a field that was not written shows up, also where
    // the answer is 0.
    rec.x = rec.w = 77;
    Zel::LONG* p = GetWhiteExtent(runs, bits.data(), static_cast<Zel::LONG>(row.size()), &rec, noise, 0);
    // The result points into the caller's record at x. It is valid as long as the record is and
    // must not be freed.
    EXPECT_EQ(p, &rec.x);
    return Extent{rec.x, rec.w};
}

}  // namespace

// The runs of a byte alternate black, white, black and so on. A byte that starts white therefore
// opens with a black run of 0, and one that ends black closes with a white run of 0, which keeps
// the count even. 0x55 starts white and ends black, so its eight one-pixel runs take ten entries.
TEST(RunTable, EntriesFollowTheBlackFirstRule) {
    const RunTableEntry* t = GetRunTable();
    const struct {
        int v;
        std::vector<int> runs;
    } cases[] = {
        {0x00, {0, 8}},
        {0xFF, {8, 0}},
        {0x80, {1, 7}},
        {0x0F, {0, 4, 4, 0}},
        {0xAA, {1, 1, 1, 1, 1, 1, 1, 1}},
        {0x55, {0, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
    };
    for (const auto& c : cases) {
        // The count must match before the loop, which indexes both lists by the expected size.
        ASSERT_EQ(t[c.v].count, c.runs.size()) << c.v;
        for (std::size_t i = 0; i < c.runs.size(); ++i) EXPECT_EQ(t[c.v].runs[i], c.runs[i]) << c.v << " " << i;
    }
}

TEST(BitsToRuns, PartialLastByteIsCutWhereTheRowEnds) {
    // 11 bits: 1111 0000 111 -> black 4, white 4, black 3 (white 0).
    std::vector<Zel::BYTE> bits = bitsOf("11110000111");
    tagBWT runs[11];
    // The last byte holds 1110 0000, but the row ends after its third bit. The five zero bits
    // behind it are padding and must not be reported as white.
    const Zel::LONG n = BitsToRuns(runs, 11, bits.data(), 11);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(runs[0].black, 4);
    EXPECT_EQ(runs[0].white, 4);
    EXPECT_EQ(runs[1].black, 3);
    EXPECT_EQ(runs[1].white, 0);
}

TEST(GetWhiteExtent, Cases) {
    // The wanted pair is start and length. In the noise case the start is 5 + 1 + 5 = 11 and the
    // white is 10 + 1 + 10 = 21. A single white pixel gives no extent even with a noise length of
    // 0.
    const struct {
        const char* what;
        std::string row;
        Zel::LONG noise;
        Extent want;
    } cases[] = {
        {"8 black 8 white 8 black", repeat('1', 8) + repeat('0', 8) + repeat('1', 8), 2, {8, 8}},
        {"all white", repeat('0', 13), 2, {0, 13}},
        {"one white pixel", "11110111", 0, {0, 0}},
        {"all black", repeat('1', 20), 2, {0, 0}},
        // A one-pixel gap in the black start is closed, a one-pixel speck in
        // the white is removed, the short black run at the end is kept.
        {"noise smoothed", repeat('1', 5) + "0" + repeat('1', 5) + repeat('0', 10) + "1" + repeat('0', 10) + "111", 2,
         {11, 21}},
        // The black run at the start is kept whatever its length.
        {"short black at start", "1" + repeat('0', 10), 2, {1, 10}},
    };
    for (const auto& c : cases) {
        const Extent e = extentOf(c.row, c.noise);
        EXPECT_EQ(e.start, c.want.start) << c.what;
        EXPECT_EQ(e.length, c.want.length) << c.what;
    }
}

TEST(GetWhiteExtent, RunBufferSmallerThanTheRowGivesNoExtent) {
    std::vector<Zel::BYTE> bits = bitsOf(repeat('0', 16));
    CBuffer<tagBWT> runs;
    // An all-white row has very few runs, yet 4 pairs for 16 pixels are not accepted. Callers size
    // the buffer by the row length and not by the runs they expect.
    ASSERT_TRUE(runs.SetSize(4));
    tagDETECTAREAINFO rec{};
    GetWhiteExtent(runs, bits.data(), 16, &rec, 0, 0);
    EXPECT_EQ(rec.w, 0);
}

// The noise fields are in thousandths of a millimetre, 25400 to the inch. The pixel length is the
// larger of the value at the real resolution and the value at 100 dpi, both rounded down.
TEST(NoiseLengths, ShortRecordOrZeroFieldsMeanTwoMillimetres) {
    tagDETECTAREAINFO rec{};
    rec.cbSize = 56;
    rec.nNoiseX = 5000;  // not read: the record is too short
    Zel::LONG nx = 0, ny = 0;
    NoiseLengths(&rec, 300, 300, &nx, &ny);
    EXPECT_EQ(nx, 23);  // max(2000 / 254, 300 * 2000 / 25400) = max(7, 23)
    EXPECT_EQ(ny, 23);
    // With 72 the record is long enough for the noise fields: the X value of 5000 is used, while
    // the 0 in Y still falls back to 2000.
    rec.cbSize = 72;
    rec.nNoiseX = 5000;
    rec.nNoiseY = 0;
    NoiseLengths(&rec, 100, 50, &nx, &ny);
    EXPECT_EQ(nx, 19);  // max(19, 19)
    EXPECT_EQ(ny, 7);   // max(7, 3): never less than at 100 dpi
}

namespace {

// A black backing of 40 x 30 with white paper at x 10..29, y 5..24.
void paperOnBacking(TestImage& t) {
    flatBits(t, 40, 30, true, 100);
    for (int y = 5; y < 25; ++y)
        for (int x = 10; x < 30; ++x) setBit(t, x, y, false);
}

}  // namespace

TEST(DetectPaperArea, WhitePaperOnBlackBackingGivesThePapersRectangle) {
    TestImage t;
    paperOnBacking(t);
    tagDETECTAREAINFO rec{};
    rec.cbSize = 72;
    Zel::LONG* r = DetectPaperArea(&t.info, &rec);
    ASSERT_EQ(r, &rec.x);
    EXPECT_EQ(IpGetLastError(), 0);
    EXPECT_EQ(rec.x, 10);
    EXPECT_EQ(rec.y, 5);
    // Width and height are counts, not last positions: columns 10 to 29 are 20 columns.
    EXPECT_EQ(rec.w, 20);
    EXPECT_EQ(rec.h, 20);
}

TEST(DetectPaperArea, GrayPageIsBinarizedWithBackingBlackAndPaperWhite) {
    TestImage bits;
    paperOnBacking(bits);
    // The gray page is built from the pixels of the bit page, so both formats must lead to the
    // same rectangle.
    std::vector<std::string> rows;
    for (int y = 0; y < 30; ++y) {
        std::string s;
        for (int x = 0; x < 40; ++x) s += bitAt(bits, x, y) ? '1' : '0';
        rows.push_back(s);
    }
    TestImage g;
    // Set pixels become 20 and clear ones 230, on either side of the level 128 used below.
    grayImage(g, rows, 20, 230, 100);
    tagDETECTAREAINFO rec{};
    rec.cbSize = 72;
    rec.nLevel = 128;
    ASSERT_NE(DetectPaperArea(&g.info, &rec), nullptr);
    EXPECT_EQ(rec.x, 10);
    EXPECT_EQ(rec.y, 5);
    EXPECT_EQ(rec.w, 20);
    EXPECT_EQ(rec.h, 20);
    // The caller's page is not changed.
    EXPECT_EQ(g.data[0], 20);
    EXPECT_EQ(g.data[5 * g.info.lSync + 10], 230);
}

TEST(DetectPaperArea, AllBlackPageHasNoPaperButStillReturnsTheRectangle) {
    TestImage t;
    flatBits(t, 24, 12, true, 100);
    tagDETECTAREAINFO rec{};
    rec.cbSize = 72;
    // Old values are planted to show that a page without paper overwrites them with zeros. The
    // pointer is not null in that case, so a caller has to look at the width and height to learn
    // that no paper was found.
    rec.x = rec.y = rec.w = rec.h = 9;
    ASSERT_EQ(DetectPaperArea(&t.info, &rec), &rec.x);
    EXPECT_EQ(rec.x, 0);
    EXPECT_EQ(rec.y, 0);
    EXPECT_EQ(rec.w, 0);
    EXPECT_EQ(rec.h, 0);
}

TEST(DetectPaperArea, Failures) {
    TestImage t;
    paperOnBacking(t);
    tagDETECTAREAINFO rec{};
    rec.cbSize = 72;
    // The header is copied, so clearing its pixel pointer leaves t usable for the cases that
    // follow.
    ZELIMAGEINFO none = t.info;
    none.lpImage = nullptr;
    EXPECT_EQ(DetectPaperArea(&none, &rec), nullptr);
    EXPECT_EQ(IpGetLastError(), 8);
    tagDETECTAREAINFO shortRec{};
    shortRec.cbSize = 32;
    EXPECT_EQ(DetectPaperArea(&t.info, &shortRec), nullptr);
    EXPECT_EQ(IpGetLastError(), 87);
    ZELIMAGEINFO big = t.info;
    big.lHeight = 1000;  // more lines than the buffer holds
    EXPECT_EQ(DetectPaperArea(&big, &rec), nullptr);
    EXPECT_EQ(IpGetLastError(), 87);
    TestImage d16;
    describe(d16, 4, 4, 8, 16, 1, 0, 100);
    EXPECT_EQ(DetectPaperArea(&d16.info, &rec), nullptr);
    // An unsupported depth returns null but leaves the last error at 0, so callers have to test
    // the pointer and not the error alone.
    EXPECT_EQ(IpGetLastError(), 0);
}

// A page taller than 65535 lines: the row masks are longer than a 16-bit
// run can hold. An all-paper page of 70000 lines (16 pixels wide, 100 dpi)
// is paper from its first line to its last, and a white sheet on lines
// 1000..69999 between black margins of 4 pixels is found with its real
// rows, not as an empty rectangle.
TEST(DetectPaperArea, PageTallerThan65535LinesKeepsItsRealHeight) {
    // Cut to 16 bits, 70000 would become 70000 - 65536 = 4464, so a lost high part would show in
    // the height.
    constexpr Zel::LONG kTall = 70000;
    TestImage t;
    flatBits(t, 16, kTall, false, 100);
    tagDETECTAREAINFO rec{};
    rec.cbSize = 72;
    ASSERT_EQ(DetectPaperArea(&t.info, &rec), &rec.x);
    EXPECT_EQ(IpGetLastError(), 0);
    EXPECT_EQ(rec.x, 0);
    EXPECT_EQ(rec.y, 0);
    EXPECT_EQ(rec.w, 16);
    EXPECT_EQ(rec.h, kTall);

    TestImage s;
    flatBits(s, 16, kTall, true, 100);
    for (Zel::LONG y = 1000; y < kTall; ++y)
        for (int x = 4; x < 12; ++x) setBit(s, x, y, false);
    tagDETECTAREAINFO sheet{};
    sheet.cbSize = 72;
    ASSERT_EQ(DetectPaperArea(&s.info, &sheet), &sheet.x);
    EXPECT_EQ(sheet.x, 4);
    EXPECT_EQ(sheet.w, 8);
    EXPECT_EQ(sheet.y, 1000);
    EXPECT_EQ(sheet.h, kTall - 1000);

    // The outline of the same sheet runs down to its last row.
    tagOUTLINEINFO o{};
    ASSERT_EQ(DetectOutline(&s.info, &o), 0);
    // The first and last points are read next, so there must be at least two.
    ASSERT_GE(o.nLeft, 2);
    EXPECT_EQ(o.pLeft[0].y, 1000);
    // Outline points lie on pixels of the paper, so the last row is 69999, while the rectangle's y
    // + h is 70000.
    EXPECT_EQ(o.pLeft[o.nLeft - 1].y, kTall - 1);
    ReleaseOutline(&o);
}

TEST(GetWhiteExtent, WideRunsHoldRowsLongerThan65535Bits) {
    const int n = 70000;
    std::vector<Zel::BYTE> bits = bitsOf(repeat('1', 3) + repeat('0', n - 6) + repeat('1', 3));
    CBuffer<tagBWTWide> wide;
    ASSERT_TRUE(wide.SetSize(n));
    tagDETECTAREAINFO rec{};
    // The black ends are 3 pixels long, above the noise length of 2, so the white runs from 3 for
    // 70000 - 6 = 69994 pixels.
    GetWhiteExtent(wide, bits.data(), n, &rec, 2, 2);
    EXPECT_EQ(rec.x, 3);
    EXPECT_EQ(rec.w, n - 6);
    // The 16-bit pairs cannot hold such a row and report no extent.
    CBuffer<tagBWT> narrow;
    // The buffer has a pair for each pixel, so it is the size of the counters that rules the row
    // out. The record still holds 69994 from the call before, so the 0 has to be written.
    ASSERT_TRUE(narrow.SetSize(n));
    GetWhiteExtent(narrow, bits.data(), n, &rec, 2, 2);
    EXPECT_EQ(rec.w, 0);
}

TEST(Outline, RectangularPaperHasTwoPointsOnEachSide) {
    TestImage t;
    paperOnBacking(t);
    tagOUTLINEINFO o{};
    ASSERT_EQ(DetectOutline(&t.info, &o), 0);
    ASSERT_TRUE(o.bValid);
    // On a straight side the points between the first and last row add nothing to the hull, so two
    // remain. The right side uses the last paper column, 29, and not the one after it.
    ASSERT_EQ(o.nLeft, 2);
    EXPECT_EQ(o.pLeft[0].x, 10);
    EXPECT_EQ(o.pLeft[0].y, 5);
    EXPECT_EQ(o.pLeft[1].x, 10);
    EXPECT_EQ(o.pLeft[1].y, 24);
    ASSERT_EQ(o.nRight, 2);
    EXPECT_EQ(o.pRight[0].x, 29);
    EXPECT_EQ(o.pRight[1].y, 24);
    // A valid record is not detected again.
    EXPECT_EQ(DetectOutline(&t.info, &o), -1);
    EXPECT_EQ(IpGetLastError(), 87);
    // The point arrays belong to the record until this call, which frees them, nulls the pointer
    // and clears bValid. DetectOutline refuses a record in which bValid is still set.
    ReleaseOutline(&o);
    EXPECT_FALSE(o.bValid);
    EXPECT_EQ(o.pLeft, nullptr);
}

TEST(Outline, HullKeepsTheCornerWhereTheLeftEdgeBulgesOut) {
    TestImage t;
    flatBits(t, 40, 30, true, 100);
    for (int y = 5; y < 25; ++y)
        for (int x = std::abs(y - 15) + 5; x < 30; ++x) setBit(t, x, y, false);
    tagOUTLINEINFO o{};
    ASSERT_EQ(DetectOutline(&t.info, &o), 0);
    ASSERT_EQ(o.nLeft, 3);
    EXPECT_EQ(o.pLeft[0].x, 15);
    EXPECT_EQ(o.pLeft[1].x, 5);
    EXPECT_EQ(o.pLeft[1].y, 15);
    EXPECT_EQ(o.pLeft[2].x, 14);
    EXPECT_EQ(o.pLeft[2].y, 24);
    // Everything outside the paper becomes white: the page is all white.
    ASSERT_EQ(FillOutsideOutline(&t.info, &o), 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(bitAt(t, x, y), 0) << x << "," << y;
    ReleaseOutline(&o);
}

TEST(Outline, AllBlackPageHasNoPaper) {
    TestImage t;
    flatBits(t, 16, 8, true, 100);
    tagOUTLINEINFO o{};
    // Both failures return -1, and the last error tells them apart: 0 for a page without paper, 87
    // for a bad argument.
    EXPECT_EQ(DetectOutline(&t.info, &o), -1);
    EXPECT_EQ(IpGetLastError(), 0);
    EXPECT_FALSE(o.bValid);
    EXPECT_EQ(DetectOutline(nullptr, &o), -1);
    EXPECT_EQ(IpGetLastError(), 87);
}

TEST(Outline, MedianOfHalfSteppedWindowsKeepsGrowingRows) {
    CBuffer<Zel::tagPOINT> pts;
    ASSERT_TRUE(pts.SetSize(6));
    const Zel::LONG xs[6] = {5, 1, 9, 2, 8, 3};
    for (int i = 0; i < 6; ++i) pts[i] = Zel::tagPOINT{xs[i], i};
    // The window of 3 advances by half its length, rounded down to 1, so 6 points give 4 windows.
    // The median by x is kept with its own row: 5, 1, 9 gives the point (5, 0), and 1, 9, 2 gives
    // (2, 3).
    ASSERT_TRUE(MedianOutline(pts, 3, 0));
    ASSERT_EQ(pts.GetSize(), 4);
    const Zel::LONG wantX[4] = {5, 2, 8, 3}, wantY[4] = {0, 3, 4, 5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pts[i].x, wantX[i]) << i;
        EXPECT_EQ(pts[i].y, wantY[i]) << i;
    }
    EXPECT_EQ(GetMiddlePoint(Zel::tagPOINT{0, 0}, Zel::tagPOINT{10, 10}, 5), 5);
    // Both points are on row 3, so the row cannot fix a place between them and dividing by the row
    // difference would fail. The result is the mean of the columns, (2 + 6) / 2 = 4.
    EXPECT_EQ(GetMiddlePoint(Zel::tagPOINT{2, 3}, Zel::tagPOINT{6, 3}, 3), 4);
}

TEST(Probes, RowExtentAndWidthFromRows) {
    TestImage g;
    describe(g, 6, 6, 8, 8, 1, 0, 100);
    std::memset(g.data.data(), 10, g.data.size());
    for (int x = 2; x <= 4; ++x) g.data[0 * 8 + x] = g.data[1 * 8 + x] = 200;
    for (int x = 1; x <= 3; ++x) g.data[3 * 8 + x] = 200;
    tagDETECTAREAINFO rec{};
    rec.cbSize = 72;
    rec.nNoiseX = rec.nNoiseY = 254;  // one pixel: nothing is smoothed
    ASSERT_EQ(DetectRowExtent(&g.info, &rec), &rec.x);
    EXPECT_EQ(rec.x, 2);
    EXPECT_EQ(rec.w, 4);  // the last white pixel
    // Rows 1, 3 and 5: white 2..4, 1..3 and none.
    ASSERT_EQ(DetectWidthFromRows(&g.info, &rec), &rec.x);
    EXPECT_EQ(rec.x, 1);
    // The result joins the rows: the smallest start is 1, from row 3, and the last white pixel is
    // 4, from row 1. As above, w holds a position and not a width.
    EXPECT_EQ(rec.w, 4);
    TestImage c;
    describe(c, 2, 2, 8, 8, 3, 0, 100);
    // Three samples per pixel are refused with null.
    EXPECT_EQ(DetectRowExtent(&c.info, &rec), nullptr);
}

TEST(DetectImageArea, BrightPaperOfSixBlocksIsFoundAndScaledBack) {
    // 100 dpi: blocks of 16. Paper over blocks 2..7 across and 3..8 down.
    TestImage g;
    describe(g, 160, 160, 160, 8, 1, 0, 100);
    for (int y = 48; y < 144; ++y)
        for (int x = 32; x < 128; ++x) g.data[y * 160 + x] = 255;
    tagDETECTAREAINFO rec{};
    rec.cbSize = 72;
    rec.reserved = 5;
    ASSERT_EQ(DetectImageArea(&g.info, &rec), &rec.x);
    // The rectangle runs from the centre of the first paper block to the centre of the last: 2 *
    // 16 + 8 = 40 to 7 * 16 + 8 = 120 across. Six blocks therefore give 5 * 16 = 80 and not 96.
    EXPECT_EQ(rec.x, 16 * 2 + 8);
    EXPECT_EQ(rec.y, 16 * 3 + 8);
    EXPECT_EQ(rec.w, 16 * 5);
    EXPECT_EQ(rec.h, 16 * 5);
    EXPECT_EQ(rec.reserved, 0);
}

TEST(DetectImageArea, SmallPaperFormatsAndResolutionsAreRefused) {
    TestImage g;
    describe(g, 160, 160, 160, 8, 1, 0, 100);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) g.data[y * 160 + x] = 255;  // four blocks: too few
    tagDETECTAREAINFO rec{};
    rec.cbSize = 72;
    EXPECT_EQ(DetectImageArea(&g.info, &rec), nullptr);
    EXPECT_EQ(IpGetLastError(), 0);
    EXPECT_EQ(rec.w, 0);
    // The page is the same as before, so the changed last error shows that the resolution is what
    // is refused now.
    g.info.lXResolution = 250;
    EXPECT_EQ(DetectImageArea(&g.info, &rec), nullptr);
    EXPECT_EQ(IpGetLastError(), 2);
    TestImage t;
    paperOnBacking(t);
    EXPECT_EQ(DetectImageArea(&t.info, &rec), nullptr);
    EXPECT_EQ(IpGetLastError(), -1);
    // The size grows by 16 pixels per 100 dpi, so 1200 dpi gives 192. A resolution of 0 gives 48,
    // the size that rate yields for 300 dpi.
    EXPECT_EQ(ImageAreaBlockSize(0), 48);
    EXPECT_EQ(ImageAreaBlockSize(1200), 192);
}

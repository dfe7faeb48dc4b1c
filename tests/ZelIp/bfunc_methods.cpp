// The binarizer methods on short lines: fixed threshold, error diffusion,
// the two colour rules and the median window.
#include <gtest/gtest.h>

#include "ZelIp/CImgInf.h"
#include "tests/ZelIp/bfunc_support.h"

namespace {

using bfunc_test::Info;
using bfunc_test::Owned;
using bfunc_test::Rec;
using Zel::BYTE;

TEST(FixedThreshold, BelowTheThresholdIsBlack)
{
    BYTE src[8] = {127, 128, 0, 255, 129, 126, 128, 127};
    BYTE dst[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    ZELIMAGEINFO s = Rec(src, 8, 8, 1, 8, 1);
    ZELIMAGEINFO d = Rec(dst, 8, 4, 1, 1, 1);
    Owned o(Info(0, 128));
    ASSERT_EQ(Binarize(&d, &s, &o.info), 0);
    EXPECT_EQ(dst[0], 0xA5);  // 1010 0101
    EXPECT_EQ(dst[1], 0xAA);  // beyond the pixels: untouched
    EXPECT_EQ(o.info.nLines, 1);
    EXPECT_EQ(o.info.nNextThreshold, 128);
}

TEST(FixedThreshold, PaddingBitsOfTheLastByteAreKept)
{
    // 10 white pixels per line over destination bytes that are all set.
    BYTE src[2 * 12];
    std::memset(src, 255, sizeof(src));
    src[12 + 9] = 0;  // line 1, pixel 9 black
    BYTE dst[2 * 4];
    std::memset(dst, 0xFF, sizeof(dst));
    ZELIMAGEINFO s = Rec(src, 10, 12, 2, 8, 1);
    ZELIMAGEINFO d = Rec(dst, 10, 4, 2, 1, 1);
    Owned o(Info(0, 128));
    ASSERT_EQ(Binarize(&d, &s, &o.info), 0);
    EXPECT_EQ(dst[0], 0x00);
    EXPECT_EQ(dst[1], 0x3F);  // two pixel bits cleared, six padding bits kept
    EXPECT_EQ(dst[2], 0xFF);
    EXPECT_EQ(dst[4], 0x00);
    EXPECT_EQ(dst[5], 0x7F);  // pixel 9 black
}

TEST(FixedThreshold, LaterStripsUseTheCarriedThreshold)
{
    BYTE src[4] = {150, 150, 150, 150};
    BYTE dst[4] = {0};
    ZELIMAGEINFO s = Rec(src, 4, 4, 1, 8, 1);
    ZELIMAGEINFO d = Rec(dst, 4, 4, 1, 1, 1);
    Owned o(Info(0, 200, 100));
    ASSERT_EQ(Binarize(&d, &s, &o.info), 0);
    EXPECT_EQ(dst[0], 0xF0);  // first strip: 150 < 200
    EXPECT_EQ(o.info.nNextThreshold, 200);  // the threshold it used
    EXPECT_EQ(o.info.nLines, 1);
    o.info.nFirstThreshold = 0;
    ASSERT_EQ(Binarize(&d, &s, &o.info), 0);
    EXPECT_EQ(dst[0], 0xF0);  // nNextThreshold 200 again
    EXPECT_EQ(o.info.nLines, 2);
    o.info.nNextThreshold = 100;
    ASSERT_EQ(Binarize(&d, &s, &o.info), 0);
    EXPECT_EQ(dst[0], 0x00);
    o.info.nLines = 0;  // a new page takes nFirstThreshold
    ASSERT_EQ(Binarize(&d, &s, &o.info), 0);
    EXPECT_EQ(dst[0], 0x00);
    EXPECT_EQ(o.info.nNextThreshold, 0);
}

TEST(FixedThreshold, YPositionIsTheFirstLineInBothImages)
{
    BYTE src[3 * 4] = {255, 255, 255, 255, 0, 0, 255, 255, 0, 0, 0, 0};
    BYTE dst[3 * 4] = {0};
    ZELIMAGEINFO s = Rec(src, 4, 4, 2, 8, 1);
    s.tImageSize = 12;
    s.lYpos = 1;  // lines 1 and 2
    ZELIMAGEINFO d = Rec(dst, 4, 4, 3, 1, 1);
    d.lYpos = 1;
    Owned o(Info(0, 128));
    ASSERT_EQ(Binarize(&d, &s, &o.info), 0);
    EXPECT_EQ(dst[0], 0x00);
    EXPECT_EQ(dst[4], 0xC0);
    EXPECT_EQ(dst[8], 0xF0);
    EXPECT_EQ(o.info.nLines, 2);
}

TEST(ErrorDiffusion, CarriedRowWorkedByHandOverTwoLines)
{
    // Line 0: 100 100 200 50, t 128, carried row clear:
    //   x0 v 100 black, q 25, h 12; x1 v 125 black, q 31, h 15;
    //   x2 v 243 white, e -12, q -3, h -1; x3 v 62 black, q 15, h 7.
    //   -> 1101, carried row c[-2..4] = 12 27 39 37 4 15 7.
    // Line 1: 128 0 255 255: work 167 37 259 270.
    //   x0 white e -88 q -22 h -11; x1 v 15 black q 3 h 1;
    //   x2 v 251 white e -4 q -1 h 0; x3 v 270 white e 15 q 3 h 1.
    //   -> 0100, carried row 1 17 -21 4 0 3 8.
    BYTE src[2 * 4] = {100, 100, 200, 50, 128, 0, 255, 255};
    BYTE dst[2 * 4];
    std::memset(dst, 0xFF, sizeof(dst));
    ZELIMAGEINFO s = Rec(src, 4, 4, 2, 8, 1);
    ZELIMAGEINFO d = Rec(dst, 4, 4, 2, 1, 1);
    Owned o(Info(1, 128));
    ASSERT_EQ(Binarize(&d, &s, &o.info), 0);
    EXPECT_EQ(dst[0], 0xD0);
    EXPECT_EQ(dst[1] | dst[2] | dst[3], 0);  // the whole line is cleared
    EXPECT_EQ(dst[4], 0x40);
    const auto* ed = dynamic_cast<CBFuncED*>(o.info.pBFunc);
    ASSERT_NE(ed, nullptr);
    const int want[7] = {1, 17, -21, 4, 0, 3, 8};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(ed->CarryRow()[i - 2], want[i]) << "index " << i - 2;
}

TEST(ErrorDiffusion, StripsOfOnePageContinueTheCarriedRow)
{
    BYTE src0[4] = {100, 100, 200, 50};
    BYTE src1[4] = {128, 0, 255, 255};
    BYTE dst[4];
    ZELIMAGEINFO d = Rec(dst, 4, 4, 1, 1, 1);
    Owned o(Info(1, 128));
    ZELIMAGEINFO s0 = Rec(src0, 4, 4, 1, 8, 1);
    ASSERT_EQ(Binarize(&d, &s0, &o.info), 0);
    EXPECT_EQ(dst[0], 0xD0);
    ZELIMAGEINFO s1 = Rec(src1, 4, 4, 1, 8, 1);
    ASSERT_EQ(Binarize(&d, &s1, &o.info), 0);
    EXPECT_EQ(dst[0], 0x40);
    EXPECT_EQ(o.info.nLines, 2);
    // A new page clears the rows: line 1 alone, 128 0 255 255 -> 1100.
    o.info.nLines = 0;
    ASSERT_EQ(Binarize(&d, &s1, &o.info), 0);
    EXPECT_EQ(dst[0], 0xC0);
}

TEST(ErrorDiffusion, ValueEqualToTheThresholdIsBlack)
{
    BYTE src[1] = {128};
    BYTE dst[1] = {0};
    ZELIMAGEINFO s = Rec(src, 1, 1, 1, 8, 1);
    ZELIMAGEINFO d = Rec(dst, 1, 1, 1, 1, 1);
    Owned o(Info(1, 128));
    ASSERT_EQ(Binarize(&d, &s, &o.info), 0);
    EXPECT_EQ(dst[0], 0x80);
}

struct ColourCase {
    BYTE r, g, b;
    int threshold;
    bool monoBlack;    // method 4: R*0.29 + G*0.587 + B*0.114, rounded each
    bool tervanBlack;  // method 6: all three below
};

class ColourMethods : public ::testing::TestWithParam<std::tuple<ColourCase, Zel::DWORD>> {};

TEST_P(ColourMethods, PureColoursAndMidGray)
{
    const ColourCase c = std::get<0>(GetParam());
    const Zel::DWORD order = std::get<1>(GetParam());
    // Two pixels: the case's colour, then white; line-sequential lines hold
    // planes of 4 bytes.
    BYTE src[12] = {0};
    if (order == 0) {
        const BYTE px[6] = {c.r, c.g, c.b, 255, 255, 255};
        std::memcpy(src, px, 6);
    } else {
        const BYTE px[12] = {c.r, 255, 0, 0, c.g, 255, 0, 0, c.b, 255, 0, 0};
        std::memcpy(src, px, 12);
    }
    ZELIMAGEINFO s = order == 0 ? Rec(src, 2, 8, 1, 8, 3, 0) : Rec(src, 2, 4, 1, 8, 3, 1);
    for (Zel::DWORD method : {4u, 6u}) {
        BYTE dst[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        ZELIMAGEINFO d = Rec(dst, 2, 4, 1, 1, 1);
        Owned o(Info(method, c.threshold, c.threshold));
        ASSERT_EQ(Binarize(&d, &s, &o.info), 0);
        const bool black = method == 4 ? c.monoBlack : c.tervanBlack;
        // The white pixel has luminance 253 and samples of 255.
        const bool whiteBlack = method == 4 && 253 < c.threshold;
        EXPECT_EQ(dst[0], (black ? 0x80 : 0x00) | (whiteBlack ? 0x40 : 0x00)) << "method " << method;
        EXPECT_EQ(dst[1], 0xFF);  // only (w + 7) / 8 bytes are cleared
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ColourMethods,
    ::testing::Combine(::testing::Values(ColourCase{255, 0, 0, 128, true, false},      // 74
                                         ColourCase{0, 255, 0, 128, false, false},     // 150
                                         ColourCase{0, 0, 255, 128, true, false},      // 29
                                         ColourCase{255, 255, 255, 253, false, false}, // 253
                                         ColourCase{255, 255, 255, 254, true, false},
                                         ColourCase{128, 128, 128, 128, true, false},  // 37+75+15
                                         ColourCase{128, 128, 128, 127, false, false},
                                         ColourCase{127, 127, 127, 128, true, true},
                                         ColourCase{100, 20, 127, 90, true, false}),   // 29+12+14
                       ::testing::Values(0u, 1u)));

TEST(ColourMethodsFormat, GrayInputIsRefused)
{
    BYTE src[4] = {0, 0, 0, 0};
    BYTE dst[4] = {0x55, 0x55, 0x55, 0x55};
    ZELIMAGEINFO s = Rec(src, 4, 4, 1, 8, 1);
    ZELIMAGEINFO d = Rec(dst, 4, 4, 1, 1, 1);
    for (Zel::DWORD method : {4u, 6u}) {
        Owned o(Info(method, 128));
        EXPECT_EQ(Binarize(&d, &s, &o.info), -1);
        EXPECT_EQ(dst[0], 0x55);
        EXPECT_EQ(o.info.nLines, 0);
    }
}

TEST(Median, FirstEightLinesUseTheFixedThresholdThenTheWindow)
{
    // Width 9: every window is all nine columns. Eight lines of 100 at
    // threshold 50 are white; line 8 is binarized against the median of 72
    // values of 100 and its own nine values, which is 100.
    const int W = 9;
    BYTE src[9 * W];
    std::memset(src, 100, sizeof(src));
    const BYTE last[W] = {99, 100, 101, 0, 255, 100, 50, 99, 200};
    std::memcpy(src + 8 * W, last, W);
    BYTE dst[9 * 4];
    std::memset(dst, 0xFF, sizeof(dst));
    ZELIMAGEINFO s = Rec(src, W, W, 9, 8, 1);
    ZELIMAGEINFO d = Rec(dst, W, 4, 9, 1, 1);
    Owned o(Info(5, 50));
    ASSERT_EQ(Binarize(&d, &s, &o.info), 0);
    for (int l = 0; l < 8; ++l) {
        EXPECT_EQ(dst[4 * l], 0x00) << l;
        EXPECT_EQ(dst[4 * l + 1], 0x7F) << l;  // pixel 8 white, padding kept
    }
    // 99 black, 100, 101 white, 0 black, 255, 100 white, 50, 99 black, 200.
    EXPECT_EQ(dst[32], 0x93);  // 1001 0011
    EXPECT_EQ(dst[33], 0x00);
}

TEST(Median, WindowCentreIsClampedAtTheLineEnds)
{
    // Width 12, every line 0 20 40 ... 220: the median of columns c-4..c+4 is
    // 20c with c = x clamped to 4..7, so x 0..3 (below 80) are black and the
    // rest white.
    const int W = 12;
    BYTE src[9 * W];
    for (int l = 0; l < 9; ++l)
        for (int x = 0; x < W; ++x)
            src[l * W + x] = static_cast<BYTE>(20 * x);
    BYTE dst[9 * 4] = {0};
    ZELIMAGEINFO s = Rec(src, W, W, 9, 8, 1);
    ZELIMAGEINFO d = Rec(dst, W, 4, 9, 1, 1);
    Owned o(Info(5, 0));
    ASSERT_EQ(Binarize(&d, &s, &o.info), 0);
    EXPECT_EQ(dst[32], 0xF0);
    EXPECT_EQ(dst[33], 0x00);
}

TEST(Median, LinesNarrowerThanNineUseTheWholeLine)
{
    // Width 5: 45 values, the 23rd smallest is the median. Stored lines of
    // 10 and the line 0 5 10 20 30 give 0 5 10(x41) 20 30: median 10.
    const int W = 5;
    BYTE src[9 * W];
    std::memset(src, 10, sizeof(src));
    const BYTE last[W] = {0, 5, 10, 20, 30};
    std::memcpy(src + 8 * W, last, W);
    BYTE dst[9] = {0};
    ZELIMAGEINFO s = Rec(src, W, W, 9, 8, 1);
    ZELIMAGEINFO d = Rec(dst, W, 1, 9, 1, 1);
    Owned o(Info(5, 0));
    ASSERT_EQ(Binarize(&d, &s, &o.info), 0);
    EXPECT_EQ(dst[8], 0xC0);
    // Width 1: nine values, the fifth smallest.
    BYTE one[9] = {1, 2, 3, 4, 5, 6, 7, 8, 3};
    BYTE out[9] = {0};
    ZELIMAGEINFO s1 = Rec(one, 1, 1, 9, 8, 1);
    ZELIMAGEINFO d1 = Rec(out, 1, 1, 9, 1, 1);
    Owned o1(Info(5, 0));
    ASSERT_EQ(Binarize(&d1, &s1, &o1.info), 0);
    EXPECT_EQ(out[8], 0x80);  // 3 < median 4 (1 2 3 3 4 5 6 7 8)
}

TEST(Median, WindowCarriesOverStripsOfOnePage)
{
    const int W = 9;
    BYTE lines[9 * W];
    std::memset(lines, 100, sizeof(lines));
    const BYTE last[W] = {99, 100, 101, 0, 255, 100, 50, 99, 200};
    std::memcpy(lines + 8 * W, last, W);
    BYTE dst[4] = {0};
    ZELIMAGEINFO d = Rec(dst, W, 4, 1, 1, 1);
    Owned o(Info(5, 50));
    for (int l = 0; l < 9; ++l) {
        ZELIMAGEINFO s = Rec(lines + l * W, W, W, 1, 8, 1);
        ASSERT_EQ(Binarize(&d, &s, &o.info), 0);
    }
    EXPECT_EQ(dst[0], 0x93);
    EXPECT_EQ(o.info.nLines, 9);
}

TEST(NoRule, MethodsTwoAndThreeAreReportedAndWriteNothing)
{
    BYTE src[4] = {0, 0, 0, 0};
    BYTE dst[4] = {0x55, 0x55, 0x55, 0x55};
    ZELIMAGEINFO s = Rec(src, 4, 4, 1, 8, 1);
    ZELIMAGEINFO d = Rec(dst, 4, 4, 1, 1, 1);
    for (Zel::DWORD method : {2u, 3u}) {
        Owned o(Info(method, 128, 77));
        EXPECT_EQ(Binarize(&d, &s, &o.info), -1);
        EXPECT_NE(o.info.pBFunc, nullptr);
        EXPECT_EQ(dst[0], 0x55);
        EXPECT_EQ(o.info.nNextThreshold, 77);
        EXPECT_EQ(o.info.nLines, 0);
    }
}

TEST(OldErrorDiffusion, OneDimensionalErrorOnlySetsBits)
{
    // t 128: 100 black (e 100); 100+100 = 200 white (e -55); 100-55 = 45
    // black (e 45); 0+45 = 45 black.
    BYTE src[4] = {100, 100, 100, 0};
    BYTE dst[1] = {0x01};
    ZELIMAGEINFO s = Rec(src, 4, 4, 1, 8, 1);
    ZELIMAGEINFO d = Rec(dst, 4, 1, 1, 1, 1);
    CBFuncEDOld ed;
    BFUNCINFO info = Info(0, 128);
    EXPECT_EQ(ed.Run(&d, &s, &info), 1);
    EXPECT_EQ(dst[0], 0xB1);
}

}  // namespace

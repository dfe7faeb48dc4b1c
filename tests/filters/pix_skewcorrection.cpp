// Skew correction: fixed-point walk, bilinear weights, and the filter on
// upright and slanted pages.
#include "filters/SkewCorrection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Zel::Pixam::SkewKernels;

TEST(SkewKernels, FixedPointKeepsSixteenFractionBitsInTheUpperHalf) {
    EXPECT_EQ(toFixed(1.0), int64_t(1) << 32);
    EXPECT_EQ(toFixed(10.5), (int64_t(10) << 32) + (int64_t(1) << 31));
    EXPECT_EQ(fixedInt(toFixed(10.5)), 10);
    EXPECT_EQ(fixedWeight(toFixed(10.5)), 8);
    EXPECT_EQ(fixedWeight(toFixed(3.9999)), 15);
    EXPECT_EQ(fixedInt(toFixed(-0.5)), -1);  // arithmetic shift
    // (v * 65536) truncated toward zero: 1/3 -> 21845 / 65536.
    EXPECT_EQ(toFixed(1.0 / 3.0), int64_t(21845) << 16);
}

TEST(SkewKernels, BilinearMixInSixteenths) {
    EXPECT_EQ(calcBrightness(10, 30, 10, 30, 8, 0), 20);
    EXPECT_EQ(calcBrightness(10, 30, 50, 70, 0, 8), 30);
    EXPECT_EQ(calcBrightness(10, 30, 50, 70, 8, 8), 40);
    EXPECT_EQ(calcBrightness(0, 255, 0, 255, 15, 0), 239);  // 255 * 15 >> 4
    // Falling values use arithmetic shifts: 30 + ((-20 * 3) >> 4) = 30 - 4.
    EXPECT_EQ(calcBrightness(30, 10, 30, 10, 3, 0), 26);
    EXPECT_EQ(calcBrightness(200, 200, 100, 100, 0, 16), 100);
}

TEST(SkewKernels, FrameOfTheSourceIsNeverSampled) {
    // 4 x 4 source, walk from (0, 0) with no slant over a 4 x 4 output: only
    // source pixels (1..2, 1..2) are read.
    std::vector<uint8_t> src(16);
    for (int i = 0; i < 16; ++i) src[i] = static_cast<uint8_t>(10 + i);
    std::vector<uint8_t> out(16, 0xAA);
    SampleLayout s{src.data(), 4, 4, 4, 1, 1, 1};
    SampleLayout d{out.data(), 4, 4, 4, 1, 1, 1};
    resampleBilinear(d, s, ResampleWalk{4, 4, 0, 0, 0.0, 0.0, 0.0, 1.0});
    const std::vector<uint8_t> expect = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 15, 16, 0xAA,
                                         0xAA, 19, 20, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(out, expect);
}

namespace {

// Plain form of the walk: every position computed directly from the start
// and whole steps, then the four neighbours read at their addresses.
std::vector<uint8_t> plainWalk(const std::vector<uint8_t>& src, long w, long h, int spp, bool planes,
                               long ow, long oh, const ResampleWalk& wk, uint8_t fill) {
    const long sync = planes ? w : w * spp;
    const long osync = planes ? ow : ow * spp;
    std::vector<uint8_t> out(static_cast<size_t>(osync * oh * (planes ? spp : 1)), fill);
    auto at = [&](long bsync, long x, long y, int s) -> long {
        return planes ? y * bsync * spp + s * bsync + x : y * bsync + x * spp + s;
    };
    for (long j = 0; j < wk.copyHeight; ++j)
        for (long i = 0; i < wk.copyWidth; ++i) {
            const int64_t fx = toFixed(wk.startX) + j * toFixed(-wk.sine) + i * toFixed(wk.cosine);
            const int64_t fy = toFixed(wk.startY) + j * toFixed(wk.cosine) + i * toFixed(wk.sine);
            const int64_t X = fx >> 32, Y = fy >> 32;
            if (!(X > 0 && X < w - 1 && Y > 0 && Y < h - 1)) continue;
            const int wx = static_cast<int>((fx >> 28) & 15), wy = static_cast<int>((fy >> 28) & 15);
            for (int s = 0; s < spp; ++s) {
                const int a = src[at(sync, X, Y, s)], b = src[at(sync, X + 1, Y, s)];
                const int c = src[at(sync, X, Y + 1, s)], d = src[at(sync, X + 1, Y + 1, s)];
                const int top = a + (((b - a) * wx) >> 4), bottom = c + (((d - c) * wx) >> 4);
                out[at(osync, wk.originX + i, wk.originY + j, s)] =
                    static_cast<uint8_t>((top + (((bottom - top) * wy) >> 4)) & 0xFF);
            }
        }
    return out;
}

}  // namespace

TEST(SkewKernels, SlantedWalkMatchesPlainFormForAllLayouts) {
    std::mt19937 rng(11);
    const long w = 700, h = 90;
    for (int spp : {1, 3})
        for (bool planes : {false, true}) {
            if (planes && spp == 1) continue;
            std::vector<uint8_t> src(static_cast<size_t>(w * h * spp));
            for (auto& b : src) b = static_cast<uint8_t>(rng());
            const long ow = 650, oh = 80;
            const double a = 0.05;
            const ResampleWalk wk{600, 70, 30, 5, 12.25, 3.5, std::sin(a), std::cos(a)};
            std::vector<uint8_t> out(static_cast<size_t>(ow * oh * spp), 7);
            const long sync = planes ? w : w * spp, osync = planes ? ow : ow * spp;
            SampleLayout s{src.data(), w, h, planes ? sync * spp : sync, planes ? 1 : spp, planes ? sync : 1, spp};
            SampleLayout d{out.data(), ow, oh, planes ? osync * spp : osync, planes ? 1 : spp, planes ? osync : 1,
                           spp};
            resampleBilinear(d, s, wk);
            EXPECT_EQ(out, plainWalk(src, w, h, spp, planes, ow, oh, wk, 7)) << spp << " " << planes;
        }
}

// ---- the filter -----------------------------------------------------------

#include <cstring>

using Zel::BYTE;
using Zel::LONG;
using Zel::POINT;
using Zel::Pixam::CImg;
using Zel::Pixam::CSkewCorrection;
using Zel::Pixam::SKEWCORRECTIONINFO;

namespace {

SKEWCORRECTIONINFO corners(POINT lt, POINT rt, POINT lb, POINT rb, LONG res = 300) {
    SKEWCORRECTIONINFO s{};
    s.LeftTop = lt;
    s.RightTop = rt;
    s.LeftBottom = lb;
    s.RightBottom = rb;
    s.lXResolution = res;
    s.lYResolution = res;
    s.bAutoSize = 1;
    return s;
}

// Gray source with src(x, y) = (2x + 3y) & 0xFF.
CImg gradient(LONG w, LONG h, LONG res = 300) {
    CImg img;
    EXPECT_TRUE(img.createImage(w, h, 8, 1, 0, res, res));
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) img.getImage()[y * w + x] = static_cast<BYTE>((2 * x + 3 * y) & 0xFF);
    return img;
}

RTN run(CImg& img, const SKEWCORRECTIONINFO& info, BYTE fill = 0) {
    CSkewCorrection f(fill);
    const RTN r = f.setInfo(img, &info);
    return r != RTN_OK ? r : f.filter(img);
}

BYTE at(const CImg& img, LONG x, LONG y) { return img.getImage()[y * img.getSync() + x]; }

}  // namespace

TEST(SkewCorrectionFilter, UprightRectangleGivesTheSourceRegion) {
    CImg src;
    ASSERT_TRUE(src.createImage(1200, 1800, 8, 1, 0, 300, 300));
    for (LONG y = 0; y < 1800; ++y)
        for (LONG x = 0; x < 1200; ++x) src.getImage()[y * 1200 + x] = static_cast<BYTE>((x * 7 + y * 13) >> 2);
    CImg img(src);
    ASSERT_EQ(run(img, corners({100, 200}, {1100, 200}, {100, 1700}, {1100, 1700})), RTN_OK);
    ASSERT_EQ(img.getWidth(), 1000);
    ASSERT_EQ(img.getHeight(), 1500);
    for (LONG y = 0; y < 1500; ++y)
        ASSERT_EQ(std::memcmp(img.getImage() + y * 1000, src.getImage() + (y + 200) * 1200 + 100, 1000), 0) << y;
}

TEST(SkewCorrectionFilter, FrameRowAndColumnOfTheSourceAreNeverSampled) {
    CImg img = gradient(100, 100);
    ASSERT_EQ(run(img, corners({0, 0}, {80, 0}, {0, 80}, {80, 80}), 9), RTN_OK);
    ASSERT_EQ(img.getWidth(), 80);
    EXPECT_EQ(at(img, 0, 0), 9);
    EXPECT_EQ(at(img, 5, 0), 9);   // source row 0
    EXPECT_EQ(at(img, 0, 5), 9);   // source column 0
    EXPECT_EQ(at(img, 1, 1), 5);   // src(1, 1)
    // A page reaching past the last column and row: the corners are clamped
    // to column and row 79, so the page is 69 x 69 and its last output pixel
    // samples (78, 78), whose right and lower neighbours are the last ones.
    CImg edge = gradient(80, 80);
    ASSERT_EQ(run(edge, corners({10, 10}, {85, 10}, {10, 85}, {85, 85}), 9), RTN_OK);
    ASSERT_EQ(edge.getWidth(), 69);
    ASSERT_EQ(edge.getHeight(), 69);
    EXPECT_EQ(at(edge, 68, 20), (2 * 78 + 3 * 30) & 0xFF);
    EXPECT_EQ(at(edge, 68, 68), (2 * 78 + 3 * 78) & 0xFF);
}

TEST(SkewCorrectionFilter, SlantedPageFollowsTheFixedPointWalk) {
    // Top edge (20,20)-(100,20), bottom edge (20,100)-(100,104): w = min(80,
    // ceil 80.0999) = 80, h = min(80, 84) = 80. The bottom edge, of length
    // L = sqrt(6416) = 80.0999, gives s = 4 / L = 0.049938 and c = 80 / L =
    // 0.998752: F(s) = 3272 << 16, F(c) = 65454 << 16 (in 1/65536 units,
    // column step (65454, 3272), row step (-3272, 65454)).
    CImg img = gradient(128, 128);
    ASSERT_EQ(run(img, corners({20, 20}, {100, 20}, {20, 100}, {100, 104})), RTN_OK);
    ASSERT_EQ(img.getWidth(), 80);
    ASSERT_EQ(img.getHeight(), 80);
    // (10, 0): x = 20 + 654540/65536 = 29 + 64716/65536 (wx 15), y = 20 +
    // 32720/65536 (wy 7). a, b, c, d = src(29..30, 20..21) = 118, 120, 121,
    // 123: top 118 + (30 >> 4) = 119, bottom 122 -> 119 + (21 >> 4) = 120.
    EXPECT_EQ(at(img, 10, 0), 120);
    // (0, 10): x = 20 - 32720/65536 = 19 + 32816/65536 (wx 8), y = 20 +
    // 654540/65536 = 29 + 64716/65536 (wy 15). a, b, c, d = 125, 127, 128,
    // 130: top 126, bottom 129 -> 126 + (45 >> 4) = 128.
    EXPECT_EQ(at(img, 0, 10), 128);
    // (20, 10): x = 20 + 20 * 65454/65536 - 32720/65536 = 39 + 31176/65536
    // (wx 7), y = 20 + (65440 + 654540)/65536 = 30 + 64620/65536 (wy 15).
    // a, b, c, d = 168, 170, 171, 173: top 168 + (14 >> 4) = 168, bottom 171
    // -> 168 + (45 >> 4) = 170.
    EXPECT_EQ(at(img, 20, 10), 170);
}

TEST(SkewCorrectionFilter, NarrowTargetIsCutFromTheMiddleAlongTheSlant) {
    // As above with a target of 60 x 80: m = (80 - 60) / 2 = 10, start
    // (20 + 10 c, 20 + 10 s) = (29.98752, 20.49938): F = (29 << 32) +
    // (64717 << 16), (20 << 32) + (32727 << 16). Output (0, 0): X 29 (wx 15),
    // Y 20 (wy 7): as (10, 0) above, 120 (the start y = 19.5 would give 118).
    CImg img = gradient(128, 128);
    auto info = corners({20, 20}, {100, 20}, {20, 100}, {100, 104});
    info.bAutoSize = 0;
    info.lTargetWidth = 60;
    info.lTargetHeight = 80;
    ASSERT_EQ(run(img, info), RTN_OK);
    ASSERT_EQ(img.getWidth(), 60);
    EXPECT_EQ(at(img, 0, 0), 120);
    // Output (1, 0): x = 29 + (64717 + 65454)/65536 = 30 + 64635/65536 (wx
    // 15), y = 20 + (32727 + 3272)/65536 (wy 8); a, b, c, d = 120, 122, 123,
    // 125: top 121, bottom 124 -> 121 + (24 >> 4) = 122.
    EXPECT_EQ(at(img, 1, 0), 122);
}

TEST(SkewCorrectionFilter, BottomEdgeLongerThanTheTopDoesNotStretchThePage) {
    // Top edge 80 pixels, bottom edge 88 (10 % longer): w = 80, h = min(80,
    // ceil sqrt(8^2 + 80^2) = 81) = 80, and the bottom edge gives c = 88/88
    // = 1, s = 0: output (i, j) is src(20 + i, 20 + j). With c = 88/80 the
    // last column would sample x = 20 + 79 * 1.1 = 106.9, not 99.
    CImg img = gradient(128, 128);
    ASSERT_EQ(run(img, corners({20, 20}, {100, 20}, {20, 100}, {108, 100})), RTN_OK);
    ASSERT_EQ(img.getWidth(), 80);
    ASSERT_EQ(img.getHeight(), 80);
    for (LONG j : {0, 10, 79})
        for (LONG i : {0, 40, 70, 79})
            EXPECT_EQ(at(img, i, j), (2 * (20 + i) + 3 * (20 + j)) & 0xFF) << i << "," << j;
}

TEST(SkewCorrectionFilter, SlantIsTheBottomEdgeAsAUnitVector) {
    struct Case {
        POINT lt, rt, lb, rb;
        double sine, cosine;
        LONG w, h;
    };
    const Case cases[] = {
        // Upright.
        {{100, 200}, {1100, 200}, {100, 1700}, {1100, 1700}, 0.0, 1.0, 1000, 1500},
        // A square of side 100 turned to the direction (0.8, 0.6).
        {{100, 20}, {180, 80}, {40, 100}, {120, 160}, 0.6, 0.8, 100, 100},
        // Bottom edge 10 % longer than the top.
        {{20, 20}, {100, 20}, {20, 100}, {108, 100}, 0.0, 1.0, 80, 80},
        // Bottom edge (30, 40) longer than the top (24, 32): (0.6, 0.8).
        {{0, 0}, {24, 32}, {-40, 30}, {-10, 70}, 0.8, 0.6, 40, 50},
    };
    for (const Case& c : cases) {
        const POINT pts[4] = {c.lt, c.rt, c.lb, c.rb};
        double s = -9, co = -9;
        Zel::SIZE size{0, 0};
        ASSERT_EQ(CSkewCorrection::calcSizeAndAngle(pts, s, co, size), RTN_OK);
        EXPECT_DOUBLE_EQ(s, c.sine);
        EXPECT_DOUBLE_EQ(co, c.cosine);
        EXPECT_EQ(size.cx, c.w);
        EXPECT_EQ(size.cy, c.h);
    }
}

TEST(SkewCorrectionFilter, WideTargetIsFilledOnTheRightOrAlignedRight) {
    for (int alignRight : {0, 1}) {
        CImg img = gradient(100, 100);
        auto info = corners({10, 10}, {74, 10}, {10, 74}, {74, 74});
        info.bAutoSize = 0;
        info.lTargetWidth = 70;
        info.lTargetHeight = 64;
        info.bAlignRight = alignRight;
        ASSERT_EQ(run(img, info, 7), RTN_OK);
        ASSERT_EQ(img.getWidth(), 70);
        const LONG ox = alignRight ? 6 : 0;
        EXPECT_EQ(at(img, ox + 0, 0), (2 * 10 + 3 * 10) & 0xFF);
        EXPECT_EQ(at(img, ox + 63, 63), (2 * 73 + 3 * 73) & 0xFF);
        EXPECT_EQ(at(img, alignRight ? 0 : 64, 30), 7);
        EXPECT_EQ(at(img, alignRight ? 5 : 69, 30), 7);
    }
}

TEST(SkewCorrectionFilter, CornersAtAnotherResolutionAreScaled) {
    // Corners at 300 dpi on a 150 dpi image are halved: (20,20)-(148,148) -> 64 x 64 from (10,10).
    CImg img = gradient(100, 100, 150);
    ASSERT_EQ(run(img, corners({20, 20}, {148, 20}, {20, 148}, {148, 148}, 300)), RTN_OK);
    EXPECT_EQ(img.getWidth(), 64);
    EXPECT_EQ(img.getHeight(), 64);
    EXPECT_EQ(at(img, 0, 0), 50);  // src(10, 10)
}

TEST(SkewCorrectionFilter, PagesUnderSixtyFourPixelsAndDegenerateCornersAreRefused) {
    CImg img = gradient(100, 100);
    EXPECT_EQ(run(img, corners({10, 10}, {73, 10}, {10, 90}, {73, 90})), RTN_PAR);
    EXPECT_EQ(img.getWidth(), 100);
    EXPECT_EQ(run(img, corners({10, 10}, {74, 10}, {10, 90}, {74, 90})), RTN_OK);
    EXPECT_EQ(img.getWidth(), 64);
    CImg flat = gradient(100, 100);
    EXPECT_EQ(run(flat, corners({10, 10}, {10, 10}, {10, 10}, {10, 10})), RTN_PAR);
}

TEST(SkewCorrectionFilter, CornersFarOutsideTheImageAreClampedFirst) {
    CImg img = gradient(100, 100);
    const LONG big = LONG(1) << 62;
    ASSERT_EQ(run(img, corners({-big, -big}, {big, -big}, {-big, big}, {big, big})), RTN_OK);
    EXPECT_EQ(img.getWidth(), 99);
    EXPECT_EQ(img.getHeight(), 99);
    EXPECT_EQ(at(img, 10, 10), 50);
}

TEST(SkewCorrectionFilter, ColourSamplesInBothOrders) {
    for (Zel::DWORD order : {0ul, 1ul}) {
        CImg img;
        ASSERT_TRUE(img.createImage(80, 80, 8, 3, order, 300, 300));
        const LONG sync = img.getSync();
        for (LONG y = 0; y < 80; ++y)
            for (LONG x = 0; x < 80; ++x)
                for (int s = 0; s < 3; ++s) {
                    const LONG off = order ? (y * 3 + s) * sync + x : y * sync + x * 3 + s;
                    img.getImage()[off] = static_cast<BYTE>(x + y + 50 * s);
                }
        ASSERT_EQ(run(img, corners({5, 5}, {70, 5}, {5, 70}, {70, 70})), RTN_OK);
        ASSERT_EQ(img.getWidth(), 65);
        const LONG osync = img.getSync();
        for (int s = 0; s < 3; ++s) {
            const LONG off = order ? (2 * 3 + s) * osync + 1 : 2 * osync + 1 * 3 + s;
            EXPECT_EQ(img.getImage()[off], 6 + 7 + 50 * s) << order << " " << s;
        }
    }
}

TEST(SkewCorrectionFilter, RefusesOneBitImagesMissingResolutionsAndBandCalls) {
    CSkewCorrection f;
    CImg bw;
    ASSERT_TRUE(bw.createImage(100, 100, 1, 1, 0));
    auto info = corners({0, 0}, {90, 0}, {0, 90}, {90, 90});
    EXPECT_EQ(f.setInfo(bw, &info), RTN_NOTSUPPORT);
    CImg img = gradient(100, 100);
    info.lXResolution = 0;
    EXPECT_EQ(f.setInfo(img, &info), RTN_PAR);
    EXPECT_EQ(f.setInfo(img, nullptr), RTN_PAR);
    EXPECT_EQ(f.filterFirst(img), RTN_NOTSUPPORT);
    EXPECT_EQ(f.filterMiddle(img), RTN_NOTSUPPORT);
    EXPECT_EQ(f.filterLast(img), RTN_NOTSUPPORT);
    EXPECT_EQ(std::string(f.getName()), "SkewCorrection");
}

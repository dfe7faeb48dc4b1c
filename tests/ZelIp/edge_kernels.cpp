// Edge function kernels and gain tables: small gray, pixel-interleaved and
// line-sequential pages with values worked out by hand, a plain form of each
// kernel compared with the library on random pages, and band-by-band runs
// that must equal the whole-page run.
#include "ZelIp/EdgeFunc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "edge_support.h"

using namespace edgetest;

namespace {

// Whole-image run into a separate destination.
Bytes runImage(Bytes in, std::int64_t w, std::int64_t h, std::int64_t sync, Layout l, std::int64_t level) {
    Bytes out(in.size(), 0xEE);
    ZELIMAGEINFO s = record(in, w, h, sync, l);
    ZELIMAGEINFO d = record(out, w, h, sync, l);
    tagEDGEINFO e = edgeInfo(level, kindOf(l));
    EXPECT_NE(EdgeFuncCreate(&e), nullptr);
    EXPECT_EQ(EdgeFuncImage(&d, &s, &e), 0);
    EXPECT_EQ(d.lHeight, h);
    EXPECT_EQ(e.handle, nullptr);
    EdgeFuncRelease(&e);
    return out;
}

// A w x h gray page of 'bg' with one pixel of 'v' at (x, y).
Bytes spike(std::int64_t w, std::int64_t h, int bg, std::int64_t x, std::int64_t y, int v) {
    Bytes b(static_cast<std::size_t>(w * h), static_cast<std::uint8_t>(bg));
    b[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint8_t>(v);
    return b;
}

struct GrayCase {
    const char* name;
    std::int64_t level, w, h;
    Bytes in, out;
};

class GrayKernel : public ::testing::TestWithParam<GrayCase> {};

TEST_P(GrayKernel, GivesHandWorkedValues) {
    const GrayCase& c = GetParam();
    EXPECT_EQ(runImage(c.in, c.w, c.h, c.w, kGray, c.level), c.out);
}

// Field 100 with a pixel of 200 in the middle of a 3 x 3 page: at the pixel
// e = 4*200 - 400 = 400; each of its four neighbours (3 neighbours each)
// e = 3*100 - 400 = -100; the corners e = 0.
INSTANTIATE_TEST_SUITE_P(
    HandWorked, GrayKernel,
    ::testing::Values(
        // T = e: 100 + 400 -> 255; 100 - 100 -> 0; corners e = 0.
        GrayCase{"A", 10, 3, 3, spike(3, 3, 100, 1, 1, 200), {100, 0, 100, 0, 255, 0, 100, 0, 100}},
        // rule 5: |400| > 192 -> 400; |-100| <= 192 -> -50.
        GrayCase{"Rule5", 5, 3, 3, spike(3, 3, 100, 1, 1, 200), {100, 50, 100, 50, 255, 50, 100, 50, 100}},
        // rule 6: clamp(400)/16 = 15 -> 215; -100/16 = -6 -> 94.
        GrayCase{"Rule6", 6, 3, 3, spike(3, 3, 100, 1, 1, 200), {100, 94, 100, 94, 215, 94, 100, 94, 100}},
        // rule 4: 400/2 = 200 -> 255; |-100| <= 128 -> 0.
        GrayCase{"Rule4", 4, 3, 3, spike(3, 3, 100, 1, 1, 200), {100, 100, 100, 100, 255, 100, 100, 100, 100}},
        // rule 3: 400/8 = 50 -> 250.
        GrayCase{"Rule3", 3, 3, 3, spike(3, 3, 100, 1, 1, 200), {100, 100, 100, 100, 250, 100, 100, 100, 100}},
        // rule 2, pixel 150: e = 200 -> 200/16 = 12 -> 162; neighbours e = -50 -> 0.
        GrayCase{"Rule2", 2, 3, 3, spike(3, 3, 100, 1, 1, 150), {100, 100, 100, 100, 162, 100, 100, 100, 100}},
        // rule 9, pixel 120: e = 80 -> 40 -> 160; neighbours e = -20 -> -10 -> 90.
        GrayCase{"Rule9", 9, 3, 3, spike(3, 3, 100, 1, 1, 120), {100, 90, 100, 90, 160, 90, 100, 90, 100}},
        // A bright pixel in black: stays 255 (clamped), neighbours 0.
        GrayCase{"SpikeInBlack", 10, 3, 3, spike(3, 3, 0, 1, 1, 255), {0, 0, 0, 0, 255, 0, 0, 0, 0}},
        // Flat page through rule 2: unchanged.
        GrayCase{"Flat", 2, 4, 3, Bytes(12, 77), Bytes(12, 77)},
        // Pass-through.
        GrayCase{"Copy", 1, 3, 2, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        // Two pixels wide, T = e: corners k = 2, borders k = 3.
        //   top:    2*10 - (20+30) = -30 -> 0;  2*20 - (10+40) = -10 -> 10
        //   middle: 3*30 - (40+10+50) = -10 -> 20; 3*40 - (30+20+60) = 10 -> 50
        //   bottom: 2*50 - (60+30) = 10 -> 60;   2*60 - (50+40) = 30 -> 90
        GrayCase{"TwoWide", 10, 2, 3, {10, 20, 30, 40, 50, 60}, {0, 10, 20, 50, 60, 90}},
        // MS2 (m = 4, a = e/2) on a 6 x 3 field of 100 with 200 at (2, 1):
        //   top/bottom row, weights of the other row at offsets to the pixel:
        //     x0: -2 -> e -200 -> 0; x1..x3: -1 -> -100 -> 50; x4: -2 -> 0; x5: out of reach
        //   middle row: x0 own +2 weight -1 -> 50; x1 +1 weight 1 -> 150;
        //     x2 12 -> e 1200, a 600 -> 255; x3 2 -> 200; x4 -1 -> 50; x5 -> 100
        GrayCase{"MS2", 0x402, 6, 3, spike(6, 3, 100, 2, 1, 200),
                 {0, 50, 50, 50, 0, 100, 50, 150, 255, 200, 50, 100, 0, 50, 50, 50, 0, 100}},
        // MSforGray2 (m = 2, a = e/4): |a| <= 30 is dropped, so only the pixel
        // (a = 300 -> 255), x3 of the middle row (e 200, a 50) and the places
        // of e = -200 (a = -50) change; e = +-100 (a = +-25) is dropped.
        GrayCase{"MSforGray2", 0xC02, 6, 3, spike(6, 3, 100, 2, 1, 200),
                 {50, 100, 100, 100, 50, 100, 100, 100, 255, 150, 100, 100, 50, 100, 100, 100, 50, 100}},
        // MS1 (m = 0): unchanged.
        GrayCase{"MS1", 0x401, 6, 3, spike(6, 3, 100, 2, 1, 200), spike(6, 3, 100, 2, 1, 200)}),
    [](const ::testing::TestParamInfo<GrayCase>& i) { return std::string(i.param.name); });

// Interleaved colour: 3 x 3 pixels of (100, 50, 0) with (200, 50, 0) in the
// middle. Only R changes; every sample takes its own channel.
TEST(ColourKernel, InterleavedSharpensEachChannelOnItsOwn) {
    Bytes in;
    for (int i = 0; i < 9; ++i) {
        in.push_back(i == 4 ? 200 : 100);
        in.push_back(50);
        in.push_back(0);
    }
    const Bytes out = runImage(in, 3, 3, 9, kInterleaved, 5);  // rule 5
    const int r[9] = {100, 50, 100, 50, 255, 50, 100, 50, 100};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(out[i * 3], r[i]) << i;
        EXPECT_EQ(out[i * 3 + 1], 50) << i;
        EXPECT_EQ(out[i * 3 + 2], 0) << i;
    }
}

TEST(ColourKernel, InterleavedAverageSmoothsTowardsTheNeighbours) {
    Bytes in;
    for (int i = 0; i < 9; ++i) {
        in.push_back(i == 4 ? 200 : 100);
        in.push_back(10);
        in.push_back(i == 4 ? 0 : 80);
    }
    // V2RGB1 = Th1Div8: centre e = 400 - 4*200 = -400 -> -50 -> 150;
    // edge middles (k 3): 200 + 100 + 100 - 300 = 100 -> 12 -> 112;
    // corners e = 0. B: centre e = 320 -> 40; middles e = -80 -> -10 -> 70.
    const Bytes out = runImage(in, 3, 3, 9, kInterleaved, 0x201);
    const int r[9] = {100, 112, 100, 112, 150, 112, 100, 112, 100};
    const int b[9] = {80, 70, 80, 70, 40, 70, 80, 70, 80};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(out[i * 3], r[i]) << i;
        EXPECT_EQ(out[i * 3 + 1], 10) << i;
        EXPECT_EQ(out[i * 3 + 2], b[i]) << i;
    }
}

TEST(ColourKernel, ZeroGainClassesGiveEverySampleBackUnchanged) {
    const Bytes in = randomBytes(5 * 4 * 3, 7);
    EXPECT_EQ(runImage(in, 5, 4, 15, kInterleaved, 1), in);      // ColorRGB1
    EXPECT_EQ(runImage(in, 5, 4, 15, kInterleaved, 0x204), in);  // V2RGB4
}

// Line-sequential: planes R (field 100, 200 in the middle), G (flat 50), B
// (a ramp), lines padded to 4 bytes a plane.
TEST(ColourKernel, LineSequentialFiltersEachPlaneAsGray) {
    const std::int64_t sync = 4;
    Bytes in(static_cast<std::size_t>(3 * 3 * sync), 0xAB);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            in[(y * 3 + 0) * sync + x] = (x == 1 && y == 1) ? 200 : 100;
            in[(y * 3 + 1) * sync + x] = 50;
            in[(y * 3 + 2) * sync + x] = static_cast<std::uint8_t>(10 * x);
        }
    // Level 5 (rule 5). B ramp: inner column e = 2*10 - 0 - 20 = 0; column 0
    // (k 2 or 3 with the above/below equal): e = -10 -> 0; column 2: e = 10 -> 0.
    const Bytes out = runImage(in, 3, 3, sync, kPlanes, 5);
    const int r[9] = {100, 50, 100, 50, 255, 50, 100, 50, 100};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(out[(y * 3 + 0) * sync + x], r[y * 3 + x]);
            EXPECT_EQ(out[(y * 3 + 1) * sync + x], 50);
            EXPECT_EQ(out[(y * 3 + 2) * sync + x], 10 * x);
        }
    // Level 1 (R1, e / 16) on R: 400/16 = 25 -> 225; -100/16 = -6 -> 94.
    const Bytes out1 = runImage(in, 3, 3, sync, kPlanes, 1);
    EXPECT_EQ(out1[(1 * 3 + 0) * sync + 1], 225);
    EXPECT_EQ(out1[(0 * 3 + 0) * sync + 1], 94);
}

TEST(ColourKernel, LineSequentialLevel2IsPassThroughWithoutDelay) {
    Bytes in = randomBytes(5 * 3 * 4, 3);  // 5 lines of 3 planes of 4 bytes
    const Bytes orig = in;
    const auto written = filterInStrips(in, 4, 5, 4, kPlanes, 2, {2, 3, 0});
    EXPECT_EQ(written, (std::vector<std::int64_t>{2, 3, 0}));
    EXPECT_EQ(in, orig);
}

// ---- plain forms on random pages -----------------------------------------------

int rule5(int e) { return std::abs(e) <= 64 ? 0 : std::abs(e) <= 192 ? e / 2 : e; }
int rule3(int e) { return std::abs(e) > 255 ? e / 8 : std::abs(e) > 128 ? e / 16 : 0; }
int clampTo(int v, int lo, int hi) { return std::min(hi, std::max(lo, v)); }

// 4-neighbour form, straight from its definition: every present neighbour of
// the same channel counts once; sign -1 for the averaging kernel.
Bytes plain4(const Bytes& in, int w, int h, int spp, int sign, const std::function<int(int)>& gain) {
    Bytes out(in.size());
    auto at = [&](int x, int y, int ch) { return static_cast<int>(in[(y * w + x) * spp + ch]); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < spp; ++ch) {
                const int c = at(x, y, ch);
                int e = 0;
                const int dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
                for (int k = 0; k < 4; ++k) {
                    const int xx = x + dx[k], yy = y + dy[k];
                    if (xx < 0 || xx >= w || yy < 0 || yy >= h) continue;
                    e += sign * (c - at(xx, yy, ch));
                }
                const int g = clampTo(gain(e), -255, 255);
                out[(y * w + x) * spp + ch] = static_cast<std::uint8_t>(clampTo(c + g, 0, 255));
            }
    return out;
}

// 5-column form from the weight table (column class by position, row class
// by line), m the MS multiplier.
Bytes plainMS(const Bytes& in, int w, int h, int m) {
    // Columns 0, 1, inner, n-2, n-1; offsets -2 .. +2.
    const int midOwn[5][5] = {
        {0, 0, 8, 1, -1}, {0, 1, 9, 1, -1}, {-1, 2, 12, 2, -1}, {-1, 1, 9, 1, 0}, {-1, 1, 8, 0, 0}};
    const int edgeOwn[5][5] = {
        {0, 0, 4, 1, -1}, {0, 1, 4, 1, -1}, {-1, 1, 7, 1, -1}, {-1, 1, 4, 1, 0}, {-1, 1, 4, 0, 0}};
    const int other[5][5] = {
        {0, 0, -1, -1, -2}, {0, -1, -1, -1, -2}, {-2, -1, -1, -1, -2}, {-2, -1, -1, -1, 0}, {-2, -1, -1, 0, 0}};
    Bytes out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int cls = x == 0 ? 0 : x == 1 ? 1 : x == w - 2 ? 3 : x == w - 1 ? 4 : 2;
            const bool up = y > 0, dn = y < h - 1;
            const int (&own)[5] = (up && dn) ? midOwn[cls] : edgeOwn[cls];
            int e = 0;
            for (int o = -2; o <= 2; ++o) {
                const int xx = x + o;
                if (xx < 0 || xx >= w) continue;
                e += own[o + 2] * in[y * w + xx];
                if (up) e += other[cls][o + 2] * in[(y - 1) * w + xx];
                if (dn) e += other[cls][o + 2] * in[(y + 1) * w + xx];
            }
            int a = e * m / 8;
            if (std::abs(a) <= 30) a = 0;
            out[y * w + x] = static_cast<std::uint8_t>(clampTo(in[y * w + x] + clampTo(a, -255, 255), 0, 255));
        }
    return out;
}

TEST(PlainForm, FourNeighbourKernelsMatchOnRandomPages) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const int w = 3 + static_cast<int>(seed) * 5, h = 2 + static_cast<int>(seed) * 3;
        const Bytes g = randomBytes(static_cast<std::size_t>(w * h), seed);
        EXPECT_EQ(runImage(g, w, h, w, kGray, 10), plain4(g, w, h, 1, 1, [](int e) { return e; }));
        EXPECT_EQ(runImage(g, w, h, w, kGray, 5), plain4(g, w, h, 1, 1, rule5));
        const Bytes c = randomBytes(static_cast<std::size_t>(w * h * 3), seed + 100);
        EXPECT_EQ(runImage(c, w, h, w * 3, kInterleaved, 3), plain4(c, w, h, 3, 1, rule3));
        EXPECT_EQ(runImage(c, w, h, w * 3, kInterleaved, 0x203),
                  plain4(c, w, h, 3, -1, [](int e) { return std::abs(e) > 1 ? e / 16 : 0; }));
    }
}

TEST(PlainForm, FiveColumnKernelMatchesOnRandomPages) {
    const int ms[5] = {0, 4, 8, 12, 16}, msg[5] = {0, 2, 3, 5, 6};
    for (int k = 0; k < 5; ++k) {
        const int w = 4 + 3 * k, h = 2 + 2 * k;
        const Bytes g = randomBytes(static_cast<std::size_t>(w * h), 50u + static_cast<unsigned>(k));
        EXPECT_EQ(runImage(g, w, h, w, kGray, 0x401 + k), plainMS(g, w, h, ms[k])) << k;
        EXPECT_EQ(runImage(g, w, h, w, kGray, 0xC01 + k), plainMS(g, w, h, msg[k])) << k;
    }
}

// ---- strips ------------------------------------------------------------------------

struct StripCase {
    Layout layout;
    std::int64_t level;
    std::vector<std::int64_t> strips;  // the last is the Finish strip
};

class Strips : public ::testing::TestWithParam<StripCase> {};

TEST_P(Strips, BandByBandEqualsTheWholePage) {
    const StripCase& c = GetParam();
    std::int64_t h = 0;
    for (auto n : c.strips) h += n;
    const std::int64_t w = 7;
    const std::int64_t sync = c.layout == kInterleaved ? 3 * w + 2 : w + 1;
    Bytes page = randomBytes(static_cast<std::size_t>(h * lineBytes(sync, c.layout)), 11);
    const Bytes whole = runImage(page, w, h, sync, c.layout, c.level);
    filterInStrips(page, w, h, sync, c.layout, c.level, c.strips);
    // Compare the pixels only: padding bytes are not the filter's.
    const std::int64_t lb = lineBytes(sync, c.layout);
    const std::int64_t planes = c.layout == kPlanes ? 3 : 1;
    const std::int64_t bytes = c.layout == kInterleaved ? 3 * w : w;
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t p = 0; p < planes; ++p)
            for (std::int64_t x = 0; x < bytes; ++x) {
                const std::size_t i = static_cast<std::size_t>(y * lb + p * sync + x);
                ASSERT_EQ(page[i], whole[i]) << "line " << y << " plane " << p << " byte " << x;
            }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Strips,
    ::testing::Values(StripCase{kGray, 10, {5, 4, 3}}, StripCase{kGray, 2, {1, 1, 1, 6, 2}},
                      StripCase{kGray, 0x403, {1, 7, 0}}, StripCase{kGray, 1, {3, 3, 3}},
                      StripCase{kInterleaved, 5, {4, 1, 5}}, StripCase{kInterleaved, 0x202, {2, 6, 0}},
                      StripCase{kPlanes, 5, {3, 4, 2}}, StripCase{kPlanes, 3, {1, 1, 5, 0}}));

TEST(Strips, InPlaceFilteringEqualsASeparateDestination) {
    const std::int64_t w = 9, h = 8;
    Bytes page = randomBytes(static_cast<std::size_t>(w * h), 21);
    const Bytes expect = runImage(page, w, h, w, kGray, 10);
    ZELIMAGEINFO r = record(page, w, h, w, kGray);
    ZELIMAGEINFO d = r;
    tagEDGEINFO e = edgeInfo(10, kEdgeKindGray);
    ASSERT_EQ(EdgeFuncImage(&d, &r, &e), 0);
    EXPECT_EQ(page, expect);
}

TEST(Strips, SingleLinePageIsFilteredAlongTheLine) {
    // Only the line's own neighbours count, T = e: x0: 10 - 20 = -10 -> 0;
    // x1: 2*20 - 70 = -30 -> 0; x2: 60 - 20 = 40 -> 100.
    Bytes page = {10, 20, 60};
    const Bytes out = runImage(page, 3, 1, 3, kGray, 10);
    EXPECT_EQ(out, (Bytes{0, 0, 100}));
}

}  // namespace

// Brightness and contrast curves against values worked out by hand from the
// curve formulas, and the filter on small bands.
#include "filters/GRC.h"

#include <gtest/gtest.h>

using namespace Zel::Pixam::GRCCurves;

// The cases sit on both sides of the cuts at sevenths of 255: 255 / 7 = 36.4 separates 36 from 37,
// and 2 * 255 / 7 = 72.9 separates 72 from 73. Contrast 128 falls in the middle band, level 4,
// which the filter tests below rely on.
TEST(GRCCurves, ContrastBytesMapToTheirLevelBands) {
    const struct { int c, level; } cases[] = {{0, 1},   {36, 1},  {37, 2},  {72, 2},  {73, 3},
                                               {109, 3}, {110, 4}, {128, 4}, {145, 4}, {146, 5},
                                               {182, 5}, {183, 6}, {218, 6}, {219, 7}, {255, 7}};
    // The table holds ints, so a failure prints the contrast as a number; a streamed uint8_t would
    // come out as a character.
    for (const auto& c : cases) EXPECT_EQ(contrastLevel(static_cast<uint8_t>(c.c)), c.level) << c.c;
}

// One expected table entry: the curve is built for brightness and level, then read at index. The
// fields are ints so that failure messages print numbers.
struct CurvePoint { int brightness, level, index, value; };

// C follows from the worked points: 259.25 / 305 = 0.85 at level 1, 1 at level 4 and 350.75 / 305
// = 1.15 at level 7. The 0.5 rounds and the fraction is then cut off: 128 * 305 / 255 + 32.5 =
// 185.6 is stored as 185. Results outside a byte are clamped, so index 200 at level 4, which works
// out to 271.7, must read 255.
TEST(GRCCurves, LinearCurveAtSeveralBrightnessValues) {
    // v = i * (C * 305) / 255 + o + 0.5, o = (b - 128) * 160 / 127 + 32 (b >= 128)
    // or (b - 128) * 96 / 127 + 32.
    const CurvePoint pts[] = {
        {128, 4, 0, 32},   {128, 4, 64, 109},  {128, 4, 100, 152}, {128, 4, 128, 185},
        {128, 4, 200, 255}, {128, 4, 255, 255}, {255, 4, 0, 192},   {1, 4, 0, 0},
        {1, 4, 255, 241},  // 305 - 96 * 127 / 127 + 32 + 0.5 = 241.5
        {128, 1, 100, 134},  // 100 * 259.25 / 255 = 101.67, + 32.5 = 134.17
        {128, 7, 100, 170},  // 100 * 350.75 / 255 = 137.55 + 32.5
        {200, 4, 10, 135},   // 72 * 160 / 127 = 90.71; 11.96 + 122.71 + 0.5 = 135.17
        {64, 4, 10, 0},      // -64 * 96 / 127 = -48.38; 11.96 - 16.38 + 0.5 < 0
    };
    // The same array serves all points, so each call has to fill the entry that is read; a skipped
    // entry would still hold the value of the previous curve.
    uint8_t t[256];
    for (const auto& p : pts) {
        MakeLinearCurve(t, static_cast<uint8_t>(p.brightness), p.level);
        EXPECT_EQ(t[p.index], p.value) << "b " << p.brightness << " L " << p.level << " i " << p.index;
    }
}

// The offset of -55 pushes dark samples below zero, so index 0 at brightness 128 must clamp to 0.
// At level 4, index 200 gives 0.895 * 365 - 54.5 = 272 and clamps to 255 at the other end.
TEST(GRCCurves, GammaCurveAtSeveralBrightnessValues) {
    // v = (i / 255)^(1 / 2.2) * (C * 365) + 128 * (b - 128) / 127 - 55 + 0.5
    const CurvePoint pts[] = {
        {128, 4, 0, 0},    {128, 4, 64, 140}, {128, 4, 128, 212}, {128, 4, 200, 255},
        {128, 1, 64, 111},  // 0.53350 * 310.25 = 165.52, - 54.5 = 111.02
        {255, 4, 0, 73},    // 128 - 54.5
        {1, 4, 255, 182},   // 365 - 128 - 54.5 = 182.5
    };
    uint8_t t[256];
    for (const auto& p : pts) {
        MakeGammaCurve(t, static_cast<uint8_t>(p.brightness), p.level);
        EXPECT_EQ(t[p.index], p.value) << "b " << p.brightness << " L " << p.level << " i " << p.index;
    }
}

// The builder takes no brightness, so that column of the points is a dummy 0. The level 4 points
// agree with G = 1 and O = 0: 64 * 295 / 255 + 0.5 = 74.5, stored as 74.
TEST(GRCCurves, LevelGammaCurveIgnoresBrightness) {
    // v = (i / 255)^(1 / G) * 295 + O + 0.5
    const CurvePoint pts[] = {{0, 4, 0, 0},    {0, 4, 64, 74},  {0, 4, 128, 148}, {0, 4, 200, 231},
                              {0, 1, 64, 3},   {0, 1, 200, 131}, {0, 7, 64, 176},  {0, 7, 0, 0},
                              {0, 7, 255, 255}, {0, 4, 255, 255}};
    uint8_t t[256];
    for (const auto& p : pts) {
        MakeLevelGammaCurve(t, p.level);
        EXPECT_EQ(t[p.index], p.value) << "L " << p.level << " i " << p.index;
    }
}

// ---- the filter -----------------------------------------------------------

#include <cstring>

using Zel::BYTE;
using Zel::Pixam::CGRC;
using Zel::Pixam::CImg;
using Zel::Pixam::GRCINFO;

namespace {

// Builds a record that setInfo accepts. The four tables differ from each other, so a result tells
// which one was applied to a channel.
GRCINFO grcInfo(BYTE brightness, BYTE contrast) {
    GRCINFO g{};
    g.ulSize = 1040;
    g.ucBrightness = brightness;
    g.ucContrast = contrast;
    // Caller tables that are easy to recognise: gray inverts, red adds 1,
    // green adds 2, blue adds 3.
    for (int i = 0; i < 256; ++i) {
        // The casts make the shifted tables wrap: index 255 of the red table holds 0.
        g.ucGrayTable[i] = static_cast<BYTE>(255 - i);
        g.ucRedTable[i] = static_cast<BYTE>(i + 1);
        g.ucGreenTable[i] = static_cast<BYTE>(i + 2);
        g.ucBlueTable[i] = static_cast<BYTE>(i + 3);
    }
    return g;
}

// Makes a one-line gray band. sync is the line length in bytes and may exceed the number of
// samples; the copy covers the samples and leaves the padding as createImage made it.
CImg grayBand(std::initializer_list<BYTE> v, Zel::LONG sync) {
    CImg img;
    EXPECT_TRUE(img.createImage(static_cast<Zel::LONG>(v.size()), 1, sync, 8, 1, 0, 300, 300));
    std::memcpy(img.getImage(), v.begin(), v.size());
    return img;
}

std::vector<BYTE> bytes(const CImg& img) {
    return std::vector<BYTE>(img.getImage(), img.getImage() + img.getImageSize());
}

}  // namespace

// Brightness 0 selects the tables in the record in place of a built curve, so contrast 200 must
// have no effect on the result.
TEST(GRCFilter, NoBrightnessAppliesTheCallersTablesWhateverTheContrast) {
    const auto info = grcInfo(0, 200);
    CGRC f;
    CImg gray = grayBand({0, 10, 255, 77}, 5);  // one padding byte
    ASSERT_EQ(f.setInfoFirst(gray, &info), RTN_OK);
    f.SetMode(2, false);
    ASSERT_EQ(f.filterFirst(gray), RTN_OK);
    // The fifth byte must be 0. A zero padding byte sent through the inverting gray table would
    // have become 255.
    EXPECT_EQ(bytes(gray), (std::vector<BYTE>{255, 245, 0, 178, 0}));

    CImg rgb;
    ASSERT_TRUE(rgb.createImage(2, 1, 8, 3, 0, 300, 300));
    const BYTE px[] = {10, 20, 30, 40, 50, 60};
    std::memcpy(rgb.getImage(), px, 6);
    // No setInfoMiddle comes first, so the tables handed to setInfoFirst must still be in force.
    // The band now has three channels, and the first, second and third byte of each pixel go
    // through the red, green and blue table.
    ASSERT_EQ(f.filterMiddle(rgb), RTN_OK);
    EXPECT_EQ(bytes(rgb), (std::vector<BYTE>{11, 22, 33, 41, 52, 63}));
}

// Each case uses a new filter and a new band, because the filter overwrites the samples in place.
TEST(GRCFilter, BuiltCurveFollowsTheModeFamily) {
    // Brightness 128, contrast 128 (level 4) on the samples 0, 64, 128, 200.
    const struct { int mode; bool ed; std::vector<BYTE> expect; } cases[] = {
        {1, false, {32, 109, 185, 255}},  // gray output: linear
        {0, true, {0, 140, 212, 255}},    // error diffusion: gamma 2.2
        {0, false, {0, 74, 148, 231}},    // threshold: level gamma
        {1, true, {32, 109, 185, 255}},   // the flag counts in family 0 only
    };
    for (const auto& c : cases) {
        const auto info = grcInfo(128, 128);
        CGRC f;
        CImg gray = grayBand({0, 64, 128, 200}, 4);
        ASSERT_EQ(f.setInfo(gray, &info), RTN_OK);
        f.SetMode(c.mode, c.ed);
        // The getter reports the flag as it takes effect, not as it was passed: mode 1 with true
        // must read back false.
        EXPECT_EQ(f.errorDiffusion(), c.mode == 0 && c.ed);
        ASSERT_EQ(f.filter(gray), RTN_OK);
        EXPECT_EQ(bytes(gray), c.expect) << "mode " << c.mode << " ed " << c.ed;
    }
    // Colour output: the gamma curve for all three channels.
    const auto info = grcInfo(128, 128);
    CGRC f;
    CImg rgb;
    ASSERT_TRUE(rgb.createImage(2, 1, 8, 3, 0, 300, 300));
    // The values 0 and 64 occur in different channels, so equal results show that the channels
    // share one curve.
    const BYTE px[] = {0, 64, 128, 200, 64, 0};
    std::memcpy(rgb.getImage(), px, 6);
    ASSERT_EQ(f.setInfo(rgb, &info), RTN_OK);
    f.SetMode(2, true);
    ASSERT_EQ(f.filter(rgb), RTN_OK);
    EXPECT_EQ(bytes(rgb), (std::vector<BYTE>{0, 140, 212, 255, 140, 0}));
}

// setInfo stores its own copy of the record and replaces the contrast there by the level, 255
// becoming 7. Code that reads info() afterwards gets a level from 1 to 7, not the byte passed in.
TEST(GRCFilter, KeepsTheContrastLevelInPlaceOfTheCallersValue) {
    auto info = grcInfo(128, 255);
    CGRC f;
    CImg gray = grayBand({64}, 1);
    ASSERT_EQ(f.setInfo(gray, &info), RTN_OK);
    EXPECT_EQ(f.info().ucContrast, 7);
    EXPECT_EQ(info.ucContrast, 255);  // the caller's record is not changed
    f.SetMode(0, false);
    ASSERT_EQ(f.filter(gray), RTN_OK);
    // At level 4 the same sample would give 74, so 176 shows that the stored level reaches the
    // curve.
    EXPECT_EQ(bytes(gray)[0], 176);  // level 7 level-gamma at 64
}

TEST(GRCFilter, RefusesRecordsDepthsAndLineSequentialColour) {
    CGRC f;
    GRCINFO bad = grcInfo(0, 0);
    // One byte less than the 1040 that grcInfo writes is enough to be refused.
    bad.ulSize = 1039;
    CImg gray = grayBand({1}, 1);
    EXPECT_EQ(f.setInfo(gray, &bad), RTN_PAR);
    EXPECT_EQ(f.setInfo(gray, nullptr), RTN_PAR);
    const auto info = grcInfo(0, 0);
    // The two refusals before must not keep the same filter object from accepting a good record.
    ASSERT_EQ(f.setInfo(gray, &info), RTN_OK);

    CImg bw;
    ASSERT_TRUE(bw.createImage(8, 1, 1, 1, 0));
    EXPECT_EQ(f.filter(bw), RTN_PAR);

    CImg planes;
    ASSERT_TRUE(planes.createImage(2, 1, 8, 3, 1));
    // The red table would turn this 9 into 10, so an unchanged 9 shows that the refusal comes
    // before any sample is written.
    planes.getImage()[0] = 9;
    EXPECT_EQ(f.filter(planes), RTN_NOTSUPPORT);
    EXPECT_EQ(planes.getImage()[0], 9);
    EXPECT_EQ(std::string(f.getName()), "GRC");
}

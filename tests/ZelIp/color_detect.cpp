// Colour detection: preset tables, settings by mode, the line and run
// counts (with the marking pass), the entry point's commands and error
// codes, and the detector's lifetime on failure.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZelIp/CImgInf.h"
#include "ZelIp/detect/DetectColor.h"
#include "tests/ZelIp/color_page.h"

using Zel::BYTE;
using Zel::LONG;

namespace {

using Page = colortest::RgbPage;

tagDETECTCOLORINFO record(LONG width, LONG height, LONG dpi, LONG reduced) {
    tagDETECTCOLORINFO r;
    std::memset(&r, 0, sizeof r);
    r.cbSize = 432;
    r.width = width;
    r.height = height;
    r.xres = r.yres = dpi;
    r.reducedXres = r.reducedYres = reduced;
    return r;
}

// Mode 1 with a tone table of zeros: any spread makes a pixel coloured.
tagDETECTCOLORINFO explicitRecord(LONG width, LONG height, Zel::DWORD lineRun, Zel::DWORD pixelRun, Zel::DWORD hits) {
    tagDETECTCOLORINFO r = record(width, height, 300, 300);
    r.mode = 1;
    r.lineRun = lineRun;
    r.pixelRun = pixelRun;
    r.hitsPerLine = hits;
    return r;
}

// Create, one whole-image command, destroy; the result stays in the record.
int runWhole(Page& p, tagDETECTCOLORINFO& r) {
    r.command = 0;
    int rc = DetectColor(nullptr, &r);
    if (rc) return rc;
    ZELIMAGEINFO b = p.whole();
    r.command = 5;
    rc = DetectColor(&b, &r);
    r.command = 4;
    DetectColor(nullptr, &r);
    return rc;
}

}  // namespace

// ---- tables and settings -------------------------------------------------------

TEST(DetectColorTables, PresetsStartAsIdentityThenFollowTheirStretches) {
    const BYTE* t1 = CDetectColor::presetTable(1);
    const BYTE* t2 = CDetectColor::presetTable(2);
    const BYTE* t3 = CDetectColor::presetTable(3);
    for (int i = 0; i <= 60; ++i) ASSERT_TRUE(t1[i] == i && t2[i] == i) << i;
    for (int i = 0; i <= 62; ++i) ASSERT_EQ(t3[i], i) << i;
    const struct {
        const BYTE* t;
        int i, v;
    } spots[] = {{t1, 61, 55}, {t1, 74, 25}, {t1, 96, 18}, {t1, 152, 18}, {t1, 153, 19}, {t1, 255, 24},
                 {t2, 61, 60}, {t2, 89, 26}, {t2, 109, 26}, {t2, 110, 27}, {t2, 200, 37}, {t2, 254, 44}, {t2, 255, 45},
                 {t3, 63, 57}, {t3, 80, 38}, {t3, 95, 38}, {t3, 96, 39}, {t3, 200, 63}, {t3, 253, 77}, {t3, 255, 78}};
    for (const auto& s : spots) EXPECT_EQ(s.t[s.i], s.v) << s.i;
    EXPECT_EQ(CDetectColor::presetTable(7), t2);
}

TEST(DetectColorSettings, NewDetectorHasTheDefaults) {
    CDetectColor d;
    EXPECT_EQ(d.lineRun(), 5u);
    EXPECT_EQ(d.pixelRun(), 2u);
    EXPECT_EQ(d.hitsPerLine(), 1u);
    EXPECT_EQ(d.threshold(), 2u);
    EXPECT_EQ(std::memcmp(d.table(), CDetectColor::presetTable(2), 256), 0);
    // (60, 0, 0): 60 <= t[60]; (61, 0, 0): 61 > t[61] = 60.
    const BYTE a[3] = {60, 0, 0}, b[3] = {61, 0, 0}, g[3] = {255, 255, 255};
    EXPECT_FALSE(d.isColorPixel(a));
    EXPECT_TRUE(d.isColorPixel(b));
    EXPECT_FALSE(d.isColorPixel(g));
}

struct ModeCase {
    LONG mode, sensitivity;
    Zel::DWORD intensity;
    int table;  // preset, or 0 for the record's table
    Zel::DWORD threshold;
};

class DetectColorModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(DetectColorModes, ModeSelectsTableAndThreshold) {
    const ModeCase& c = GetParam();
    tagDETECTCOLORINFO r = record(40, 40, 300, 75);
    r.mode = c.mode;
    r.sensitivity = c.sensitivity;
    r.intensity = c.intensity;
    for (int i = 0; i < 256; ++i) r.table[i] = static_cast<BYTE>(255 - i);
    r.lineRun = 9;
    r.pixelRun = 8;
    r.hitsPerLine = 7;
    CDetectColor d;
    d.init(&r);
    EXPECT_EQ(d.threshold(), c.threshold);
    EXPECT_EQ(std::memcmp(d.table(), c.table ? CDetectColor::presetTable(c.table) : r.table, 256), 0);
    const bool explicitRuns = c.mode == 1;
    EXPECT_EQ(d.lineRun(), explicitRuns ? 9u : 5u);
    EXPECT_EQ(d.pixelRun(), explicitRuns ? 8u : 2u);
    EXPECT_EQ(d.hitsPerLine(), explicitRuns ? 7u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectColorModes,
    ::testing::Values(ModeCase{1, 0, 7, 0, 2}, ModeCase{2, 1, 1, 1, 2}, ModeCase{2, 3, 3, 3, 16}, ModeCase{2, 2, 2, 2, 8},
                      ModeCase{2, 9, 7, 2, 8}, ModeCase{3, 0, 1, 0, 1}, ModeCase{3, 0, 3, 0, 5}, ModeCase{3, 0, 4, 0, 8},
                      ModeCase{3, 0, 5, 0, 12}, ModeCase{3, 0, 6, 0, 16}, ModeCase{3, 0, 7, 0, 24},
                      ModeCase{3, 0, 2, 0, 2}, ModeCase{3, 0, 9, 0, 2}, ModeCase{0, 1, 3, 2, 2}, ModeCase{4, 3, 3, 2, 2}));

// ---- counting ------------------------------------------------------------------------

// 8 pixels wide, no reduction (the fringe window drops the last two lines):
// lines 0 and 1 coloured at pixels 0 and 1, line 1 also at 5, line 2 at 4 and
// 5. Line 1 counts; the marking paints its pixel 4, so line 2 counts too.
Page markingPage() {
    Page p(8, 5);
    for (LONG y : {0, 1}) {
        p.set(0, y, 0, 0, 255);
        p.set(1, y, 0, 0, 255);
    }
    p.set(5, 1, 0, 0, 255);
    p.set(4, 2, 0, 0, 255);
    p.set(5, 2, 0, 0, 255);
    return p;
}

TEST(DetectColorCount, MarkedLinesAddColourAboveTheNextLine) {
    Page p = markingPage();
    tagDETECTCOLORINFO r = explicitRecord(8, 5, 1, 2, 1);
    ASSERT_EQ(runWhole(p, r), 0);
    EXPECT_EQ(r.count, 2u);
    EXPECT_EQ(r.bIsColor, 1);
    EXPECT_EQ(r.handle, nullptr);
    // Without line 1's pixel 5 the painted pixel 4 alone makes no run of two.
    Page q = markingPage();
    q.set(5, 1, 255, 255, 255);
    tagDETECTCOLORINFO s = explicitRecord(8, 5, 1, 2, 1);
    ASSERT_EQ(runWhole(q, s), 0);
    EXPECT_EQ(s.count, 1u);
    EXPECT_EQ(s.bIsColor, 0);
}

TEST(DetectColorCount, BandsGiveTheSameResultAsTheWholePage) {
    Page p = markingPage();
    tagDETECTCOLORINFO r = explicitRecord(8, 5, 1, 2, 1);
    ASSERT_EQ(DetectColor(nullptr, &r), 0);
    ZELIMAGEINFO b = p.band(0, 2);
    r.command = 1;
    ASSERT_EQ(DetectColor(&b, &r), 0);
    b = p.band(2, 1);
    r.command = 2;
    ASSERT_EQ(DetectColor(&b, &r), 0);
    b = p.band(3, 2);
    r.command = 3;
    ASSERT_EQ(DetectColor(&b, &r), 0);
    EXPECT_EQ(r.count, 2u);
    EXPECT_EQ(r.bIsColor, 1);
    r.command = 4;
    EXPECT_EQ(DetectColor(nullptr, &r), 0);
    EXPECT_EQ(r.handle, nullptr);
    EXPECT_EQ(r.count, 2u);  // kept after destroy
}

TEST(DetectColorCount, LastCommandWithoutBand) {
    Page p = markingPage();
    tagDETECTCOLORINFO r = explicitRecord(8, 5, 1, 2, 1);
    ASSERT_EQ(DetectColor(nullptr, &r), 0);
    ZELIMAGEINFO b = p.whole();
    r.command = 1;
    ASSERT_EQ(DetectColor(&b, &r), 0);
    r.command = 3;
    ASSERT_EQ(DetectColor(nullptr, &r), 0);
    EXPECT_EQ(r.count, 2u);
    r.command = 4;
    DetectColor(nullptr, &r);
}

TEST(DetectColorCount, PixelRunZeroMakesEveryPixelAHit) {
    // 6 lines: every line 1..5 holds 8 hits, whatever its pixels.
    for (Zel::DWORD hits : {8u, 9u}) {
        Page p(8, 6);
        tagDETECTCOLORINFO r = explicitRecord(8, 6, 1, 0, hits);
        ASSERT_EQ(runWhole(p, r), 0);
        EXPECT_EQ(r.count, hits == 8 ? 5u : 0u) << hits;
    }
}

TEST(DetectColorCount, LineRunCountsRunsOfColourLines) {
    // Ten lines all coloured (no dark pixels): lines 1..7 reach the reducer
    // colour in both lines; line 8 and 9 are zero. lineRun 3: runs at 3 and 6.
    Page p(4, 10, 0);
    p.rect(0, 0, 4, 10, 200, 20, 20);
    tagDETECTCOLORINFO r = explicitRecord(4, 10, 3, 1, 1);
    ASSERT_EQ(runWhole(p, r), 0);
    EXPECT_EQ(r.count, 2u);
    EXPECT_EQ(r.bIsColor, 1);
}

TEST(DetectColorCount, NeutralPageIsNeverColour) {
    Page p(80, 80);
    for (LONG y = 0; y < 80; ++y)
        for (LONG x = 0; x < 80; ++x) {
            const BYTE v = static_cast<BYTE>((x * 7 + y * 13) & 255);
            p.set(x, y, v, v, v);
        }
    for (LONG mode : {0, 2, 3})
        for (LONG sens : {1, 2, 3})
            for (Zel::DWORD intensity : {1u, 3u, 7u}) {
                tagDETECTCOLORINFO r = record(80, 80, 300, 150);
                r.mode = mode;
                r.sensitivity = sens;
                r.intensity = intensity;
                ASSERT_EQ(runWhole(p, r), 0);
                EXPECT_EQ(r.count, 0u);
                EXPECT_EQ(r.bIsColor, 0);
            }
}

TEST(DetectColorCount, OneReducedLineHasNoLineToJudge) {
    Page p(40, 4);
    p.rect(0, 0, 40, 4, 255, 0, 0);
    tagDETECTCOLORINFO r = record(40, 4, 300, 75);  // 4 * 75 / 300 = 1 line
    r.intensity = 1;
    r.mode = 3;
    ASSERT_EQ(runWhole(p, r), 0);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(r.bIsColor, 0);
}

TEST(DetectColorPage, ColourBlockIsColourAndFringedTextIsNot) {
    // 400 x 400 at 300 dpi, reduced to 100 x 100 at 75 dpi.
    Page colour(400, 400);
    colour.rect(40, 40, 360, 360, 200, 40, 40);
    tagDETECTCOLORINFO r = record(400, 400, 300, 0);
    r.mode = 2;
    r.sensitivity = 2;
    r.intensity = 2;  // threshold 8
    ASSERT_EQ(runWhole(colour, r), 0);
    EXPECT_EQ(r.reducedXres, 75);
    EXPECT_EQ(r.reducedYres, 75);
    // About 78 reduced colour lines in runs of five.
    EXPECT_GE(r.count, 14u);
    EXPECT_EQ(r.bIsColor, 1);

    // Black bars of four lines with two red fringe lines above and two blue
    // ones below: every fringe line has a bar line two lines away and turns
    // black, so the page is gray.
    Page gray(400, 400);
    int groups = 0;
    for (LONG y0 = 20; y0 + 8 < 380; y0 += 16, ++groups) {
        gray.rect(20, y0, 380, y0 + 2, 220, 60, 60);
        gray.rect(20, y0 + 2, 380, y0 + 6, 0, 0, 0);
        gray.rect(20, y0 + 6, 380, y0 + 8, 60, 60, 220);
    }
    ASSERT_EQ(groups, 22);
    tagDETECTCOLORINFO g = record(400, 400, 300, 0);
    g.mode = 2;
    g.intensity = 1;  // threshold 2
    ASSERT_EQ(runWhole(gray, g), 0);
    EXPECT_EQ(g.count, 0u);
    EXPECT_EQ(g.bIsColor, 0);
}

TEST(DetectColorPage, FringeFilterIsWhatRemovesTheFringes) {
    // The same bars at full resolution, every colour line counting: with
    // black fill nothing is left; with red fill the second fringe line of
    // each pair is a colour line (the first has white above it): 2 per bar.
    Page gray(400, 400);
    for (LONG y0 = 20; y0 + 8 < 380; y0 += 16) {
        gray.rect(20, y0, 380, y0 + 2, 220, 60, 60);
        gray.rect(20, y0 + 2, 380, y0 + 6, 0, 0, 0);
        gray.rect(20, y0 + 6, 380, y0 + 8, 60, 60, 220);
    }
    tagDETECTCOLORINFO black = explicitRecord(400, 400, 1, 2, 1);
    ASSERT_EQ(runWhole(gray, black), 0);
    EXPECT_EQ(black.count, 0u);
    tagDETECTCOLORINFO red = explicitRecord(400, 400, 1, 2, 1);
    red.fillColor = 0x0000FF;  // (255, 0, 0)
    ASSERT_EQ(runWhole(gray, red), 0);
    EXPECT_EQ(red.count, 44u);
    EXPECT_EQ(red.bIsColor, 1);
}

// ---- commands and errors ----------------------------------------------------------------

TEST(DetectColorCommands, RecordAndCommandErrors) {
    EXPECT_EQ(DetectColor(nullptr, nullptr), -1);
    tagDETECTCOLORINFO r = record(40, 40, 300, 75);
    r.bIsColor = 1;
    r.count = 9;
    r.command = 6;
    EXPECT_EQ(DetectColor(nullptr, &r), -4);
    EXPECT_EQ(r.handle, nullptr);
    EXPECT_EQ(r.bIsColor, 1);
    EXPECT_EQ(r.count, 9u);
    r.command = 4;
    EXPECT_EQ(DetectColor(nullptr, &r), 0);  // nothing to destroy
    r.cbSize = 431;
    r.command = 0;
    EXPECT_EQ(DetectColor(nullptr, &r), -4);
    EXPECT_EQ(r.handle, nullptr);
    r.cbSize = 432;
    for (Zel::DWORD cmd : {1u, 2u, 3u, 5u}) {
        r.command = cmd;
        EXPECT_EQ(DetectColor(nullptr, &r), -4) << "no handle, command " << cmd;
    }
}

// An unknown command or a record of another size, given while the record
// holds a detector, is refused and leaves the detector in the handle; the
// destroy command then frees it (LeakSanitizer would report it otherwise).
TEST(DetectColorCommands, RefusedRecordKeepsItsLiveDetector) {
    struct {
        const char* what;
        Zel::DWORD command;
        Zel::DWORD size;
    } cases[] = {{"command 6", 6, 432}, {"command 1000", 1000, 432}, {"size 431", 1, 431}, {"size 100", 0, 100},
                 {"size 16", 2, 16}};
    for (const auto& c : cases) {
        tagDETECTCOLORINFO r = explicitRecord(8, 5, 1, 2, 1);
        ASSERT_EQ(DetectColor(nullptr, &r), 0);
        CDetectColor* live = r.handle;
        ASSERT_NE(live, nullptr);
        r.command = c.command;
        r.cbSize = c.size;
        EXPECT_EQ(DetectColor(nullptr, &r), -4) << c.what;
        EXPECT_EQ(r.handle, live) << c.what;
        // The detector still works: a whole page and its result.
        r.cbSize = 432;
        Page p = markingPage();
        ZELIMAGEINFO b = p.whole();
        r.command = 5;
        EXPECT_EQ(DetectColor(&b, &r), 0) << c.what;
        EXPECT_EQ(r.count, 2u) << c.what;
        r.command = 4;
        EXPECT_EQ(DetectColor(nullptr, &r), 0);
        EXPECT_EQ(r.handle, nullptr);
    }
}

TEST(DetectColorCommands, CreateFailures) {
    struct {
        LONG width, height, xres;
        int code;
    } cases[] = {{0, 40, 300, -2}, {40, 0, 300, -2}, {3, 40, 300, -1}, {40, 40, 0, -1}, {40, 40, -300, -1}};
    for (const auto& c : cases) {
        tagDETECTCOLORINFO r = record(c.width, c.height, c.xres, 0);
        r.command = 0;
        EXPECT_EQ(DetectColor(nullptr, &r), c.code) << c.width << " " << c.height << " " << c.xres;
        EXPECT_EQ(r.handle, nullptr);
    }
}

TEST(DetectColorCommands, CallerSizesBeyondAnyPageAreRefusedOrHarmless) {
    // A page of 2^21 pixels a line, or a reduced copy of 2^20 x 2^20 pixels:
    // out of memory rather than an attempt to allocate it.
    tagDETECTCOLORINFO wide = record(LONG(1) << 21, 40, 300, 300);
    EXPECT_EQ(DetectColor(nullptr, &wide), -2);
    EXPECT_EQ(wide.handle, nullptr);
    tagDETECTCOLORINFO big = record(1000, 1000, 1, 1000);
    EXPECT_EQ(DetectColor(nullptr, &big), -2);
    // A fringe window taller than the page: no line is judged.
    Page p(8, 5);
    p.rect(0, 0, 8, 5, 0, 0, 255);
    tagDETECTCOLORINFO tall = explicitRecord(8, 5, 1, 0, 1);
    tall.windowHalf = LONG(1) << 40;
    ASSERT_EQ(runWhole(p, tall), 0);
    EXPECT_EQ(tall.count, 4u);  // lines 1..4 of the zeroed copy, every pixel a hit
    tagDETECTCOLORINFO runs = explicitRecord(8, 5, 1, 2, 1);
    runs.windowHalf = 5;
    ASSERT_EQ(runWhole(p, runs), 0);
    EXPECT_EQ(runs.count, 0u);
}

TEST(DetectColorCommands, CreateWritesBackTheDefaultReducedResolution) {
    tagDETECTCOLORINFO r = record(400, 400, 300, 0);
    r.reducedYres = 150;
    ASSERT_EQ(DetectColor(nullptr, &r), 0);
    ASSERT_NE(r.handle, nullptr);
    EXPECT_EQ(r.reducedXres, 75);
    EXPECT_EQ(r.reducedYres, 150);
    EXPECT_EQ(r.handle->reduced().lpImage, nullptr);  // no result yet
    r.command = 4;
    EXPECT_EQ(DetectColor(nullptr, &r), 0);
}

// A failed band command deletes the detector (LeakSanitizer would report it
// otherwise) and clears the handle.
TEST(DetectColorCommands, FailedBandCommandDeletesTheDetector) {
    Page p(8, 5);
    struct {
        const char* what;
        Zel::DWORD command;
        bool band;
        int spp;
        int code;
    } cases[] = {{"no band, first", 1, false, 3, -4},  {"no band, middle", 2, false, 3, -4},
                 {"no band, whole", 5, false, 3, -4},  {"gray band", 1, true, 1, -4},
                 {"gray band, last", 3, true, 1, -4}, {"gray band, whole", 5, true, 1, -4}};
    for (const auto& c : cases) {
        tagDETECTCOLORINFO r = explicitRecord(8, 5, 1, 2, 1);
        ASSERT_EQ(DetectColor(nullptr, &r), 0);
        ASSERT_NE(r.handle, nullptr);
        ZELIMAGEINFO b = p.whole();
        b.lSpp = c.spp;
        r.command = c.command;
        EXPECT_EQ(DetectColor(c.band ? &b : nullptr, &r), c.code) << c.what;
        EXPECT_EQ(r.handle, nullptr) << c.what;
    }
}

TEST(DetectColorCommands, CommandsAfterTheResultGiveMinusSeven) {
    Page p = markingPage();
    for (Zel::DWORD again : {1u, 2u, 3u, 5u}) {
        tagDETECTCOLORINFO r = explicitRecord(8, 5, 1, 2, 1);
        ASSERT_EQ(DetectColor(nullptr, &r), 0);
        ZELIMAGEINFO b = p.whole();
        r.command = 5;
        ASSERT_EQ(DetectColor(&b, &r), 0);
        ASSERT_NE(r.handle, nullptr);
        EXPECT_FALSE(r.handle->hasReducer());
        r.command = again;
        EXPECT_EQ(DetectColor(&b, &r), -7) << again;
        EXPECT_EQ(r.handle, nullptr);
        EXPECT_EQ(r.count, 2u);
    }
}

TEST(DetectColorCommands, ResultLeavesUpperHalfOfTheColourWordAndLastError) {
    IpSetLastError(123);
    Page p = markingPage();
    tagDETECTCOLORINFO r = explicitRecord(8, 5, 1, 2, 1);
    r.bIsColorHigh = 0xAAAAAAAAu;
    ASSERT_EQ(runWhole(p, r), 0);
    EXPECT_EQ(r.bIsColor, 1);
    EXPECT_EQ(r.bIsColorHigh, 0xAAAAAAAAu);
    r.command = 9;
    EXPECT_EQ(DetectColor(nullptr, &r), -4);
    EXPECT_EQ(IpGetLastError(), 123);
    IpSetLastError(0);
}

TEST(DetectColorCommands, ShortRecordsStayWithinTheirBytes) {
    // 384 bytes: the fringe settings and reduced resolutions past 384 are
    // neither read nor written; the defaults (75 dpi) apply.
    std::vector<BYTE> raw(432, 0xEE);
    tagDETECTCOLORINFO r = record(400, 400, 300, 0);
    std::memcpy(raw.data(), &r, 384);
    auto* rec = reinterpret_cast<tagDETECTCOLORINFO*>(raw.data());
    rec->cbSize = 384;
    ASSERT_EQ(DetectColor(nullptr, rec), 0);
    ASSERT_NE(rec->handle, nullptr);
    EXPECT_EQ(rec->handle->hasReducer(), true);
    for (size_t i = 384; i < 432; ++i) ASSERT_EQ(raw[i], 0xEE) << i;
    Page colour(400, 400);
    colour.rect(40, 40, 360, 360, 200, 40, 40);
    ZELIMAGEINFO b = colour.whole();
    rec->command = 5;
    ASSERT_EQ(DetectColor(&b, rec), 0);
    EXPECT_EQ(rec->handle->reduced().lWidth, 100);
    EXPECT_EQ(rec->bIsColor, 1);
    rec->command = 4;
    EXPECT_EQ(DetectColor(nullptr, rec), 0);
    EXPECT_EQ(rec->handle, nullptr);
    // 4 bytes: no command in it; accepted and nothing done.
    Zel::DWORD four = 4;
    EXPECT_EQ(DetectColor(nullptr, reinterpret_cast<tagDETECTCOLORINFO*>(&four)), 0);
}

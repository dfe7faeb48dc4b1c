// The entry point ReduceMoire: commands, result codes, and the engine deleted
// and the handle cleared after every failing command.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ZelIp/CImgInf.h"
#include "ZelIp/ReduceMoireFilter.h"
#include "moire_run.h"

using namespace moire_test;

namespace {

// The page is 8 pixels by 12 lines of one sample, reduced to 4 by 6 from 600 to 300 dpi. That pair
// uses the 3-tap kernel, so a first band holds back 2 lines. The byte counts below follow from
// this: 4 lines are 32 bytes and the whole page is 96.
const Page kPage{8, 12, 1, 4, 6, 600, 300};

TEST(MoireEntry, NullRecordIsMinusOneAndWrongSizeOrCommandMinusFour) {
    EXPECT_EQ(ReduceMoire(nullptr, nullptr, nullptr), -1);
    REDUCEMOIREFILTERINFO info = recordFor(kPage);
    ASSERT_EQ(command(info, kMoireCreate), 0);
    CZelReduceMoire* engine = info.hReduceMoire;
    ASSERT_NE(engine, nullptr);
    // A record of another size is not trusted: nothing in it is touched.
    info.ulSize = 151;
    // The size is checked before the command is obeyed, so even a destroy is refused and the
    // handle stays valid.
    EXPECT_EQ(command(info, kMoireDestroy), -4);
    EXPECT_EQ(info.hReduceMoire, engine);
    info.ulSize = kReduceMoireInfoSize;
    // An unknown command also leaves the engine alive, unlike a failed create or band command,
    // which ends with a null handle.
    EXPECT_EQ(command(info, 6), -4);
    EXPECT_EQ(info.hReduceMoire, engine);
    EXPECT_EQ(command(info, kMoireDestroy), 0);
    EXPECT_EQ(info.hReduceMoire, nullptr);
    // Destroying again is harmless.
    EXPECT_EQ(command(info, kMoireDestroy), 0);
}

struct CreateCase {
    std::string name;
    // Receives a record that would be accepted as it stands, so the one change made here is what
    // causes the refusal.
    std::function<void(REDUCEMOIREFILTERINFO&)> change;
    int code;
};

class MoireCreate : public ::testing::TestWithParam<CreateCase> {};

// Needs static storage: the record keeps only a pointer, which create reads after the lambda that
// set it has returned.
std::int16_t g_Taps[3] = {1, 2, 1};

TEST_P(MoireCreate, RefusedRecordLeavesNoEngine) {
    REDUCEMOIREFILTERINFO info = recordFor(kPage);
    // The address 1 points to no object, so create has to overwrite the handle without reading or
    // deleting it. A live engine must therefore be destroyed before the record is used for another
    // create.
    info.hReduceMoire = reinterpret_cast<CZelReduceMoire*>(0x1);  // whatever was there is replaced
    GetParam().change(info);
    EXPECT_EQ(command(info, kMoireCreate), GetParam().code);
    EXPECT_EQ(info.hReduceMoire, nullptr);
}

// Unusable source sizes and a kernel of zero taps give -2, the other refusals -1. The source size
// is judged before the rule against enlarging: with source width 0 the output width 4 is also
// larger, yet the result is -2. The names become test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Records, MoireCreate,
    ::testing::Values(
        CreateCase{"Source400Dpi", [](REDUCEMOIREFILTERINFO& r) { r.lSrcXResolution = 400; r.lDstXResolution = 200; }, -1},
        CreateCase{"Pair600To250", [](REDUCEMOIREFILTERINFO& r) { r.lDstXResolution = 250; }, -1},
        CreateCase{"OutputWidth0", [](REDUCEMOIREFILTERINFO& r) { r.lDstWidth = 0; }, -1},
        CreateCase{"OutputHeightNegative", [](REDUCEMOIREFILTERINFO& r) { r.lDstHeight = -3; }, -1},
        CreateCase{"OutputWidthHuge", [](REDUCEMOIREFILTERINFO& r) { r.lDstWidth = 1LL << 62; }, -1},
        // The engine only reduces: a larger output could only be half filled.
        CreateCase{"OutputWiderThanTheSource", [](REDUCEMOIREFILTERINFO& r) { r.lDstWidth = r.lSrcWidth + 1; }, -1},
        CreateCase{"OutputTallerThanTheSource", [](REDUCEMOIREFILTERINFO& r) { r.lDstHeight = r.lSrcHeight * 2; }, -1},
        CreateCase{"SourceWidth0", [](REDUCEMOIREFILTERINFO& r) { r.lSrcWidth = 0; }, -2},
        CreateCase{"SourceHeight0", [](REDUCEMOIREFILTERINFO& r) { r.lSrcHeight = 0; }, -2},
        CreateCase{"SourceHeightHuge", [](REDUCEMOIREFILTERINFO& r) { r.lSrcHeight = 1LL << 40; }, -2},
        CreateCase{"CallersKernelOfNoTaps",
                   [](REDUCEMOIREFILTERINFO& r) { r.ulKernelMode = 1; r.pKernel = g_Taps; r.ulKernelSize = 0; }, -2},
        CreateCase{"CallersKernelMissing",
                   [](REDUCEMOIREFILTERINFO& r) { r.ulKernelMode = 1; r.pKernel = nullptr; r.ulKernelSize = 3; }, -1},
        CreateCase{"CallersKernelTooLong",
                   [](REDUCEMOIREFILTERINFO& r) { r.ulKernelMode = 1; r.pKernel = g_Taps; r.ulKernelSize = 1ULL << 40; },
                   -1}),
    [](const ::testing::TestParamInfo<CreateCase>& i) { return i.param.name; });

TEST(MoireEntry, BandCommandsWithoutAnEngineAreMinusFour) {
    REDUCEMOIREFILTERINFO info = recordFor(kPage);
    // Four full lines of valid pixels, so the missing engine is the only reason for the refusal.
    const Bytes band(8 * 4, 1);
    for (Zel::DWORD cmd : {kMoireFirst, kMoireNext, kMoireLast, kMoireWhole})
        EXPECT_EQ(bandCall(info, cmd, kPage, band, 4, nullptr), -4) << cmd;
}

TEST(MoireEntry, MissingRecordsOrPixelsAreMinusFourAndDeleteTheEngine) {
    ZELIMAGEINFO img{};
    Bytes px(64, 0);
    img.lpImage = px.data();
    for (int k = 0; k < 4; ++k) {
        // Each turn needs its own engine, because the failure in the turn before deleted the last
        // one.
        REDUCEMOIREFILTERINFO info = recordFor(kPage);
        ASSERT_EQ(command(info, kMoireCreate), 0);
        ZELIMAGEINFO noPixels{};
        info.ulCommand = kMoireFirst;
        // The arguments are output, source, record. The final branch uses the comma operator to
        // switch the command to last before the call; it shows that a last band needs an output
        // record too.
        int r = k == 0   ? ReduceMoire(nullptr, &img, &info)
                : k == 1 ? ReduceMoire(&img, nullptr, &info)
                : k == 2 ? ReduceMoire(&img, &noPixels, &info)
                         : (info.ulCommand = kMoireLast, ReduceMoire(nullptr, &img, &info));
        EXPECT_EQ(r, -4) << k;
        EXPECT_EQ(info.hReduceMoire, nullptr) << k;
    }
}

// A band the engine cannot take, after a good first band of 4 lines.
struct BadBand {
    std::string name;
    // The output record comes first, as in the call to ReduceMoire.
    std::function<void(ZELIMAGEINFO& dst, ZELIMAGEINFO& src)> change;
    bool asFirst;  // the bad band is the page's first
};

class MoireBadBand : public ::testing::TestWithParam<BadBand> {};

TEST_P(MoireBadBand, IsMinusFourAndLeavesNoEngineBehind) {
    REDUCEMOIREFILTERINFO info = recordFor(kPage);
    ASSERT_EQ(command(info, kMoireCreate), 0);
    if (!GetParam().asFirst) {
        // A good first band sets the sample count and output line length that later bands of the
        // page must repeat.
        ASSERT_EQ(bandCall(info, kMoireFirst, kPage, Bytes(32, 7), 4, nullptr), 0);
    }
    // Both buffers hold 96 bytes, enough for the three-sample cases (24 * 4 = 96 in, 12 * 4 = 48
    // out). The changes touch only the records, never the real memory.
    Bytes band(8 * 4 * 3, 7), out(4 * 4 * 3 * 2, 0);
    // Consistent before the change: 4 lines of 8 bytes make 32, and in the output 4 lines of 4
    // bytes make 16.
    ZELIMAGEINFO src{104, band.data(), 0, 0, 8, 4, 8, 32, 8, 1, 0, 600, 600};
    ZELIMAGEINFO dst{104, out.data(), 0, 0, 4, 4, 4, 16, 8, 1, 0, 300, 300};
    GetParam().change(dst, src);
    const Bytes before = band;
    info.ulCommand = GetParam().asFirst ? kMoireFirst : kMoireNext;
    EXPECT_EQ(ReduceMoire(&dst, &src, &info), -4);
    EXPECT_EQ(info.hReduceMoire, nullptr);
    EXPECT_EQ(band, before);  // refused before anything was written
    // The cleared handle makes the next call fail cleanly.
    EXPECT_EQ(bandCall(info, kMoireNext, kPage, Bytes(32, 7), 4, nullptr), -4);
}

// Where a case alters a line length on purpose, the buffer size usually follows, so that only one
// rule is broken: an output line of 9 exceeds the source's 8, and its size becomes 9 * 4 = 36. The
// short buffers do the reverse: 5 lines need 40 bytes of 32, and 4 output lines need 16 of 15.
INSTANTIATE_TEST_SUITE_P(
    Bands, MoireBadBand,
    ::testing::Values(
        BadBand{"WidthOtherThanTheSources", [](ZELIMAGEINFO&, ZELIMAGEINFO& s) { s.lWidth = 7; }, false},
        BadBand{"SixteenBits", [](ZELIMAGEINFO&, ZELIMAGEINFO& s) { s.lBps = 16; }, true},
        BadBand{"TwoSamples", [](ZELIMAGEINFO&, ZELIMAGEINFO& s) { s.lSpp = 2; }, true},
        BadBand{"LineSequentialColour",
                [](ZELIMAGEINFO& d, ZELIMAGEINFO& s) {
                    // Sizes fit three samples a pixel (8 * 3 = 24, 24 * 4 = 96), which leaves the
                    // sample order as the fault.
                    s.lSpp = 3; s.dwRGBOrder = 1; s.lSync = 24; s.tImageSize = 96; d.lSync = 12; d.tImageSize = 48;
                },
                true},
        BadBand{"OtherSamplesThanTheFirstBand",
                [](ZELIMAGEINFO& d, ZELIMAGEINFO& s) { s.lSpp = 3; s.lSync = 24; s.tImageSize = 96; d.lSync = 12; d.tImageSize = 48; },
                false},
        BadBand{"SourceLineShorterThanItsPixels", [](ZELIMAGEINFO&, ZELIMAGEINFO& s) { s.lSync = 7; }, true},
        BadBand{"SourceBufferShorterThanItsLines", [](ZELIMAGEINFO&, ZELIMAGEINFO& s) { s.lHeight = 5; }, true},
        BadBand{"NegativeLines", [](ZELIMAGEINFO&, ZELIMAGEINFO& s) { s.lHeight = -1; }, true},
        BadBand{"OutputLineShorterThanTheKeptPixels", [](ZELIMAGEINFO& d, ZELIMAGEINFO&) { d.lSync = 3; }, true},
        BadBand{"OutputLineLongerThanASourceLine", [](ZELIMAGEINFO& d, ZELIMAGEINFO&) { d.lSync = 9; d.tImageSize = 36; }, true},
        BadBand{"OutputLineChangedWithinThePage", [](ZELIMAGEINFO& d, ZELIMAGEINFO&) { d.lSync = 5; d.tImageSize = 20; }, false},
        BadBand{"OutputBufferShorterThanItsCapacity", [](ZELIMAGEINFO& d, ZELIMAGEINFO&) { d.tImageSize = 15; }, true},
        BadBand{"OutputLinesNegative", [](ZELIMAGEINFO& d, ZELIMAGEINFO&) { d.lHeight = -2; }, true}),
    [](const ::testing::TestParamInfo<BadBand>& i) { return i.param.name; });

TEST(MoireEntry, NextOrLastBandBeforeAFirstBandIsMinusFour) {
    for (Zel::DWORD cmd : {kMoireNext, kMoireLast}) {
        REDUCEMOIREFILTERINFO info = recordFor(kPage);
        ASSERT_EQ(command(info, kMoireCreate), 0);
        // Two lines of pixels; a last band is refused here only because it carries lines.
        EXPECT_EQ(bandCall(info, cmd, kPage, Bytes(16, 1), 4, nullptr), -4);
        EXPECT_EQ(info.hReduceMoire, nullptr);
    }
    // An empty last band with no page before it gives nothing and succeeds.
    REDUCEMOIREFILTERINFO info = recordFor(kPage);
    ASSERT_EQ(command(info, kMoireCreate), 0);
    // Starts at -1 so that the 0 expected below must have been written by the call.
    long w = -1;
    EXPECT_EQ(bandCall(info, kMoireLast, kPage, {}, 4, nullptr, &w), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(command(info, kMoireDestroy), 0);
}

TEST(MoireEntry, EmptyLastBandAfterTheHeldLinesGivesNothing) {
    REDUCEMOIREFILTERINFO info = recordFor(kPage);
    ASSERT_EQ(command(info, kMoireCreate), 0);
    long w = 0, total = 0;
    ASSERT_EQ(bandCall(info, kMoireFirst, kPage, Bytes(8 * 12, 60), 10, nullptr, &w), 0);
    total += w;
    ASSERT_EQ(info.lHoldLines, 2);
    ASSERT_EQ(bandCall(info, kMoireLast, kPage, Bytes(8 * 2, 0), 10, nullptr, &w), 0);
    total += w;
    EXPECT_EQ(total, 6);
    // A finished page accepts another empty last band and keeps its engine, whereas a next band
    // after the end is refused.
    ASSERT_EQ(bandCall(info, kMoireLast, kPage, {}, 10, nullptr, &w), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(command(info, kMoireDestroy), 0);
}

TEST(MoireEntry, LeavesTheLastErrorValueAlone) {
    // An arbitrary marker that must survive successful commands, a refused band and a refused
    // create.
    IpSetLastError(77);
    REDUCEMOIREFILTERINFO info = recordFor(kPage);
    ASSERT_EQ(command(info, kMoireCreate), 0);
    ASSERT_EQ(bandCall(info, kMoireWhole, kPage, Bytes(8 * 12, 5), 10, nullptr), 0);
    // The page is over: a next band is refused.
    EXPECT_EQ(bandCall(info, kMoireNext, kPage, Bytes(8 * 12, 5), 10, nullptr), -4);
    EXPECT_EQ(info.hReduceMoire, nullptr);
    // The refused band cleared the handle, so the same record can go straight to another create.
    info.lSrcXResolution = 400;
    EXPECT_EQ(command(info, kMoireCreate), -1);
    EXPECT_EQ(IpGetLastError(), 77);
    // The value outlives this test, so it is reset for those that follow.
    IpSetLastError(0);
}

}  // namespace

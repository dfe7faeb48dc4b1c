// The separate stages of the moire reduction: horizontal and vertical mask
// filters and the two decimations, worked by hand.
#include <gtest/gtest.h>

#include <vector>

#include "ZelIp/ReduceMoireFilter.h"
#include "moire_run.h"

using namespace moire_test;

namespace {

ZELIMAGEINFO band(Bytes& px, long w, long h, long sync) {
    ZELIMAGEINFO b{};
    b.cbSize = 104;
    b.lpImage = px.data();
    b.lWidth = w;
    b.lHeight = h;
    b.lSync = sync;
    b.tImageSize = px.size();
    b.lBps = 8;
    b.lSpp = 1;
    return b;
}

using Stage = int (*)(ZELIMAGEINFO*, ZELIMAGEINFO*, REDUCEMOIREFILTERINFO*);

int stageCommand(Stage s, REDUCEMOIREFILTERINFO& info, Zel::DWORD cmd, ZELIMAGEINFO* d = nullptr,
                 ZELIMAGEINFO* src = nullptr) {
    info.ulCommand = cmd;
    return s(d, src, &info);
}

TEST(MoireStages, NullRecordIsMinusOneAndPlaceholdersMinusOne) {
    for (Stage s : {MaskFilterH, ResolutionConvertH, MaskFilterV, ResolutionConvertV}) EXPECT_EQ(s(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ReduceMoireReserved1(), -1);
    EXPECT_EQ(ReduceMoireReserved2(), -1);
    EXPECT_EQ(ReduceMoireReserved3(), -1);
}

TEST(MoireStages, MaskFilterHFiltersEveryPixel) {
    // Padded 0 0 100 200 100 100 with 32 64 32 at 128 / 16384: 3200 -> 25,
    // 12800 -> 100, 19200 -> 150, 16000 -> 125.
    REDUCEMOIREFILTERINFO info = recordFor(Page{4, 1, 1, 2, 1, 600, 300});
    ASSERT_EQ(stageCommand(MaskFilterH, info, kMoireCreate), 0);
    ASSERT_NE(info.hMaskFilterH, nullptr);
    Bytes in{0, 100, 200, 100}, out(4, 0);
    ZELIMAGEINFO s = band(in, 4, 1, 4), d = band(out, 4, 1, 4);
    ASSERT_EQ(stageCommand(MaskFilterH, info, kMoireFirst, &d, &s), 0);
    EXPECT_EQ(out, (Bytes{25, 100, 150, 125}));
    // In place as well.
    ASSERT_EQ(stageCommand(MaskFilterH, info, kMoireNext, &s, &s), 0);
    EXPECT_EQ(in, out);
    ASSERT_EQ(stageCommand(MaskFilterH, info, kMoireLast), 0);
    EXPECT_EQ(info.hMaskFilterH, nullptr);
    // A failed command frees the filter.
    ASSERT_EQ(stageCommand(MaskFilterH, info, kMoireCreate), 0);
    d.lSync = 3;
    EXPECT_EQ(stageCommand(MaskFilterH, info, kMoireFirst, &d, &s), -4);
    EXPECT_EQ(info.hMaskFilterH, nullptr);
}

TEST(MoireStages, ResolutionConvertHCopiesTheKeptPixels) {
    REDUCEMOIREFILTERINFO info = recordFor(Page{4, 2, 1, 2, 1, 600, 300});
    ASSERT_EQ(stageCommand(ResolutionConvertH, info, kMoireCreate), 0);
    Bytes in{10, 20, 30, 40, 50, 60, 70, 80}, out(4, 0);
    ZELIMAGEINFO s = band(in, 4, 2, 4), d = band(out, 2, 2, 2);
    ASSERT_EQ(stageCommand(ResolutionConvertH, info, kMoireFirst, &d, &s), 0);
    EXPECT_EQ(out, (Bytes{20, 40, 60, 80}));
    // The kept count must be the output's width.
    d.lWidth = 3;
    EXPECT_EQ(stageCommand(ResolutionConvertH, info, kMoireNext, &d, &s), -4);
    EXPECT_EQ(info.hResolutionConvertH, nullptr);
}

TEST(MoireStages, ResolutionConvertVRefusesABandWhoseKeptLinesDoNotFit) {
    REDUCEMOIREFILTERINFO info = recordFor(Page{1, 4, 1, 1, 2, 600, 300});
    ASSERT_EQ(stageCommand(ResolutionConvertV, info, kMoireCreate), 0);
    Bytes in{1, 2, 3, 4}, out(2, 0);
    ZELIMAGEINFO s = band(in, 1, 4, 1), d = band(out, 1, 1, 1);
    // Lines 1 and 3 are kept; room for one would lose line 3: refused,
    // nothing copied, the stage freed.
    EXPECT_EQ(stageCommand(ResolutionConvertV, info, kMoireFirst, &d, &s), -4);
    EXPECT_EQ(out, (Bytes{0, 0}));
    EXPECT_EQ(info.hResolutionConvertV, nullptr);
    // Lines 0 .. 2 in room for one, then line 3 as the last band.
    ASSERT_EQ(stageCommand(ResolutionConvertV, info, kMoireCreate), 0);
    s.lHeight = 3;
    ASSERT_EQ(stageCommand(ResolutionConvertV, info, kMoireFirst, &d, &s), 0);
    EXPECT_EQ(d.lHeight, 1);
    EXPECT_EQ(out[0], 2);
    Bytes rest{4};
    ZELIMAGEINFO s2 = band(rest, 1, 1, 1), d2 = band(out, 1, 2, 1);
    ASSERT_EQ(stageCommand(ResolutionConvertV, info, kMoireLast, &d2, &s2), 0);
    EXPECT_EQ(d2.lHeight, 1);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(info.hResolutionConvertV, nullptr);
}

TEST(MoireStages, ResolutionStagesRefuseAnEnlargingGeometry) {
    REDUCEMOIREFILTERINFO wide = recordFor(Page{4, 4, 1, 5, 2, 600, 300});
    EXPECT_EQ(stageCommand(ResolutionConvertH, wide, kMoireCreate), -1);
    EXPECT_EQ(wide.hResolutionConvertH, nullptr);
    REDUCEMOIREFILTERINFO tall = recordFor(Page{4, 4, 1, 2, 5, 600, 300});
    EXPECT_EQ(stageCommand(ResolutionConvertV, tall, kMoireCreate), -1);
    EXPECT_EQ(tall.hResolutionConvertV, nullptr);
    // The same size is a copy.
    REDUCEMOIREFILTERINFO same = recordFor(Page{4, 4, 1, 4, 4, 600, 300});
    ASSERT_EQ(stageCommand(ResolutionConvertH, same, kMoireCreate), 0);
    ASSERT_EQ(stageCommand(ResolutionConvertV, same, kMoireCreate), 0);
    EXPECT_EQ(stageCommand(ResolutionConvertH, same, kMoireDestroy), 0);
    EXPECT_EQ(stageCommand(ResolutionConvertV, same, kMoireDestroy), 0);
}

TEST(MoireStages, MaskFilterVFiltersEveryLineAndGivesTheHeldOneAtTheLastBand) {
    REDUCEMOIREFILTERINFO info = recordFor(Page{1, 4, 1, 1, 2, 600, 300});
    ASSERT_EQ(stageCommand(MaskFilterV, info, kMoireCreate), 0);
    Bytes in{0, 100, 200, 100}, out(8, 0);
    ZELIMAGEINFO s = band(in, 1, 4, 1), d = band(out, 1, 8, 1);
    ASSERT_EQ(stageCommand(MaskFilterV, info, kMoireFirst, &d, &s), 0);
    EXPECT_EQ(info.lHoldLines, 2);
    // (0 + 0 + 100) / 4, (0 + 200 + 200) / 4, (100 + 400 + 100) / 4; line 3
    // waits for the line below it.
    ASSERT_EQ(d.lHeight, 3);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{25, 100, 150}));
    ZELIMAGEINFO empty = band(in, 1, 0, 1), d2 = band(out, 1, 8, 1);
    ASSERT_EQ(stageCommand(MaskFilterV, info, kMoireLast, &d2, &empty), 0);
    ASSERT_EQ(d2.lHeight, 1);
    EXPECT_EQ(out[0], 125);  // (200 + 200 + 100) / 4
    EXPECT_EQ(info.hReduceMoire, nullptr);
    // Unequal line lengths are refused and free the filter.
    ASSERT_EQ(stageCommand(MaskFilterV, info, kMoireCreate), 0);
    Bytes wide(16, 0);
    ZELIMAGEINFO d3 = band(wide, 1, 8, 2);
    EXPECT_EQ(stageCommand(MaskFilterV, info, kMoireFirst, &d3, &s), -4);
    EXPECT_EQ(info.hReduceMoire, nullptr);
}

}  // namespace

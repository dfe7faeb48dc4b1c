// Histograms: the peaks of CHist and GetImageHistogram over gray, interleaved
// and line-sequential colour images.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZelIp/CImgInf.h"
#include "ZelIp/detect/CHist.h"
#include "tests/ZelIp/blank_support.h"

using namespace blanktest;

TEST(CHistPeaks, AllWhitePageHasNoBinAboveTheMean) {
    CHist h;
    std::vector<Zel::BYTE> px(50, 255);
    EXPECT_EQ(h.AddBytes(px.data(), 50), 50);
    Zel::LONG lo = -1, hi = -1;
    h.GetPeaks(&lo, &hi);
    EXPECT_EQ(lo, 255);  // mean 255, m = 256: every bin lies below m
    // The search for the high peak starts at m. With m = 256 there is no bin left to look at, and
    // the start itself comes back, one past the last valid bin; a caller must not index with it
    // unchecked.
    EXPECT_EQ(hi, 256);
}

TEST(CHistPeaks, HalfBlackHalfWhiteSplitsAtTheMean) {
    CHist h;
    std::vector<Zel::BYTE> px(40, 0);
    std::fill(px.begin() + 20, px.end(), 255);
    h.AddBytes(px.data(), 40);
    // The mean is 20 * 255 / 40 = 127.5, so the split falls between the two used bins and each
    // side finds its own peak.
    EXPECT_EQ(h.GetLowPeak(), 0);
    EXPECT_EQ(h.GetHighPeak(), 255);
    EXPECT_EQ(h.CountUsedBins(), 2);
}

TEST(CHistPeaks, EmptyHistogramHasMeanZero) {
    CHist h;
    // With mean 0 the split m is 1: the low search has bin 0 alone and the high search starts at
    // bin 1. All counts are 0, so the first bin of each range is returned.
    EXPECT_EQ(h.GetLowPeak(), 0);
    EXPECT_EQ(h.GetHighPeak(), 1);
    EXPECT_EQ(h.CountUsedBins(), 0);
}

TEST(CHistPeaks, PeaksAreKeptAfterLaterBytesAndTheFirstMaximumWins) {
    CHist h;
    // Values 10 x3, 20 x3, 200 x2, 220 x2: mean (30+60+400+440)/10 = 93, m = 94.
    const Zel::BYTE px[] = {10, 10, 10, 20, 20, 20, 200, 200, 220, 220};
    h.AddBytes(px, 10);
    EXPECT_EQ(h.GetLowPeak(), 10);
    EXPECT_EQ(h.GetHighPeak(), 200);
    std::vector<Zel::BYTE> more(100, 50);
    h.AddBytes(more.data(), 100);
    // Recomputed, the mean would be 5930 / 110 = 53.9 and bin 50, with 100 entries, would be the
    // low peak. Still getting 10 shows that the first query fixed the peaks, while the total keeps
    // growing.
    EXPECT_EQ(h.GetLowPeak(), 10);
    EXPECT_EQ(h.Total(), 110);
}

TEST(CHistBins, CallersBinsAreNotClearedAndTotalStartsFromTheGivenValue) {
    Zel::DWORD bins[256] = {};
    bins[7] = 5;
    // The second argument is taken as the count already in the bins; adding two bytes then returns
    // 5 + 2 = 7.
    CHist h(bins, 5);
    const Zel::BYTE px[] = {7, 8};
    EXPECT_EQ(h.AddBytes(px, 2), 7);
    EXPECT_EQ(bins[7], 6u);
    EXPECT_EQ(bins[8], 1u);
}

TEST(CHistBins, AddLinesCountsOnlyTheWidthOfEachLine) {
    // 3 pixels per line, stride 4: the fourth byte of each line is padding.
    const Zel::BYTE px[] = {1, 2, 3, 99, 1, 2, 3, 99};
    CHist h;
    EXPECT_EQ(h.AddLines(px, 3, 2, 4), 6);
    EXPECT_EQ(h.Bins()[99], 0u);
    EXPECT_EQ(h.Bins()[1], 2u);
}

TEST(HistHelpers, MeanArgMaxCountAndSum) {
    Zel::DWORD v[5] = {1, 4, 4, 0, 2};
    EXPECT_EQ(ArgMax(v, 5), 1);
    // A length of 0 gives index 0, which a caller cannot tell from a real maximum in the first
    // bin.
    EXPECT_EQ(ArgMax(v, 0), 0);
    EXPECT_EQ(CountEqual(v, 4, 5), 2);
    EXPECT_EQ(SumBins(v, 5), 11u);
    // (0*1 + 1*4 + 2*4 + 4*2) / 11 = 20 / 11
    EXPECT_DOUBLE_EQ(HistMean(v, 5), 20.0 / 11.0);
}

TEST(GetImageHistogram, InterleavedColourCountsThePixelsOfEachLineNotThePadding) {
    TestImage t;
    // 10 pixels of 3 samples fill 30 bytes of the 32-byte stride. The last two bytes get a value
    // of their own, so counting them would show in bin 7.
    describe(t, 10, 2, 32, 8, 3, 0, 0);
    for (int y = 0; y < 2; ++y) {
        for (int i = 0; i < 30; ++i) t.data[y * 32 + i] = 200;
        t.data[y * 32 + 30] = t.data[y * 32 + 31] = 7;
    }
    tagHISTINFO h;
    std::memset(&h, 0, sizeof h);
    h.cbSize = sizeof h;
    IpSetLastError(5);
    // The result counts samples, not pixels: 2 lines x 30 bytes.
    EXPECT_EQ(GetImageHistogram(&t.info, &h), 60u);
    EXPECT_EQ(IpGetLastError(), 0);
    EXPECT_EQ(h.bins[200], 60u);
    EXPECT_EQ(h.bins[7], 0u);
}

TEST(GetImageHistogram, SecondCallOnTheSameRecordDoublesEveryBin) {
    TestImage t;
    grayImage(t, {"1100", "0110"}, 10, 250);
    tagHISTINFO h;
    std::memset(&h, 0, sizeof h);
    EXPECT_EQ(GetImageHistogram(&t.info, &h), 8u);
    // The record's bins are added to, not cleared, and the return value is the running total. A
    // caller who wants one image's histogram must zero the record first.
    EXPECT_EQ(GetImageHistogram(&t.info, &h), 16u);
    EXPECT_EQ(h.bins[10], 8u);
    EXPECT_EQ(h.bins[250], 8u);
}

TEST(GetImageHistogram, LineSequentialColourCountsAllThreePlanesOfEveryLine) {
    TestImage t;
    describe(t, 3, 2, 4, 8, 3, 1, 0);  // 2 lines x 3 planes of 4 bytes
    // Each plane line gets its own value 0..5, so a count of 3 in each of these bins shows that
    // every plane line was read exactly once.
    for (int pl = 0; pl < 6; ++pl) {
        for (int i = 0; i < 3; ++i) t.data[pl * 4 + i] = static_cast<Zel::BYTE>(pl);
        t.data[pl * 4 + 3] = 99;
    }
    tagHISTINFO h;
    std::memset(&h, 0, sizeof h);
    EXPECT_EQ(GetImageHistogram(&t.info, &h), 18u);
    for (int pl = 0; pl < 6; ++pl) EXPECT_EQ(h.bins[pl], 3u);
    EXPECT_EQ(h.bins[99], 0u);
}

TEST(GetImageHistogram, RecordClaimingMoreLinesThanItsBufferHoldsStopsAtTheBuffer) {
    TestImage t;
    grayImage(t, {"1111", "1111"}, 10, 250);
    t.info.lHeight = 50;  // the buffer still holds two lines
    tagHISTINFO h;
    std::memset(&h, 0, sizeof h);
    // Two lines of 4 pixels are counted, not the 200 pixels that a height of 50 claims.
    EXPECT_EQ(GetImageHistogram(&t.info, &h), 8u);
}

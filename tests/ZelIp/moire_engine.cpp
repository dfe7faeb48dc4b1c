// The moire engine: spread-count tables, the kernels worked by hand, band by
// band against the whole page and the plain form, the lines held back and a
// full output buffer.
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "ZelIp/ReduceMoireFilter.h"
#include "moire_run.h"

using namespace moire_test;

namespace {

std::vector<long> keptOf(const CZelShortArray& t) {
    std::vector<long> k;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (t[i]) k.push_back(static_cast<long>(i));
    return k;
}

// ---- spread-count tables ----------------------------------------------------------

TEST(MoireSpreadTable, HundredOverSixHundredKeepsFiveElevenSeventeenAndEndsWithTheLast) {
    // acc grows by 99 a step and used by 599 a kept input, so the kept
    // inputs lie 6 (now and then 7) apart from input 5 on; input 599 comes
    // from the final rule (600 >= 2 * 100).
    CZelShortArray t;
    ASSERT_EQ(MakeSpreadCountTable(t, 100, 600), 0);
    const std::vector<long> k = keptOf(t);
    ASSERT_EQ(k.size(), 100u);
    EXPECT_EQ(std::vector<long>(k.begin(), k.begin() + 4), (std::vector<long>{5, 11, 17, 23}));
    EXPECT_EQ(std::vector<long>(k.end() - 3, k.end()), (std::vector<long>{591, 597, 599}));
    // acc - used at input 5 + 6j (after j kept inputs) is 594 - 5j: at input
    // 119 (j = 19) it is 499 < 500, so the first gap of 7 leads from 113 to
    // 120.
    EXPECT_EQ(k[18], 113);
    EXPECT_EQ(k[19], 120);
    for (std::size_t i = 1; i + 1 < k.size(); ++i) EXPECT_TRUE(k[i] - k[i - 1] == 6 || k[i] - k[i - 1] == 7) << i;
}

struct SpreadCase {
    long vAxis, n;
    std::vector<int> entries;
};

class MoireSpreadCases : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(MoireSpreadCases, EntriesFollowTheIntegerSteps) {
    CZelShortArray t;
    ASSERT_EQ(MakeSpreadCountTable(t, GetParam().vAxis, GetParam().n), 0);
    EXPECT_EQ(std::vector<int>(t.begin(), t.end()), GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(Hand, MoireSpreadCases,
                         ::testing::Values(SpreadCase{2, 4, {0, 1, 0, 1}},          // inputs 1 and 3
                                           SpreadCase{3, 6, {0, 1, 0, 1, 0, 1}},    // every odd input
                                           SpreadCase{3, 4, {1, 1, 0, 1}},          // no final rule (4 < 6)
                                           SpreadCase{1, 4, {0, 0, 0, 1}},          // the final rule alone
                                           SpreadCase{4, 3, {1, 1, 2}},             // enlarging
                                           SpreadCase{3, 3, {1, 1, 1}}));

TEST(MoireSpreadTable, SumsToVAxisAndMarksKeptSamplesWhenReducing) {
    std::mt19937 gen(7);
    std::uniform_int_distribution<long> d(1, 2000);
    for (int k = 0; k < 300; ++k) {
        const long v = d(gen), n = d(gen);
        CZelShortArray t;
        ASSERT_EQ(MakeSpreadCountTable(t, v, n), 0);
        ASSERT_EQ(static_cast<long>(t.size()), n);
        EXPECT_EQ(std::accumulate(t.begin(), t.end(), 0L), v) << v << " over " << n;
        if (v < n) {
            for (auto e : t) ASSERT_TRUE(e == 0 || e == 1) << v << " over " << n;
        }
    }
}

TEST(MoireSpreadTable, RefusesEmptyTablesAndCountsBeyondSixteenBits) {
    CZelShortArray t(5, 1);
    EXPECT_EQ(MakeSpreadCountTable(t, 3, 0), -2);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(MakeSpreadCountTable(t, 0, 3), -1);
    EXPECT_EQ(MakeSpreadCountTable(t, 40000, 1), -1);  // one entry of 40000
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(MakeSpreadCountTable(t, 32767, 1), 0);
    EXPECT_EQ(t[0], 32767);
}

TEST(MoireKernel, BuiltinKernelsByHorizontalResolutions) {
    std::vector<std::int16_t> taps;
    std::int32_t scale = 0;
    ASSERT_TRUE(ReduceMoireBuiltinKernel(300, 150, taps, scale));
    EXPECT_EQ(taps, (std::vector<std::int16_t>{-15, 22, 73, 96, 73, 22, -15}));
    EXPECT_EQ(scale, 64);
    ASSERT_TRUE(ReduceMoireBuiltinKernel(600, 240, taps, scale));
    EXPECT_EQ(taps, (std::vector<std::int16_t>{15, 30, 37, 30, 15}));
    EXPECT_EQ(scale, 129);
    EXPECT_FALSE(ReduceMoireBuiltinKernel(400, 200, taps, scale));
    EXPECT_FALSE(ReduceMoireBuiltinKernel(600, 400, taps, scale));
    EXPECT_FALSE(ReduceMoireBuiltinKernel(300, 300, taps, scale));
}

// ---- kernels by hand ---------------------------------------------------------------

Bytes wholePage(const Page& p, const Bytes& px, long capacity) {
    REDUCEMOIREFILTERINFO info = recordFor(p);
    EXPECT_EQ(command(info, kMoireCreate), 0);
    Bytes out;
    EXPECT_EQ(bandCall(info, kMoireWhole, p, px, capacity, &out), 0);
    EXPECT_EQ(info.lHoldLines, 0);
    EXPECT_EQ(command(info, kMoireDestroy), 0);
    return out;
}

TEST(MoireKernel, FourPixelLineAt600To300GivesHundredAndHundredTwentyFive) {
    // Padded line 0 0 100 200 100 100; inputs 1 and 3 kept:
    // (32*0 + 64*100 + 32*200) * 128 / 16384 = 100 and
    // (32*200 + 64*100 + 32*100) * 128 / 16384 = 125. The vertical pass of a
    // one-line page has gain 128 * 128 / 16384 = 1.
    const Page p{4, 1, 1, 2, 1, 600, 300};
    EXPECT_EQ(wholePage(p, {0, 100, 200, 100}, 3), (Bytes{100, 125}));
}

struct ClampCase {
    Bytes line;
    Bytes expect;
};

class MoireClamp : public ::testing::TestWithParam<ClampCase> {};

// 300 -> 100 on nine pixels keeps 2, 6 and 8 (2 and 6 by the steps, 8 by
// the final rule). Vertical gain of one line: 257 * 64 / 16384, which keeps
// every value below.
TEST_P(MoireClamp, NegativeTapsClampTheSumTo0And255) {
    const Page p{9, 1, 1, 3, 1, 300, 100};
    EXPECT_EQ(wholePage(p, GetParam().line, 2), GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(
    Hand, MoireClamp,
    ::testing::Values(
        // pixel 2: -4*255 = -1020 -> -3 -> 0; pixel 6: 59*255 -> 58;
        // pixel 8: 35*255 -> 34.
        ClampCase{{0, 0, 0, 0, 0, 0, 255, 0, 0}, {0, 58, 34}},
        // pixel 2: 261*255 = 66555 -> 259 -> 255; pixel 6: 99*255 -> 98;
        // pixel 8: 11*255 -> 10.
        ClampCase{{255, 255, 255, 255, 255, 255, 0, 0, 0}, {255, 98, 10}}));

TEST(MoireKernel, VerticalPassOnFourLinesAt600To300) {
    // One pixel a line: the horizontal pass keeps it unchanged. Lines 1 and 3
    // are kept: (0 + 2*100 + 200) / 4 = 100 and (200 + 2*100 + 100) / 4 = 125
    // (the last line repeated below the page).
    const Page p{1, 4, 1, 1, 2, 600, 300};
    const Bytes px{0, 100, 200, 100};
    EXPECT_EQ(wholePage(p, px, 3), (Bytes{100, 125}));
    // One line a band and an empty last band: the same.
    REDUCEMOIREFILTERINFO info = recordFor(p);
    ASSERT_EQ(command(info, kMoireCreate), 0);
    Bytes out;
    for (long i = 0; i < 4; ++i) ASSERT_EQ(bandCall(info, i ? kMoireNext : kMoireFirst, p, {px[i]}, 2, &out), 0);
    ASSERT_EQ(bandCall(info, kMoireLast, p, {}, 2, &out), 0);
    EXPECT_EQ(out, (Bytes{100, 125}));
    EXPECT_EQ(command(info, kMoireDestroy), 0);
}

TEST(MoireKernel, CallersKernelOfOneTapOnlyDecimatesAndUsesTheScalesLow32Bits) {
    const Page p{6, 4, 1, 3, 2, 600, 300};
    REDUCEMOIREFILTERINFO info = recordFor(p);
    std::int16_t tap = 1;
    info.ulKernelMode = 1;
    info.pKernel = &tap;
    info.ulKernelSize = 1;
    info.lKernelScale = (1LL << 32) + 16384;
    ASSERT_EQ(command(info, kMoireCreate), 0);
    Bytes out;
    ASSERT_EQ(bandCall(info, kMoireWhole, p, Bytes{0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25,
                                                  30, 31, 32, 33, 34, 35},
                       4, &out),
              0);
    // Columns 1, 3, 5 of lines 1 and 3.
    EXPECT_EQ(out, (Bytes{11, 13, 15, 31, 33, 35}));
    EXPECT_EQ(command(info, kMoireDestroy), 0);
}

// ---- bands against the whole page and the plain form ----------------------------------

struct BandCase {
    Page page;
    Kernel kernel;
    std::vector<long> cuts;  // band sizes, summing to the page's lines
};

class MoireBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(MoireBands, BandByBandEqualsWholePageAndThePlainForm) {
    const BandCase& c = GetParam();
    const Page& p = c.page;
    const Bytes px = randomBytes(static_cast<std::size_t>(p.w * p.h * p.spp), 11);
    const Bytes ref = referenceConvert(px, p.w, p.h, p.spp, p.dstW, p.dstH, c.kernel, false);
    ASSERT_EQ(static_cast<long>(ref.size()), p.dstW * p.dstH * p.spp);
    EXPECT_EQ(wholePage(p, px, p.h), ref);

    REDUCEMOIREFILTERINFO info = recordFor(p);
    ASSERT_EQ(command(info, kMoireCreate), 0);
    Bytes out;
    long first = 0;
    for (std::size_t k = 0; k < c.cuts.size(); ++k) {
        const long n = c.cuts[k];
        ASSERT_EQ(bandCall(info, k ? kMoireNext : kMoireFirst, p, linesOf(px, p, first, n), n + 5, &out), 0) << k;
        first += n;
    }
    ASSERT_EQ(bandCall(info, kMoireLast, p, {}, 10, &out), 0);
    EXPECT_EQ(out, ref);
    EXPECT_EQ(info.hReduceMoire->Emitted(), p.dstH);
    EXPECT_EQ(command(info, kMoireDestroy), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, MoireBands,
    ::testing::Values(BandCase{{23, 37, 1, 11, 18, 600, 300}, kernel600to300(), {10, 1, 13, 13}},
                      BandCase{{23, 37, 3, 7, 12, 600, 200}, kernel600to200(), {1, 1, 2, 30, 3}},
                      BandCase{{31, 60, 1, 5, 10, 600, 100}, kernel600to100(), {3, 20, 37}},
                      BandCase{{31, 60, 3, 20, 40, 300, 200}, kernel300to200(), {59, 1}},
                      BandCase{{19, 45, 3, 6, 15, 300, 100}, kernel300to100(), {2, 2, 2, 2, 2, 35}},
                      BandCase{{9, 7, 1, 3, 3, 600, 200}, kernel600to200(), {7}}));

TEST(MoireBands, SixHundredLinesToHundredGiveHundredLinesHoweverCut) {
    const Page p{8, 600, 1, 2, 100, 600, 100};
    const Bytes px = randomBytes(8 * 600, 3);
    const std::vector<std::vector<long>> cuts = {{600}, {599, 1}, {1, 599}, {7, 93, 100, 400}, std::vector<long>(600, 1)};
    for (const auto& cut : cuts) {
        for (bool filler : {false, true}) {
            REDUCEMOIREFILTERINFO info = recordFor(p);
            ASSERT_EQ(command(info, kMoireCreate), 0);
            Bytes out;
            long first = 0, lines = 0, w = 0;
            for (std::size_t k = 0; k < cut.size(); ++k) {
                ASSERT_EQ(bandCall(info, k ? kMoireNext : kMoireFirst, p, linesOf(px, p, first, cut[k]), cut[k] + 5,
                                   &out, &w),
                          0);
                first += cut[k];
                lines += w;
            }
            ASSERT_EQ(info.lHoldLines, 8);
            // The last call with no lines, or with the held count of zero
            // lines below the page.
            const Bytes last = filler ? Bytes(static_cast<std::size_t>(8 * info.lHoldLines), 0) : Bytes{};
            ASSERT_EQ(bandCall(info, kMoireLast, p, last, 10, &out, &w), 0);
            lines += w;
            EXPECT_EQ(lines, 100) << cut.size() << " bands";
            EXPECT_EQ(out, referenceConvert(px, 8, 600, 1, 2, 100, kernel600to100(), filler));
            EXPECT_EQ(command(info, kMoireDestroy), 0);
        }
    }
}

// ---- lines held back ------------------------------------------------------------------

struct HoldCase {
    long srcRes, dstRes, taps;
};

class MoireHold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(MoireHold, FirstBandHoldsKernelLengthLessOneAndWholePageNone) {
    const Page p{12, 24, 1, 6, 12, GetParam().srcRes, GetParam().dstRes};
    REDUCEMOIREFILTERINFO info = recordFor(p);
    ASSERT_EQ(command(info, kMoireCreate), 0);
    EXPECT_EQ(info.hReduceMoire->KernelLength(), GetParam().taps);
    ASSERT_EQ(bandCall(info, kMoireFirst, p, Bytes(12 * 12, 9), 20, nullptr), 0);
    EXPECT_EQ(info.lHoldLines, GetParam().taps - 1);
    ASSERT_EQ(bandCall(info, kMoireWhole, p, Bytes(12 * 24, 9), 30, nullptr), 0);
    EXPECT_EQ(info.lHoldLines, 0);
    EXPECT_EQ(command(info, kMoireDestroy), 0);
}

INSTANTIATE_TEST_SUITE_P(Builtin, MoireHold,
                         ::testing::Values(HoldCase{600, 100, 9}, HoldCase{600, 150, 7}, HoldCase{600, 200, 5},
                                           HoldCase{600, 240, 5}, HoldCase{600, 300, 3}, HoldCase{300, 100, 9},
                                           HoldCase{300, 150, 7}, HoldCase{300, 200, 5}, HoldCase{300, 240, 5}));

TEST(MoireHold, FirstBandGivesOutOnlyLinesWhoseLowerNeighboursArrived) {
    // 600 -> 100 keeps lines 5, 11, 17, ...; the 9-tap kernel needs four
    // lines below its centre, so 100 lines decide lines 0 .. 95: 16 lines.
    const Page p{4, 600, 1, 1, 100, 600, 100};
    REDUCEMOIREFILTERINFO info = recordFor(p);
    ASSERT_EQ(command(info, kMoireCreate), 0);
    long w = -1;
    ASSERT_EQ(bandCall(info, kMoireFirst, p, Bytes(400, 50), 30, nullptr, &w), 0);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(info.hReduceMoire->VerticalCursor(), 96u);
    // Two more lines decide 96 and 97, neither kept; six more decide 98 to
    // 103, of which 101 is kept.
    ASSERT_EQ(bandCall(info, kMoireNext, p, Bytes(8, 50), 30, nullptr, &w), 0);
    EXPECT_EQ(w, 0);
    ASSERT_EQ(bandCall(info, kMoireNext, p, Bytes(24, 50), 30, nullptr, &w), 0);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(command(info, kMoireDestroy), 0);
}

TEST(MoireOutput, AFullBufferKeepsTheRestOfTheBandForTheNextCall) {
    // Lines of 40 * i, one pixel; 600 -> 300 keeps lines 1, 3, 5, 7 and
    // filters (a + 2b + c) / 4.
    const Page p{1, 8, 1, 1, 4, 600, 300};
    REDUCEMOIREFILTERINFO info = recordFor(p);
    ASSERT_EQ(command(info, kMoireCreate), 0);
    Bytes out;
    long w = 0;
    // Lines 0 .. 5 with room for one line: line 1 comes out; line 3 (its
    // lower neighbour 4 taken) does not fit, so entry 3 is not consumed and
    // line 5 waits inside the engine.
    ASSERT_EQ(bandCall(info, kMoireFirst, p, {0, 40, 80, 120, 160, 200}, 1, &out, &w), 0);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(info.hReduceMoire->VerticalCursor(), 3u);
    // Lines 6 and 7, room for one: line 3 comes out first; line 5 (after the
    // waiting line 5 and line 6 are taken) does not fit, line 7 waits.
    ASSERT_EQ(bandCall(info, kMoireNext, p, {240, 255}, 1, &out, &w), 0);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(info.hReduceMoire->VerticalCursor(), 5u);
    // The last call gives out lines 5 and 7 (the last line repeated below).
    ASSERT_EQ(bandCall(info, kMoireLast, p, {}, 5, &out, &w), 0);
    EXPECT_EQ(w, 2);
    // (0+80+80)/4, (80+240+160)/4, (160+400+240)/4, (240+510+255)/4.
    EXPECT_EQ(out, (Bytes{40, 120, 200, 251}));
    EXPECT_EQ(info.hReduceMoire->Emitted(), 4);
    EXPECT_EQ(command(info, kMoireDestroy), 0);
}

TEST(MoireOutput, TightBuffersGiveTheWholePageInOrder) {
    // However small the buffers of the band calls (even 0 lines), the page
    // comes out complete and equal to the plain form, as long as the last
    // call has room for the rest.
    const Page p{13, 60, 3, 5, 20, 600, 200};
    const Bytes px = randomBytes(static_cast<std::size_t>(p.w * p.h * p.spp), 21);
    const Bytes ref = referenceConvert(px, p.w, p.h, p.spp, p.dstW, p.dstH, kernel600to200(), false);
    const std::vector<long> cuts = {7, 1, 12, 20, 3, 17};
    const std::vector<long> rooms = {0, 1, 0, 2, 1, 0};
    REDUCEMOIREFILTERINFO info = recordFor(p);
    ASSERT_EQ(command(info, kMoireCreate), 0);
    Bytes out;
    long first = 0;
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        ASSERT_EQ(bandCall(info, k ? kMoireNext : kMoireFirst, p, linesOf(px, p, first, cuts[k]), rooms[k], &out), 0)
            << k;
        first += cuts[k];
    }
    ASSERT_EQ(bandCall(info, kMoireLast, p, {}, p.dstH, &out), 0);
    EXPECT_EQ(out, ref);
    EXPECT_EQ(command(info, kMoireDestroy), 0);
}

TEST(MoireOutput, AnOutputTooSmallForTheEndOfThePageFails) {
    // 8 lines to 4: the whole page in room for 3, or a last band in room
    // for less than what is left, is refused and frees the engine.
    const Page p{1, 8, 1, 1, 4, 600, 300};
    const Bytes px = {0, 40, 80, 120, 160, 200, 240, 255};
    REDUCEMOIREFILTERINFO info = recordFor(p);
    ASSERT_EQ(command(info, kMoireCreate), 0);
    EXPECT_EQ(bandCall(info, kMoireWhole, p, px, 3, nullptr), -4);
    EXPECT_EQ(info.hReduceMoire, nullptr);
    ASSERT_EQ(command(info, kMoireCreate), 0);
    Bytes out;
    ASSERT_EQ(bandCall(info, kMoireFirst, p, px, 1, &out), 0);  // line 1 out, 3, 5, 7 pending
    EXPECT_EQ(bandCall(info, kMoireLast, p, {}, 2, nullptr), -4);
    EXPECT_EQ(info.hReduceMoire, nullptr);
    // Room for exactly the rest is enough.
    ASSERT_EQ(command(info, kMoireCreate), 0);
    out.clear();
    ASSERT_EQ(bandCall(info, kMoireFirst, p, px, 1, &out), 0);
    ASSERT_EQ(bandCall(info, kMoireLast, p, {}, 3, &out), 0);
    EXPECT_EQ(out, (Bytes{40, 120, 200, 251}));
    EXPECT_EQ(command(info, kMoireDestroy), 0);
    // An output of the source's own size is no enlarging.
    REDUCEMOIREFILTERINFO same = recordFor(Page{8, 8, 1, 8, 8, 600, 300});
    EXPECT_EQ(command(same, kMoireCreate), 0);
    EXPECT_EQ(command(same, kMoireDestroy), 0);
}

}  // namespace

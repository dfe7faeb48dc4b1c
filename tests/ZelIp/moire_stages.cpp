// The separate stages of the moire reduction: horizontal and vertical mask
// filters and the two decimations, worked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ZelIp/ReduceMoireFilter.h"
#include "moire_run.h"

using namespace moire_test;

namespace {

// Describes px without copying it, so the vector must outlive the descriptor and must not be
// resized while it is in use. tImageSize is the whole vector, which can exceed h * sync: several
// tests pass a roomy buffer and let lHeight alone say how many lines are offered or how many fit.
// One sample a pixel is assumed; a caller with more sets lSpp afterwards.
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

// Output comes before source, as in the stages' own signature. The stage keeps its handle in info
// between commands, so one sequence from create to last must use the same record. The null
// defaults serve the commands that carry no band.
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
    // Both bands are 4 pixels wide although the record asks for 2, since this stage filters
    // without dropping pixels; the thinning belongs to ResolutionConvertH.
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
    // A line of 3 bytes cannot hold 4 one-byte pixels and also differs from the source's line
    // length of 4.
    d.lSync = 3;
    EXPECT_EQ(stageCommand(MaskFilterH, info, kMoireFirst, &d, &s), -4);
    EXPECT_EQ(info.hMaskFilterH, nullptr);
}

TEST(MoireStages, ResolutionConvertHCopiesTheKeptPixels) {
    // Going from 4 columns to 2, the spread rule keeps columns 1 and 3, so each line gives its
    // second and fourth pixel unfiltered: 20 and 40, then 60 and 80.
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
    // lHeight goes in as the capacity in lines and comes back as the number of lines written, so a
    // descriptor has to be set up again before it offers more room.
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
    // Each of these two records enlarges one axis only, 4 to 5, and shrinks the other, so the
    // refusal must come from the axis the stage works on.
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

TEST(MoireStages, MaskFilterVFiltersEveryLineAndGivesTheHeldOnesAtTheLastBand) {
    // One pixel a line, 32 64 32 at 128 / 16384: (a + 2b + c) / 4, the first
    // line repeated above the page.
    struct LastBand {
        Bytes lines;  // after the page's 4 lines
        Bytes expect;
    };
    const LastBand lasts[] = {
        // None: line 3 is repeated below: (100 + 400 + 100) / 4,
        // (200 + 200 + 100) / 4.
        {{}, {150, 125}},
        // The held count (2) of zero lines below the page: neighbours only,
        // they do not come out themselves: 150, (200 + 200 + 0) / 4.
        {{0, 0}, {150, 100}},
    };
    for (const LastBand& last : lasts) {
        // A fresh record and filter for each case, because the last band frees the filter.
        REDUCEMOIREFILTERINFO info = recordFor(Page{1, 4, 1, 1, 2, 600, 300});
        ASSERT_EQ(stageCommand(MaskFilterV, info, kMoireCreate), 0);
        Bytes in{0, 100, 200, 100}, out(8, 0);
        ZELIMAGEINFO s = band(in, 1, 4, 1), d = band(out, 1, 8, 1);
        ASSERT_EQ(stageCommand(MaskFilterV, info, kMoireFirst, &d, &s), 0);
        EXPECT_EQ(info.lHoldLines, 2);
        // H - K + 1 = 2 lines: (0 + 0 + 100) / 4, (0 + 200 + 200) / 4; lines
        // 2 and 3 are held.
        ASSERT_EQ(d.lHeight, 2);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), (Bytes{25, 100}));
        Bytes below = last.lines;
        below.push_back(0xEE);  // a buffer even for no lines
        // The height is taken from last.lines, so the extra 0xEE byte lies outside the band even
        // though tImageSize counts it.
        ZELIMAGEINFO f = band(below, 1, static_cast<long>(last.lines.size()), 1), d2 = band(out, 1, 8, 1);
        ASSERT_EQ(stageCommand(MaskFilterV, info, kMoireLast, &d2, &f), 0);
        ASSERT_EQ(d2.lHeight, 2);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), last.expect);
        // This stage keeps its handle in hReduceMoire, the field the whole engine uses too, not in
        // one of its own.
        EXPECT_EQ(info.hReduceMoire, nullptr);
    }
    // Unequal line lengths are refused and free the filter.
    REDUCEMOIREFILTERINFO info = recordFor(Page{1, 4, 1, 1, 2, 600, 300});
    ASSERT_EQ(stageCommand(MaskFilterV, info, kMoireCreate), 0);
    Bytes in(4, 0), wide(16, 0);
    ZELIMAGEINFO s = band(in, 1, 4, 1), d3 = band(wide, 1, 8, 2);
    EXPECT_EQ(stageCommand(MaskFilterV, info, kMoireFirst, &d3, &s), -4);
    EXPECT_EQ(info.hReduceMoire, nullptr);
}

// The resolutions go to the engine, the kernel only to the plain form and the expected line
// counts, so the kernel must be the one the engine picks for that pair.
struct MaskVCase {
    long srcRes, dstRes;
    Kernel kernel;
};

class MoireMaskV : public ::testing::TestWithParam<MaskVCase> {};

// Plain form: every line c of the page, sum of k[j] * line(c - K/2 + j)
// with the line number clamped to the page.
Bytes plainMaskV(const Bytes& px, long sync, long h, const Kernel& k) {
    const long K = static_cast<long>(k.taps.size());
    Bytes out(px.size());
    for (long c = 0; c < h; ++c)
        for (long b = 0; b < sync; ++b) {
            long long s = 0;
            for (long j = 0; j < K; ++j) {
                const long y = std::min(h - 1, std::max(0L, c - K / 2 + j));
                s += k.taps[static_cast<std::size_t>(j)] * px[static_cast<std::size_t>(y * sync + b)];
            }
            // The division truncates and the result is held to 0 .. 255, which the kernel with
            // negative ends needs: with black under its two -4 taps and 255 under the rest (sum
            // 265), 255 * 265 * 64 / 16384 is 263 and becomes 255.
            out[static_cast<std::size_t>(c * sync + b)] = scaled(s, k.scale);
        }
    return out;
}

TEST_P(MoireMaskV, BandsGiveHMinusKPlusOneThenAsManyAsTheyTakeAndEqualThePlainForm) {
    const MaskVCase& c = GetParam();
    const long K = static_cast<long>(c.kernel.taps.size());
    const long w = 7, sync = 3 * w, h = 40;
    const Bytes px = randomBytes(static_cast<std::size_t>(sync * h), 5);
    const Bytes ref = plainMaskV(px, sync, h, c.kernel);
    for (bool inPlace : {false, true}) {
        // Output size equals page size, so the resolution pair is all that differs between the
        // cases' records.
        REDUCEMOIREFILTERINFO info = recordFor(Page{w, h, 3, w, h, c.srcRes, c.dstRes});
        ASSERT_EQ(stageCommand(MaskFilterV, info, kMoireCreate), 0);
        Bytes out;
        long first = 0;
        // The cuts add up to the 40 lines. The first must be at least K lines to give any output:
        // with 9 taps, 12 lines give 4. The single line then shows that one line in gives one line
        // out.
        const std::vector<long> cuts = {12, 1, 20, 7};
        for (std::size_t k = 0; k < cuts.size(); ++k) {
            Bytes lines(px.begin() + first * sync, px.begin() + (first + cuts[k]) * sync);
            Bytes dstBytes(lines.size(), 0xEE);
            // In place, the result overwrites lines, which is copied afresh from px for every
            // band, so the page itself stays intact for the next cut.
            Bytes& target = inPlace ? lines : dstBytes;
            ZELIMAGEINFO s = band(lines, w, cuts[k], sync), d = band(target, w, cuts[k], sync);
            s.lSpp = d.lSpp = 3;
            ASSERT_EQ(stageCommand(MaskFilterV, info, k ? kMoireNext : kMoireFirst, &d, &s), 0) << k;
            EXPECT_EQ(d.lHeight, k ? cuts[k] : cuts[k] - K + 1) << k;
            if (k == 0) {
                EXPECT_EQ(info.lHoldLines, K - 1);
            }
            out.insert(out.end(), target.begin(), target.begin() + d.lHeight * sync);
            first += cuts[k];
        }
        // Room for K lines where K - 1 are due, so the count checked below is the filter's own and
        // not just the capacity. With 9 taps the bands gave 4 + 1 + 20 + 7 = 32 lines and these 8
        // complete the 40.
        Bytes tail(static_cast<std::size_t>(K * sync), 0xEE);
        ZELIMAGEINFO none = band(tail, w, 0, sync), d = band(tail, w, K, sync);
        none.lSpp = d.lSpp = 3;
        ASSERT_EQ(stageCommand(MaskFilterV, info, kMoireLast, &d, &none), 0);
        EXPECT_EQ(d.lHeight, K - 1);
        out.insert(out.end(), tail.begin(), tail.begin() + d.lHeight * sync);
        EXPECT_EQ(out, ref) << (inPlace ? "in place" : "separate");
        EXPECT_EQ(info.hReduceMoire, nullptr);
    }
}

// The kernels have 3, 5, 9 and 9 taps, and the last has negative ends, so the held count and the
// lower clamp are both exercised.
INSTANTIATE_TEST_SUITE_P(Builtin, MoireMaskV,
                         ::testing::Values(MaskVCase{600, 300, kernel600to300()},
                                           MaskVCase{600, 200, kernel600to200()},
                                           MaskVCase{600, 100, kernel600to100()},
                                           MaskVCase{300, 100, kernel300to100()}));

TEST(MoireStages, MaskFilterVRefusesAnOutputTooSmallAndTheOtherEngineHandle) {
    // Five lines through the 3-tap kernel give 3 at once: room for 2 is
    // refused before anything is taken, and the filter is freed.
    REDUCEMOIREFILTERINFO info = recordFor(Page{1, 5, 1, 1, 2, 600, 300});
    ASSERT_EQ(stageCommand(MaskFilterV, info, kMoireCreate), 0);
    Bytes in{1, 2, 3, 4, 5}, out(5, 0xEE);
    ZELIMAGEINFO s = band(in, 1, 5, 1), d = band(out, 1, 2, 1);
    EXPECT_EQ(stageCommand(MaskFilterV, info, kMoireFirst, &d, &s), -4);
    EXPECT_EQ(out, Bytes(5, 0xEE));
    EXPECT_EQ(info.hReduceMoire, nullptr);
    // A handle of one entry point is no handle of the other.
    ASSERT_EQ(stageCommand(MaskFilterV, info, kMoireCreate), 0);
    // Room for all 5 lines now, so that a refusal can only be due to the handle and not to the
    // capacity that failed above.
    d = band(out, 1, 5, 1);
    EXPECT_EQ(stageCommand(ReduceMoire, info, kMoireFirst, &d, &s), -4);
    EXPECT_EQ(info.hReduceMoire, nullptr);
    ASSERT_EQ(stageCommand(ReduceMoire, info, kMoireCreate), 0);
    EXPECT_EQ(stageCommand(MaskFilterV, info, kMoireFirst, &d, &s), -4);
    EXPECT_EQ(info.hReduceMoire, nullptr);
}

}  // namespace

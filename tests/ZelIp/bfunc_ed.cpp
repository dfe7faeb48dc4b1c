// The error diffusion's one-pass line loop against the rule as written, on
// random pages cut into random strips (also strips wider than the first).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/ZelIp/bfunc_support.h"

namespace {

using bfunc_test::Info;
using bfunc_test::Owned;
using bfunc_test::Rec;
using Zel::BYTE;

// The rule step by step: a working row, a carried row that is replaced where
// q is not 0, and additions to the neighbours.
struct PlainED {
    std::vector<int> carryStore;  // index 0 is -2
    std::vector<int> work;
    int largest = 0;  // largest |v| met
    explicit PlainED(int capacity) : carryStore(capacity + 4, 0), work(capacity + 2, 0) {}
    int& carry(int i) { return carryStore[i + 2]; }

    void Line(const BYTE* src, BYTE* dst, int w, int sync, int t)
    {
        for (int x = 0; x < w; ++x)
            work[x] = src[x] + carry(x);
        for (int i = 0; i < sync; ++i)
            dst[i] = 0;
        for (int x = 0; x < w; ++x) {
            const int v = work[x];
            largest = std::max(largest, v < 0 ? -v : v);
            int e;
            if (v <= t) {
                dst[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
                e = v;
            } else {
                e = v - 255;
            }
            const int q = e / 4;
            if (q != 0) {
                work[x + 1] += q;
                carry(x) = q;
                const int h = q / 2;
                if (h != 0) {
                    work[x + 2] += h;
                    carry(x - 2) += h;
                    carry(x - 1) += h;
                    carry(x + 1) += h;
                }
            }
        }
    }
};

TEST(ErrorDiffusionFastForm, MatchesTheRuleOnRandomPages)
{
    std::mt19937 rng(4711);
    for (int page = 0; page < 60; ++page) {
        const int maxWidth = 1 + static_cast<int>(rng() % 300);
        const int t = static_cast<int>(rng() % 256);
        PlainED plain(maxWidth);
        Owned o(Info(1, t, static_cast<int>(rng() % 256)));
        int linesDone = 0;
        int strips = 1 + static_cast<int>(rng() % 5);
        // Strips of one page may differ in width; only the first strip's
        // width sized the rows.
        for (int s = 0; s < strips; ++s) {
            const int w = s == 0 ? 1 + static_cast<int>(rng() % maxWidth)
                                 : 1 + static_cast<int>(rng() % maxWidth);
            const int lines = 1 + static_cast<int>(rng() % 6);
            const int srcSync = w + static_cast<int>(rng() % 5);
            const int dstSync = (w + 7) / 8 + static_cast<int>(rng() % 3);
            std::vector<BYTE> src(static_cast<size_t>(srcSync * lines));
            // Mostly mid-tones with runs of extremes, so that q is often 0.
            for (BYTE& b : src) {
                const unsigned r = rng() % 10;
                b = static_cast<BYTE>(r < 2 ? 0 : r < 4 ? 255 : r < 6 ? 126 + rng() % 5 : rng() % 256);
            }
            std::vector<BYTE> got(static_cast<size_t>(dstSync * lines), 0xA5);
            std::vector<BYTE> want(got.size(), 0xA5);
            ZELIMAGEINFO sr = Rec(src.data(), w, srcSync, lines, 8, 1);
            ZELIMAGEINFO dr = Rec(got.data(), w, dstSync, lines, 1, 1);
            ASSERT_EQ(Binarize(&dr, &sr, &o.info), 0);
            const int threshold = s == 0 ? t : o.info.nNextThreshold;
            for (int l = 0; l < lines; ++l)
                plain.Line(src.data() + l * srcSync, want.data() + l * dstSync, w, dstSync, threshold);
            linesDone += lines;
            ASSERT_EQ(got, want) << "page " << page << " strip " << s << " width " << w;
            ASSERT_EQ(o.info.nLines, linesDone);
            const auto* ed = dynamic_cast<CBFuncED*>(o.info.pBFunc);
            ASSERT_NE(ed, nullptr);
            for (int i = -2; i <= maxWidth + 1 && i <= ed->Capacity() + 1; ++i)
                ASSERT_EQ(ed->CarryRow()[i], plain.carry(i)) << "page " << page << " index " << i;
        }
    }
}

TEST(ErrorDiffusionFastForm, WiderStripThanTheFirstGrowsTheRowsAndKeepsTheCarry)
{
    // First strip 8 pixels, second 300: more than the first strip's width and
    // the 200-pixel rows of a new binarizer.
    std::mt19937 rng(99);
    PlainED plain(300);
    Owned o(Info(1, 128));
    const int widths[] = {8, 300, 250};
    for (int w : widths) {
        std::vector<BYTE> src(static_cast<size_t>(w) * 3);
        for (BYTE& b : src)
            b = static_cast<BYTE>(rng());
        const int dstSync = (w + 7) / 8;
        std::vector<BYTE> got(static_cast<size_t>(dstSync) * 3), want(got.size());
        ZELIMAGEINFO sr = Rec(src.data(), w, w, 3, 8, 1);
        ZELIMAGEINFO dr = Rec(got.data(), w, dstSync, 3, 1, 1);
        ASSERT_EQ(Binarize(&dr, &sr, &o.info), 0);
        for (int l = 0; l < 3; ++l)
            plain.Line(src.data() + l * w, want.data() + l * dstSync, w, dstSync, 128);
        ASSERT_EQ(got, want) << w;
    }
    const auto* ed = dynamic_cast<CBFuncED*>(o.info.pBFunc);
    ASSERT_NE(ed, nullptr);
    EXPECT_GE(ed->Capacity(), 300);
}

TEST(ErrorDiffusionFastForm, ExtremeThresholdsFollowTheRule)
{
    // Thresholds no page uses let the errors pile up: with everything black
    // (or white) the values reach far beyond the 0..255 of a pixel.
    for (int t : {1 << 20, -(1 << 20)}) {
        const int w = 300;
        const int lines = 400;
        std::vector<BYTE> src(static_cast<size_t>(w * lines));
        std::mt19937 rng(static_cast<unsigned>(t));
        for (BYTE& b : src)
            b = static_cast<BYTE>(t > 0 ? 200 + rng() % 56 : rng() % 40);
        const int dstSync = 38;
        std::vector<BYTE> got(static_cast<size_t>(dstSync * lines)), want(got.size());
        ZELIMAGEINFO sr = Rec(src.data(), w, w, lines, 8, 1);
        ZELIMAGEINFO dr = Rec(got.data(), w, dstSync, lines, 1, 1);
        Owned o(Info(1, t));
        ASSERT_EQ(Binarize(&dr, &sr, &o.info), 0);
        PlainED plain(w);
        for (int l = 0; l < lines; ++l)
            plain.Line(src.data() + l * w, want.data() + l * dstSync, w, dstSync, t);
        EXPECT_GT(plain.largest, 1500) << t;
        EXPECT_EQ(got, want) << t;
        const auto* ed = dynamic_cast<CBFuncED*>(o.info.pBFunc);
        ASSERT_NE(ed, nullptr);
        for (int i = -2; i <= w + 1; ++i)
            ASSERT_EQ(ed->CarryRow()[i], plain.carry(i)) << t << " index " << i;
    }
}

}  // namespace

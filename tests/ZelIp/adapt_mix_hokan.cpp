// Mixing, threshold interpolation and line binarization of the
// adaptive-region binarization.
#include "ZelIp/cbfunc_adaptregion/Filter.h"
#include "ZelIp/cbfunc_adaptregion/Hokan.h"
#include "ZelIp/cbfunc_adaptregion/MixImage.h"

#include "tests/ZelIp/adapt_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace adapt_test;

// ---------------------------------------------------------------------------
// Mixing. A 16 x 8 source (nx = 3, ny = 1): source pixels 200, smoothed
// pixels 100; block levels: EdgeSlice 10 + i, iAveSlice 50 + i.

struct MixCase {
  char code;
  int level;        // iAveSlice (0, 0) afterwards
  bool copiesCell;  // cell x 0..3, y 0..3 from the source
};

class AdaptMixture : public ::testing::TestWithParam<MixCase> {};

TEST_P(AdaptMixture, SetsTheLevelAndCellByTheCode) {
  const MixCase& c = GetParam();
  CImageInfoPtr src, ave, aveSlice, edge, edgeSlice;
  MakeGray(src, 16, 8, 200);
  MakeGray(ave, 16, 8, 100);
  MakeLevels(edgeSlice, 3, 1, 0);
  MakeLevels(aveSlice, 3, 1, 0);
  for (int i = 0; i < 3; ++i) {
    Px(edgeSlice, i, 0) = static_cast<Zel::BYTE>(10 + i);
    Px(aveSlice, i, 0) = static_cast<Zel::BYTE>(50 + i);
  }
  CodesFromRows(edge, {std::string{c.code} + "CC"});
  // M1 and M2 are used through their low 8 bits.
  ASSERT_TRUE(MixImage::MixtureSrc(ave, src, aveSlice, edge, edgeSlice, 0x100 + 77, 0x200 + 58));
  EXPECT_EQ(Px(aveSlice, 0, 0), c.level);
  EXPECT_EQ(Px(aveSlice, 1, 0), 51);
  EXPECT_EQ(Px(aveSlice, 2, 0), 52);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool inCell = x < 4 && y < 4;
      ASSERT_EQ(Px(ave, x, y), inCell && c.copiesCell ? 200 : 100) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, AdaptMixture,
                         ::testing::Values(MixCase{'0', 77, true}, MixCase{'E', 58, false},
                                           MixCase{'F', 10, true}, MixCase{'7', 10, true},
                                           MixCase{'9', 10, true}, MixCase{'C', 50, false},
                                           MixCase{'B', 50, false}));

TEST(AdaptMixture, PixelsOutsideAllCellsStaySmoothed) {
  // 19 x 10: nx = 3, ny = 1; cells cover x < 12, y < 4.
  CImageInfoPtr src, ave, aveSlice, edge, edgeSlice;
  MakeGray(src, 19, 10, 200);
  MakeGray(ave, 19, 10, 100);
  MakeLevels(edgeSlice, 3, 1, 0);
  MakeLevels(aveSlice, 3, 1, 0);
  CodesFromRows(edge, {"000"});
  ASSERT_TRUE(MixImage::MixtureSrc(ave, src, aveSlice, edge, edgeSlice, 77, 58));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 19; ++x)
      ASSERT_EQ(Px(ave, x, y), x < 12 && y < 4 ? 200 : 100) << x << "," << y;
}

TEST(AdaptMixture, CopyBlockImageCopiesTheInclusiveRectangle) {
  CImageInfoPtr src, dst;
  MakeGray(src, 10, 6, 9);
  MakeGray(dst, 10, 6, 0);
  CopyBlockImage(dst, src, 2, 1, 4, 3);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x)
      ASSERT_EQ(Px(dst, x, y), x >= 2 && x <= 4 && y >= 1 && y <= 3 ? 9 : 0);
}

// ---------------------------------------------------------------------------
// Hokan.

std::vector<int> HokanRow(Zel::LONG width, const std::vector<Zel::BYTE>& slice, Zel::LONG offset,
                          Zel::LONG count, Zel::LONG guard = 8) {
  std::vector<Zel::BYTE> row(static_cast<std::size_t>(width + guard), 0xEE);
  Hokan::Hokan(row.data(), width, slice.data(), offset, count);
  for (Zel::LONG i = width; i < width + guard; ++i)
    EXPECT_EQ(row[i], 0xEE) << "byte " << i << " past the row was written";
  return std::vector<int>(row.begin(), row.begin() + width);
}

TEST(AdaptHokan, InterpolatesInThirdsBetweenBlockCentres) {
  EXPECT_EQ(HokanRow(16, {90, 120, 30}, 4, 3),
            (std::vector<int>{90, 90, 90, 90, 90, 100, 110, 120, 120, 90, 60, 30, 30, 30, 30, 30}));
}

TEST(AdaptHokan, OneLevelFillsTheRowAndNoLevelGives128) {
  EXPECT_EQ(HokanRow(10, {77}, 4, 1), std::vector<int>(10, 77));
  EXPECT_EQ(HokanRow(10, {77}, 4, 0), std::vector<int>(10, 128));
}

TEST(AdaptHokan, CountIsLimitedByTheWidth) {
  // c = min(5, (12 + 2) / 4) = 3: levels 0..2 only; tail from 4 + 8 = 12.
  EXPECT_EQ(HokanRow(12, {30, 60, 90, 120, 150}, 4, 5),
            (std::vector<int>{30, 30, 30, 30, 30, 40, 50, 60, 60, 70, 80, 90}));
}

TEST(AdaptHokan, NeverWritesPastItsRow) {
  // Width 14 with many levels: c = min(10, 4) = 4 and the interpolation of
  // levels 2 .. 3 would run to byte 15.
  EXPECT_EQ(HokanRow(14, {30, 60, 90, 120, 150, 180, 210, 240, 250, 255}, 4, 10),
            (std::vector<int>{30, 30, 30, 30, 30, 40, 50, 60, 60, 70, 80, 90, 90, 100}));
  // An offset past the width: the first level everywhere.
  EXPECT_EQ(HokanRow(6, {30, 60, 90}, 8, 3), std::vector<int>(6, 30));
  // Tiny widths.
  EXPECT_EQ(HokanRow(1, {30, 60}, 4, 2), std::vector<int>(1, 30));
  EXPECT_EQ(HokanRow(0, {30, 60}, 4, 2), std::vector<int>{});
}

TEST(AdaptHokan, TheDriversCallNeverLosesThePlainLayout) {
  // For every width w >= 8 and count nx = (w - 4) / 4: levels of block i on
  // pixels 4i + 3 and 4i + 4, the tail on the last level.
  for (Zel::LONG w = 8; w < 60; ++w) {
    const Zel::LONG nx = (w - 4) / 4;
    std::vector<Zel::BYTE> slice(nx);
    for (Zel::LONG i = 0; i < nx; ++i) slice[i] = static_cast<Zel::BYTE>(3 * i + (i % 2) * 40);
    const std::vector<int> row = HokanRow(w, slice, 4, nx);
    for (Zel::LONG i = 0; i < nx; ++i) {
      EXPECT_EQ(row[4 * i + 4], slice[i]) << w;
      EXPECT_EQ(row[4 * i + 3], slice[i]) << w;
    }
    for (Zel::LONG x = 4 * nx; x < w; ++x) EXPECT_EQ(row[x], slice[nx - 1]) << w;
  }
}

// Every byte of the image random.
void FillRandom(CImageInfoPtr& img, Lcg& rng) {
  for (Zel::DWORD k = 0; k < img.GetSize(); ++k) img.GetPtr()[k] = static_cast<Zel::BYTE>(rng.Next());
}

// The mixing and the interpolation against their plain per-block and
// per-byte rules on random codes (all sixteen, the unknown ones included),
// levels and widths.
TEST(AdaptMixture, MatchesThePlainPerBlockRuleOnRandomPages) {
  Lcg rng(5);
  for (int round = 0; round < 20; ++round) {
    const Zel::LONG w = 8 + rng.Below(90), h = 8 + rng.Below(40);
    const Zel::LONG nx = (w - 4) / 4, ny = (h - 4) / 4;
    CImageInfoPtr src, ave, plainAve, aveSlice, plainSlice, edge, edgeSlice;
    MakeGray(src, w, h, 0);
    MakeGray(ave, w, h, 0);
    MakeLevels(edgeSlice, nx, ny, 0);
    MakeLevels(aveSlice, nx, ny, 0);
    std::vector<std::string> rows(static_cast<std::size_t>(ny));
    for (auto& r : rows)
      // Mostly the codes the stages make, now and then any other.
      for (Zel::LONG i = 0; i < nx; ++i)
        r += rng.Below(4) ? "07CEF9B"[rng.Below(7)] : "0123456789ABCDEF"[rng.Below(16)];
    CodesFromRows(edge, rows);
    for (CImageInfoPtr* img : {&src, &ave, &edgeSlice, &aveSlice}) FillRandom(*img, rng);
    ASSERT_TRUE(plainAve.Copy(ave));
    ASSERT_TRUE(plainSlice.Copy(aveSlice));
    // The plain rule, block by block.
    for (Zel::LONG j = 0; j < ny; ++j)
      for (Zel::LONG i = 0; i < nx; ++i) {
        const Zel::BYTE code = Code(edge, i, j);
        bool copy = false;
        if (code == 0x0) {
          Px(plainSlice, i, j) = 77;
          copy = true;
        } else if (code == 0xE) {
          Px(plainSlice, i, j) = 58;
        } else if (code == 0xF || code == 0x7 || code == 0x9) {
          Px(plainSlice, i, j) = Px(edgeSlice, i, j);
          copy = true;
        }
        if (copy) CopyBlockImage(plainAve, src, 4 * i, 4 * j, 4 * i + 3, 4 * j + 3);
      }
    ASSERT_TRUE(MixImage::MixtureSrc(ave, src, aveSlice, edge, edgeSlice, 77, 58));
    ASSERT_EQ(std::vector<Zel::BYTE>(ave.GetPtr(), ave.GetPtr() + ave.GetSize()),
              std::vector<Zel::BYTE>(plainAve.GetPtr(), plainAve.GetPtr() + plainAve.GetSize()))
        << w << "x" << h;
    ASSERT_EQ(std::vector<Zel::BYTE>(aveSlice.GetPtr(), aveSlice.GetPtr() + aveSlice.GetSize()),
              std::vector<Zel::BYTE>(plainSlice.GetPtr(), plainSlice.GetPtr() + plainSlice.GetSize()))
        << w << "x" << h;
  }
}

// Mixing and binarizing a block row at a time against the mixing of the
// whole image followed by the line binarization, on random codes, pixels,
// levels, widths and line steps (widths past four cells per block included,
// and lines below the last cell).
TEST(AdaptMixture, MixingWithTheBinarizationMatchesTheTwoStepsOnRandomPages) {
  Lcg rng(17);
  for (int round = 0; round < 40; ++round) {
    const Zel::LONG w = 8 + rng.Below(120), h = 8 + rng.Below(40);
    const Zel::LONG nx = (w - 4) / 4, ny = (h - 4) / 4;
    CImageInfoPtr src, ave, plainAve, aveSlice, plainSlice, edge, edgeSlice, dst, plainDst;
    MakeGray(src, w, h, 0, AlignedBytes(w, 8) + 4 * rng.Below(3));
    MakeGray(ave, w, h, 0, src.Sync());
    MakeLevels(edgeSlice, nx, ny, 0);
    MakeLevels(aveSlice, nx, ny, 0);
    std::vector<std::string> rows(static_cast<std::size_t>(ny));
    // Runs of codes, as on a page, now and then any other code; every
    // fourth page has only codes whose cells take the source pixels.
    const bool sourceOnly = round % 4 == 0;
    for (auto& r : rows)
      for (Zel::LONG i = 0; i < nx; ++i)
        r += sourceOnly                ? "079F"[rng.Below(4)]
             : (i > 0 && rng.Below(3)) ? r.back()
             : rng.Below(4)            ? "07CEF9B"[rng.Below(7)]
                                       : "0123456789ABCDEF"[rng.Below(16)];
    CodesFromRows(edge, rows);
    for (CImageInfoPtr* img : {&src, &ave, &edgeSlice, &aveSlice}) FillRandom(*img, rng);
    ASSERT_TRUE(plainAve.Copy(ave));
    ASSERT_TRUE(plainSlice.Copy(aveSlice));
    MakeBits(dst, w, h);
    MakeBits(plainDst, w, h);

    ASSERT_TRUE(MixImage::MixtureSrc(plainAve, src, plainSlice, edge, edgeSlice, 77, 58));
    ASSERT_TRUE(Hokan::BinaliseImage(plainDst, plainAve, plainSlice));
    ASSERT_TRUE(MixImage::MixtureSrcAndBinalise(dst, ave, src, aveSlice, edge, edgeSlice, 77, 58));
    ASSERT_EQ(std::vector<Zel::BYTE>(aveSlice.GetPtr(), aveSlice.GetPtr() + aveSlice.GetSize()),
              std::vector<Zel::BYTE>(plainSlice.GetPtr(), plainSlice.GetPtr() + plainSlice.GetSize()))
        << w << "x" << h;
    for (Zel::LONG y = 0; y < h; ++y)
      for (Zel::LONG x = 0; x < w; ++x)
        ASSERT_EQ(Bit(dst, x, y), Bit(plainDst, x, y)) << w << "x" << h << " at " << x << "," << y;
  }
}

std::vector<Zel::BYTE> Bytes(const CImageInfoPtr& img) {
  return std::vector<Zel::BYTE>(img.GetPtr(), img.GetPtr() + img.GetSize());
}

// Mixing with the smoothed pixels made again from the source against the
// smoothed image mixed and binarized, on random codes (runs of them, any
// code now and then, pages whose cells all take the source pixels and pages
// of texture alone), pixels, levels, sizes and line steps. The source is
// only read.
TEST(AdaptMixture, SmoothingWhileMixingMatchesMixingTheSmoothedImage) {
  Lcg rng(23);
  for (int round = 0; round < 60; ++round) {
    const Zel::LONG w = 8 + rng.Below(round == 0 ? 1 : 130), h = 8 + rng.Below(45);
    const Zel::LONG nx = (w - 4) / 4, ny = (h - 4) / 4;
    CImageInfoPtr src, ave, aveSlice, plainSlice, edge, edgeSlice, dst, plainDst;
    MakeGray(src, w, h, 0, AlignedBytes(w, 8) + 4 * rng.Below(3));
    MakeLevels(edgeSlice, nx, ny, 0);
    MakeLevels(aveSlice, nx, ny, 0);
    std::vector<std::string> rows(static_cast<std::size_t>(ny));
    const int kind = round % 4;
    for (auto& r : rows)
      for (Zel::LONG i = 0; i < nx; ++i)
        r += kind == 0                 ? "079F"[rng.Below(4)]
             : kind == 1               ? "CEB"[rng.Below(3)]
             : (i > 0 && rng.Below(3)) ? r.back()
             : rng.Below(4)            ? "07CEF9B"[rng.Below(7)]
                                       : "0123456789ABCDEF"[rng.Below(16)];
    CodesFromRows(edge, rows);
    for (CImageInfoPtr* img : {&src, &edgeSlice, &aveSlice}) FillRandom(*img, rng);
    const std::vector<Zel::BYTE> source = Bytes(src);
    ASSERT_TRUE(ave.Copy(src));
    Filter::FilterFunc(ave);
    ASSERT_TRUE(plainSlice.Copy(aveSlice));
    MakeBits(dst, w, h, 0x5A);
    MakeBits(plainDst, w, h);

    ASSERT_TRUE(MixImage::MixtureSrc(ave, src, plainSlice, edge, edgeSlice, 77, 58));
    ASSERT_TRUE(Hokan::BinaliseImage(plainDst, ave, plainSlice));
    ASSERT_TRUE(MixImage::SmoothMixAndBinalise(dst, src, aveSlice, edge, edgeSlice, 77, 58));
    ASSERT_EQ(Bytes(aveSlice), Bytes(plainSlice)) << w << "x" << h;
    // Every byte, the cleared padding included.
    ASSERT_EQ(Bytes(dst), Bytes(plainDst)) << w << "x" << h << " round " << round;
    ASSERT_EQ(Bytes(src), source);
  }
}

TEST(AdaptHokan, MatchesThePlainPerByteRuleOnRandomRows) {
  Lcg rng(9);
  for (int round = 0; round < 200; ++round) {
    const Zel::LONG W = 1 + rng.Below(70), count = rng.Below(25), offset = rng.Below(8);
    std::vector<Zel::BYTE> slice(static_cast<std::size_t>(count) + 1);
    for (auto& v : slice) v = static_cast<Zel::BYTE>(rng.Next());
    const Zel::LONG c = std::min(count, (W + 2) / 4);
    std::vector<int> plain(static_cast<std::size_t>(W));
    for (Zel::LONG x = 0; x < W; ++x) {
      if (count == 0) {
        plain[x] = 128;
      } else if (c < 2 || x < offset) {
        plain[x] = slice[0];
      } else if (x >= offset + 4 * (c - 1)) {
        plain[x] = slice[c - 1];
      } else {
        const Zel::LONG i = (x - offset) / 4, j = (x - offset) % 4;
        plain[x] = ((3 - j) * slice[i] + j * slice[i + 1]) / 3;
      }
    }
    if (W < offset) continue;  // a programming error for the real call
    EXPECT_EQ(HokanRow(W, slice, offset, count), plain) << W << " " << count << " " << offset;
  }
}

// ---------------------------------------------------------------------------
// Binalise.

TEST(AdaptBinalise, PhasesBlendTheTwoRowsInQuarters) {
  const int expectUp[] = {100, 125, 150, 175, 128, 128};
  const int expectDown[] = {200, 175, 150, 125, 128, 128};
  const int phases[] = {0, 1, 2, 3, 4, -1};
  for (int k = 0; k < 6; ++k) {
    for (int dir = 0; dir < 2; ++dir) {
      const Zel::BYTE pv = dir == 0 ? 100 : 200, qv = dir == 0 ? 200 : 100;
      const int t = dir == 0 ? expectUp[k] : expectDown[k];
      // Pixels t - 1, t, t + 1: below, equal (set), above (set).
      const Zel::BYTE p[3] = {pv, pv, pv}, q[3] = {qv, qv, qv};
      const Zel::BYTE src[3] = {static_cast<Zel::BYTE>(t - 1), static_cast<Zel::BYTE>(t),
                                static_cast<Zel::BYTE>(t + 1)};
      Zel::BYTE dst[1] = {0xFF};
      Hokan::Binalise(dst, src, p, q, 3, phases[k]);
      EXPECT_EQ(dst[0], 0x7F) << "phase " << phases[k] << " dir " << dir;
    }
  }
}

TEST(AdaptBinalise, BitsPastTheWidthAreNotTouched) {
  const Zel::BYTE src[5] = {0, 255, 0, 255, 0};
  const Zel::BYTE p[5] = {128, 128, 128, 128, 128};
  Zel::BYTE dst[2] = {0x07, 0x5A};
  Hokan::Binalise(dst, src, p, p, 5, 0);
  EXPECT_EQ(dst[0], 0x57);  // 0 1 0 1 0, then the old 1 1 1
  EXPECT_EQ(dst[1], 0x5A);
  Zel::BYTE dst2[2] = {0x07, 0x5A};
  Hokan::BinaliseFast(dst2, src, p, p, 5, 0);
  EXPECT_EQ(dst2[0], 0x57);
  EXPECT_EQ(dst2[1], 0x5A);
}

TEST(AdaptBinalise, FastFormMatchesThePlainFormOnRandomLines) {
  Lcg rng(42);
  for (int rep = 0; rep < 300; ++rep) {
    const Zel::LONG w = 1 + rng.Below(100);
    const int phase = rng.Below(6) - 1;
    std::vector<Zel::BYTE> src(w), p(w), q(w);
    for (Zel::LONG x = 0; x < w; ++x) {
      src[x] = static_cast<Zel::BYTE>(rng.Below(256));
      p[x] = static_cast<Zel::BYTE>(rng.Below(256));
      q[x] = static_cast<Zel::BYTE>(rng.Below(256));
      if (rng.Below(4) == 0) src[x] = p[x];  // equal values
    }
    const std::size_t nb = static_cast<std::size_t>((w + 7) / 8 + 1);
    std::vector<Zel::BYTE> a(nb), b(nb);
    for (std::size_t i = 0; i < nb; ++i) a[i] = b[i] = static_cast<Zel::BYTE>(rng.Below(256));
    Hokan::Binalise(a.data(), src.data(), p.data(), q.data(), w, phase);
    Hokan::BinaliseFast(b.data(), src.data(), p.data(), q.data(), w, phase);
    ASSERT_EQ(a, b) << "w " << w << " phase " << phase;
  }
}

// ---------------------------------------------------------------------------
// The line binarization over a page: 12 x 20 (nx = 2, ny = 4) with block
// line levels 100, 200, 100, 40. Line y's threshold t(y):
//   lines 0..4: E(0) = 100; 5..7: 125, 150, 175 (E(0) to E(1));
//   8..11: 200, 175, 150, 125; 12..15: 100, 85, 70, 55 (E(2) to E(3));
//   16..19: E(3) = 40 alone.
TEST(AdaptBinaliseImage, LinesBlendTheBlockLinesInQuarters) {
  const int t[20] = {100, 100, 100, 100, 100, 125, 150, 175, 200, 175,
                     150, 125, 100, 85,  70,  55,  40,  40,  40,  40};
  CImageInfoPtr ave, slice, dst;
  MakeGray(ave, 12, 20, 0);
  MakeLevels(slice, 2, 4, 0);
  const int levels[4] = {100, 200, 100, 40};
  for (int k = 0; k < 4; ++k) Px(slice, 0, k) = Px(slice, 1, k) = static_cast<Zel::BYTE>(levels[k]);
  // Even pixels one below the threshold, odd pixels exactly at it.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 12; ++x) Px(ave, x, y) = static_cast<Zel::BYTE>(t[y] - (x % 2 == 0));
  ASSERT_TRUE(dst.Create(12, 2, 20, 1, 1, 600, 600));
  std::memset(dst.GetPtr(), 0, static_cast<std::size_t>(dst.GetSize()));
  ASSERT_TRUE(Hokan::BinaliseImage(dst, ave, slice));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(Bit(dst, x, y), x % 2 == 1) << x << "," << y;
}

}  // namespace

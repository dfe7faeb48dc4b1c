// Block analysis of the adaptive-region binarization: the block measures
// D, G, S, the code of each class, the 4-bit packing of the codes, the cell
// form against the plain per-block form, and the [1 2 1] smoothing.
#include "ZelIp/cbfunc_adaptregion/BlockInfo.h"
#include "ZelIp/cbfunc_adaptregion/EdgeCode.h"
#include "ZelIp/cbfunc_adaptregion/Filter.h"

#include "tests/ZelIp/adapt_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using namespace adapt_test;
using AdaptRegionBin::GetBlockInfo;

// An 8 x 8 block from a function of (row, column), 8 bytes per line.
std::vector<Zel::BYTE> Block(const std::function<int(int, int)>& f) {
  std::vector<Zel::BYTE> b(64);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) b[r * 8 + c] = static_cast<Zel::BYTE>(f(r, c));
  return b;
}

struct MeasureCase {
  const char* name;
  std::function<int(int, int)> pixels;
  Zel::DWORD D, G, S;
  Zel::BYTE code;  // with T1 120, T2 55, T3 60, TG 100
};

class AdaptBlockMeasure : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(AdaptBlockMeasure, GivesHandComputedMeasuresAndCode) {
  const MeasureCase& c = GetParam();
  const std::vector<Zel::BYTE> b = Block(c.pixels);
  Zel::DWORD D = 0, G = 0, S = 0;
  GetBlockInfo(b.data(), 8, D, G, S);
  EXPECT_EQ(D, c.D);
  EXPECT_EQ(G, c.G);
  EXPECT_EQ(S, c.S);
  EXPECT_EQ(AdaptRegionBin::ClassifyBlock(D, G, 120, 55, 60, 100), c.code);
  Zel::DWORD S2 = 0;
  AdaptRegionBin::GetMaxMin(b.data(), 8, S2);
  EXPECT_EQ(S2, c.S);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, AdaptBlockMeasure,
    ::testing::Values(
        // Uniform: nothing differs.
        MeasureCase{"Uniform", [](int, int) { return 77; }, 0, 0, 77, 0x0},
        // Top half 0, bottom 255: 8160 = 2 x 4080; 8 vertical steps of 255.
        MeasureCase{"HalfBlack", [](int r, int) { return r < 4 ? 0 : 255; }, 8160, 2040, 127,
                    0xF},
        // Alternating columns: no quadrant difference, 56 steps of 255.
        MeasureCase{"Texture", [](int, int c) { return (c & 1) ? 255 : 0; }, 0, 14280, 127,
                    0xE},
        // Bright columns 215 on the left, 255 on the right: D = |3440 - 4080|;
        // G = 8 x (4 x 215 + 3 x 255).
        MeasureCase{"EdgeInTexture",
                    [](int, int c) { return (c & 1) ? (c < 4 ? 215 : 255) : 0; }, 640, 13000,
                    127, 0xC},
        // Columns rising by 4: left 192 against right 704; 56 steps of 4.
        MeasureCase{"WeakEdge", [](int, int c) { return 4 * c; }, 512, 224, 14, 0x7},
        // Top half 30: D = 32 x 30 = 960, exactly 8 x T1, so not strong.
        MeasureCase{"AtStrongLimit", [](int r, int) { return r < 4 ? 30 : 0; }, 960, 240, 15,
                    0x7}),
    [](const ::testing::TestParamInfo<MeasureCase>& i) { return std::string(i.param.name); });

TEST(AdaptBlockClassify, EveryLimitIsStrict) {
  // D = 960, G = 240: strong only once 8 x T1 is below 960.
  EXPECT_EQ(AdaptRegionBin::ClassifyBlock(960, 240, 120, 55, 60, 100), 0x7);
  EXPECT_EQ(AdaptRegionBin::ClassifyBlock(960, 240, 119, 55, 60, 100), 0xF);
  // D = 512, G = 224 (the rising columns): 8 x TG = 224 is not above.
  EXPECT_EQ(AdaptRegionBin::ClassifyBlock(512, 224, 120, 55, 60, 28), 0x7);
  EXPECT_EQ(AdaptRegionBin::ClassifyBlock(512, 224, 120, 55, 60, 27), 0xC);
  // D = 512 = 8 x 64 inside texture: not an edge inside texture.
  EXPECT_EQ(AdaptRegionBin::ClassifyBlock(512, 224, 120, 55, 64, 27), 0xE);
  // D = 512 = 8 x 64 as weak-edge limit: flat.
  EXPECT_EQ(AdaptRegionBin::ClassifyBlock(512, 224, 120, 64, 60, 100), 0x0);
}

TEST(AdaptBlockGrid, BlockCountsFollowTheStepOfFour) {
  EXPECT_EQ(AdaptRegionBin::BlockCount(8), 1);
  EXPECT_EQ(AdaptRegionBin::BlockCount(11), 1);
  EXPECT_EQ(AdaptRegionBin::BlockCount(12), 2);
  EXPECT_EQ(AdaptRegionBin::BlockCount(16), 3);
  EXPECT_EQ(AdaptRegionBin::BlockCount(7), 0);
}

// A source 16 x 8: x 0..7 all 100; x 8..15 top half 255, bottom half 0.
// Block 0 (x 0..7) is uniform: flat. Block 1 (x 4..11): TL 1600, TR 4080,
// BL 1600, BR 0, D = 4080 + 880 = 4960: strong. Block 2 (x 8..15): D = 8160,
// strong. Codes 0, F, F: byte 0 = 0x0F, byte 1 = 0xF0, then zero padding.
TEST(AdaptDetectEdgeInfo, PacksTwoCodesPerByteEvenBlockHigh) {
  CImageInfoPtr src, edge, slice;
  MakeGray(src, 16, 8, 100);
  for (int y = 0; y < 8; ++y)
    for (int x = 8; x < 16; ++x) Px(src, x, y) = y < 4 ? 255 : 0;
  ASSERT_TRUE(AdaptRegionBin::IpDetectEdgeInfoAndSlice(edge, slice, src, 120, 55, 60, 100));
  ASSERT_EQ(edge.Width(), 3);
  ASSERT_EQ(edge.Height(), 1);
  EXPECT_EQ(edge.Bps(), 4);
  ASSERT_EQ(edge.Sync(), 4);
  const Zel::BYTE* e = edge.GetPtr();
  EXPECT_EQ(e[0], 0x0F);
  EXPECT_EQ(e[1], 0xF0);
  EXPECT_EQ(e[2], 0x00);
  EXPECT_EQ(e[3], 0x00);
  // Slices: (100 + 100) / 2, (255 + 0) / 2, (255 + 0) / 2.
  EXPECT_EQ(slice.Width(), 3);
  EXPECT_EQ(slice.Bps(), 8);
  EXPECT_EQ(slice.GetPtr()[0], 100);
  EXPECT_EQ(slice.GetPtr()[1], 127);
  EXPECT_EQ(slice.GetPtr()[2], 127);
}

TEST(AdaptDetectEdgeInfo, RefusesASourceWithoutBlocks) {
  CImageInfoPtr src, edge, slice;
  MakeGray(src, 7, 20, 0);
  EXPECT_FALSE(AdaptRegionBin::IpDetectEdgeInfoAndSlice(edge, slice, src, 120, 55, 60, 100));
}

// Random page content: flat patches, steps and noise, so that every class
// and the cell borders are exercised.
void RandomPage(CImageInfoPtr& img, Zel::LONG w, Zel::LONG h, std::uint64_t seed,
                Zel::LONG sync = 0) {
  MakeGray(img, w, h, 0, sync);
  Lcg rng(seed);
  const int mode = rng.Below(3);
  for (Zel::LONG y = 0; y < h; ++y)
    for (Zel::LONG x = 0; x < w; ++x) {
      int v;
      if (mode == 0) {
        v = rng.Below(256);
      } else {
        const int base = ((x / 5 + y / 7) & 1) ? 220 : 30;
        v = base + (mode == 1 ? rng.Below(9) - 4 : rng.Below(61) - 30);
      }
      Px(img, x, y) = static_cast<Zel::BYTE>(std::clamp(v, 0, 255));
    }
}

// The cell form must give exactly what the plain per-block measures give.
TEST(AdaptBlockCells, MatchThePlainPerBlockMeasuresOnRandomImages) {
  const Zel::LONG sizes[][2] = {{8, 8}, {11, 9}, {12, 12}, {16, 8}, {37, 29}, {64, 61},
                                {101, 47}, {200, 13}};
  std::uint64_t seed = 1;
  for (const auto& sz : sizes) {
    for (int rep = 0; rep < 3; ++rep, ++seed) {
      const Zel::LONG w = sz[0], h = sz[1];
      CImageInfoPtr src;
      // Every third image with a wider line step than needed.
      RandomPage(src, w, h, seed, rep == 2 ? AlignedBytes(w, 8) + 12 : 0);
      const Zel::LONG nx = AdaptRegionBin::BlockCount(w), ny = AdaptRegionBin::BlockCount(h);
      AdaptRegionBin::CBlockCells cells;
      ASSERT_TRUE(cells.Allocate(nx + 1));
      std::vector<Zel::DWORD> D(nx), G(nx);
      std::vector<Zel::BYTE> S(nx), S2(nx);
      for (Zel::LONG j = 0; j < ny; ++j) {
        const Zel::BYTE* top = src.GetPtr() + 4 * j * src.Sync();
        cells.Measure(cells.row(0), top, src.Sync(), true, true);
        cells.Measure(cells.row(1), top + 4 * src.Sync(), src.Sync(), j + 1 < ny, true);
        AdaptRegionBin::CBlockCells::CombineBlocks(cells.row(0), cells.row(1), nx, D.data(),
                                                   G.data(), S.data());
        cells.Measure(cells.row(0), top, src.Sync(), false, false);
        cells.Measure(cells.row(1), top + 4 * src.Sync(), src.Sync(), false, false);
        AdaptRegionBin::CBlockCells::CombineMaxMin(cells.row(0), cells.row(1), nx, S2.data());
        for (Zel::LONG i = 0; i < nx; ++i) {
          Zel::DWORD d = 0, g = 0, s = 0;
          GetBlockInfo(top + 4 * i, static_cast<int>(src.Sync()), d, g, s);
          ASSERT_EQ(D[i], d) << w << "x" << h << " block " << i << "," << j;
          ASSERT_EQ(G[i], g) << w << "x" << h << " block " << i << "," << j;
          ASSERT_EQ(S[i], s) << w << "x" << h << " block " << i << "," << j;
          ASSERT_EQ(S2[i], s) << w << "x" << h << " block " << i << "," << j;
        }
      }
    }
  }
}

// The stage's codes and slices against the plain measures and the rule
// written out here, for several parameter sets: the worker's, small and
// large limits, and thresholds whose 8-fold limit wraps in 32 bits.
TEST(AdaptDetectEdgeInfo, StageMatchesPlainMeasuresOnRandomImages) {
  const Zel::UINT params[][4] = {{120, 55, 60, 100},  {1, 1, 1, 1},       {350, 300, 300, 100},
                                 {30, 10, 20, 40},    {5000, 4000, 4500, 4096},
                                 {0x20000001u, 0x20000002u, 0x20000003u, 0x20000004u}};
  std::uint64_t seed = 100;
  for (const auto& t : params) {
    for (int rep = 0; rep < 4; ++rep, ++seed) {
      CImageInfoPtr src, edge, slice;
      const Zel::LONG w = 40 + static_cast<Zel::LONG>(seed % 7) * 9;
      const Zel::LONG h = 30 + static_cast<Zel::LONG>(seed % 5) * 11;
      RandomPage(src, w, h, seed);
      ASSERT_TRUE(AdaptRegionBin::IpDetectEdgeInfoAndSlice(edge, slice, src, t[0], t[1], t[2], t[3]));
      const Zel::UINT l1 = 8u * t[0], l2 = 8u * t[1], l3 = 8u * t[2], lg = 8u * t[3];
      for (Zel::LONG j = 0; j < edge.Height(); ++j)
        for (Zel::LONG i = 0; i < edge.Width(); ++i) {
          Zel::DWORD d = 0, g = 0, s = 0;
          GetBlockInfo(src.GetPtr() + 4 * j * src.Sync() + 4 * i, static_cast<int>(src.Sync()), d,
                       g, s);
          int code = 0;
          if (d > l1) code = 0xF;
          else if (g > lg) code = d > l3 ? 0xC : 0xE;
          else if (d > l2) code = 0x7;
          ASSERT_EQ(Code(edge, i, j), code) << i << "," << j << " T1 " << t[0];
          ASSERT_EQ(slice.GetPtr()[j * slice.Sync() + i], s) << i << "," << j;
        }
    }
  }
}

TEST(AdaptDetectAveAndSlice, MatchesPlainMaxMinOfTheSmoothedImage) {
  for (std::uint64_t seed = 200; seed < 206; ++seed) {
    CImageInfoPtr src, ave, aveSlice;
    const Zel::LONG w = 33 + static_cast<Zel::LONG>(seed % 4) * 13;
    const Zel::LONG h = 25 + static_cast<Zel::LONG>(seed % 3) * 10;
    RandomPage(src, w, h, seed);
    ASSERT_TRUE(AdaptRegionBin::IpDetectAveAndSlice(ave, aveSlice, src));
    EXPECT_EQ(ave.Width(), w);
    EXPECT_EQ(ave.Height(), h);
    EXPECT_EQ(ave.Sync(), src.Sync());
    const Zel::LONG nx = AdaptRegionBin::BlockCount(w), ny = AdaptRegionBin::BlockCount(h);
    ASSERT_EQ(aveSlice.Width(), nx);
    ASSERT_EQ(aveSlice.Height(), ny);
    std::vector<Zel::BYTE> row(nx);
    for (Zel::LONG j = 0; j < ny; ++j) {
      AdaptRegionBin::GetMaxMinBand(row.data(), ave.GetPtr() + 4 * j * ave.Sync(), nx, ave.Sync());
      for (Zel::LONG i = 0; i < nx; ++i)
        ASSERT_EQ(aveSlice.GetPtr()[j * aveSlice.Sync() + i], row[i]) << i << "," << j;
    }
  }
}

// The one-pass form of both measurements against the two stages, image by
// image and byte by byte (sizes with 0 to 3 lines and columns past the last
// block, line steps with padding).
TEST(AdaptDetectEdgeAndAve, MatchesTheTwoStagesOnRandomImages) {
  auto bytes = [](const CImageInfoPtr& img) {
    return std::vector<Zel::BYTE>(img.GetPtr(), img.GetPtr() + img.GetSize());
  };
  for (std::uint64_t seed = 300; seed < 316; ++seed) {
    Lcg rng(seed);
    const Zel::LONG w = 8 + rng.Below(90), h = 8 + rng.Below(60);
    CImageInfoPtr src;
    RandomPage(src, w, h, seed, AlignedBytes(w, 8) + 4 * rng.Below(2));
    CImageInfoPtr edge, edgeSlice, ave, aveSlice;
    ASSERT_TRUE(AdaptRegionBin::IpDetectEdgeInfoAndSlice(edge, edgeSlice, src, 120, 55, 60, 100));
    ASSERT_TRUE(AdaptRegionBin::IpDetectAveAndSlice(ave, aveSlice, src));
    CImageInfoPtr fEdge, fEdgeSlice, fAve, fAveSlice;
    ASSERT_TRUE(AdaptRegionBin::IpDetectEdgeAndAve(fEdge, fEdgeSlice, fAve, fAveSlice, src, 120,
                                                   55, 60, 100));
    EXPECT_EQ(bytes(fEdge), bytes(edge)) << w << "x" << h;
    EXPECT_EQ(bytes(fEdgeSlice), bytes(edgeSlice)) << w << "x" << h;
    EXPECT_EQ(bytes(fAve), bytes(ave)) << w << "x" << h;
    EXPECT_EQ(bytes(fAveSlice), bytes(aveSlice)) << w << "x" << h;
  }
}

// The form that keeps no smoothed page against the two stages, on sizes
// with every remainder of the block grid (odd widths, heights that are not
// multiples of four) and line steps with padding.
TEST(AdaptDetectEdgeAndSlices, MatchesTheTwoStagesOnRandomImages) {
  auto bytes = [](const CImageInfoPtr& img) {
    return std::vector<Zel::BYTE>(img.GetPtr(), img.GetPtr() + img.GetSize());
  };
  std::uint64_t seed = 400;
  for (Zel::LONG w = 8; w <= 71; w += 7)
    for (Zel::LONG h = 8; h <= 70; h += 5) {
      CImageInfoPtr src;
      ++seed;
      RandomPage(src, w, h, seed, AlignedBytes(w, 8) + 4 * static_cast<Zel::LONG>(seed % 2));
      CImageInfoPtr edge, edgeSlice, ave, aveSlice;
      ASSERT_TRUE(AdaptRegionBin::IpDetectEdgeInfoAndSlice(edge, edgeSlice, src, 120, 55, 60, 100));
      ASSERT_TRUE(AdaptRegionBin::IpDetectAveAndSlice(ave, aveSlice, src));
      CImageInfoPtr sEdge, sEdgeSlice, sAveSlice;
      ASSERT_TRUE(AdaptRegionBin::IpDetectEdgeAndSlices(sEdge, sEdgeSlice, sAveSlice, src, 120, 55,
                                                        60, 100));
      ASSERT_EQ(bytes(sEdge), bytes(edge)) << w << "x" << h;
      ASSERT_EQ(bytes(sEdgeSlice), bytes(edgeSlice)) << w << "x" << h;
      ASSERT_EQ(bytes(sAveSlice), bytes(aveSlice)) << w << "x" << h;
    }
}

// ---------------------------------------------------------------------------
// Smoothing.

// The sums of a range of a line are those of the whole line there, and
// nothing outside the range is written.
TEST(AdaptSmoothing, RowSumsOfARangeMatchTheWholeRowOnRandomRows) {
  Lcg rng(61);
  for (int round = 0; round < 300; ++round) {
    const long w = 1 + rng.Below(80);
    const long x0 = rng.Below(static_cast<int>(w) + 1);
    const long x1 = x0 + rng.Below(static_cast<int>(w - x0) + 1);
    std::vector<Zel::BYTE> in(static_cast<std::size_t>(w));
    for (auto& v : in) v = static_cast<Zel::BYTE>(rng.Next());
    std::vector<std::uint16_t> whole(static_cast<std::size_t>(w)), part(static_cast<std::size_t>(w), 0xBEEF);
    Filter::Line121Filter(whole.data(), in.data(), w);
    Filter::Line121Range(part.data(), in.data(), w, x0, x1);
    for (long x = 0; x < w; ++x)
      ASSERT_EQ(part[x], x >= x0 && x < x1 ? whole[x] : 0xBEEF)
          << "w " << w << " range " << x0 << ".." << x1 << " at " << x;
  }
}

// A patch of up to four lines smoothed on its own is the same patch of the
// whole image smoothed, borders included; outside it nothing is written.
TEST(AdaptSmoothing, PatchesMatchTheWholeImageSmoothedOnRandomImages) {
  Lcg rng(67);
  for (int round = 0; round < 200; ++round) {
    const Zel::LONG w = 1 + rng.Below(60), h = 1 + rng.Below(20);
    CImageInfoPtr src, whole;
    RandomPage(src, w, h, 500 + static_cast<std::uint64_t>(round), AlignedBytes(w, 8) + 4 * rng.Below(2));
    ASSERT_TRUE(whole.Copy(src));
    Filter::FilterFunc(whole);
    const int n = 1 + rng.Below(std::min<int>(4, static_cast<int>(h)));
    const Zel::LONG y0 = rng.Below(static_cast<int>(h) - n + 1);
    const Zel::LONG x0 = rng.Below(static_cast<int>(w) + 1);
    const Zel::LONG x1 = x0 + rng.Below(static_cast<int>(w - x0) + 1);
    std::vector<std::uint16_t> sums(static_cast<std::size_t>((n + 2) * w));
    const Zel::LONG step = w + 3;
    std::vector<Zel::BYTE> out(static_cast<std::size_t>(n * step), 0xA5);
    Filter::SmoothCells(src.GetPtr(), src.Sync(), w, h, y0, n, x0, x1, sums.data(), out.data(), step);
    for (int k = 0; k < n; ++k)
      for (Zel::LONG x = 0; x < step; ++x)
        ASSERT_EQ(out[k * step + x], x >= x0 && x < x1 ? Px(whole, x, y0 + k) : 0xA5)
            << w << "x" << h << " lines " << y0 << "+" << n << " columns " << x0 << ".." << x1
            << " at " << x << "," << y0 + k;
  }
}

TEST(AdaptSmoothing, Line121ReplicatesTheBorders) {
  const Zel::BYTE in[4] = {10, 20, 30, 40};
  std::uint16_t out[4];
  Filter::Line121Filter(out, in, 4);
  EXPECT_EQ(out[0], 3 * 10 + 20);
  EXPECT_EQ(out[1], 10 + 40 + 30);
  EXPECT_EQ(out[2], 20 + 60 + 40);
  EXPECT_EQ(out[3], 30 + 3 * 40);
  const Zel::BYTE one[1] = {255};
  Filter::Line121Filter(out, one, 1);
  EXPECT_EQ(out[0], 1020);
}

// The horizontal sums and the vertical combination against their formulas
// on random rows of every width up to 80 (the sixteen-at-a-time body, its
// rest and the borders).
TEST(AdaptSmoothing, RowSumsAndCombinationMatchTheFormulasOnRandomRows) {
  Lcg rng(77);
  for (long w = 1; w <= 80; ++w) {
    std::vector<Zel::BYTE> in(static_cast<std::size_t>(w));
    for (auto& v : in) v = static_cast<Zel::BYTE>(rng.Below(256));
    std::vector<std::uint16_t> sums(static_cast<std::size_t>(w));
    Filter::Line121Filter(sums.data(), in.data(), w);
    for (long x = 0; x < w; ++x) {
      const int l = in[std::max(x - 1, 0L)], r = in[std::min(x + 1, w - 1)];
      ASSERT_EQ(sums[x], l + 2 * in[x] + r) << "w " << w << " x " << x;
    }
    std::vector<std::uint16_t> a(sums.size()), b(sums.size()), c(sums.size());
    for (std::size_t k = 0; k < sums.size(); ++k) {
      a[k] = static_cast<std::uint16_t>(rng.Below(1021));
      b[k] = static_cast<std::uint16_t>(rng.Below(1021));
      c[k] = static_cast<std::uint16_t>(rng.Below(1021));
    }
    std::vector<Zel::BYTE> out(static_cast<std::size_t>(w));
    Filter::Filter121(out.data(), a.data(), b.data(), c.data(), w);
    for (long x = 0; x < w; ++x)
      ASSERT_EQ(out[x], (a[x] + 2 * b[x] + c[x]) >> 4) << "w " << w << " x " << x;
  }
}

TEST(AdaptSmoothing, Filter121Truncates) {
  const std::uint16_t a[2] = {1, 1020}, b[2] = {7, 1020}, c[2] = {0, 1020};
  Zel::BYTE out[2];
  Filter::Filter121(out, a, b, c, 2);
  EXPECT_EQ(out[0], 0);  // 15 >> 4
  EXPECT_EQ(out[1], 255);
}

TEST(AdaptSmoothing, SinglePixelSpreadsIntoItsNeighbours) {
  CImageInfoPtr img;
  MakeGray(img, 7, 7, 0);
  Px(img, 3, 3) = 255;
  Filter::FilterFunc(img);
  EXPECT_EQ(Px(img, 3, 3), 63);  // 4 x 255 x 4 / 16 = 1020 / 16
  EXPECT_EQ(Px(img, 2, 3), 31);
  EXPECT_EQ(Px(img, 4, 3), 31);
  EXPECT_EQ(Px(img, 3, 2), 31);
  EXPECT_EQ(Px(img, 3, 4), 31);
  EXPECT_EQ(Px(img, 2, 2), 15);
  EXPECT_EQ(Px(img, 4, 4), 15);
  EXPECT_EQ(Px(img, 2, 4), 15);
  EXPECT_EQ(Px(img, 4, 2), 15);
  EXPECT_EQ(Px(img, 1, 3), 0);
  EXPECT_EQ(Px(img, 3, 5), 0);
}

TEST(AdaptSmoothing, CornerPixelUsesReplicatedBorders) {
  // 255 at (0, 0) of a 3 x 3 zero image: the sums of line 0 are 765, 255, 0.
  CImageInfoPtr img;
  MakeGray(img, 3, 3, 0);
  Px(img, 0, 0) = 255;
  Filter::FilterFunc(img);
  EXPECT_EQ(Px(img, 0, 0), 143);  // (765 + 2 x 765 + 0) / 16
  EXPECT_EQ(Px(img, 1, 0), 47);   // (255 + 510) / 16
  EXPECT_EQ(Px(img, 0, 1), 47);   // 765 / 16
  EXPECT_EQ(Px(img, 1, 1), 15);   // 255 / 16
  EXPECT_EQ(Px(img, 2, 2), 0);
}

TEST(AdaptSmoothing, UniformImageStaysUnchangedAndPaddingIsKept) {
  CImageInfoPtr img;
  MakeGray(img, 9, 5, 0xAB, 16);
  Filter::FilterFunc(img);
  for (Zel::LONG y = 0; y < 5; ++y) {
    for (Zel::LONG x = 0; x < 9; ++x) ASSERT_EQ(Px(img, x, y), 0xAB);
    for (Zel::LONG x = 9; x < 16; ++x) ASSERT_EQ(Px(img, x, y), 0xAB);  // line padding
  }
  EXPECT_EQ(img.Width(), 9);
  EXPECT_EQ(img.Sync(), 16);
}

TEST(AdaptSmoothing, OneLineAndOneColumnImages) {
  CImageInfoPtr line;
  MakeGray(line, 3, 1, 0);
  Px(line, 1, 0) = 160;
  Filter::FilterFunc(line);
  // Rows above and below are the line itself: 4 x H / 16.
  EXPECT_EQ(Px(line, 0, 0), 40);  // H = 160
  EXPECT_EQ(Px(line, 1, 0), 80);  // H = 320
  EXPECT_EQ(Px(line, 2, 0), 40);

  CImageInfoPtr col;
  MakeGray(col, 1, 3, 0);
  Px(col, 0, 1) = 160;
  Filter::FilterFunc(col);
  // H = 4 x p: (4 x 160 + 0) / 16 = 40 above, 8 x 160 / 16 = 80 in the middle.
  EXPECT_EQ(Px(col, 0, 0), 40);
  EXPECT_EQ(Px(col, 0, 1), 80);
  EXPECT_EQ(Px(col, 0, 2), 40);
}

// The in-place form against a plain two-image form of the same formula.
TEST(AdaptSmoothing, InPlaceMatchesAPlainCopyOnRandomImages) {
  for (std::uint64_t seed = 7; seed < 12; ++seed) {
    CImageInfoPtr img;
    const Zel::LONG w = 5 + static_cast<Zel::LONG>(seed) * 3, h = 2 + static_cast<Zel::LONG>(seed);
    RandomPage(img, w, h, seed);
    std::vector<int> p(static_cast<std::size_t>(w * h));
    for (Zel::LONG y = 0; y < h; ++y)
      for (Zel::LONG x = 0; x < w; ++x) p[y * w + x] = Px(img, x, y);
    auto at = [&](Zel::LONG x, Zel::LONG y) {
      x = std::clamp<Zel::LONG>(x, 0, w - 1);
      y = std::clamp<Zel::LONG>(y, 0, h - 1);
      return p[y * w + x];
    };
    Filter::FilterFunc(img);
    for (Zel::LONG y = 0; y < h; ++y)
      for (Zel::LONG x = 0; x < w; ++x) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            sum += at(x + dx, y + dy) * (dx == 0 ? 2 : 1) * (dy == 0 ? 2 : 1);
        ASSERT_EQ(Px(img, x, y), sum >> 4) << x << "," << y;
      }
  }
}

TEST(AdaptSmoothing, FilterCopyMatchesCopyThenFilterInPlace) {
  for (std::uint64_t seed = 20; seed < 26; ++seed) {
    CImageInfoPtr src, copy, fast;
    const Zel::LONG w = 1 + static_cast<Zel::LONG>(seed % 4) * 17, h = 1 + static_cast<Zel::LONG>(seed % 3) * 9;
    RandomPage(src, w, h, seed, AlignedBytes(w, 8) + 4);
    for (Zel::LONG y = 0; y < h; ++y)
      for (Zel::LONG x = w; x < src.Sync(); ++x) Px(src, x, y) = 0x5A;  // line padding
    ASSERT_TRUE(copy.Copy(src));
    Filter::FilterFunc(copy);
    ASSERT_TRUE(Filter::FilterCopy(fast, src));
    ASSERT_EQ(fast.Width(), w);
    ASSERT_EQ(fast.Height(), h);
    ASSERT_EQ(fast.Sync(), src.Sync());
    ASSERT_EQ(fast.GetSize(), copy.GetSize());
    for (Zel::DWORD i = 0; i < copy.GetSize(); ++i) ASSERT_EQ(fast.GetPtr()[i], copy.GetPtr()[i]) << i;
  }
}

}  // namespace

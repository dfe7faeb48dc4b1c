// The adaptive-region driver on whole small pages, its small-image path,
// its refusals, and the strip entry through Binarize.
#include "ZelIp/BFunc.h"
#include "ZelIp/CImgInf.h"
#include "ZelIp/cbfunc_adaptregion/AdaptRegionBin.h"
#include "ZelIp/cbfunc_adaptregion/BlockInfo.h"
#include "ZelIp/cbfunc_adaptregion/CBFuncAdaptRegion.h"
#include "ZelIp/cbfunc_adaptregion/ComplementEdge.h"
#include "ZelIp/cbfunc_adaptregion/EdgeCorrection.h"
#include "ZelIp/cbfunc_adaptregion/Hokan.h"
#include "ZelIp/cbfunc_adaptregion/MixImage.h"
#include "filters/CImg.h"
#include "filters/GrayToBinary.h"

#include "tests/ZelIp/adapt_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace adapt_test;

// The worker's parameters: brightness 128, contrast 128.
constexpr Zel::UINT kT1 = 120, kT2 = 55, kT3 = 60, kTG = 100, kM1 = 77, kM2 = 58;

Zel::BOOL AdaptBin(CImageInfoPtr& dst, CImageInfoPtr& src) {
  return AdaptRegionBin::AdaptRegionBin(dst, src, kT1, kT2, kT3, kTG, kM1, kM2);
}

// A 1-bit destination of the source's size with the given line step,
// filled with a marker.
void MakeDst(CImageInfoPtr& dst, Zel::LONG w, Zel::LONG h, Zel::LONG sync, Zel::BYTE fill = 0x3C) {
  ASSERT_TRUE(dst.Create(w, sync, h, 1, 1, 600, 600));
  std::memset(dst.GetPtr(), fill, static_cast<std::size_t>(dst.GetSize()));
}

// Every pixel's bit must be `black(x, y)`, and every padding bit set.
template <typename F>
void ExpectResult(const CImageInfoPtr& dst, F black) {
  const Zel::LONG w = dst.Width();
  for (Zel::LONG y = 0; y < dst.Height(); ++y) {
    for (Zel::LONG x = 0; x < w; ++x)
      ASSERT_EQ(Bit(dst, x, y), black(x, y)) << "pixel " << x << "," << y;
    for (Zel::LONG x = w; x < dst.Sync() * 8; ++x)
      ASSERT_TRUE(Bit(dst, x, y)) << "padding bit " << x << " of line " << y;
  }
}

struct UniformCase {
  int value;
  bool black;
};

class AdaptUniformPage : public ::testing::TestWithParam<UniformCase> {};

// A uniform page is flat everywhere: threshold M1 = 77 on every pixel, so
// 77 and above is white and 76 and below black.
TEST_P(AdaptUniformPage, IsBinarizedAgainstTheFlatLevel) {
  const UniformCase& c = GetParam();
  CImageInfoPtr src, dst;
  MakeGray(src, 30, 26, static_cast<Zel::BYTE>(c.value));
  MakeDst(dst, 30, 26, 5);
  ASSERT_TRUE(AdaptBin(dst, src));
  ExpectResult(dst, [&](Zel::LONG, Zel::LONG) { return c.black; });
  // The source is never changed.
  for (Zel::LONG y = 0; y < 26; ++y)
    for (Zel::LONG x = 0; x < 30; ++x) ASSERT_EQ(Px(src, x, y), c.value);
}

INSTANTIATE_TEST_SUITE_P(Levels, AdaptUniformPage,
                         ::testing::Values(UniformCase{255, false}, UniformCase{200, false},
                                           UniformCase{77, false}, UniformCase{76, true},
                                           UniformCase{30, true}, UniformCase{0, true}));

// A black 8 x 8 square on white paper. Every block that sees both colours
// is a strong edge with level 127, the others are flat (level 77) or take
// over an edge's level: every threshold lies between 77 and 127, so the
// result is exactly the square.
TEST(AdaptDriverPage, BlackSquareOnWhiteComesOutExactly) {
  CImageInfoPtr src, dst;
  MakeGray(src, 32, 32, 255);
  for (int y = 12; y < 20; ++y)
    for (int x = 12; x < 20; ++x) Px(src, x, y) = 0;
  MakeDst(dst, 32, 32, 4);
  ASSERT_TRUE(AdaptBin(dst, src));
  ExpectResult(dst, [](Zel::LONG x, Zel::LONG y) { return x >= 12 && x < 20 && y >= 12 && y < 20; });
}

// A block whose top half is black (a strong edge at the block's middle)
// off the cell grid, on a page of white paper.
TEST(AdaptDriverPage, HalfBlackBlockComesOutExactly) {
  CImageInfoPtr src, dst;
  MakeGray(src, 40, 36, 240);
  for (int y = 10; y < 14; ++y)
    for (int x = 6; x < 14; ++x) Px(src, x, y) = 10;
  MakeDst(dst, 40, 36, 8);
  ASSERT_TRUE(AdaptBin(dst, src));
  ExpectResult(dst, [](Zel::LONG x, Zel::LONG y) { return x >= 6 && x < 14 && y >= 10 && y < 14; });
}

// A horizontal ramp 0..255: every block differs by 128 between its halves,
// far below 8 x T2 = 440, so the page is flat with threshold 77 everywhere,
// also in the smoothed strip outside the cells (the ramp is linear, so the
// smoothing keeps it; only x = 255 becomes 254).
TEST(AdaptDriverPage, GrayRampSwitchesAtTheFlatLevel) {
  CImageInfoPtr src, dst;
  MakeGray(src, 256, 16, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 256; ++x) Px(src, x, y) = static_cast<Zel::BYTE>(x);
  MakeDst(dst, 256, 16, 32);
  ASSERT_TRUE(AdaptBin(dst, src));
  ExpectResult(dst, [](Zel::LONG x, Zel::LONG) { return x < 77; });
}

// Under 8 pixels either way: fixed threshold 128, a pixel of 128 or less is
// black, in the main path's bit sense (padding set).
TEST(AdaptDriverSmallImage, NarrowSourceIsBinarizedAt128) {
  CImageInfoPtr src, dst;
  MakeGray(src, 7, 9, 0);
  const int row[7] = {0, 127, 128, 129, 200, 255, 128};
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 7; ++x) Px(src, x, y) = static_cast<Zel::BYTE>(row[x]);
  MakeDst(dst, 7, 9, 1);
  ASSERT_TRUE(AdaptBin(dst, src));
  for (int y = 0; y < 9; ++y) EXPECT_EQ(dst.GetPtr()[y], 0xE3) << y;  // 1110 001 + padding
}

TEST(AdaptDriverSmallImage, ShortSourceIsBinarizedAt128) {
  CImageInfoPtr src, dst;
  MakeGray(src, 20, 7, 129);
  for (int y = 0; y < 7; ++y) Px(src, y, y) = 128;
  MakeDst(dst, 20, 7, 4);
  ASSERT_TRUE(AdaptBin(dst, src));
  ExpectResult(dst, [](Zel::LONG x, Zel::LONG y) { return x == y; });
}

TEST(AdaptDriverSmallImage, SimpleBinSetsPixelsAboveTheThreshold) {
  CImageInfoPtr src, out;
  MakeGray(src, 10, 2, 50);
  Px(src, 0, 0) = 51;
  Px(src, 9, 1) = 200;
  ASSERT_TRUE(Bin::IpSimpleBin(out, src, 50));
  EXPECT_EQ(out.Width(), 10);
  EXPECT_EQ(out.Height(), 2);
  EXPECT_EQ(out.Bps(), 1);
  ASSERT_EQ(out.Sync(), 4);
  const Zel::BYTE expect[8] = {0x80, 0, 0, 0, 0, 0x40, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out.GetPtr()[i], expect[i]) << i;
  CImageInfoPtr none, outNone;
  MakeGray(none, 10, 0, 0);
  EXPECT_TRUE(Bin::IpSimpleBin(outNone, none, 128));
  EXPECT_TRUE(outNone.IsNull());
}

TEST(AdaptDriverRefusal, RefusesWhatItCannotBinarize) {
  CImageInfoPtr gray, colour, bits, dst, gray8dst, small, empty;
  MakeGray(gray, 16, 16, 100);
  ASSERT_TRUE(colour.Create(16, 48, 16, 8, 3, 600, 600));
  std::memset(colour.GetPtr(), 100, static_cast<std::size_t>(colour.GetSize()));
  MakeBits(bits, 16, 16, 0);
  MakeDst(dst, 16, 16, 4);
  MakeGray(gray8dst, 16, 16, 0x3C);
  MakeDst(small, 16, 15, 4);

  EXPECT_FALSE(AdaptBin(dst, colour));     // three samples per pixel
  EXPECT_FALSE(AdaptBin(dst, bits));       // not 8 bits
  EXPECT_FALSE(AdaptBin(gray8dst, gray));  // destination not 1-bit
  EXPECT_FALSE(AdaptBin(small, gray));     // destination of another size
  EXPECT_FALSE(AdaptBin(dst, empty));      // no source
  EXPECT_FALSE(AdaptBin(empty, gray));     // no destination
  // Nothing was written.
  for (Zel::DWORD i = 0; i < dst.GetSize(); ++i) ASSERT_EQ(dst.GetPtr()[i], 0x3C);
  for (Zel::DWORD i = 0; i < gray8dst.GetSize(); ++i) ASSERT_EQ(gray8dst.GetPtr()[i], 0x3C);
  for (Zel::DWORD i = 0; i < small.GetSize(); ++i) ASSERT_EQ(small.GetPtr()[i], 0x3C);
}

// ---------------------------------------------------------------------------
// The driver against a plain pipeline: per-block measures straight from the
// 64 pixels, the smoothing written out per pixel, the completion passes on
// the packed codes, mixing per pixel and the plain line binarization. Every
// fast form of the driver (cells, byte-per-block completion, run lists,
// sixteen-pixel binarization) is checked at once on random pages.

std::vector<std::uint8_t> PlainPipeline(CImageInfoPtr& src, Zel::LONG dstSync) {
  const Zel::LONG w = src.Width(), h = src.Height(), s = src.Sync();
  const Zel::LONG nx = (w - 4) / 4, ny = (h - 4) / 4;
  const Zel::BYTE* p = src.GetPtr();
  CImageInfoPtr edge, edgeSlice, aveSlice;
  EXPECT_TRUE(edge.Create(nx, AlignedBytes(nx, 4), ny, 4, 1, 600, 600));
  std::memset(edge.GetPtr(), 0, static_cast<std::size_t>(edge.GetSize()));
  MakeLevels(edgeSlice, nx, ny, 0);
  for (Zel::LONG j = 0; j < ny; ++j)
    for (Zel::LONG i = 0; i < nx; ++i) {
      Zel::DWORD D, G, S;
      AdaptRegionBin::GetBlockInfo(p + 4 * j * s + 4 * i, static_cast<int>(s), D, G, S);
      AdaptRegionBin::SetCode(edge.GetPtr() + j * edge.Sync(), i,
                              AdaptRegionBin::ClassifyBlock(D, G, kT1, kT2, kT3, kTG));
      Px(edgeSlice, i, j) = static_cast<Zel::BYTE>(S);
    }
  AdaptRegionBin::IpEdgeCorrection(edge);

  std::vector<int> ave(static_cast<std::size_t>(w * h));
  auto at = [&](Zel::LONG x, Zel::LONG y) {
    return static_cast<int>(p[std::clamp<Zel::LONG>(y, 0, h - 1) * s + std::clamp<Zel::LONG>(x, 0, w - 1)]);
  };
  for (Zel::LONG y = 0; y < h; ++y)
    for (Zel::LONG x = 0; x < w; ++x) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += at(x + dx, y + dy) * (2 - dx * dx) * (2 - dy * dy);
      ave[y * w + x] = sum >> 4;
    }
  MakeLevels(aveSlice, nx, ny, 0);
  for (Zel::LONG j = 0; j < ny; ++j)
    for (Zel::LONG i = 0; i < nx; ++i) {
      int mx = 0, mn = 255;
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
          mx = std::max(mx, ave[(4 * j + r) * w + 4 * i + c]);
          mn = std::min(mn, ave[(4 * j + r) * w + 4 * i + c]);
        }
      Px(aveSlice, i, j) = static_cast<Zel::BYTE>((mx + mn) / 2);
    }
  ComplementEdge::RemoveIsolateInfo(edge);
  ComplementEdge::StrainEdge(edge, edgeSlice, aveSlice);
  for (Zel::LONG j = 0; j < ny; ++j)
    for (Zel::LONG i = 0; i < nx; ++i) {
      const int code = Code(edge, i, j);
      bool copy = false;
      if (code == 0) { Px(aveSlice, i, j) = kM1; copy = true; }
      else if (code == 0xE) Px(aveSlice, i, j) = kM2;
      else if (code == 0xF || code == 7 || code == 9) { Px(aveSlice, i, j) = Px(edgeSlice, i, j); copy = true; }
      if (copy)
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) ave[(4 * j + r) * w + 4 * i + c] = p[(4 * j + r) * s + 4 * i + c];
    }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(dstSync * h), 0);
  std::vector<Zel::BYTE> up(w), down(w), line(w);
  for (Zel::LONG y = 0; y < h; ++y) {
    const Zel::LONG k0 = y < 4 ? 0 : std::min((y - 4) / 4, ny - 1);
    const Zel::LONG k1 = y < 4 ? 0 : std::min((y - 4) / 4 + 1, ny - 1);
    Hokan::Hokan(up.data(), w, aveSlice.GetPtr() + k0 * aveSlice.Sync(), 4, nx);
    Hokan::Hokan(down.data(), w, aveSlice.GetPtr() + k1 * aveSlice.Sync(), 4, nx);
    for (Zel::LONG x = 0; x < w; ++x) line[x] = static_cast<Zel::BYTE>(ave[y * w + x]);
    Hokan::Binalise(out.data() + y * dstSync, line.data(), up.data(), down.data(), w,
                    y < 4 ? 0 : static_cast<int>(y % 4));
  }
  for (auto& b : out) b = static_cast<std::uint8_t>(~b);
  return out;
}

TEST(AdaptDriverPage, MatchesThePlainPipelineOnRandomPages) {
  Lcg rng(31);
  for (int rep = 0; rep < 24; ++rep) {
    const Zel::LONG w = 8 + rng.Below(90), h = 8 + rng.Below(70);
    CImageInfoPtr src, dst;
    MakeGray(src, w, h, 0, AlignedBytes(w, 8) + 4 * rng.Below(3));
    // Strokes and patches on noisy paper, some of it fine texture.
    const int paper = 150 + rng.Below(100), ink = rng.Below(90), noise = 1 + rng.Below(40);
    for (Zel::LONG y = 0; y < h; ++y)
      for (Zel::LONG x = 0; x < w; ++x) {
        int v = paper;
        if (((x / (2 + rep % 5)) + (y / 9)) % 3 == 0) v = ink;
        if (rep % 4 == 1 && ((x + y) & 1)) v = ink;
        v += rng.Below(2 * noise + 1) - noise;
        Px(src, x, y) = static_cast<Zel::BYTE>(std::clamp(v, 0, 255));
      }
    const Zel::LONG sync = (w + 7) / 8 + rng.Below(3);
    MakeDst(dst, w, h, sync);
    ASSERT_TRUE(AdaptBin(dst, src));
    const std::vector<std::uint8_t> expect = PlainPipeline(src, sync);
    for (Zel::LONG y = 0; y < h; ++y)
      for (Zel::LONG x = 0; x < w; ++x)
        ASSERT_EQ(Bit(dst, x, y), ((expect[y * sync + x / 8] >> (7 - x % 8)) & 1) != 0)
            << "page " << rep << " (" << w << "x" << h << ") pixel " << x << "," << y;
  }
}

// The driver against the chain of its stage operations as they stand on
// their own, with the smoothed page made and mixed: the driver smooths only
// into a few lines and again while mixing, which must change no bit. Pages
// of every size from 8 to about 70 either way (odd widths, heights that are
// not multiples of four) and one large page, each with paper, strokes,
// textured patches with edges inside them and noise, so that every code
// occurs.
void StagePage(CImageInfoPtr& src, Zel::LONG w, Zel::LONG h, Lcg& rng) {
  MakeGray(src, w, h, 0, AlignedBytes(w, 8) + 4 * rng.Below(2));
  const int paper = 170 + rng.Below(80), ink = rng.Below(80), noise = rng.Below(30);
  const int period = 3 + rng.Below(9);
  for (Zel::LONG y = 0; y < h; ++y)
    for (Zel::LONG x = 0; x < w; ++x) {
      int v = paper;
      if ((y / period) % 3 == 1 && (x % (2 * period)) < period + 2) v = ink;
      if ((x / 11 + y / 13) % 4 == 2) v = ((x + rng.Below(2)) & 1) ? (x % 16 < 8 ? 215 : 255) : 0;
      v += noise ? rng.Below(2 * noise + 1) - noise : 0;
      Px(src, x, y) = static_cast<Zel::BYTE>(std::clamp(v, 0, 255));
    }
}

std::vector<Zel::BYTE> StageChain(CImageInfoPtr& src, Zel::LONG dstSync) {
  CImageInfoPtr edge, edgeSlice, ave, aveSlice, dst;
  EXPECT_TRUE(AdaptRegionBin::IpDetectEdgeInfoAndSlice(edge, edgeSlice, src, kT1, kT2, kT3, kTG));
  AdaptRegionBin::IpEdgeCorrection(edge);
  EXPECT_TRUE(AdaptRegionBin::IpDetectAveAndSlice(ave, aveSlice, src));
  ComplementEdge::CompEdgeInfo(edge, edgeSlice, aveSlice);
  EXPECT_TRUE(MixImage::MixtureSrc(ave, src, aveSlice, edge, edgeSlice, kM1, kM2));
  MakeDst(dst, src.Width(), src.Height(), dstSync, 0);
  EXPECT_TRUE(Hokan::BinaliseImage(dst, ave, aveSlice));
  dst->Invert();
  return std::vector<Zel::BYTE>(dst.GetPtr(), dst.GetPtr() + dst.GetSize());
}

TEST(AdaptDriverPage, MatchesTheChainOfStagesWithASmoothedPageOnPagesOfManySizes) {
  Lcg rng(41);
  std::vector<std::pair<Zel::LONG, Zel::LONG>> sizes;
  for (Zel::LONG w = 8; w <= 70; w += 3)
    for (Zel::LONG h = 8; h <= 70; h += 5) sizes.emplace_back(w, h);
  sizes.emplace_back(1001, 623);
  for (const auto& [w, h] : sizes) {
    CImageInfoPtr src, dst;
    StagePage(src, w, h, rng);
    const Zel::LONG sync = (w + 7) / 8 + rng.Below(3);
    MakeDst(dst, w, h, sync);
    ASSERT_TRUE(AdaptBin(dst, src));
    ASSERT_EQ(std::vector<Zel::BYTE>(dst.GetPtr(), dst.GetPtr() + dst.GetSize()),
              StageChain(src, sync))
        << w << "x" << h;
  }
}

// The same on wider pages whose textured spans (cells that keep their
// smoothed pixels) change width from band to band: narrow spans of a few
// cells, spans of tens of cells and whole lines, next to one another and
// after one another, so that the mixing's smoothing takes every way it has
// of making those pixels, and every switch between them.
TEST(AdaptDriverPage, MatchesTheChainWhereWideAndNarrowTexturedSpansAlternate) {
  Lcg rng(43);
  const Zel::LONG spans[] = {6, 20, 60, 70, 150, 400};
  for (const auto& [w, h] : {std::pair<Zel::LONG, Zel::LONG>{203, 97}, {517, 141}, {640, 64}}) {
    CImageInfoPtr src, dst;
    MakeGray(src, w, h, 0, AlignedBytes(w, 8));
    for (Zel::LONG y = 0; y < h; ++y) {
      const Zel::LONG band = y / (4 + (y / 24) % 3);
      const Zel::LONG span = spans[band % 6];
      const Zel::LONG start = (band * 37) % w;
      for (Zel::LONG x = 0; x < w; ++x) {
        int v = 200 + rng.Below(9) - 4;
        const bool textured = (x >= start && x < start + span) || (x + 3 * band) % 97 < 9;
        if (textured) v = ((x + rng.Below(2)) & 1) ? 240 : 10;
        if (!textured && (x / 23 + band) % 5 == 0) v = 30;  // strokes: edges beside the texture
        Px(src, x, y) = static_cast<Zel::BYTE>(std::clamp(v, 0, 255));
      }
    }
    const Zel::LONG sync = (w + 7) / 8 + 1;
    MakeDst(dst, w, h, sync);
    ASSERT_TRUE(AdaptBin(dst, src));
    ASSERT_EQ(std::vector<Zel::BYTE>(dst.GetPtr(), dst.GetPtr() + dst.GetSize()),
              StageChain(src, sync))
        << w << "x" << h;
  }
}

// ---------------------------------------------------------------------------
// The strip entry: Binarize with a 40-byte record of method 8.

ZELIMAGEINFO Record(Zel::BYTE* p, Zel::LONG w, Zel::LONG h, Zel::LONG sync, Zel::LONG bps,
                    Zel::LONG spp) {
  return StripRecord(p, w, h, sync, bps, spp);
}

BFUNCINFO AdaptInfo(int brightness, int contrast) {
  BFUNCINFO info{};
  info.ulSize = 40;
  info.Method = 8;
  info.nFirstThreshold = GetAdaptRegionThreshold(brightness);
  info.nNextThreshold = contrast;
  return info;
}

TEST(AdaptBinarizeEntry, BinarizesAWholeStripAndReportsSuccess) {
  // 40 x 24 paper of 200 with a dark bar; destination as the gray-to-binary
  // step makes it, (w + 7) / 8 bytes a line.
  std::vector<Zel::BYTE> src(40 * 24, 200), dst(5 * 24, 0x77);
  for (int y = 8; y < 16; ++y)
    for (int x = 4; x < 36; ++x) src[y * 40 + x] = 20;
  ZELIMAGEINFO s = Record(src.data(), 40, 24, 40, 8, 1);
  ZELIMAGEINFO d = Record(dst.data(), 40, 24, 5, 1, 1);
  BFUNCINFO info = AdaptInfo(128, 128);
  IpSetLastError(99);
  EXPECT_EQ(Binarize(&d, &s, &info), 0);
  EXPECT_EQ(IpGetLastError(), 0);
  EXPECT_EQ(info.nLines, 0);  // the count is left as it was
  EXPECT_EQ(info.nNextThreshold, 132);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ((dst[y * 5 + x / 8] >> (7 - x % 8)) & 1, (y >= 8 && y < 16 && x >= 4 && x < 36) ? 1 : 0)
          << x << "," << y;
  DeleteBFunc(&info);
}

// A brightness without a level (GetAdaptRegionThreshold answers -1) is a
// parameter error: Binarize returns -1 and touches neither the destination
// nor the record. Clamped, it would give M1 = 255 and a black page of 254
// reported as a success.
TEST(AdaptBinarizeEntry, FirstThresholdOutOfRangeIsRefusedAsAParameterError) {
  for (int first : {GetAdaptRegionThreshold(256), GetAdaptRegionThreshold(-1), 256, -1000}) {
    std::vector<Zel::BYTE> src(16 * 16, 254), dst(2 * 16, 0x5A);
    ZELIMAGEINFO s = Record(src.data(), 16, 16, 16, 8, 1);
    ZELIMAGEINFO d = Record(dst.data(), 16, 16, 2, 1, 1);
    BFUNCINFO info = AdaptInfo(128, 128);
    info.nFirstThreshold = first;
    info.nLines = 3;
    EXPECT_EQ(Binarize(&d, &s, &info), -1) << first;
    EXPECT_EQ(IpGetLastError(), 0) << first;
    EXPECT_EQ(info.nLines, 3) << first;
    EXPECT_EQ(info.nNextThreshold, 128) << first;
    for (Zel::BYTE b : dst) ASSERT_EQ(b, 0x5A) << first;
    DeleteBFunc(&info);
  }
}

// The ends of the range still binarize: 0 (M1 = 255, a page of 254 is black)
// and 255 (M1 = 1, the same page is white).
TEST(AdaptBinarizeEntry, FirstThresholdAtTheEndsOfTheRangeIsTaken) {
  for (int first : {0, 255}) {
    std::vector<Zel::BYTE> src(16 * 16, 254), dst(2 * 16, 0x5A);
    ZELIMAGEINFO s = Record(src.data(), 16, 16, 16, 8, 1);
    ZELIMAGEINFO d = Record(dst.data(), 16, 16, 2, 1, 1);
    BFUNCINFO info = AdaptInfo(128, 128);
    info.nFirstThreshold = first;
    EXPECT_EQ(Binarize(&d, &s, &info), 0) << first;
    EXPECT_EQ(IpGetLastError(), 0) << first;
    for (Zel::BYTE b : dst) ASSERT_EQ(b, first == 0 ? 0xFF : 0x00) << first;
    DeleteBFunc(&info);
  }
}

// The gray-to-binary step hands that refusal on as its parameter error.
TEST(AdaptBinarizeEntry, GrayToBinaryStepReportsABrightnessAbove255AsParameterError) {
  struct Case {
    Zel::DWORD brightness;
    RTN expected;
  };
  for (const Case c : {Case{256, RTN_PAR}, Case{300, RTN_PAR}, Case{128, RTN_OK}}) {
    Zel::Pixam::CImg page;
    ASSERT_TRUE(page.createImage(0, 0, 16, 16, 16, 8, 1, 1, 600, 600));
    std::memset(page.getInfo()->lpImage, 254, 16 * 16);
    Zel::Pixam::GRAYTOBINARYINFO rec{};
    rec.ulSize = 32;
    rec.Method = 8;
    rec.ulBrightness = c.brightness;
    rec.ulContrast = 128;
    Zel::Pixam::CGrayToBinary step;
    ASSERT_EQ(step.setInfo(page, &rec), RTN_OK);
    EXPECT_EQ(step.filter(page), c.expected) << c.brightness;
  }
}

TEST(AdaptBinarizeEntry, ColourSourceIsRefusedNotReadAsAThirdOfALine) {
  std::vector<Zel::BYTE> src(3 * 16 * 16, 0), dst(2 * 16, 0x5A);
  ZELIMAGEINFO s = Record(src.data(), 16, 16, 48, 8, 3);
  ZELIMAGEINFO d = Record(dst.data(), 16, 16, 2, 1, 1);
  BFUNCINFO info = AdaptInfo(128, 128);
  const int rc = Binarize(&d, &s, &info);
  // Refused: either as a failed call or as the binarization's own failure.
  EXPECT_TRUE(rc != 0 || IpGetLastError() == 14);
  for (Zel::BYTE b : dst) ASSERT_EQ(b, 0x5A);
  DeleteBFunc(&info);
}

// A strip the driver cannot binarize (no lines) stores 14 and leaves the
// call's result at 0; the lines-done count stays.
class ZeroLineStrip : public CBFuncAdaptRegion {
 public:
  ZeroLineStrip(Zel::BYTE* src, Zel::BYTE* dst) {
    m_pSrcLine = src;
    m_lSrcStep = 16;
    m_pDstLine = dst;
    m_lDstStep = 2;
    m_lWidth = 16;
    m_lLines = 0;
    m_nLinesDone = 5;
    m_nFirstThreshold = 132;
    m_nNextThreshold = 128;
  }
};

TEST(AdaptBinarizeEntry, DriverFailureStoresFourteen) {
  std::vector<Zel::BYTE> src(16 * 16, 0), dst(32, 0x5A);
  ZeroLineStrip strip(src.data(), dst.data());
  IpSetLastError(0);
  strip.ProcessAll();
  EXPECT_EQ(IpGetLastError(), 14);
  EXPECT_EQ(strip.LinesDone(), 5);
  for (Zel::BYTE b : dst) ASSERT_EQ(b, 0x5A);
  IpSetLastError(0);
}

// The working images kept for the next page are the block images and the
// maps of the edge correction, about a sixteenth of the page each: no
// buffer of the page's size stays behind a page.
TEST(AdaptBinarizeEntry, KeptWorkingImagesHoldNoPageSizedBuffer) {
  constexpr Zel::LONG kW = 600, kH = 800;
  Lcg rng(47);
  CImageInfoPtr page;
  StagePage(page, kW, kH, rng);
  std::vector<Zel::BYTE> dst(static_cast<std::size_t>(kW / 8 * kH), 0);
  ZELIMAGEINFO s = StripRecord(page.GetPtr(), kW, kH, page.Sync(), 8);
  ZELIMAGEINFO d = StripRecord(dst.data(), kW, kH, kW / 8, 1);
  BFUNCINFO info = AdaptInfo(128, 128);
  ReleaseAdaptRegionWork();
  ASSERT_EQ(Binarize(&d, &s, &info), 0);
  ASSERT_EQ(IpGetLastError(), 0);
  DeleteBFunc(&info);
  const std::size_t held = AdaptRegionBin::KeptWork().Held();
  ReleaseAdaptRegionWork();
  EXPECT_GT(held, 0u);
  EXPECT_LT(held, static_cast<std::size_t>(kW * kH) / 3);
}

}  // namespace

// The adaptive-region binarization of a whole synthetic text page at 600
// dpi through Binarize, as the gray-to-binary step calls it for a Clarex
// page: the strokes must come out black, the paper white, and the result
// must not follow a banding of the brightness.
#include "ZelIp/BFunc.h"
#include "ZelIp/CImgInf.h"

#include "tests/ZelIp/adapt_textpage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using adapt_textpage::Page;
using adapt_textpage::PageStyle;

// 2400 x 3000 pixels: 4 x 5 inches of text at 600 dpi.
constexpr long kWidth = 2400;
constexpr long kHeight = 3000;

// Binarizes the gray page with brightness 128 and contrast 128 into lines of
// (w + 7) / 8 bytes. Returns the 1-bit page.
std::vector<std::uint8_t> BinarizePage(const Page& p) {
  const long sync = (p.width + 7) / 8;
  std::vector<std::uint8_t> src(p.gray), dst(static_cast<std::size_t>(sync * p.height), 0);
  ZELIMAGEINFO s{};
  s.cbSize = sizeof s;
  s.lpImage = src.data();
  s.lWidth = p.width;
  s.lHeight = p.height;
  s.lSync = p.width;
  s.tImageSize = src.size();
  s.lBps = 8;
  s.lSpp = 1;
  s.lXResolution = s.lYResolution = 600;
  ZELIMAGEINFO d = s;
  d.lpImage = dst.data();
  d.lSync = sync;
  d.tImageSize = dst.size();
  d.lBps = 1;
  BFUNCINFO info{};
  info.ulSize = 40;
  info.Method = 8;
  info.nFirstThreshold = GetAdaptRegionThreshold(128);
  info.nNextThreshold = 128;
  EXPECT_EQ(Binarize(&d, &s, &info), 0);
  EXPECT_EQ(IpGetLastError(), 0);
  DeleteBFunc(&info);
  return dst;
}

bool Black(const std::vector<std::uint8_t>& bits, long w, long x, long y) {
  return (bits[y * ((w + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
}

class AdaptTextPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    page_ = new Page;
    adapt_textpage::MakeText(*page_, kWidth, kHeight, 2024);
    // Deep ink: 2 pixels inside a stroke; clear paper: no ink within 3.
    classes_ = new std::vector<std::uint8_t>(adapt_textpage::Classes(*page_, 2, 3));
  }
  static void TearDownTestSuite() {
    delete page_;
    delete classes_;
    page_ = nullptr;
    classes_ = nullptr;
  }

  struct Score {
    long inkPixels = 0, inkWhite = 0, paperPixels = 0, paperBlack = 0;
  };
  static Score Check(const std::vector<std::uint8_t>& bits) {
    Score s;
    for (long y = 0; y < kHeight; ++y)
      for (long x = 0; x < kWidth; ++x) {
        const std::uint8_t c = (*classes_)[y * kWidth + x];
        const bool black = Black(bits, kWidth, x, y);
        if (c == 1) {
          ++s.inkPixels;
          s.inkWhite += !black;
        } else if (c == 2) {
          ++s.paperPixels;
          s.paperBlack += black;
        }
      }
    return s;
  }

  static Page* page_;
  static std::vector<std::uint8_t>* classes_;
};

Page* AdaptTextPage::page_ = nullptr;
std::vector<std::uint8_t>* AdaptTextPage::classes_ = nullptr;

TEST_F(AdaptTextPage, StrokesComeOutBlackAndPaperWhite) {
  PageStyle style;
  adapt_textpage::Render(*page_, style, 7);
  const std::vector<std::uint8_t> bits = BinarizePage(*page_);
  const Score s = Check(bits);
  ASSERT_GT(s.inkPixels, 100000);
  ASSERT_GT(s.paperPixels, 1000000);
  EXPECT_EQ(s.inkWhite, 0) << "of " << s.inkPixels << " deep ink pixels";
  EXPECT_EQ(s.paperBlack, 0) << "of " << s.paperPixels << " clear paper pixels";

  // Overall the black area is the ink area give or take the soft edges.
  long black = 0, ink = 0;
  for (long y = 0; y < kHeight; ++y)
    for (long x = 0; x < kWidth; ++x) {
      black += Black(bits, kWidth, x, y);
      ink += page_->ink[y * kWidth + x];
    }
  EXPECT_NEAR(static_cast<double>(black) / ink, 1.0, 0.15);
}

TEST_F(AdaptTextPage, ResultIsStableUnderBandingOfTheInput) {
  PageStyle plain;
  adapt_textpage::Render(*page_, plain, 11);
  const std::vector<std::uint8_t> flat = BinarizePage(*page_);

  // The brightness drifts by 36 levels (18 below to 18 above) and back
  // every 320 lines.
  PageStyle banded;
  banded.bandAmplitude = 18;
  adapt_textpage::Render(*page_, banded, 11);
  const std::vector<std::uint8_t> bandedBits = BinarizePage(*page_);

  const Score s = Check(bandedBits);
  EXPECT_EQ(s.inkWhite, 0) << "of " << s.inkPixels << " deep ink pixels";
  EXPECT_EQ(s.paperBlack, 0) << "of " << s.paperPixels << " clear paper pixels";

  // The two results differ only at stroke edges, and there rarely.
  long differ = 0, differAwayFromEdges = 0;
  for (long y = 0; y < kHeight; ++y)
    for (long x = 0; x < kWidth; ++x) {
      if (Black(flat, kWidth, x, y) == Black(bandedBits, kWidth, x, y)) continue;
      ++differ;
      differAwayFromEdges += (*classes_)[y * kWidth + x] != 0;
    }
  EXPECT_EQ(differAwayFromEdges, 0);
  EXPECT_LT(static_cast<double>(differ) / (kWidth * kHeight), 0.001);
}

}  // namespace

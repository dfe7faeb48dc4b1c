// Clarex pages through the real worker: above 300 dpi the scanner sends
// gray and the client gets the page binarized at 1 bit (strokes black, paper
// white); at 300 dpi and below the scanner binarizes and the client gets its
// bits turned once into the client's sense (a set bit is black).
#include <string>
#include <vector>

#include "tests/e2e/scan_support.h"

namespace {

using namespace scantest;

struct ClarexCase {
  const char *name;
  int resolution;
  double widthMm, heightMm;
};

std::string caseName(const ::testing::TestParamInfo<ClarexCase> &info) { return info.param.name; }

// Counts of pixels of value v whose whole (2r+1)^2 window has that value,
// over a gray page, by a summed-area table of the pixels that differ.
class UniformAreas {
 public:
  UniformAreas(const std::vector<uint8_t> &gray, int w, int h, uint8_t v) : w_(w), h_(h) {
    sum_.assign(static_cast<size_t>(w + 1) * (h + 1), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        at(x + 1, y + 1) = (gray[static_cast<size_t>(y) * w + x] != v ? 1 : 0) + at(x, y + 1) +
                           at(x + 1, y) - at(x, y);
  }
  // The window of radius r around (x, y) lies inside the page and holds
  // only the value.
  bool uniform(int x, int y, int r) const {
    if (x - r < 0 || y - r < 0 || x + r >= w_ || y + r >= h_) return false;
    int x0 = x - r, y0 = y - r, x1 = x + r + 1, y1 = y + r + 1;
    return get(x1, y1) - get(x0, y1) - get(x1, y0) + get(x0, y0) == 0;
  }

 private:
  int64_t &at(int x, int y) { return sum_[static_cast<size_t>(y) * (w_ + 1) + x]; }
  int64_t get(int x, int y) const { return sum_[static_cast<size_t>(y) * (w_ + 1) + x]; }
  int w_, h_;
  std::vector<int64_t> sum_;
};

// One Clarex page of the case's resolution and area scanned through the
// worker: the client's parameters, the page the client read and the format
// of the page the scanner served.
class ClarexPage : public ::testing::TestWithParam<ClarexCase> {
 protected:
  void scanPage() {
    const ClarexCase &c = GetParam();
    ScanSettings st;
    st.mode = "Clarex";
    st.resolution = c.resolution;
    st.area = {c.widthMm, c.heightMm};
    s.apply(st);
    ASSERT_EQ(s.start().status, 0);
    p = params(s.client());
    ASSERT_EQ(p.status, 0);
    page = s.readPage();
    EXPECT_EQ(page.status, 5);
    auto served = s.scanner().servedPages();
    ASSERT_EQ(served.size(), 1u);
    f = served[0].format;
  }
  ScanSession s{1};
  saneclient::ParametersReply p;
  DataPage page;
  simscanner::PageFormat f;
};

class ClarexBinarize : public ClarexPage {};

TEST_P(ClarexBinarize, ClientGetsOneBitPageWithBlackStrokesOnWhitePaper) {
  ASSERT_NO_FATAL_FAILURE(scanPage());
  ASSERT_EQ(f.kind, simscanner::PageFormat::Gray) << "the scanner sends gray above 300 dpi";
  const int w = f.width, h = f.lines, bpl = (w + 7) / 8;

  EXPECT_EQ(p.depth, 1);
  EXPECT_EQ(p.pixelsPerLine, w);
  EXPECT_EQ(p.lines, h);
  EXPECT_EQ(p.bytesPerLine, bpl);
  ASSERT_EQ(page.bytes.size(), static_cast<size_t>(bpl) * h);
  expectWholeLineRecords(page, bpl, 0x300000);

  // Every pixel of a solid stroke area (gray 0 with its 2-pixel ring) must
  // be black, every pixel of open paper (255 with a 3-pixel ring) white.
  std::vector<uint8_t> gray = simscanner::renderPage(f);
  UniformAreas black(gray, w, h, 0), white(gray, w, h, 255);
  auto bit = [&](int x, int y) {
    return (static_cast<uint8_t>(page.bytes[static_cast<size_t>(y) * bpl + x / 8]) >> (7 - x % 8)) & 1;
  };
  long strokes = 0, strokesBlack = 0, paper = 0, paperWhite = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (black.uniform(x, y, 2)) {
        ++strokes;
        strokesBlack += bit(x, y);
      } else if (white.uniform(x, y, 3)) {
        ++paper;
        paperWhite += 1 - bit(x, y);
      }
    }
  ASSERT_GT(strokes, 1000) << "the document has text strokes";
  ASSERT_GT(paper, 10000);
  EXPECT_EQ(strokesBlack, strokes) << "stroke pixels binarized white";
  EXPECT_EQ(paperWhite, paper) << "paper pixels binarized black";
  EXPECT_EQ(s.pipe().bytesAvailable(50), 0u);
  EXPECT_EQ(s.cancel(), 0);
}

INSTANTIATE_TEST_SUITE_P(AboveThreeHundred, ClarexBinarize,
                         ::testing::Values(ClarexCase{"Dpi400", 400, 40, 30},
                                           // A small area keeps 600 dpi fast.
                                           ClarexCase{"Dpi600", 600, 25, 20}),
                         caseName);

class ClarexInvert : public ClarexPage {};

TEST_P(ClarexInvert, ClientGetsTheScannersBitsInvertedOnce) {
  ASSERT_NO_FATAL_FAILURE(scanPage());
  ASSERT_EQ(f.kind, simscanner::PageFormat::Bits) << "the scanner binarizes at 300 dpi and below";
  EXPECT_EQ(p.depth, 1);
  EXPECT_EQ(p.bytesPerLine, (f.width + 7) / 8);
  EXPECT_EQ(p.lines, f.lines);

  std::vector<uint8_t> scanner = simscanner::renderPage(f);
  std::string inverted(scanner.begin(), scanner.end());
  for (auto &b : inverted) b = static_cast<char>(~static_cast<unsigned char>(b));
  ASSERT_EQ(page.bytes.size(), inverted.size());
  EXPECT_TRUE(page.bytes == inverted) << "not the scanner's page inverted once";
  expectWholeLineRecords(page, f.bytesPerLine(), 0x300000);
  EXPECT_EQ(s.cancel(), 0);
}

INSTANTIATE_TEST_SUITE_P(AtOrBelowThreeHundred, ClarexInvert,
                         ::testing::Values(ClarexCase{"Dpi300", 300, 40, 30},
                                           // 41 mm at 200 dpi: a width that is no multiple of 8.
                                           ClarexCase{"Dpi200OddWidth", 200, 41, 30},
                                           ClarexCase{"Dpi150", 150, 60, 40}),
                         caseName);

TEST(ClarexFilterFailure, ResolutionTheFiltersRefuseEndsThePageWithStatusFour) {
  // Option values are stored unchecked; the filter module admits only the
  // listed resolutions, so its first call fails and the page ends with 4.
  ScanSession s(1);
  ScanSettings st;
  st.mode = "Clarex";
  st.resolution = 250;
  st.area = {40, 30};
  s.apply(st);
  ASSERT_EQ(s.start().status, 0);
  DataPage page = s.readPage();
  EXPECT_EQ(page.status, 4);
  EXPECT_TRUE(page.bytes.empty());
  EXPECT_TRUE(waitFor([&] { return s.harness().stderrText().find("can't doFilterProcess()\n") !=
                                   std::string::npos; },
                      5000));
  // The filters are back at the start of a page: a sound page follows.
  EXPECT_EQ(s.cancel(), 0);
  s.dropPipe();
  s.scanner().loadSheets(1);
  st.resolution = 300;
  s.apply(st);
  ASSERT_EQ(s.start().status, 0);
  DataPage next = s.readPage();
  EXPECT_EQ(next.status, 5);
  EXPECT_FALSE(next.bytes.empty());
  EXPECT_EQ(s.cancel(), 0);
}

}  // namespace

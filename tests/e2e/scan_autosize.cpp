// Auto size through the real worker: the page the scanner detected is the
// page the client gets, in a single page and in a batch of sheets of
// different sizes.
#include "tests/e2e/scan_support.h"
#include "tests/support/jpeg_decode.h"

namespace {

using namespace scantest;

TEST(ScanAutoSize, DetectedPageSizeIsThePageTheClientGets) {
  // Base resolution 600: 2000 x 3000 units is 1000 x 1500 pixels at 300 dpi.
  ScanSession s(0, [](simscanner::SimScanner &sc) {
    sc.setSheets({simscanner::Sheet{2000, 3000}});
  });
  ScanSettings st;
  st.mode = "Gray";
  st.resolution = 300;
  st.size = "Auto Size";
  s.apply(st);
  ASSERT_EQ(s.start().status, 0);
  auto p = params(s.client());
  EXPECT_EQ(p.pixelsPerLine, 1000);
  EXPECT_EQ(p.lines, 1500);
  DataPage page = s.readPage();
  EXPECT_EQ(page.status, 5);
  auto served = s.scanner().servedPages();
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].format.width, 1000);
  EXPECT_EQ(served[0].format.lines, 1500);
  EXPECT_TRUE(page.bytes == expectedClientBytes(served[0]));
  EXPECT_EQ(s.cancel(), 0);
}

TEST(ScanAutoSize, BatchOfSheetsOfDifferentSizes) {
  ScanSession s(0, [](simscanner::SimScanner &sc) {
    sc.setSheets({simscanner::Sheet{2000, 3000}, simscanner::Sheet{1600, 2400},
                  simscanner::Sheet{2400, 1200}});
  });
  ScanSettings st;
  st.mode = "Gray";
  st.resolution = 300;
  st.size = "Auto Size";
  st.batch = 0;
  s.apply(st);
  const int widths[] = {1000, 800, 1200};
  const int lines[] = {1500, 1200, 600};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(s.start().status, 0) << i;
    auto p = params(s.client());
    EXPECT_EQ(p.pixelsPerLine, widths[i]) << i;
    EXPECT_EQ(p.lines, lines[i]) << i;
    DataPage page = s.readPage();
    EXPECT_EQ(page.status, 5);
    auto served = s.scanner().servedPages();
    ASSERT_GT(served.size(), size_t(i));
    EXPECT_TRUE(page.bytes == expectedClientBytes(served[i])) << i;
    expectWholeLineRecords(page, widths[i], 0x300000);
  }
  EXPECT_EQ(s.cancel(), 0);
}

}  // namespace

// Short auto-size pages compressed to JPEG by the worker: every page arrives
// whole, with the detected size in its frame, and decodes to the page the
// scanner sent. A page only a block long is done with by the filter stage
// before the writer has begun to compress it, so its JPEG must not take the
// size that the page's last filter call leaves behind.
TEST(ScanAutoSize, ShortPagesCompressedToJpegArriveWhole) {
  // Card-sized sheets and a little larger, in base-resolution units (600):
  // at 100 dpi about 337 x 212 pixels, one read chunk each.
  std::vector<simscanner::Sheet> sheets;
  for (int i = 0; i < 10; ++i) sheets.push_back(simscanner::Sheet{2022 + 60 * i, 1276 + 36 * i});
  ScanSession s(0, [sheets](simscanner::SimScanner &sc) { sc.setSheets(sheets); });
  ScanSettings st;
  st.mode = "Gray";
  st.resolution = 100;
  st.size = "Auto Size";
  st.batch = 0;
  st.jpegToFrontend = true;
  st.jpegQuality = 90;
  s.apply(st);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(s.start().status, 0) << i;
    auto p = params(s.client());
    DataPage page = s.readPage();
    EXPECT_EQ(page.status, 5) << i;
    auto served = s.scanner().servedPages();
    ASSERT_GT(served.size(), size_t(i));
    const simscanner::PageFormat &f = served[i].format;
    EXPECT_EQ(p.pixelsPerLine, f.width) << i;
    EXPECT_EQ(p.lines, f.lines) << i;
    ASSERT_FALSE(page.bytes.empty()) << "page " << i << " arrived empty";
    jpegtest::Decoded d = jpegtest::decode(page.bytes);
    EXPECT_EQ(d.width, f.width) << i;
    ASSERT_EQ(d.height, f.lines) << i;
    EXPECT_LT(jpegtest::meanAbsDiff(d.px, simscanner::renderPage(f)), 6.0) << i;
  }
  EXPECT_EQ(s.cancel(), 0);
}

// Auto size through the real worker: the page the scanner detected is the
// page the client gets, in a single page and in a batch of sheets of
// different sizes.
#include "tests/e2e/scan_support.h"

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

// Scanner errors and a stalled client through the real worker.
#include "tests/e2e/scan_support.h"

namespace {

using namespace scantest;

ScanSettings grayPage(double w = 40, double h = 30) {
  ScanSettings st;
  st.mode = "Gray";
  st.resolution = 300;
  st.area = {w, h};
  return st;
}

TEST(ScanErrors, JamInTheMiddleOfAPageEndsItWith6AndTheWorkerScansAgain) {
  ScanSession s(2, [](simscanner::SimScanner &sc) {
    sc.addPageFault(simscanner::PageFault{1, 1200, simscanner::kSenseJam});
  });
  // A page of 2480 x 2362 lines: chunks of 302 lines, the jam in chunk 4.
  s.apply(grayPage(210, 200));
  ASSERT_EQ(s.start().status, 0);
  DataPage page = s.readPage();
  EXPECT_EQ(page.status, 6);
  auto served = s.scanner().servedPages();
  ASSERT_EQ(served.size(), 1u);
  EXPECT_FALSE(served[0].complete);
  // What did arrive is the top of the page, in whole lines.
  std::string expect = expectedClientBytes(served[0]);
  ASSERT_LE(page.bytes.size(), expect.size());
  EXPECT_LT(page.bytes.size(), expect.size());
  EXPECT_TRUE(page.bytes == expect.substr(0, page.bytes.size()));
  expectWholeLineRecords(page, served[0].format.bytesPerLine(), 0x300000);
  EXPECT_EQ(params(s.client()).status, 0);  // the worker still serves

  EXPECT_EQ(s.cancel(), 0);
  s.dropPipe();
  s.apply(grayPage());
  ASSERT_EQ(s.start().status, 0);
  DataPage next = s.readPage();
  EXPECT_EQ(next.status, 5);
  served = s.scanner().servedPages();
  ASSERT_EQ(served.size(), 2u);
  EXPECT_TRUE(next.bytes == expectedClientBytes(served[1]));
  EXPECT_EQ(s.cancel(), 0);
}

TEST(ScanErrors, CoverOpenAtStartReplies8AndAClosedCoverScans) {
  ScanSession s(1);
  s.apply(grayPage());
  s.scanner().setCoverOpen(true);
  auto r = s.start();
  EXPECT_EQ(r.status, 8);
  s.scanner().setCoverOpen(false);
  auto ok = s.start();
  ASSERT_EQ(ok.status, 0);
  DataPage page = s.readPage();
  EXPECT_EQ(page.status, 5);
  EXPECT_EQ(s.cancel(), 0);
}

TEST(ScanErrors, NoDocumentsAtStartReplies7) {
  ScanSession s(0);
  s.apply(grayPage());
  EXPECT_EQ(s.start().status, 7);
  EXPECT_EQ(s.cancel(), 0);
}

TEST(ScanErrors, ClientThatStopsReadingDoesNotBlockTheRequestLoop) {
  ScanSession s(2, {}, 30000);
  // A colour A4 page (26 MB) is far more than the pipes hold.
  ScanSettings big;
  big.mode = "Color";
  big.resolution = 300;
  big.size = "A4";
  s.apply(big);
  ASSERT_EQ(s.start().status, 0);
  // Read nothing; the writer now waits for room in the data pipe.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(params(s.client()).status, 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s.cancel(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  // The old pipe ends; what it still held belongs to the aborted page.
  s.dropPipe();
  s.apply(grayPage());
  ASSERT_EQ(s.start().status, 0);
  DataPage page = s.readPage();
  EXPECT_EQ(page.status, 5);
  auto served = s.scanner().servedPages();
  ASSERT_EQ(served.size(), 2u);
  EXPECT_TRUE(page.bytes == expectedClientBytes(served[1]));
  EXPECT_EQ(s.cancel(), 0);
}

}  // namespace

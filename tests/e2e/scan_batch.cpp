// Batches and duplex through the real worker: pages end to end with the
// reader at most two pages ahead of the client, the end of a batch whose
// next sheet is missing, and the alternation of front and back starts.
#include "tests/e2e/scan_support.h"

namespace {

using namespace scantest;

ScanSettings smallPage(int batch, bool duplex = false) {
  ScanSettings st;
  st.mode = "Gray";
  st.resolution = 200;
  st.area = {30, 20};
  st.batch = batch;
  st.duplex = duplex;
  return st;
}

int commandCount(simscanner::SimScanner &s, const std::string &name) {
  int n = 0;
  for (const auto &t : s.trace())
    if (t == name) ++n;
  return n;
}

TEST(ScanBatch, PagesFlowWithTheReaderAtMostTwoPagesAhead) {
  const int sheets = 5;
  ScanSession s(sheets);
  s.apply(smallPage(0));
  ASSERT_EQ(s.start().status, 0);
  for (int page = 1; page <= sheets; ++page) {
    if (page > 1) {
      auto r = s.start();
      ASSERT_EQ(r.status, 0) << page;
    }
    DataPage got = s.readPage();
    EXPECT_EQ(got.status, 5) << page;
    // The reader reads ahead without waiting for the client, but never more
    // than two pages beyond the page the client has started.
    waitFor([&] { return s.scanner().servedPages().size() >= size_t(std::min(sheets, page + 2)); },
            2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    auto served = s.scanner().servedPages();
    EXPECT_LE(served.size(), size_t(page + 2)) << page;
    EXPECT_EQ(served.size(), size_t(std::min(sheets, page + 2))) << page;
    ASSERT_GE(served.size(), size_t(page));
    EXPECT_TRUE(got.bytes == expectedClientBytes(served[page - 1])) << "page " << page;
    EXPECT_EQ(served[page - 1].sheet, page - 1);
  }
  // Only the first start started the device.
  EXPECT_EQ(commandCount(s.scanner(), "SCAN"), 1);
  // The next sheet is missing: its page ends with 7 (no documents) at its
  // first read, and the batch ends there.
  auto r = s.start();
  EXPECT_EQ(r.status, 0);
  DataPage missing = s.readPage();
  EXPECT_EQ(missing.status, 7);
  EXPECT_TRUE(missing.bytes.empty());
  // A release after the batch has ended does not wait for a page that will
  // not come.
  auto t0 = std::chrono::steady_clock::now();
  auto again = s.start();
  EXPECT_EQ(again.status, 7);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(s.cancel(), 0);
  EXPECT_GE(commandCount(s.scanner(), "CANCEL BATCH"), 1);
}

// Pages of several chunks each, in a batch the reader runs ahead in while
// the client is slow: the reader's blocks are filled again as soon as the
// stages are done with them, and no byte of a later chunk may reach an
// earlier page (nor one of an earlier chunk a later page). Black and white
// goes through the inverting stage, gray through the plain one.
struct MultiChunkCase {
  const char *name;
  const char *mode;
  int resolution;
  double widthMm, heightMm;
};

std::ostream &operator<<(std::ostream &os, const MultiChunkCase &c) { return os << c.name; }

class ScanBatchMultiChunk : public ::testing::TestWithParam<MultiChunkCase> {};

TEST_P(ScanBatchMultiChunk, EveryPageArrivesByteExactWhileTheReaderRunsAhead) {
  const MultiChunkCase &mc = GetParam();
  const int sheets = 6;
  ScanSession s(sheets);
  ScanSettings st;
  st.mode = mc.mode;
  st.resolution = mc.resolution;
  st.area = {mc.widthMm, mc.heightMm};
  st.batch = 0;
  s.apply(st);
  for (int page = 1; page <= sheets; ++page) {
    // The client comes late: the pipeline fills up behind it.
    std::this_thread::sleep_for(std::chrono::milliseconds(page % 2 ? 80 : 0));
    ASSERT_EQ(s.start().status, 0) << page;
    DataPage got = s.readPage();
    ASSERT_EQ(got.status, 5) << page;
    auto served = s.scanner().servedPages();
    ASSERT_GE(served.size(), size_t(page));
    EXPECT_GE(readLengths(s.scanner()).size(), size_t(2 * page)) << "several chunks a page";
    EXPECT_TRUE(got.bytes == expectedClientBytes(served[page - 1])) << "page " << page;
  }
  EXPECT_EQ(s.cancel(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ScanBatchMultiChunk,
    ::testing::Values(MultiChunkCase{"BlackWhiteA4", "Black & White", 300, 210, 296.97},
                      MultiChunkCase{"GrayHalfA4", "Gray", 300, 210, 150}),
    [](const ::testing::TestParamInfo<MultiChunkCase> &info) { return std::string(info.param.name); });

TEST(ScanBatch, DuplexStartsAlternateFrontAndBack) {
  ScanSession s(2);
  s.apply(smallPage(-1, true));
  std::vector<int> sides;
  for (int page = 0; page < 4; ++page) {
    size_t scansBefore = commandCount(s.scanner(), "SCAN");
    ASSERT_EQ(s.start().status, 0) << page;
    size_t scansAfter = commandCount(s.scanner(), "SCAN");
    // A front side sends SCAN; the back side of the sheet sends nothing.
    EXPECT_EQ(scansAfter - scansBefore, page % 2 == 0 ? 1u : 0u) << page;
    DataPage got = s.readPage();
    EXPECT_EQ(got.status, 5);
    auto served = s.scanner().servedPages();
    ASSERT_EQ(served.size(), size_t(page + 1));
    EXPECT_EQ(served[page].side, page % 2);
    EXPECT_EQ(served[page].sheet, page / 2);
    EXPECT_TRUE(got.bytes == expectedClientBytes(served[page])) << page;
  }
  EXPECT_EQ(s.cancel(), 0);
}

TEST(ScanBatch, DuplexBatchDeliversBothSidesOfEverySheet) {
  ScanSession s(2);
  s.apply(smallPage(0, true));
  for (int page = 0; page < 4; ++page) {
    ASSERT_EQ(s.start().status, 0) << page;
    DataPage got = s.readPage();
    EXPECT_EQ(got.status, 5);
    auto served = s.scanner().servedPages();
    ASSERT_GT(served.size(), size_t(page));
    EXPECT_EQ(served[page].side, page % 2);
    EXPECT_TRUE(got.bytes == expectedClientBytes(served[page])) << page;
  }
  EXPECT_EQ(s.cancel(), 0);
}

}  // namespace

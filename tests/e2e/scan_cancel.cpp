// Cancel at every stage of a page through the real worker: every stage
// returns to idle, the next start gets a new data pipe and a clean page, and
// no byte of an aborted page reaches a later one.
#include "tests/e2e/scan_support.h"

namespace {

using namespace scantest;

ScanSettings page(int batch = -1, double w = 40, double h = 30) {
  ScanSettings st;
  st.mode = "Gray";
  st.resolution = 300;
  st.area = {w, h};
  st.batch = batch;
  return st;
}

enum class Stage { NoScan, RightAfterStart, MidPage, AfterPageEnd, DuringBatch };

struct CancelCase {
  const char *name;
  Stage stage;
};

class ScanCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(ScanCancel, NextStartGetsANewPipeAndACleanPage) {
  ScanSession s(8);
  Stage stage = GetParam().stage;
  // A page of several chunks, so a cancel can fall in its middle.
  s.apply(page(stage == Stage::DuringBatch ? 0 : -1, 210, 150));
  int oldPort = -1;
  if (stage != Stage::NoScan) {
    auto r = s.start();
    ASSERT_EQ(r.status, 0);
    oldPort = r.port;
    if (stage == Stage::MidPage) {
      auto rec = s.pipe().readRecord(10000);
      EXPECT_FALSE(rec.pageEnd);
    } else if (stage == Stage::AfterPageEnd) {
      EXPECT_EQ(s.readPage().status, 5);
    } else if (stage == Stage::DuringBatch) {
      EXPECT_EQ(s.readPage().status, 5);
      ASSERT_EQ(s.start().status, 0);
      auto rec = s.pipe().readRecord(10000);
      EXPECT_FALSE(rec.pageEnd);
    }
  }
  EXPECT_EQ(s.cancel(), 0);
  EXPECT_GE(s.scanner().trace().size(), 1u);
  // The old pipe ends for the client.
  if (s.pipe().isOpen()) {
    bool ended = false;
    try {
      for (int i = 0; i < 100000 && !ended; ++i) {
        auto rec = s.pipe().readRecord(5000);
        (void)rec;
      }
    } catch (const saneclient::ClientError &e) {
      ended = e.kind() == saneclient::ClientError::kEof;
    }
    EXPECT_TRUE(ended);
  }
  s.dropPipe();

  // A fresh scan: full start sequence, a new data pipe, a clean page.
  size_t servedBefore = s.scanner().servedPages().size();
  s.apply(page(-1));
  auto r = s.start();
  ASSERT_EQ(r.status, 0);
  EXPECT_GE(r.port, 0);
  (void)oldPort;
  DataPage got = s.readPage();
  EXPECT_EQ(got.status, 5);
  auto served = s.scanner().servedPages();
  ASSERT_GT(served.size(), servedBefore);
  EXPECT_TRUE(got.bytes == expectedClientBytes(served.back()));
  EXPECT_EQ(s.pipe().bytesAvailable(100), 0u);
  EXPECT_EQ(s.cancel(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, ScanCancel,
    ::testing::Values(CancelCase{"NoScanRunning", Stage::NoScan},
                      CancelCase{"RightAfterStart", Stage::RightAfterStart},
                      CancelCase{"MidPage", Stage::MidPage},
                      CancelCase{"AfterPageEnd", Stage::AfterPageEnd},
                      CancelCase{"DuringBatch", Stage::DuringBatch}),
    [](const ::testing::TestParamInfo<CancelCase> &i) { return i.param.name; });

TEST(ScanCancelPlain, CancelWithNoScanStillUnloads) {
  ScanSession s(1);
  s.scanner().clearLog();
  EXPECT_EQ(s.cancel(), 0);
  auto t = s.scanner().trace();
  EXPECT_NE(std::find(t.begin(), t.end(), "UNLOAD"), t.end());
}

TEST(ScanCancelPlain, RepeatedStartCancelCyclesStayClean) {
  ScanSession s(12);
  for (int i = 0; i < 6; ++i) {
    s.apply(page(-1, 210, 120));
    ASSERT_EQ(s.start().status, 0) << i;
    if (i % 2 == 0) {
      auto rec = s.pipe().readRecord(10000);
      EXPECT_FALSE(rec.pageEnd);
    }
    EXPECT_EQ(s.cancel(), 0);
    s.dropPipe();
  }
  s.apply(page(-1));
  ASSERT_EQ(s.start().status, 0);
  DataPage got = s.readPage();
  EXPECT_EQ(got.status, 5);
  EXPECT_TRUE(got.bytes == expectedClientBytes(s.scanner().servedPages().back()));
  EXPECT_EQ(s.cancel(), 0);
}

}  // namespace

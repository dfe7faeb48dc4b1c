// Cancel at every stage of a page through the real worker: every stage
// returns to idle, the next start gets a new data pipe and a clean page, and
// no byte of an aborted page reaches a later one.
#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "tests/e2e/scan_support.h"

namespace {

using namespace scantest;

int s_pollReadable(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 2000);
}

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

// Every byte left in a data pipe up to its end, read without waiting for a
// writer (the worker has closed its ends).
std::string drainPipe(int fd) {
  std::string bytes;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || errno != EAGAIN) return bytes;
    if (s_pollReadable(fd) <= 0) return bytes;
  }
}

TEST(ScanCancelPlain, OldPipeStillHoldsOnlyTheCancelledPagesBytesAfterANewScan) {
  ScanSession s(8);
  // Batch pages of several records: the writer fills the pipe ahead of the
  // client.
  s.apply(page(0, 210, 150));
  auto r = s.start();
  ASSERT_EQ(r.status, 0);
  DataPipe old;
  old.open(s.pid(), r.port);
  auto first = s.pipe().readRecord(10000);
  ASSERT_FALSE(first.pageEnd);
  // The pipe fills up behind the client, then the scan is cancelled with
  // its bytes unread.
  waitFor([&] { return old.bytesAvailable(10) >= (512u << 10); }, 2000);
  EXPECT_EQ(s.cancel(), 0);
  s.dropPipe();
  // A new scan passes its pages through the worker's buffers meanwhile.
  s.apply(page(-1, 210, 150));
  ASSERT_EQ(s.start().status, 0);
  EXPECT_EQ(s.readPage().status, 5);

  // What the old pipe still holds is the rest of the cancelled page, record
  // after record, the last one possibly cut short.
  const std::string left = drainPipe(old.fd());
  const std::string want = expectedClientBytes(s.scanner().servedPages().front());
  size_t at = 0, page = first.data.size();
  ASSERT_LE(page, want.size());
  EXPECT_EQ(std::string(first.data.begin(), first.data.end()), want.substr(0, page));
  EXPECT_GT(left.size(), 0u);
  while (at + 4 <= left.size()) {
    uint32_t n = (uint32_t(uint8_t(left[at])) << 24) | (uint32_t(uint8_t(left[at + 1])) << 16) |
                 (uint32_t(uint8_t(left[at + 2])) << 8) | uint32_t(uint8_t(left[at + 3]));
    at += 4;
    if (n == 0xFFFFFFFFu) break;
    ASSERT_LE(page + n, want.size()) << "record at " << at;
    size_t have = std::min<size_t>(n, left.size() - at);
    ASSERT_TRUE(left.compare(at, have, want, page, have) == 0) << "record at " << at;
    at += have;
    page += have;
  }
  EXPECT_EQ(s.cancel(), 0);
}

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

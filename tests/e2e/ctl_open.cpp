// Opening and closing the device through the real binary: the com
// descriptors from the command line, the open check with its retries and
// resets as the simulated scanner logs them, and the close.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "tests/e2e/scan_support.h"
#include "tests/support/worker_harness.h"

namespace {

using harness::WorkerHarness;
using harness::WorkerOptions;
using simscanner::Fault;
using simscanner::Phase;
using Trace = std::vector<std::string>;

const Trace kOpen = {"INQUIRY", "TEST UNIT READY", "MODE SENSE", "INQUIRY F0"};

struct FdCase {
  const char *name;
  std::vector<std::string> args;
  int readFd, writeFd;
};

class ComDescriptorTest : public ::testing::TestWithParam<FdCase> {};

TEST_P(ComDescriptorTest, OpenTalksToTheScannerOnTheGivenDescriptors) {
  WorkerOptions o;
  o.args = GetParam().args;
  o.comReadFd = GetParam().readFd;
  o.comWriteFd = GetParam().writeFd;
  WorkerHarness h(o);
  ASSERT_EQ(h.initAndOpen(), 0);
  EXPECT_EQ(h.scanner().trace(), kOpen);
  EXPECT_TRUE(h.scanner().protocolErrors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ComDescriptorTest,
    ::testing::Values(FdCase{"Separate", {"-r", "5", "-w", "6", "m"}, 5, 6},
                      FdCase{"ModelFirst", {"m", "-w", "9", "-r", "8"}, 8, 9},
                      // Only the option's second character counts.
                      FdCase{"LongOptionNames", {"-rx", "7", "-wfoo", "4", "m"}, 7, 4}),
    [](const ::testing::TestParamInfo<FdCase> &i) { return std::string(i.param.name); });

TEST(Open, DefaultDescriptorsAreBothStandardOutput) {
  // With only a model name the com channel is descriptor 1 both ways: the
  // first command packet of the open comes out on the reply channel.
  WorkerOptions o;
  o.args = std::vector<std::string>{"m"};
  WorkerHarness h(o);
  saneclient::Client &c = h.client();
  c.init();
  c.putWord(2);
  c.putString(std::string(""));
  // COM_WRITE (2) of 24 bytes: a command packet, header length 0x14, kind 1,
  // 0x90, then INQUIRY (0x12).
  std::string bytes = c.getBytes(8 + 12 + 1);
  EXPECT_EQ(bytes, std::string("\x00\x00\x00\x02\x00\x00\x00\x18"
                               "\x00\x00\x00\x14\x00\x01\x90\x00\x00\x00\x00\x00"
                               "\x12",
                               21));
  // Reading the status from descriptor 1 fails: the channel is broken.
  EXPECT_EQ(h.waitExit(), 2);
}

TEST(Open, SecondOpenSendsNoCommandAndReturnsTheSameHandle) {
  WorkerHarness h;
  h.client().init();
  saneclient::OpenReply first = h.client().open();
  ASSERT_EQ(first.status, 0);
  EXPECT_NE(first.handle, 0);
  EXPECT_FALSE(first.resource.has_value());
  saneclient::OpenReply second = h.client().open(std::string("another"));
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.handle, first.handle);
  EXPECT_EQ(h.scanner().trace(), kOpen);
}

TEST(Open, CloseReleasesTheDeviceAndTheNextOpenChecksTheScannerAgain) {
  WorkerHarness h;
  ASSERT_EQ(h.initAndOpen(), 0);
  ASSERT_EQ(h.client().setWord(3, 600).status, 0);
  EXPECT_EQ(h.client().close(), 0);
  EXPECT_EQ(h.client().getParameters().status, 4);
  EXPECT_TRUE(h.client().getOptionDescriptors().empty());
  ASSERT_EQ(h.client().open().status, 0);
  Trace twice = kOpen;
  twice.insert(twice.end(), kOpen.begin(), kOpen.end());
  EXPECT_EQ(h.scanner().trace(), twice);
  EXPECT_EQ(h.client().getWord(3).words[0], 300);  // a fresh copy of the table
  h.client().exit();
  EXPECT_EQ(h.waitExit(), 0);
}

TEST(Open, TestUnitReadyFailingThreeTimesGivesThreeResetsAndIoError) {
  WorkerOptions o;
  o.configure = [](simscanner::SimScanner &s) {
    s.addFault(Fault::peerStatus(0x00, Phase::Status, 7, 1, 3));
  };
  WorkerHarness h(o);
  h.client().init();
  saneclient::OpenReply r = h.client().open();
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.handle, 0);
  EXPECT_EQ(h.scanner().resetCount(), 3);
  EXPECT_EQ(h.scanner().trace(), (Trace{"INQUIRY", "TEST UNIT READY", "RESET", "TEST UNIT READY",
                                        "RESET", "TEST UNIT READY", "RESET"}));
  EXPECT_EQ(h.client().getParameters().status, 4);
  // The worker keeps serving; once the scanner answers, the open succeeds.
  EXPECT_EQ(h.client().open().status, 0);
}

TEST(Open, ScannerThatBecomesReadyOnTheSecondTryOpens) {
  WorkerOptions o;
  o.configure = [](simscanner::SimScanner &s) {
    s.addFault(Fault::withSense(0x00, simscanner::kSenseNotReady, 1, 1));
  };
  WorkerHarness h(o);
  ASSERT_EQ(h.initAndOpen(), 0);
  // Not-ready sense maps to 9: the peer's reset and sense request, then the
  // open's own reset before the next try.
  EXPECT_EQ(h.scanner().trace(),
            (Trace{"INQUIRY", "TEST UNIT READY", "RESET", "REQUEST SENSE", "RESET",
                   "TEST UNIT READY", "MODE SENSE", "INQUIRY F0"}));
}

TEST(Open, BaseResolutionZeroFailsTheOpenWithIoError) {
  WorkerOptions o;
  o.configure = [](simscanner::SimScanner &s) {
    simscanner::Config c = s.config();
    c.baseResolution = 0;
    s.setConfig(c);
  };
  WorkerHarness h(o);
  h.client().init();
  EXPECT_EQ(h.client().open().status, 9);
  EXPECT_EQ(h.client().getParameters().status, 4);
  Trace t = h.scanner().trace();
  EXPECT_EQ(std::count(t.begin(), t.end(), "MODE SENSE"), 3);
  EXPECT_EQ(std::count(t.begin(), t.end(), "INQUIRY F0"), 0);
  // Still serving.
  EXPECT_EQ(h.client().init().status, 0);
}

TEST(Open, CloseDuringAPageThatNobodyReadsDoesNotHang) {
  WorkerOptions o;
  o.configure = [](simscanner::SimScanner &s) { s.loadSheets(2); };
  WorkerHarness h(o);
  ASSERT_EQ(h.initAndOpen(), 0);
  // A colour A4 page (several MB) into a data pipe that the client never
  // reads: the writer is soon stuck in a device call.
  ASSERT_EQ(h.client().setString(2, "Color").status, 0);
  ASSERT_EQ(h.client().start().status, 0);
  // Give the first blocks time to fill the pipe.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(h.client().close(), 0);  // within the client's time-out
  EXPECT_EQ(h.client().getParameters().status, 4);
  h.client().exit();
  EXPECT_EQ(h.waitExit(20000), 0);
}

TEST(Open, CloseDuringAPageThenOpenAgainTenTimesEndsCleanly) {
  // Each close comes while the page is still on its way (an A4 gray page of
  // about 8.7 MB that nobody reads); the next open fills in a new device
  // record. The stages must be done with the old page and its record first:
  // a worker built with ThreadSanitizer reports any overlap and then ends
  // with a code of its own instead of 0.
  const int rounds = 10;
  WorkerOptions o;
  o.timeoutMs = 60000;
  o.configure = [](simscanner::SimScanner &s) { s.loadSheets(rounds); };
  WorkerHarness h(o);
  ASSERT_EQ(h.client().init().status, 0);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(h.client().open().status, 0);
    ASSERT_EQ(h.client().start().status, 0);
    EXPECT_EQ(h.client().close(), 0);
    EXPECT_EQ(h.client().getParameters().status, 4);
  }
  h.client().exit();
  EXPECT_EQ(h.waitExit(60000), 0);
  EXPECT_EQ(h.stderrText().find("ThreadSanitizer"), std::string::npos) << h.stderrText();
}

TEST(Open, ExitDuringAPageThatNobodyReadsEndsWithCode0) {
  WorkerOptions o;
  o.configure = [](simscanner::SimScanner &s) { s.loadSheets(2); };
  WorkerHarness h(o);
  ASSERT_EQ(h.initAndOpen(), 0);
  ASSERT_EQ(h.client().setString(2, "Color").status, 0);
  ASSERT_EQ(h.client().start().status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  h.client().exit();
  EXPECT_EQ(h.waitExit(20000), 0);
}

// 30 x 20 mm of gray at 200 dpi in batch mode. At a base of 600 that is
// 708 x 472 units; at 200 dpi (708 * 200) / 600 = 236 pixels and
// (472 * 200) / 600 = 157 lines.
scantest::ScanSettings smallBatchPage() {
  scantest::ScanSettings st;
  st.resolution = 200;
  st.area = {30, 20};
  st.batch = 0;
  return st;
}
constexpr size_t kSmallPageBytes = 236u * 157u;

void startBatchAndReadFirstPage(scantest::ScanSession &s) {
  s.apply(smallBatchPage());
  ASSERT_EQ(s.start().status, 0);
  EXPECT_EQ(s.readPage().status, 5);
}

// A close ends the data pipe; the next start makes a new one.
void closeAndOpenAgain(scantest::ScanSession &s) {
  EXPECT_EQ(s.client().close(), 0);
  s.dropPipe();
  ASSERT_EQ(s.client().open().status, 0);
}

TEST(Open, SecondOpenDuringABatchLeavesTheRunningPagesAlone) {
  // The reader has the next batch pages queued when the client opens again;
  // the open returns the same device and the batch goes on where it was.
  scantest::ScanSession s(3);
  s.apply(smallBatchPage());
  const size_t pageBytes = kSmallPageBytes;
  ASSERT_EQ(s.start().status, 0);
  // Opened again while the first page is still on its way.
  saneclient::OpenReply again = s.client().open();
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.handle, 1);
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    if (page > 1) {
      ASSERT_EQ(s.start().status, 0);
    }
    scantest::DataPage got = s.readPage();
    EXPECT_EQ(got.status, 5);
    EXPECT_EQ(got.bytes.size(), pageBytes);
  }
  EXPECT_EQ(s.cancel(), 0);
}

TEST(Open, CloseDuringABatchAndOpenAgainScansAFreshBatch) {
  scantest::ScanSession s(4);
  startBatchAndReadFirstPage(s);
  closeAndOpenAgain(s);
  s.apply(smallBatchPage());
  s.scanner().clearLog();
  ASSERT_EQ(s.start().status, 0);
  scantest::DataPage got = s.readPage();
  EXPECT_EQ(got.status, 5);
  EXPECT_EQ(got.bytes.size(), kSmallPageBytes);
  // The new device starts with the full sequence.
  std::vector<std::string> t = s.scanner().trace();
  EXPECT_EQ(std::count(t.begin(), t.end(), "SET WINDOW 0"), 1);
  EXPECT_EQ(s.cancel(), 0);
}

TEST(Open, PagesReadAheadBeforeACloseNeverReachTheNextScan) {
  // The reader has read two batch pages ahead and every stage is idle again
  // when the client closes; the next scan's page is its own.
  scantest::ScanSession s(4);
  startBatchAndReadFirstPage(s);
  // Pages 2 and 3 wait in the data pipe.
  ASSERT_TRUE(scantest::waitFor(
      [&] { return s.pipe().bytesAvailable(0) >= 2 * kSmallPageBytes; }, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  closeAndOpenAgain(s);
  scantest::ScanSettings st = smallBatchPage();
  st.batch = -1;
  s.apply(st);
  ASSERT_EQ(s.start().status, 0);
  scantest::DataPage got = s.readPage();
  EXPECT_EQ(got.status, 5);
  auto served = s.scanner().servedPages();
  ASSERT_EQ(served.size(), 4u);
  EXPECT_TRUE(got.bytes == scantest::expectedClientBytes(served[3]));
  EXPECT_EQ(s.cancel(), 0);
}

TEST(Open, ExitClosesTheOpenDeviceAndEndsWithCode0) {
  WorkerHarness h;
  ASSERT_EQ(h.initAndOpen(), 0);
  h.client().exit();
  EXPECT_TRUE(h.client().waitForEof(10000));
  EXPECT_EQ(h.waitExit(), 0);
}

}  // namespace

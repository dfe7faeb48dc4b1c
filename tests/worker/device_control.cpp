// Device API and scanner control against the simulated scanner, in
// process: the open check with its retries and resets, the start sequence
// of each situation, the auto-size poll, reading a page and cancelling; and
// the bytes of SET WINDOW, E5 and SCAN as the scanner receives them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tools/simscanner/simscanner.h"
#include "worker/comchannel.h"
#include "worker/device.h"
#include "worker/options.h"

namespace {

using simscanner::Fault;
using simscanner::LogEntry;
using simscanner::Phase;
using simscanner::SimScanner;
using Trace = std::vector<std::string>;

// Grows by one at each startScanner() call; with the process id it gives every start a model name
// of its own, also when several test processes run side by side.
int gModelCounter = 0;

// Fixture that joins the worker code to the simulated scanner by two pipes in one process. The
// worker side keeps its channel, model name and open device in global state, so tests work on one
// device at a time and TearDown() has to put that state back for the next test.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { startScanner(simscanner::Config()); }
  // SetUp() has already called this once. A test that needs another configuration must first stop
  // the simulator and close both worker descriptors, because the members are overwritten here.
  void startScanner(const simscanner::Config &config) {
    sim_ = std::make_unique<SimScanner>(config);
    // Four sheets cover the longest run of front sides in these tests, the four simplex starts of
    // the batch test.
    sim_->loadSheets(4);
    int toScanner[2], toWorker[2];
    ASSERT_EQ(pipe(toScanner), 0);
    ASSERT_EQ(pipe(toWorker), 0);
    // Of each pipe, element 0 is the read end and element 1 the write end. The worker keeps one
    // end of each and the simulator gets the other two; the fixture closes just its own pair.
    workerRead_ = toWorker[0];
    workerWrite_ = toScanner[1];
    sim_->start(toScanner[0], toWorker[1]);
    comSetFds(workerRead_, workerWrite_);
    // No configuration file exists for this model: the built-in table.
    model_ = "ctl-device-none-" + std::to_string(getpid()) + "-" + std::to_string(++gModelCounter);
    setModelName(model_.c_str());
    // With the normal pause of ten milliseconds the test of 3000 polls would take 30 seconds. The
    // interval is global, so TearDown() restores it.
    setAutoSizePollInterval(0);
  }
  // The device is closed while the channel still works. Closing the worker's write end then gives
  // the simulator an end of file on its input before stop() is called.
  void TearDown() override {
    closeDevice();
    setAutoSizePollInterval(kAutoSizePollIntervalMs);
    close(workerWrite_);
    close(workerRead_);
    sim_->stop();
  }
  // Returns a value, so it can use EXPECT but not ASSERT, which needs a void function. After a
  // failed open the test goes on, and the pointer starts as null so that a caller can check it.
  ScanDevice *open() {
    ScanDevice *dev = nullptr;
    EXPECT_EQ(saneOpen("", &dev), SANE_STATUS_GOOD);
    return dev;
  }
  // Sets an option by its table index (all options are visible here).
  void setWord(int option, SANE_Word v) {
    // Called after open(): the handle passed is null, so the option call has to find the open
    // device by itself.
    SANE_Int info = 0;
    ASSERT_EQ(saneControlOption(nullptr, option, SANE_ACTION_SET_VALUE, &v, &info),
              SANE_STATUS_GOOD);
    // Exactly this flag is expected, so setWord() suits options whose change makes the client read
    // the parameters again. setText() does not check the flags.
    EXPECT_EQ(info, SANE_INFO_RELOAD_PARAMS);
  }
  void setText(int option, const char *text) {
    // SANE lets a set call write the value it really used back into the buffer, so the text goes
    // in as a writable copy. The zero fill and the limit of 255 characters keep it terminated.
    char buf[256] = {};
    std::strncpy(buf, text, sizeof buf - 1);
    SANE_Int info = 0;
    ASSERT_EQ(saneControlOption(nullptr, option, SANE_ACTION_SET_VALUE, buf, &info),
              SANE_STATUS_GOOD);
  }
  // Copies the trace before clearing it, so the next comparison sees just the commands sent from
  // here on.
  Trace traceAndClear() {
    Trace t = sim_->trace();
    sim_->clearLog();
    return t;
  }
  // Reads the page to its end; returns the bytes read.
  size_t readPage(ScanDevice *dev) {
    // The length is even, 65536 bytes, because saneRead() refuses odd lengths.
    std::vector<unsigned char> buf(0x10000);
    size_t total = 0;
    // The limit turns a read that keeps answering good without reaching the end into a failed test
    // instead of a hang. An A4 gray page at 300 dpi needs about 133 full reads, far below it.
    for (int guard = 0; guard < 100000; ++guard) {
      SANE_Int n = 0;
      SANE_Status s = saneRead(dev, buf.data(), static_cast<SANE_Int>(buf.size()), &n);
      if (s == SANE_STATUS_EOF) return total;
      EXPECT_EQ(s, SANE_STATUS_GOOD);
      if (s != SANE_STATUS_GOOD) return total;
      total += static_cast<size_t>(n);
    }
    ADD_FAILURE() << "page never ended";
    return total;
  }
  // Gives copies in log order, so they stay valid after clearLog(). The name must match in full,
  // including a window or page number such as "E5 2".
  std::vector<LogEntry> entries(const std::string &name) {
    std::vector<LogEntry> out;
    for (const LogEntry &e : sim_->log())
      if (e.name == name) out.push_back(e);
    return out;
  }

  std::unique_ptr<SimScanner> sim_;
  int workerRead_ = -1, workerWrite_ = -1;
  std::string model_;
};

// Commands of an open that succeeds at the first try. Resets appear in a trace too, so an equal
// trace also proves that none was sent.
const Trace kOpen = {"INQUIRY", "TEST UNIT READY", "MODE SENSE", "INQUIRY F0"};
// First start of a scan: the complete setup, with both windows even in simplex, then SCAN and the
// first LOAD.
const Trace kFresh = {"TEST UNIT READY", "LOAD", "MODE SENSE", "INQUIRY F0",
                      "SET WINDOW 0", "SET WINDOW 1", "E5 0", "E5 2",
                      "E5 3", "SCAN", "LOAD"};
// Further page of a running scan: the limits are read again, but windows and vendor pages are not
// sent a second time.
const Trace kLater = {"MODE SENSE", "INQUIRY F0", "SCAN", "LOAD"};

TEST_F(DeviceTest, OpenChecksTheScannerAndReadsItsLimits) {
  ScanDevice *dev = open();
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(sim_->trace(), kOpen);
  EXPECT_EQ(dev->baseResolution, 600);
  // Both limits are in units of the base resolution: 5100 / 600 is 8.5 inches and 8400 / 600 is 14
  // inches.
  EXPECT_EQ(dev->maxWidth, 5100);  // 600 * 5100 / 600
  EXPECT_EQ(dev->maxLength, 8400);
  EXPECT_TRUE(sim_->protocolErrors().empty());
}

TEST_F(DeviceTest, SecondOpenReturnsTheSameDeviceWithoutCommands) {
  ScanDevice *dev = open();
  sim_->clearLog();
  ScanDevice *again = nullptr;
  // A different name makes no difference once a device is open; the existing one is returned.
  EXPECT_EQ(saneOpen("other", &again), SANE_STATUS_GOOD);
  EXPECT_EQ(again, dev);
  EXPECT_TRUE(sim_->trace().empty());
}

TEST_F(DeviceTest, TestUnitReadyFailingWithIoErrorThreeTimesResetsAfterEachTry) {
  // Peer status 7 gives 9 without any sense request: only the open's own
  // resets are on the channel.
  sim_->addFault(Fault::peerStatus(0x00, Phase::Status, 7, 1, 3));
  ScanDevice *dev = nullptr;
  EXPECT_EQ(saneOpen("", &dev), SANE_STATUS_IO_ERROR);
  EXPECT_EQ(dev, nullptr);
  EXPECT_EQ(currentDevice(), nullptr);
  // INQUIRY is sent once and is not part of the retry. The loop makes three tries, and even the
  // last failure is followed by a reset.
  EXPECT_EQ(sim_->trace(), (Trace{"INQUIRY", "TEST UNIT READY", "RESET", "TEST UNIT READY",
                                  "RESET", "TEST UNIT READY", "RESET"}));
  EXPECT_EQ(sim_->resetCount(), 3);
}

TEST_F(DeviceTest, TestUnitReadyFailingWithOtherStatusIsRetriedWithoutReset) {
  // No documents (7) from the sense data: tried again, no reset of the open.
  sim_->addFault(Fault::withSense(0x00, simscanner::kSenseNoDocs, 1, 2));
  ASSERT_NE(open(), nullptr);
  // The RESET before each REQUEST SENSE belongs to fetching the sense data. That is why the whole
  // trace is compared here: a count of resets could not tell the two kinds apart.
  EXPECT_EQ(sim_->trace(),
            (Trace{"INQUIRY", "TEST UNIT READY", "RESET", "REQUEST SENSE", "TEST UNIT READY",
                   "RESET", "REQUEST SENSE", "TEST UNIT READY", "MODE SENSE", "INQUIRY F0"}));
}

// After the third failure the caller gets the scanner's own reason, not a general I/O error, and
// no device is kept.
TEST_F(DeviceTest, NotReadyThreeTimesGivesTheLastStatus) {
  sim_->addFault(Fault::withSense(0x00, simscanner::kSenseNoDocs, 1, 3));
  ScanDevice *dev = nullptr;
  EXPECT_EQ(saneOpen("", &dev), SANE_STATUS_NO_DOCS);
  EXPECT_EQ(currentDevice(), nullptr);
}

// A failure later in the check repeats the try from TEST UNIT READY, not from the command that
// failed.
TEST_F(DeviceTest, FailedModeSenseResetsAndTriesAgain) {
  sim_->addFault(Fault::peerStatus(0x1A, Phase::Data, 7, 1, 1));
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(sim_->trace(), (Trace{"INQUIRY", "TEST UNIT READY", "MODE SENSE", "RESET",
                                  "TEST UNIT READY", "MODE SENSE", "INQUIRY F0"}));
}

TEST_F(DeviceTest, BaseResolutionZeroFailsTheOpenCleanly) {
  // The scanner started by SetUp() is taken down by hand here; otherwise startScanner() would
  // overwrite descriptors that are still open.
  sim_->stop();
  close(workerWrite_);
  close(workerRead_);
  simscanner::Config c;
  c.baseResolution = 0;
  startScanner(c);
  ScanDevice *dev = nullptr;
  EXPECT_EQ(saneOpen("", &dev), SANE_STATUS_IO_ERROR);
  EXPECT_EQ(currentDevice(), nullptr);
  Trace t = sim_->trace();
  // A base resolution of zero counts as a failed try, so MODE SENSE is seen three times, and
  // INQUIRY F0, which follows a good answer, is not reached.
  EXPECT_EQ(std::count(t.begin(), t.end(), "MODE SENSE"), 3);
  EXPECT_EQ(std::count(t.begin(), t.end(), "INQUIRY F0"), 0);
}

TEST_F(DeviceTest, BaseResolutionZeroAtStartFailsTheStartCleanly) {
  ScanDevice *dev = open();
  simscanner::Config c = sim_->config();
  c.baseResolution = 0;
  // The open has succeeded with 600. The start sends MODE SENSE again, and that is where the zero
  // is met.
  sim_->setConfig(c);
  EXPECT_EQ(saneStart(dev), SANE_STATUS_IO_ERROR);
  EXPECT_EQ(dev->scanInProgress, 0);
  EXPECT_EQ(dev->baseResolution, 600);  // the last good value stays
  EXPECT_TRUE(entries("SET WINDOW 0").empty());
}

// INQUIRY stands outside the retry loop: one failure ends the open, with neither a second try nor
// a reset.
TEST_F(DeviceTest, InquiryFailureIsReturnedAtOnce) {
  sim_->addFault(Fault::peerStatus(0x12, Phase::Command, 7));
  ScanDevice *dev = nullptr;
  EXPECT_EQ(saneOpen("", &dev), SANE_STATUS_IO_ERROR);
  EXPECT_EQ(sim_->trace(), Trace{"INQUIRY"});
}

TEST_F(DeviceTest, SimplexStartsSendTheFreshThenTheLaterPageSequence) {
  ScanDevice *dev = open();
  sim_->clearLog();
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);
  EXPECT_EQ(traceAndClear(), kFresh);
  EXPECT_EQ(dev->scanInProgress, 1);
  // The start leaves the feeding of the sheet to the first read, which sends LOAD and clears this
  // flag.
  EXPECT_EQ(dev->needLoad, 1);
  EXPECT_EQ(dev->pageEof, 0);
  readPage(dev);
  sim_->clearLog();
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);
  EXPECT_EQ(traceAndClear(), kLater);
  // The second page has not been read at all, yet the next start sends the same sequence as after
  // a page read to its end.
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);
  EXPECT_EQ(traceAndClear(), kLater);
}

// One SCAN covers both sides of a sheet. The front start sends commands and sets backPending; the
// back start sends nothing and clears it, so the third start belongs to the next sheet.
TEST_F(DeviceTest, DuplexStartsAlternateBetweenASequenceAndNothing) {
  ScanDevice *dev = open();
  setText(OPT_SCAN_MODE, "Duplex");
  sim_->clearLog();
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);
  EXPECT_EQ(traceAndClear(), kFresh);
  EXPECT_EQ(dev->backPending, 1);
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);  // back side
  EXPECT_TRUE(traceAndClear().empty());
  EXPECT_EQ(dev->backPending, 0);
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);
  EXPECT_EQ(traceAndClear(), kLater);
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);
  EXPECT_TRUE(traceAndClear().empty());
}

TEST_F(DeviceTest, BatchWithoutAutoSizeStartsTheScannerOnlyOnce) {
  ScanDevice *dev = open();
  // Zero does not switch batch mode off: isBatchRunning() is true after the start below.
  setWord(OPT_BATCH_MODE, 0);
  sim_->clearLog();
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);
  EXPECT_EQ(traceAndClear(), kFresh);
  EXPECT_TRUE(isBatchRunning());
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);
    EXPECT_TRUE(traceAndClear().empty());
  }
}

TEST_F(DeviceTest, BatchWithAutoSizePollsThePageSizeAtEachFrontSide) {
  ScanDevice *dev = open();
  setWord(OPT_BATCH_MODE, 0);
  setText(OPT_SIZE, "Auto Size");
  setText(OPT_SCAN_MODE, "Duplex");
  // The two sheets differ from each other and from the 5100 x 8400 limits read at open, so the
  // values checked below can come only from the first sheet's measured size.
  sim_->setSheets({{4000, 6000}, {3000, 5000}});
  sim_->clearLog();
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);
  Trace fresh = kFresh;
  // Two polls answer "not known yet" before the size comes.
  for (int i = 0; i < 3; ++i) fresh.push_back("READ SIZE");
  EXPECT_EQ(traceAndClear(), fresh);
  // The measured paper replaces the limits from the open, and the client's size follows from it:
  // 4000 * 300 / 600 = 2000 pixels and 6000 * 300 / 600 = 3000 lines.
  EXPECT_EQ(dev->maxWidth, 4000);
  EXPECT_EQ(dev->maxLength, 6000);
  EXPECT_EQ(dev->areaWidth, 4000);
  EXPECT_EQ(dev->clientParams.pixels_per_line, 2000);  // 300 dpi of a 600 base
  EXPECT_EQ(dev->clientParams.lines, 3000);
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);  // back side: nothing
  EXPECT_TRUE(traceAndClear().empty());
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);  // next sheet: the poll only
  Trace t = traceAndClear();
  ASSERT_FALSE(t.empty());
  // The number of polls is left open here. What counts is that the running batch gets no new SCAN
  // or LOAD for the second sheet.
  for (const std::string &n : t) EXPECT_EQ(n, "READ SIZE");
}

TEST_F(DeviceTest, AutoSizePollGivesUpAfter3000Polls) {
  sim_->stop();
  close(workerWrite_);
  close(workerRead_);
  simscanner::Config c;
  // With -1 the simulator keeps answering that the size is not known, so the poll can end only at
  // its limit.
  c.autoSizeUnknownPolls = -1;
  startScanner(c);
  ScanDevice *dev = open();
  setText(OPT_SIZE, "Auto Size");
  sim_->clearLog();
  EXPECT_EQ(saneStart(dev), SANE_STATUS_IO_ERROR);
  Trace t = sim_->trace();
  // The count is exact: the poll stops at the limit and the start fails without leaving a scan in
  // progress.
  EXPECT_EQ(std::count(t.begin(), t.end(), "READ SIZE"), kAutoSizePollLimit);
  EXPECT_EQ(dev->scanInProgress, 0);
}

TEST_F(DeviceTest, AutoSizePollWaitsTenMillisecondsBetweenPolls) {
  // SetUp() has set the pause to zero; this test needs the real one.
  setAutoSizePollInterval(kAutoSizePollIntervalMs);
  ScanDevice *dev = open();
  setText(OPT_SIZE, "Auto Size");
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);  // two unknown answers: two pauses
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - t0)
                .count();
  // Only a lower bound is tested, since a busy machine can make the start take longer. Two pauses
  // of ten milliseconds give 20.
  EXPECT_GE(ms, 20);
}

TEST_F(DeviceTest, ReadFeedsTheSheetFirstAndAfterThePageEndSendsNothing) {
  ScanDevice *dev = open();
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);
  sim_->clearLog();
  size_t bytes = readPage(dev);
  // A4 gray at 300 dpi: 2480 x 3507 bytes.
  EXPECT_EQ(bytes, 2480u * 3507u);
  Trace t = traceAndClear();
  ASSERT_GE(t.size(), 2u);
  // This LOAD is the one the start left to the read through needLoad; it has to come before the
  // first READ.
  EXPECT_EQ(t[0], "LOAD");
  EXPECT_EQ(t[1], "READ");
  EXPECT_EQ(dev->pageEof, 1);
  EXPECT_EQ(dev->needLoad, 0);
  unsigned char buf[16];
  // A value other than zero, so that the check below proves the count is written at the end of the
  // page too.
  SANE_Int n = 7;
  EXPECT_EQ(saneRead(dev, buf, sizeof buf, &n), SANE_STATUS_EOF);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(sim_->trace().empty());
}

TEST_F(DeviceTest, OddReadLengthIsInvalidWithoutTraffic) {
  ScanDevice *dev = open();
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);
  unsigned char buf[8];
  SANE_Int n = 0;
  ASSERT_EQ(saneRead(dev, buf, 2, &n), SANE_STATUS_GOOD);  // feeds the sheet
  sim_->clearLog();
  // The refusal must also overwrite the count left by the good read before it. That read has
  // already done the LOAD, so any command in the trace would come from this call.
  EXPECT_EQ(saneRead(dev, buf, 3, &n), SANE_STATUS_INVAL);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(sim_->trace().empty());
}

TEST_F(DeviceTest, FailedStartLeavesTheScanStateAsItWas) {
  ScanDevice *dev = open();
  // SCAN comes after the windows and vendor pages. Although these were already sent when it fails,
  // the next start must send them all again.
  sim_->addFault(Fault::withSense(0x1B, simscanner::kSenseJam));
  EXPECT_EQ(saneStart(dev), SANE_STATUS_JAMMED);
  EXPECT_EQ(dev->scanInProgress, 0);
  sim_->clearLog();
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);
  EXPECT_EQ(traceAndClear(), kFresh);  // still a fresh scan
}

TEST_F(DeviceTest, StartWithoutPaperReportsNoDocuments) {
  // The tray is emptied before the open, which still succeeds: missing paper is reported by the
  // start.
  sim_->setSheets({});
  ScanDevice *dev = open();
  EXPECT_EQ(saneStart(dev), SANE_STATUS_NO_DOCS);
  EXPECT_EQ(dev->scanInProgress, 0);
}

TEST_F(DeviceTest, CancelUnloadsAndInBatchModeCancelsTheBatch) {
  ScanDevice *dev = open();
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);
  sim_->clearLog();
  saneCancel(dev);
  EXPECT_EQ(traceAndClear(), Trace{"UNLOAD"});
  EXPECT_EQ(dev->scanInProgress, 0);
  setWord(OPT_BATCH_MODE, 3);
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);
  EXPECT_EQ(traceAndClear(), kFresh);  // a cancel makes the next start fresh
  saneCancel(dev);
  // The batch is cancelled before the unload. Outside batch mode, as above, UNLOAD goes out alone.
  EXPECT_EQ(traceAndClear(), (Trace{"CANCEL BATCH", "UNLOAD"}));
  EXPECT_FALSE(isBatchRunning());
}

// Cancelling does not depend on scanInProgress: an open device gets its UNLOAD even if nothing was
// started.
TEST_F(DeviceTest, CancelWithoutScanStillUnloads) {
  ScanDevice *dev = open();
  sim_->clearLog();
  saneCancel(dev);
  EXPECT_EQ(sim_->trace(), Trace{"UNLOAD"});
}

// The fixture does not open a device by itself, so these calls run with none. The count passed to
// saneRead() is still set to zero.
TEST_F(DeviceTest, WithoutDeviceEveryCallAnswersInvalid) {
  unsigned char buf[4];
  SANE_Int n = 3;
  SANE_Parameters p;
  EXPECT_EQ(saneStart(nullptr), SANE_STATUS_INVAL);
  EXPECT_EQ(saneRead(nullptr, buf, 4, &n), SANE_STATUS_INVAL);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(saneGetParameters(nullptr, &p), SANE_STATUS_INVAL);
  EXPECT_EQ(getScanParams(&p, 1), SANE_STATUS_INVAL);
  EXPECT_EQ(getOutputParams(&p, 0), SANE_STATUS_INVAL);
  EXPECT_EQ(callInputData(-1, buf, 4, &p), SANE_STATUS_INVAL);
  EXPECT_EQ(callOutputData(-1, buf, 4, &p), SANE_STATUS_INVAL);
  // Not everything answers invalid: with no device there is nothing to update, which counts as
  // success.
  EXPECT_EQ(updateDevice(), SANE_STATUS_GOOD);
  EXPECT_FALSE(isBatchRunning());
  EXPECT_EQ(saneGetOptionDescriptor(nullptr, 0), nullptr);
  saneCancel(nullptr);
  EXPECT_TRUE(sim_->trace().empty());
}

// Closing has two steps: the device is withdrawn from new calls at once, and its record is freed
// only after running calls have ended. The two promises hold one call open while both steps are
// observed.
TEST_F(DeviceTest, CloseWaitsForADeviceCallInProgress) {
  ASSERT_NE(open(), nullptr);
  std::promise<void> entered;
  std::promise<void> release;
  std::thread caller([&] {
    DeviceCall call;  // what every device call holds while it runs
    ASSERT_NE(call.device(), nullptr);
    entered.set_value();
    release.get_future().wait();
    // The record is still there while the call runs.
    EXPECT_EQ(call.device()->baseResolution, 600);
  });
  // The closer may start only when the other thread holds its call; otherwise the close could
  // finish first and prove nothing.
  entered.get_future().wait();
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    closeDevice();
    closed = true;
  });
  // Gives the closer time to get into closeDevice() and wait there.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(closed.load());
  // New calls already find no device.
  SANE_Parameters p;
  // This call must return while the close is still waiting, so it may not block on the close.
  EXPECT_EQ(getClientParams(&p), SANE_STATUS_INVAL);
  // Must come before both joins: the caller waits for this promise, and the closer waits for the
  // caller.
  release.set_value();
  caller.join();
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_EQ(currentDevice(), nullptr);
}

TEST_F(DeviceTest, ParameterGettersCopyTheDeviceSets) {
  ScanDevice *dev = open();
  // Clarex at 400 dpi separates the two sets: the scanner delivers 8 bits for each pixel while the
  // client gets 1.
  setText(OPT_MODE, "Clarex");
  setWord(OPT_RESOLUTION, 400);
  SANE_Parameters p;
  ASSERT_EQ(getClientParams(&p), SANE_STATUS_GOOD);
  EXPECT_EQ(p.depth, 1);
  ASSERT_EQ(getScanParams(&p, 1), SANE_STATUS_GOOD);
  EXPECT_EQ(p.depth, 8);
  ASSERT_EQ(getScanParams(&p, 0), SANE_STATUS_GOOD);
  EXPECT_EQ(p.depth, 8);
  // A mark written straight into the record shows which set each getter copies: with 0 the
  // recorded result, with 1 the computed value. That is 7015 units * 400 / 600 = 4676 lines.
  dev->resultParams.lines = 77;
  ASSERT_EQ(getOutputParams(&p, 0), SANE_STATUS_GOOD);
  EXPECT_EQ(p.lines, 77);
  ASSERT_EQ(getOutputParams(&p, 1), SANE_STATUS_GOOD);
  EXPECT_EQ(p.lines, 4676);
}

// ---- Bytes on the wire ---------------------------------------------------

std::vector<uint8_t> be32(uint32_t v) {
  // Highest byte first: 7014 is 0x1B66 and gives 0, 0, 0x1B, 0x66.
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// The option values come first, then the bytes expected in the window descriptor for them.
struct WindowCase {
  const char *name;
  const char *mode;
  int resolution, qualityPriority, jpegFrom;
  uint8_t composition, bits, brightness, byte42, compression;
  // Window values after q().
  uint32_t x, width, length;
};

// googletest finds this overload by argument type, so it must stay in the namespace of WindowCase.
// Failures then show the name instead of raw bytes.
void PrintTo(const WindowCase &c, std::ostream *os) { *os << c.name; }

class SetWindowTest : public DeviceTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(SetWindowTest, WindowDescriptorBytes) {
  const WindowCase &c = GetParam();
  ScanDevice *dev = open();
  setText(OPT_MODE, c.mode);
  setWord(OPT_RESOLUTION, c.resolution);
  setWord(OPT_QUALITY_PRIORITY, c.qualityPriority);
  setWord(OPT_JPEG_FROM_SCANNER, c.jpegFrom);
  setWord(OPT_JPEG_QUALITY, 0x155);  // only the low byte is sent
  sim_->clearLog();
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);
  // Both windows are checked although the scan is simplex, because the start sends both.
  for (int id = 0; id < 2; ++id) {
    SCOPED_TRACE(id);
    std::vector<LogEntry> w = entries("SET WINDOW " + std::to_string(id));
    ASSERT_EQ(w.size(), 1u);
    std::vector<uint8_t> cdb = w[0].cdb();
    // The length byte 0x34 is 52: a window header of 8 bytes and a descriptor of 44.
    EXPECT_EQ(cdb, (std::vector<uint8_t>{0x24, 0, 0, 0, 0, 0, 0, 0, 0x34, 0, 0, 0}));
    // 12 bytes of packet header and the 52 of the window data. The packet's length field holds 60,
    // the size without its own four bytes.
    ASSERT_EQ(w[0].dataPacket.size(), 64u);
    // Data packet header: length 0x3C, kind 2, 0xB0.
    EXPECT_EQ(std::vector<uint8_t>(w[0].dataPacket.begin(), w[0].dataPacket.begin() + 12),
              (std::vector<uint8_t>{0, 0, 0, 0x3C, 0, 2, 0xB0, 0, 0, 0, 0, 0}));
    std::vector<uint8_t> expect(52, 0);
    // Descriptor length, 44 bytes, so the descriptor itself starts at offset 8.
    expect[7] = 0x2C;
    uint8_t *d = &expect[8];
    d[0] = static_cast<uint8_t>(id);
    // The resolution is sent twice, for x and y, high byte first: 300 gives 0x01, 0x2C.
    d[2] = uint8_t(c.resolution >> 8);
    d[3] = uint8_t(c.resolution);
    d[4] = uint8_t(c.resolution >> 8);
    d[5] = uint8_t(c.resolution);
    std::vector<uint8_t> x = be32(c.x), wd = be32(c.width), ln = be32(c.length);
    // Bytes 10 to 13 of the descriptor, between x and width, stay zero: the window starts at the
    // top of the page.
    std::copy(x.begin(), x.end(), d + 6);
    std::copy(wd.begin(), wd.end(), d + 14);
    std::copy(ln.begin(), ln.end(), d + 18);
    d[22] = c.brightness;
    d[25] = c.composition;
    d[26] = c.bits;
    d[29] = 0x50;
    d[32] = c.compression;
    // The quality byte is filled only together with compression; otherwise the quality set above
    // must not show up.
    d[33] = c.compression ? 0x55 : 0;
    d[42] = c.byte42;
    // The whole block is compared, so a stray value in a byte that should be zero fails as well.
    EXPECT_EQ(w[0].params(), expect);
  }
}

// A4 at a base of 600: x 70, width 4960, length 7015 units; q() snaps them
// to the grid of c: with c = 300, 7015 -> 7014; 70 and 4960 stay. At 400 dpi
// c = 300 too; with quality priority at 600 dpi c = 600 and nothing moves.
INSTANTIATE_TEST_SUITE_P(
    Modes, SetWindowTest,
    ::testing::Values(WindowCase{"Gray", "Gray", 300, 0, 0, 2, 8, 0, 0, 0, 70, 4960, 7014},
                      WindowCase{"Color", "Color", 300, 0, 0, 5, 8, 0, 0, 0, 70, 4960, 7014},
                      WindowCase{"ColorJpeg", "Color", 300, 0, 1, 5, 8, 0, 0, 0x80, 70, 4960, 7014},
                      WindowCase{"BlackAndWhite", "Black & White", 300, 0, 0, 0, 1, 0, 0, 0, 70,
                                 4960, 7014},
                      WindowCase{"ErrorDiffusion", "Error Diffusion", 300, 0, 0, 1, 1, 0x40, 0, 0,
                                 70, 4960, 7014},
                      WindowCase{"Clarex300", "Clarex", 300, 0, 0, 0, 1, 0, 3, 0, 70, 4960, 7014},
                      WindowCase{"Clarex400", "Clarex", 400, 0, 0, 2, 8, 0, 0, 0, 70, 4960, 7014},
                      WindowCase{"GrayQualityPriority600", "Gray", 600, 1, 0, 2, 8, 0, 0x80, 0,
                                 70, 4960, 7015},
                      WindowCase{"Clarex300QualityPriority", "Clarex", 300, 1, 0, 0, 1, 0, 0x83, 0,
                                 70, 4960, 7014}),
    [](const ::testing::TestParamInfo<WindowCase> &i) { return std::string(i.param.name); });

TEST_F(DeviceTest, VendorOptionPagesCarryTheDetectionBatchAndSizeBits) {
  ScanDevice *dev = open();
  setWord(OPT_STAPLE, 1);
  setWord(OPT_LENGTH_DOUBLE_FEED, 1);
  // Two different bytes, so that a swapped order on page 2 would show: 0x01 goes to byte 8 and
  // 0x02 to byte 9.
  setWord(OPT_BATCH_MODE, 0x0102);
  setWord(OPT_DESKEW, 1);
  setText(OPT_SIZE, "Auto Size");
  sim_->clearLog();
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);
  struct Page {
    const char *name;
    uint8_t page;
    std::vector<uint8_t> params;
  };
  std::vector<uint8_t> p0(16, 0), p2(16, 0), p3(16, 0);
  p0[3] = 0x51;  // 0x40 | staple 0x10 | length 0x01
  p2[6] = 0x40;
  p2[8] = 0x01;
  p2[9] = 0x02;
  p3[6] = 0x28;  // auto size 0x20 | deskew 0x08
  for (const Page &pg : {Page{"E5 0", 0, p0}, Page{"E5 2", 2, p2}, Page{"E5 3", 3, p3}}) {
    SCOPED_TRACE(pg.name);
    std::vector<LogEntry> e = entries(pg.name);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].cdb(), (std::vector<uint8_t>{0xE5, 0, pg.page, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}));
    // 12 bytes of header and 16 of parameters. The length field here is 0x10, the parameters
    // alone, while SET WINDOW and SCAN count the header's remaining 8 bytes too.
    ASSERT_EQ(e[0].dataPacket.size(), 28u);
    EXPECT_EQ(std::vector<uint8_t>(e[0].dataPacket.begin(), e[0].dataPacket.begin() + 12),
              (std::vector<uint8_t>{0, 0, 0, 0x10, 0, 2, 0xB0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(e[0].params(), pg.params);
  }
}

TEST_F(DeviceTest, UltrasonicDetectionSetsItsBitOnPageZero) {
  ScanDevice *dev = open();
  setWord(OPT_ULTRASONIC, 1);
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);
  std::vector<LogEntry> e = entries("E5 0");
  ASSERT_EQ(e.size(), 1u);
  // 0x44 is the 0x40 also seen on this page in the test above, plus 0x04 for ultrasonic detection.
  EXPECT_EQ(e[0].params()[3], 0x44);
}

TEST_F(DeviceTest, ScanCarriesTheWindowListOfTheSides) {
  ScanDevice *dev = open();
  sim_->clearLog();
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);
  std::vector<LogEntry> s = entries("SCAN");
  ASSERT_EQ(s.size(), 1u);
  // Byte 4 is the length of the window list, one byte for each side scanned: window 0 in simplex,
  // 0 and 1 in duplex. The packet length grows with it from 9 to 10.
  EXPECT_EQ(s[0].cdb(), (std::vector<uint8_t>{0x1B, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(s[0].dataPacket,
            (std::vector<uint8_t>{0, 0, 0, 0x09, 0, 2, 0xB0, 0, 0, 0, 0, 0, 0x00}));
  // Ends the simplex scan so that the duplex start begins a new one.
  saneCancel(dev);
  setText(OPT_SCAN_MODE, "Duplex");
  sim_->clearLog();
  ASSERT_EQ(saneStart(dev), SANE_STATUS_GOOD);
  s = entries("SCAN");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].cdb()[4], 2);
  EXPECT_EQ(s[0].dataPacket,
            (std::vector<uint8_t>{0, 0, 0, 0x0A, 0, 2, 0xB0, 0, 0, 0, 0, 0, 0x00, 0x01}));
}

TEST_F(DeviceTest, TooSmallAreaFailsTheStartBeforeSetWindow) {
  ScanDevice *dev = open();
  setText(OPT_SIZE, "User Defined");
  // SANE fixed-point values carry 16 fraction bits, so a millimetre is 65536. The height of 100 mm
  // gives about 1181 lines, which leaves the width as the small side.
  setWord(OPT_BR_X, 5 * 65536);  // 5 mm: 59 pixels at 300 dpi
  setWord(OPT_BR_Y, 100 * 65536);
  sim_->clearLog();
  EXPECT_EQ(saneStart(dev), SANE_STATUS_INVAL);
  EXPECT_TRUE(entries("SET WINDOW 0").empty());
  EXPECT_EQ(dev->scanInProgress, 0);
}

}  // namespace

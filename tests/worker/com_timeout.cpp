// A scanner that stops answering, in process against the simulated scanner
// with a short read time-out: it falls silent, or one stray byte puts the
// channel's stream out of step, at the open or in the middle of a page. The
// worker must not wait for ever: the channel counts as broken and the
// process ends with code 2, as it does when the channel closes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/sim_com_fixture.h"
#include "worker/device.h"

namespace {

using simscanner::Fault;
using simscanner::Phase;

enum class When { Open, MidPage };

struct StopCase {
  const char *name;
  Fault fault;
  When when;
};
void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class ComTimeoutDeathTest : public SimComTest, public ::testing::WithParamInterface<StopCase> {
 protected:
  void SetUp() override {
    SimComTest::SetUp();
    scanner_.loadSheets(2);
    model_ = "com-timeout-none-" + std::to_string(getpid());
    setModelName(model_.c_str());
  }
  void TearDown() override {
    closeDevice();
    expectProtocolErrors_ = true;  // a stream out of step leaves the scanner confused too
    SimComTest::TearDown();
  }
  // Opens the device and, for a fault in the middle of a page, starts a
  // page and reads it to its end.
  void run() {
    ScanDevice *dev = nullptr;
    SANE_Status st = saneOpen("", &dev);
    if (GetParam().when == When::Open || st != SANE_STATUS_GOOD) return;
    if (saneStart(dev) != SANE_STATUS_GOOD) return;
    std::vector<unsigned char> buf(0x10000);
    for (;;) {
      SANE_Int n = 0;
      if (saneRead(dev, buf.data(), static_cast<SANE_Int>(buf.size()), &n) != SANE_STATUS_GOOD)
        return;
    }
  }
  std::string model_;
};

TEST_P(ComTimeoutDeathTest, ScannerThatStopsAnsweringEndsTheProcessWithCode2) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // exit(2) leaves the scanner's thread behind by design; under
  // ThreadSanitizer that must not count as a leak in the child.
  setenv("TSAN_OPTIONS", "report_thread_leaks=0", 1);
  EXPECT_EXIT(
      {
        alarm(10);  // a worker that waits for ever ends by the signal instead
        comSetReadTimeout(300);
        scanner_.addFault(GetParam().fault);
        run();
        // The page or the open came to an end after all: not what this
        // test is about.
        std::exit(100);
      },
      ::testing::ExitedWithCode(2), "no reply on the com channel");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ComTimeoutDeathTest,
    ::testing::Values(
        StopCase{"SilentAtTestUnitReady", Fault::silence(0x00, Phase::Status), When::Open},
        StopCase{"SilentBeforeInquiryData", Fault::silence(0x12, Phase::Data), When::Open},
        StopCase{"StrayByteBeforeModeSenseStatus", Fault::strayByte(0x1A, Phase::Status, 0xFF),
                 When::Open},
        StopCase{"SilentAtSecondRead", Fault::silence(0x28, Phase::Data, 2), When::MidPage},
        StopCase{"StrayByteBeforeSecondRead", Fault::strayByte(0x28, Phase::Data, 0, 2),
                 When::MidPage}),
    [](const ::testing::TestParamInfo<StopCase> &i) { return i.param.name; });

}  // namespace

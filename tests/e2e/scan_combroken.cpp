// A com channel that breaks in the middle of a page ends the worker with
// exit code 2 at once, whichever stage the page is in: the pipeline threads
// that still wait on their conditions must not hold up the exit.
#include <chrono>
#include <exception>
#include <string>

#include "tests/e2e/scan_support.h"

namespace {

using namespace scantest;

struct BrokenCase {
  const char *name;
  std::string mode;
  int resolution;
  int breakAtRead;  // the READ of image data at which the channel closes
};

class ComChannelBreaks : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(ComChannelBreaks, MidPageEndsTheWorkerWithCodeTwoPromptly) {
  const BrokenCase &c = GetParam();
  ScanSession s(1, [&c](simscanner::SimScanner &sim) {
    sim.addFault(simscanner::Fault::closeChannel(0x28, simscanner::Phase::Data, c.breakAtRead));
  });
  ScanSettings st;
  st.mode = c.mode;
  st.resolution = c.resolution;
  // 2480 x 1181 gray at 300 dpi: four READs of 302 lines.
  st.area = {210, 100};
  s.apply(st);
  auto t0 = std::chrono::steady_clock::now();
  // The reply may or may not come before the channel breaks: the worker
  // may be gone by the time the first band has been published.
  try {
    auto r = s.start();
    EXPECT_EQ(r.status, 0);
  } catch (const std::exception &) {
  }
  int code = s.harness().waitExit(5000);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
  EXPECT_EQ(code, 2) << "exit code (-1: still running after 5 s)";
  EXPECT_LT(ms, 3000);
  // It broke in the middle of the page: data had been sent, not all of it.
  auto served = s.scanner().servedPages();
  ASSERT_EQ(served.size(), 1u);
  EXPECT_GT(served[0].bytesSent, 0u);
  EXPECT_FALSE(served[0].complete);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ComChannelBreaks,
    ::testing::Values(BrokenCase{"GrayAtSecondRead", "Gray", 300, 2},
                      // The binarization holds the collected bands when the channel breaks.
                      BrokenCase{"ClarexCollectingAtThirdRead", "Clarex", 400, 3}),
    [](const ::testing::TestParamInfo<BrokenCase> &i) { return i.param.name; });

}  // namespace

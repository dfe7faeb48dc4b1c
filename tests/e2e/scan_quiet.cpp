// The worker after a page: once the reader has read the last page of a scan
// and the client has it, the request loop sleeps until the next request
// instead of coming round on a time-out, whichever way the scan ended.
#include <signal.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/scan_support.h"

namespace {

using namespace scantest;

// Context switches of the worker's main thread (its thread id is the
// process id): every return from the request loop's poll adds one.
long mainThreadSwitches(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
  std::string line;
  long total = 0;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string key;
    long n = 0;
    in >> key >> n;
    if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") total += n;
  }
  return total;
}

// Switches of the main thread over half a second of silence on the
// request channel, after a pause that lets the last page's stages settle.
long switchesWhileSilent(pid_t pid) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  long before = mainThreadSwitches(pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return mainThreadSwitches(pid) - before;
}

// A loop that polls with a time-out during a scan wakes every few
// milliseconds, some fifty times in half a second; a sleeping loop not at
// all. A few switches are allowed for the odd signal or page fault.
constexpr long kQuietSwitches = 5;

struct QuietCase {
  const char *name;
  int batch;  // -1 off, 0 batch without a page limit
  int sheets;
  int pages;  // pages the client starts and reads
  int lastStatus;
};

class QuietAfterScan : public ::testing::TestWithParam<QuietCase> {};

TEST_P(QuietAfterScan, RequestLoopSleepsOnceTheLastPageIsRead) {
  const QuietCase &c = GetParam();
  ScanSession s(c.sheets);
  ScanSettings st;
  st.mode = "Gray";
  st.resolution = 200;
  st.area = {30, 20};  // one read chunk: the reader is done with the page at once
  st.batch = c.batch;
  s.apply(st);
  for (int page = 1; page <= c.pages; ++page) {
    ASSERT_EQ(s.start().status, 0) << page;
    DataPage got = s.readPage();
    EXPECT_EQ(got.status, page == c.pages ? c.lastStatus : 5) << page;
  }
  ASSERT_EQ(kill(s.pid(), 0), 0);
  EXPECT_LE(switchesWhileSilent(s.pid()), kQuietSwitches);
  // The worker still serves the next request at once.
  EXPECT_EQ(s.cancel(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Scans, QuietAfterScan,
    ::testing::Values(QuietCase{"SimplexPage", -1, 2, 1, 5},
                      QuietCase{"SecondSimplexPage", -1, 3, 2, 5},
                      QuietCase{"BatchEndedByMissingSheet", 0, 2, 3, 7}),
    [](const ::testing::TestParamInfo<QuietCase> &i) { return std::string(i.param.name); });

}  // namespace

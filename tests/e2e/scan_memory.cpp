// A long batch through the real worker: memory does not grow beyond the
// block pools.
#include <cstdlib>
#include <fstream>

#include "tests/e2e/scan_support.h"

namespace {

using namespace scantest;

long rssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

TEST(ScanMemory, TwoHundredPageBatchDoesNotGrow) {
  // Freed memory is released at once in the worker (no allocator quarantine
  // of the sanitizer build holding it), so its size shows what it keeps.
  std::string asan = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  const char *old = std::getenv("ASAN_OPTIONS");
  if (old && *old) asan = std::string(old) + ":" + asan;
  setenv("ASAN_OPTIONS", asan.c_str(), 1);
  const int pages = 200;
  ScanSession s(pages);
  ScanSettings st;
  st.mode = "Gray";
  st.resolution = 300;
  st.area = {60, 60};
  st.batch = 0;
  s.apply(st);
  long rss20 = 0;
  for (int i = 1; i <= pages; ++i) {
    ASSERT_EQ(s.start().status, 0) << i;
    DataPage got = s.readPage();
    ASSERT_EQ(got.status, 5) << i;
    if (i == 20) rss20 = rssKb(s.pid());
  }
  long rss200 = rssKb(s.pid());
  ASSERT_GT(rss20, 0);
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer's own shadow and allocator memory grows with every
  // address it sees; the size says nothing about the worker there.
  (void)rss200;
#else
  EXPECT_LT(rss200 - rss20, 4096) << "grew from " << rss20 << " kB to " << rss200 << " kB";
#endif
  EXPECT_EQ(s.scanner().servedPages().size(), size_t(pages));
  EXPECT_EQ(s.cancel(), 0);
}

}  // namespace

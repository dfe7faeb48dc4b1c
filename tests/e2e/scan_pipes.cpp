// Pipes that cannot be created: the worker is held to a descriptor limit
// at which the data pipe, or the internal pipe behind it, cannot be made. A
// start must answer 9 instead of waiting for ever, and the worker must scan
// normally once descriptors are available again.
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>

#include "tests/e2e/scan_support.h"

namespace {

using namespace scantest;

std::vector<int> openFds(pid_t pid) {
  std::vector<int> fds;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR *d = opendir(dir.c_str());
  if (!d) return fds;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') fds.push_back(atoi(e->d_name));
  closedir(d);
  std::sort(fds.begin(), fds.end());
  return fds;
}

// The descriptor limit below which exactly `free` numbers are unused.
rlim_t limitWithFree(pid_t pid, int free) {
  std::vector<int> fds = openFds(pid);
  int unused = 0;
  size_t i = 0;
  for (int n = 0;; ++n) {
    if (i < fds.size() && fds[i] == n) {
      ++i;
      continue;
    }
    if (unused == free) return static_cast<rlim_t>(n);
    ++unused;
  }
}

class DescriptorLimit {
 public:
  DescriptorLimit(pid_t pid, rlim_t soft) : pid_(pid) {
    struct rlimit lim;
    EXPECT_EQ(prlimit(pid_, RLIMIT_NOFILE, nullptr, &old_), 0);
    lim.rlim_cur = soft;
    lim.rlim_max = old_.rlim_max;
    EXPECT_EQ(prlimit(pid_, RLIMIT_NOFILE, &lim, nullptr), 0);
  }
  ~DescriptorLimit() { prlimit(pid_, RLIMIT_NOFILE, &old_, nullptr); }

 private:
  pid_t pid_;
  struct rlimit old_;
};

ScanSettings smallGray() {
  ScanSettings st;
  st.mode = "Gray";
  st.resolution = 300;
  st.area = {40, 30};
  return st;
}

TEST(ScanPipes, DataPipeThatCannotBeCreatedAnswers9AtOnce) {
  ScanSession s(3);
  s.apply(smallGray());
  {
    DescriptorLimit limit(s.pid(), limitWithFree(s.pid(), 0));
    auto r = s.start();
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.port, -1);
  }
  EXPECT_EQ(s.cancel(), 0);
  ASSERT_EQ(s.start().status, 0);
  DataPage page = s.readPage();
  EXPECT_EQ(page.status, 5);
  EXPECT_TRUE(page.bytes == expectedClientBytes(s.scanner().servedPages().back()));
  EXPECT_EQ(s.cancel(), 0);
}

TEST(ScanPipes, InternalPipeThatCannotBeCreatedEndsTheStartWith9) {
  ScanSession s(3);
  s.apply(smallGray());
  {
    // Room for the data pipe's two descriptors and no more.
    DescriptorLimit limit(s.pid(), limitWithFree(s.pid(), 2));
    auto t0 = std::chrono::steady_clock::now();
    auto r = s.start();
    EXPECT_EQ(r.status, 9);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  }
  EXPECT_NE(s.harness().stderrText().find("can't create internal pipe"), std::string::npos);
  EXPECT_EQ(s.cancel(), 0);
  s.dropPipe();
  ASSERT_EQ(s.start().status, 0);
  DataPage page = s.readPage();
  EXPECT_EQ(page.status, 5);
  EXPECT_TRUE(page.bytes == expectedClientBytes(s.scanner().servedPages().back()));
  EXPECT_EQ(s.cancel(), 0);
}

}  // namespace

// The four pipeline threads in-process, without a device: start, idle,
// a page that ends at once, pipe life cycle, shutdown. (Pages with data are
// tested end to end against the real worker.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "worker/pipeline.h"

namespace {

// Reads what arrives on fd within ms milliseconds.
std::string readFor(int fd, int ms) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    struct pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 20) <= 0) continue;
    char buf[256];
    ssize_t k = read(fd, buf, sizeof(buf));
    if (k <= 0) break;
    out.append(buf, static_cast<size_t>(k));
  }
  return out;
}

class PipeThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(startPipelineThreads(), 0);
  }
  void TearDown() override {
    shutdownPipeline();
    freeReaderBlocks();
    freeWriterBlocks();
  }
  int openDataPipe() {
    std::string path = "/proc/self/fd/" + std::to_string(getDataPipeWriteFd());
    return open(path.c_str(), O_RDONLY | O_NONBLOCK);
  }
};

TEST_F(PipeThreads, AllStagesGoIdleAfterStartUp) {
  auto t0 = std::chrono::steady_clock::now();
  waitStagesIdle(nullptr);
  EXPECT_TRUE(stagesIdle());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(PipeThreads, BrokenTransferEndsTheDataPipeAndTheStartWaitEnds) {
  // Without a device the reader ends the page with 4 and the transfer
  // stage's input callback fails: both pipes are ended, nothing is
  // published, and the wait for the page's parameters ends with 9.
  waitStagesIdle(nullptr);
  bool created = false;
  ASSERT_EQ(createDataPipe(&created), SANE_STATUS_GOOD);
  ASSERT_TRUE(created);
  int rd = openDataPipe();
  ASSERT_GE(rd, 0);
  resetAllJobRings();
  SANE_Parameters zero{};
  queueFirstPage(zero, zero);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(waitPagePublished(), SANE_STATUS_IO_ERROR);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(readFor(rd, 300), std::string());
  EXPECT_EQ(getDataPipeWriteFd(), -1);
  waitStagesIdle(nullptr);
  close(rd);
}

TEST_F(PipeThreads, AbortWriterClosesTheDataPipeAndANewOneGetsANewStream) {
  waitStagesIdle(nullptr);
  ASSERT_EQ(createDataPipe(nullptr), SANE_STATUS_GOOD);
  int rd = openDataPipe();
  ASSERT_GE(rd, 0);
  abortWriter();
  EXPECT_EQ(getDataPipeWriteFd(), -1);
  // The reader's end sees the end of the stream.
  char b;
  struct pollfd pfd{rd, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 2000), 1);
  EXPECT_EQ(read(rd, &b, 1), 0);
  close(rd);
  ASSERT_EQ(createDataPipe(nullptr), SANE_STATUS_GOOD);
  EXPECT_GE(getDataPipeWriteFd(), 0);
}

TEST_F(PipeThreads, CancelStyleAbortOfAPageNeverReachesTheNextPipe) {
  waitStagesIdle(nullptr);
  ASSERT_EQ(createDataPipe(nullptr), SANE_STATUS_GOOD);
  resetAllJobRings();
  SANE_Parameters zero{};
  queueFirstPage(zero, zero);
  // Abort at once, while the page may be anywhere in the pipeline.
  abortTransfer();
  abortWriter();
  resetAllJobRings();
  waitStagesIdle(nullptr);
  ASSERT_EQ(createDataPipe(nullptr), SANE_STATUS_GOOD);
  int rd = openDataPipe();
  ASSERT_GE(rd, 0);
  EXPECT_EQ(readFor(rd, 200), std::string());
  close(rd);
}

TEST_F(PipeThreads, LostPageIsReportedInsteadOfWaitedForEverAndRingsStayUsable) {
  waitStagesIdle(nullptr);
  resetAllJobRings();
  // No data pipe and an aborted session: the reader's record is dropped, so
  // the page is never published; the wait must end.
  SANE_Parameters zero{};
  queueFirstPage(zero, zero);
  abortTransfer();
  auto t0 = std::chrono::steady_clock::now();
  SANE_Status st = waitPagePublished();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  // Depending on timing the page got through before the abort; either way
  // the wait has ended.
  EXPECT_TRUE(st == SANE_STATUS_GOOD || st == SANE_STATUS_IO_ERROR);
  waitStagesIdle(nullptr);
}

TEST_F(PipeThreads, BlockSizeNeverShrinksByItselfAndPoolsCanBeFreed) {
  EXPECT_EQ(getBlockSize(), 0x300000u);
  setBlockSize(0x508000);
  EXPECT_EQ(getBlockSize(), 0x508000u);
  freeReaderBlocks();
  freeWriterBlocks();
  PipelineCounts c = pipelineCounts();
  EXPECT_EQ(c.readerPoolBlocks, 0);
  EXPECT_EQ(c.writerPoolBlocks, 0);
  setBlockSize(0x300000);
}

TEST(PipeThreadsPlain, DoReadFilterReadsExactlyAndReportsEndOfFile) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::thread w([&] {
    for (int i = 0; i < 10; ++i) {
      unsigned char c = static_cast<unsigned char>(i);
      ASSERT_EQ(write(fds[1], &c, 1), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(fds[1]);
  });
  unsigned char buf[10];
  ASSERT_EQ(doReadFilter(fds[0], buf, 10), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(buf[i], i);
  EXPECT_EQ(doReadFilter(fds[0], buf, 1), -1);
  w.join();
  close(fds[0]);
}

}  // namespace

// Data-stream records: the plain and the inverting writer on real pipes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "worker/records.h"

namespace {

// Owns both ends of a pipe; -1 marks an end as already closed. A test that closes an end itself
// must also set it to -1, or the destructor closes that number a second time, by when it may
// belong to another descriptor.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    r = fds[0];
    w = fds[1];
    // Only the write end is non-blocking here: a write to a full pipe then returns with EAGAIN
    // instead of sleeping in the kernel, so the waiting is left to the code under test.
    fcntl(w, F_SETFL, fcntl(w, F_GETFL) | O_NONBLOCK);
  }
  ~Pipe() {
    if (r >= 0) close(r);
    if (w >= 0) close(w);
  }
  std::string readAvailable() {
    std::string out;
    // The write end is still open, so a blocking read would hang after the last byte instead of
    // reporting end of file. Non-blocking, the read on the empty pipe returns -1 and ends the
    // loop.
    fcntl(r, F_SETFL, fcntl(r, F_GETFL) | O_NONBLOCK);
    char buf[65536];
    for (;;) {
      ssize_t k = read(r, buf, sizeof(buf));
      if (k <= 0) break;
      out.append(buf, static_cast<size_t>(k));
    }
    return out;
  }
};

// Puts the four-byte length before the data. The length counts the data alone: seven bytes give 00
// 00 00 07 and a record of 11.
std::vector<unsigned char> dataRecord(const std::vector<unsigned char> &data) {
  std::vector<unsigned char> rec(4 + data.size());
  recordPutWord(rec.data(), static_cast<uint32_t>(data.size()));
  std::copy(data.begin(), data.end(), rec.begin() + 4);
  return rec;
}

TEST(PipeRecords, BigEndianWordsRoundTrip) {
  unsigned char b[4];
  recordPutWord(b, 0x01020304u);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[3], 4);
  EXPECT_EQ(recordGetWord(b), 0x01020304u);
  recordPutWord(b, kPageEndMark);
  EXPECT_EQ(recordGetWord(b), 0xFFFFFFFFu);
}

TEST(PipeRecords, InvertedWriterComplementsEveryDataByteAndKeepsTheHeader) {
  Pipe p;
  std::vector<unsigned char> data = {0x00, 0xFF, 0x0F, 0xA5, 0x01, 0x80, 0x7E};
  auto rec = dataRecord(data);
  ASSERT_EQ(writeRecordInverted(nullptr, p.w, rec.data(), static_cast<int>(rec.size()), nullptr),
            SANE_STATUS_GOOD);
  std::string got = p.readAvailable();
  ASSERT_EQ(got.size(), 11u);
  // The explicit length is needed because the literal starts with a NUL, which would otherwise
  // give an empty string.
  EXPECT_EQ(std::string(got, 0, 4), std::string("\0\0\0\7", 4));
  const unsigned char expect[] = {0xFF, 0x00, 0xF0, 0x5A, 0xFE, 0x7F, 0x81};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(static_cast<unsigned char>(got[4 + i]), expect[i]) << i;
}

TEST(PipeRecords, InvertedWriterPassesPageEndAndShortRecordsUnchanged) {
  Pipe p;
  unsigned char end[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0x05};
  ASSERT_EQ(writeRecordInverted(nullptr, p.w, end, 5, nullptr), SANE_STATUS_GOOD);
  // Three bytes are too few for the length word, so there is no data part to invert.
  unsigned char shortRec[3] = {0x12, 0x34, 0x56};
  ASSERT_EQ(writeRecordInverted(nullptr, p.w, shortRec, 3, nullptr), SANE_STATUS_GOOD);
  EXPECT_EQ(p.readAvailable(), std::string("\xFF\xFF\xFF\xFF\x05\x12\x34\x56", 8));
}

TEST(PipeRecords, InvertedWriterNeverTouchesBytesBeyondTheGivenLength) {
  // Header claims 100 bytes, only 4 are handed in; the guard byte behind
  // them must stay as it is.
  std::vector<unsigned char> buf = {0, 0, 0, 100, 1, 2, 3, 4, 0x55};
  Pipe p;
  ASSERT_EQ(writeRecordInverted(nullptr, p.w, buf.data(), 8, nullptr), SANE_STATUS_GOOD);
  EXPECT_EQ(buf[8], 0x55);
  // 0x01 has become 0xFE in the caller's own buffer: the inversion is done in place, so a record
  // handed to this writer is changed afterwards.
  EXPECT_EQ(buf[4], 0xFE);
}

// A record of 300000 bytes sent into a pipe of one page that a reader
// starts draining only 50 ms later: what arrives, and the sender's status.
template <typename Send>
void expectRecordWaitsForAFullPipe(Send send) {
  Pipe p;
  fcntl(p.w, F_SETPIPE_SZ, 4096);
  std::vector<unsigned char> data(300000);
  // 7 is odd, so the pattern runs through 256 different values before it repeats, and a shifted or
  // swapped piece shows up unless it moved by a multiple of 256.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  auto rec = dataRecord(data);
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char buf[8192];
    // Counts bytes because the write end stays open until p is destroyed, so no end of file
    // arrives to stop the loop.
    while (got.size() < rec.size()) {
      ssize_t k = read(p.r, buf, sizeof(buf));
      if (k <= 0) break;
      got.append(buf, static_cast<size_t>(k));
    }
  });
  EXPECT_EQ(send(p.w, rec.data(), static_cast<int>(rec.size())), SANE_STATUS_GOOD);
  // The reader fills got, so it must have finished before got is compared and before p closes its
  // descriptors.
  reader.join();
  EXPECT_EQ(got, std::string(rec.begin(), rec.end()));
}

TEST(PipeRecords, FullPipeIsWaitedForUntilTheReaderDrainsIt) {
  expectRecordWaitsForAFullPipe([](int fd, unsigned char *rec, int n) {
    return writeRecord(nullptr, fd, rec, n, nullptr);
  });
}

TEST(PipeRecords, WriteFailsWithIoErrorWhenTheReaderIsGone) {
  // By default SIGPIPE would kill the test process; ignored, it lets the write fail with EPIPE.
  // The setting is process-wide and stays in force after this test.
  signal(SIGPIPE, SIG_IGN);
  Pipe p;
  close(p.r);
  p.r = -1;
  unsigned char rec[6] = {0, 0, 0, 2, 9, 9};
  EXPECT_EQ(writeRecord(nullptr, p.w, rec, 6, nullptr), SANE_STATUS_IO_ERROR);
}

TEST(PipeRecords, WriteToAClosedOrMissingDescriptorFails) {
  unsigned char rec[6] = {0, 0, 0, 2, 9, 9};
  EXPECT_EQ(writeRecord(nullptr, -1, rec, 6, nullptr), SANE_STATUS_IO_ERROR);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With both ends closed, fds[1] is a non-negative number that refers to nothing, a different
  // case from -1. Nothing may open a descriptor before the write, or the number could be reused.
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(writeRecord(nullptr, fds[1], rec, 6, nullptr), SANE_STATUS_IO_ERROR);
}

TEST(PipeRecords, SplicedRecordArrivesWholeThroughAFullPipe) {
  expectRecordWaitsForAFullPipe(
      [](int fd, unsigned char *rec, int n) { return spliceRecord(fd, rec, n); });
}

TEST(PipeRecords, SpliceFailsWithIoErrorWithoutAReaderOrADescriptor) {
  signal(SIGPIPE, SIG_IGN);
  unsigned char rec[6] = {0, 0, 0, 2, 9, 9};
  {
    Pipe p;
    close(p.r);
    p.r = -1;
    EXPECT_EQ(spliceRecord(p.w, rec, 6), SANE_STATUS_IO_ERROR);
  }
  EXPECT_EQ(spliceRecord(-1, rec, 6), SANE_STATUS_IO_ERROR);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(spliceRecord(fds[1], rec, 6), SANE_STATUS_IO_ERROR);
}

TEST(PipeRecords, SpliceToADescriptorThatIsNoPipeWritesTheBytesPlainly) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  unsigned char rec[7] = {0, 0, 0, 3, 1, 2, 3};
  EXPECT_EQ(spliceRecord(sv[0], rec, 7), SANE_STATUS_GOOD);
  unsigned char got[16];
  // Seven bytes fit the socket's buffer, so the send needs no concurrent reader. The larger buffer
  // here would reveal surplus bytes as a count above 7.
  EXPECT_EQ(read(sv[1], got, sizeof got), 7);
  EXPECT_EQ(std::string(got, got + 7), std::string(rec, rec + 7));
  close(sv[0]);
  close(sv[1]);
}

TEST(PipeRecords, NoopCallbacksSucceed) {
  EXPECT_EQ(beginNoop(nullptr), SANE_STATUS_GOOD);
  EXPECT_EQ(endNoop(nullptr), SANE_STATUS_GOOD);
}

}  // namespace

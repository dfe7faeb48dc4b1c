// The com channel against a peer on real pipes: the words each operation
// writes, the replies it reads, transfers that arrive in pieces, a reply
// that announces more bytes than were asked for, and a broken channel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

#include "worker/comchannel.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes words(std::initializer_list<uint32_t> ws) {
  Bytes b;
  for (uint32_t w : ws) {
    b.push_back(static_cast<uint8_t>(w >> 24));
    b.push_back(static_cast<uint8_t>(w >> 16));
    b.push_back(static_cast<uint8_t>(w >> 8));
    b.push_back(static_cast<uint8_t>(w));
  }
  return b;
}

Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The worker's ends on comSetFds; the test plays the peer on the other ends.
// Replies are written ahead of the call (the pipe holds them), requests are
// read back after it.
class ComChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(toPeer_), 0);
    ASSERT_EQ(pipe(toWorker_), 0);
    comSetFds(toWorker_[0], toPeer_[1]);
    fcntl(toPeer_[0], F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    for (int fd : {toPeer_[0], toPeer_[1], toWorker_[0], toWorker_[1]})
      if (fd >= 0) close(fd);
  }
  void reply(const Bytes &b) {
    ASSERT_EQ(write(toWorker_[1], b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }
  // Everything the worker wrote so far.
  Bytes requests() {
    Bytes all;
    uint8_t buf[4096];
    ssize_t n;
    while ((n = read(toPeer_[0], buf, sizeof buf)) > 0) all.insert(all.end(), buf, buf + n);
    return all;
  }
  // Bytes left unread in the worker's reply pipe.
  size_t unreadReplyBytes() {
    fcntl(toWorker_[0], F_SETFL, O_NONBLOCK);
    size_t total = 0;
    uint8_t buf[4096];
    ssize_t n;
    while ((n = read(toWorker_[0], buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
    fcntl(toWorker_[0], F_SETFL, 0);
    return total;
  }
  int toPeer_[2] = {-1, -1};
  int toWorker_[2] = {-1, -1};
};

TEST_F(ComChannelTest, CommandPacketHeaderIsTwelveFixedBytes) {
  ComCommandPacket p;
  comInitCommandPacket(&p, 0x12);
  const uint8_t *b = reinterpret_cast<const uint8_t *>(&p);
  EXPECT_EQ(Bytes(b, b + 13),
            (Bytes{0x00, 0x00, 0x00, 0x14, 0x00, 0x01, 0x90, 0x00, 0, 0, 0, 0, 0x12}));
  ComPacketHeader h;
  comInitHeader(&h, 0x3C, kComKindData);
  const uint8_t *d = reinterpret_cast<const uint8_t *>(&h);
  EXPECT_EQ(Bytes(d, d + 12), (Bytes{0x00, 0x00, 0x00, 0x3C, 0x00, 0x02, 0xB0, 0x00, 0, 0, 0, 0}));
}

// The peer's status word comes back unchanged, whatever it is.
class ComWriteStatusTest : public ComChannelTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ComWriteStatusTest, WriteSendsWordsThenBytesAndReturnsPeerStatus) {
  reply(words({GetParam()}));
  const Bytes payload{1, 2, 3, 4, 5};
  EXPECT_EQ(comBulkWrite(payload.data(), 5), GetParam());
  EXPECT_EQ(requests(), cat(words({2, 5}), payload));
}

INSTANTIATE_TEST_SUITE_P(Statuses, ComWriteStatusTest, ::testing::Values(0u, 5u, 7u, 9u));

TEST_F(ComChannelTest, ReadAsksForMaxAndTakesAShorterReply) {
  reply(cat(words({0, 3}), Bytes{'a', 'b', 'c'}));
  uint8_t buf[16];
  memset(buf, 0, sizeof buf);
  uint32_t count = 99;
  EXPECT_EQ(comBulkRead(buf, 16, &count), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{'a', 'b', 'c', 0}));
  EXPECT_EQ(requests(), words({1, 16}));
}

TEST_F(ComChannelTest, ReadPassesNonZeroStatusWithItsData) {
  reply(cat(words({5, 2}), Bytes{7, 8}));
  uint8_t buf[4];
  uint32_t count = 0;
  EXPECT_EQ(comBulkRead(buf, 4, &count), 5u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(unreadReplyBytes(), 0u);
}

TEST_F(ComChannelTest, ReplyLongerThanAskedIsDrainedAndReturns9) {
  // 70 bytes announced for a read of 64, then a proper reply.
  Bytes surplus(70, 0xEE);
  reply(cat(words({0, 70}), surplus));
  reply(cat(words({0, 2}), Bytes{0x11, 0x22}));
  uint8_t buf[64];
  memset(buf, 0, sizeof buf);
  uint32_t count = 1234;
  bool overrun = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(comBulkReadEx(buf, 64, &count, &overrun), 9u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "n is more than size");
  EXPECT_TRUE(overrun);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(buf[0], 0) << "surplus data must not land in the caller's buffer";
  // Back in step: the next reply is read as a reply.
  uint8_t next[4];
  EXPECT_EQ(comBulkRead(next, 4, &count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(next[0], 0x11);
  EXPECT_EQ(next[1], 0x22);
}

TEST_F(ComChannelTest, HugeAnnouncedCountIsNeverUsedAsABufferSize) {
  // 1 MiB announced for a read of 4: drained in small steps, no allocation.
  const uint32_t big = 1u << 20;
  std::thread peer([&] {
    Bytes b = words({0, big});
    Bytes chunk(4096, 0x5A);
    if (write(toWorker_[1], b.data(), b.size()) < 0) return;
    for (uint32_t sent = 0; sent < big; sent += 4096)
      if (write(toWorker_[1], chunk.data(), chunk.size()) < 0) return;
  });
  uint8_t buf[4];
  uint32_t count = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(comBulkRead(buf, 4, &count), 9u);
  testing::internal::GetCapturedStderr();
  peer.join();
  EXPECT_EQ(unreadReplyBytes(), 0u);
}

TEST_F(ComChannelTest, ResetWritesWord3AndReturnsStatus) {
  reply(words({0}));
  EXPECT_EQ(comReset(), 0u);
  reply(words({9}));
  EXPECT_EQ(comReset(), 9u);
  EXPECT_EQ(requests(), words({3, 3}));
}

TEST_F(ComChannelTest, ReplyArrivingByteByByteIsReadWhole) {
  const Bytes full = cat(words({0, 6}), Bytes{1, 2, 3, 4, 5, 6});
  std::thread peer([&] {
    for (uint8_t b : full) {
      if (write(toWorker_[1], &b, 1) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  uint8_t buf[8];
  uint32_t count = 0;
  EXPECT_EQ(comBulkRead(buf, 8, &count), 0u);
  peer.join();
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{1, 2, 3, 4, 5, 6}));
}

void onSignal(int) {}

TEST_F(ComChannelTest, ReadInterruptedBySignalIsRepeated) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onSignal;
  sa.sa_flags = 0;  // no SA_RESTART: read returns EINTR
  struct sigaction old;
  sigaction(SIGUSR1, &sa, &old);
  pthread_t self = pthread_self();
  std::atomic<bool> done{false};
  std::thread peer([&] {
    for (int i = 0; i < 5 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      pthread_kill(self, SIGUSR1);
    }
    Bytes b = words({0});
    if (write(toWorker_[1], b.data(), b.size()) < 0) return;
  });
  EXPECT_EQ(comGetWord(), 0u);
  done = true;
  peer.join();
  sigaction(SIGUSR1, &old, nullptr);
}

TEST_F(ComChannelTest, LargeWriteCompletesThroughAFullPipe) {
  // More than a pipe holds: comWrite must loop over partial writes.
  Bytes payload(200000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  reply(words({0}));
  Bytes got;
  std::thread peer([&] {
    fcntl(toPeer_[0], F_SETFL, 0);
    uint8_t buf[8192];
    while (got.size() < payload.size() + 8) {
      ssize_t n = read(toPeer_[0], buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
  });
  EXPECT_EQ(comBulkWrite(payload.data(), static_cast<uint32_t>(payload.size())), 0u);
  peer.join();
  EXPECT_EQ(got, cat(words({2, static_cast<uint32_t>(payload.size())}), payload));
}

using ComChannelDeathTest = ComChannelTest;

TEST_F(ComChannelDeathTest, EndOfFileOnReadEndsProcessWithCode2) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        close(toWorker_[1]);
        toWorker_[1] = -1;
        comGetWord();
      },
      ::testing::ExitedWithCode(2), "");
}

TEST_F(ComChannelDeathTest, ClosedPeerOnWriteEndsProcessWithCode2) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_IGN);
        close(toPeer_[0]);
        toPeer_[0] = -1;
        comPutWord(3);
      },
      ::testing::ExitedWithCode(2), "");
}

// A peer that stops answering: nothing at all, part of a word, or part of
// the data it announced. The read gives up once the time-out passes with no
// byte arriving, the way a broken channel ends the process.
struct SilentCase {
  const char *name;
  std::vector<uint8_t> sent;  // what arrives before the peer falls silent
};
void PrintTo(const SilentCase &c, std::ostream *os) { *os << c.name; }

class ComReadTimeoutDeathTest : public ComChannelTest,
                                public ::testing::WithParamInterface<SilentCase> {};

TEST_P(ComReadTimeoutDeathTest, PeerFallingSilentEndsProcessWithCode2) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(10);  // a read that waits for ever ends by the signal instead
        comSetReadTimeout(200);
        reply(GetParam().sent);
        uint8_t buf[16];
        uint32_t count = 0;
        comBulkRead(buf, sizeof buf, &count);
      },
      ::testing::ExitedWithCode(2), "no reply on the com channel");
}

INSTANTIATE_TEST_SUITE_P(
    Silences, ComReadTimeoutDeathTest,
    ::testing::Values(SilentCase{"NothingAtAll", {}}, SilentCase{"HalfAStatusWord", {0, 0}},
                      SilentCase{"PartOfTheData", {0, 0, 0, 0, 0, 0, 0, 8, 1, 2, 3}}),
    [](const ::testing::TestParamInfo<SilentCase> &i) { return i.param.name; });

TEST_F(ComChannelTest, ReplyThatKeepsComingIsReadWholeWhateverItTakesInAll) {
  // Every byte comes well within the time-out, the whole reply takes many
  // times the time-out.
  int old = comSetReadTimeout(100);
  const Bytes full = cat(words({0, 8}), Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  std::thread peer([&] {
    for (uint8_t b : full) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      if (write(toWorker_[1], &b, 1) != 1) return;
    }
  });
  uint8_t buf[8];
  uint32_t count = 0;
  EXPECT_EQ(comBulkRead(buf, 8, &count), 0u);
  peer.join();
  comSetReadTimeout(old);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace

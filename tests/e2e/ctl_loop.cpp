// The request loop: how each procedure number ends or continues it, the
// channel's failures, and the init and parameter replies without a device.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/worker_harness.h"

namespace {

using harness::WorkerHarness;
using harness::WorkerOptions;
using saneclient::Client;

// Drives a running worker over its request channel and checks replies, end of stream and exit
// code. Well-formed requests go through the client's calls; malformed or batched ones are built
// word by word, and their replies are read as raw words in the order sent. A test that ends the
// worker needs a fresh harness for the next attempt, which is why some tests open several in
// separate scopes.
struct EndCase {
  const char *name;
  int32_t procedure;
};

class LoopEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(LoopEndTest, UnservedProcedureEndsTheLoopWithCode2AndNoReply) {
  WorkerHarness h;
  // The answered init proves the loop was running, so the exit code below belongs to the procedure
  // number and not to a failed start.
  ASSERT_EQ(h.client().init().status, 0);
  h.client().sendProcedure(GetParam().procedure);
  EXPECT_TRUE(h.client().waitForEof(10000));
  EXPECT_EQ(h.waitExit(), 2);
}

INSTANTIATE_TEST_SUITE_P(Numbers, LoopEndTest,
                         ::testing::Values(EndCase{"GetDevices", 1}, EndCase{"Authorize", 9},
                                           EndCase{"Eleven", 11}, EndCase{"Large", 0x7fffffff},
                                           EndCase{"Negative", -1}),
                         [](const ::testing::TestParamInfo<EndCase> &i) {
                           return std::string(i.param.name);
                         });

// Ends as silently as an unserved procedure does; only the exit code, 0 instead of 2, tells the
// two apart.
TEST(RequestLoop, ExitEndsWithCode0AndSendsNoReply) {
  WorkerHarness h;
  ASSERT_EQ(h.initAndOpen(), 0);
  h.client().exit();
  EXPECT_TRUE(h.client().waitForEof(10000));  // not one byte before the end
  EXPECT_EQ(h.waitExit(), 0);
}

TEST(RequestLoop, InterruptSignalIsIgnored) {
  WorkerHarness h;
  ASSERT_EQ(h.client().init().status, 0);
  ASSERT_EQ(kill(h.pid(), SIGINT), 0);
  // SIGINT would by default kill the process. A successful kill() only means the signal was sent,
  // so a second round trip shows that the worker still serves.
  EXPECT_EQ(h.client().init().status, 0);
  EXPECT_TRUE(h.running());
}

TEST(RequestLoop, ClosedRequestChannelEndsWithCode2) {
  WorkerHarness h;
  ASSERT_EQ(h.client().init().status, 0);
  h.closeRequestChannel();
  EXPECT_EQ(h.waitExit(), 2);
}

TEST(RequestLoop, RequestCutShortEndsWithCode2) {
  WorkerHarness h;
  h.client().putWord(0);  // init without its fields
  // Half of the four-byte version word, so the channel closes in the middle of a word.
  h.client().putBytes("\x00\x00", 2);
  h.closeRequestChannel();
  EXPECT_EQ(h.waitExit(), 2);
}

TEST(RequestLoop, RequestsSentTogetherAreAllServed) {
  WorkerHarness h;
  Client &c = h.client();
  // Three requests in one write: init, parameters, init.
  c.putWord(0);
  c.putWord(0);
  c.putString(std::string("u"));
  // Procedure 6 asks for the parameters; the word after it is the handle, 0 here since nothing was
  // opened.
  c.putWord(6);
  c.putWord(0);
  c.putWord(0);
  c.putWord(1);
  c.putString(std::nullopt);
  EXPECT_EQ(c.getWordRaw(), 0);
  EXPECT_EQ(c.getWordRaw(), 0x01000004);
  EXPECT_EQ(c.getWordRaw(), 4);  // no device
  // The reply keeps its full length on failure: six zero fields follow the status. A reader that
  // skipped them would take them for the next init reply.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(c.getWordRaw(), 0);
  EXPECT_EQ(c.getWordRaw(), 0);
  EXPECT_EQ(c.getWordRaw(), 0x01000004);
}

// 0x01000004 holds major 1 in the top byte, minor 0 in the next and build 4 in the low 16 bits.
TEST(Protocol, InitAnswersVersion104WhateverTheClientSends) {
  WorkerHarness h;
  for (int32_t version : {0, 0x01000003, -1}) {
    saneclient::InitReply r = h.client().init(version, std::string("someone"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.version, 0x01000004);
  }
  saneclient::InitReply r = h.client().init(0, std::nullopt);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.version, 0x01000004);
}

TEST(Protocol, StringOf4096BytesIsAcceptedAnd4097EndsTheProcess) {
  {
    WorkerHarness h;
    saneclient::InitReply r = h.client().init(0, std::string(4095, 'u'));  // 4096 with NUL
    EXPECT_EQ(r.status, 0);
  }
  {
    WorkerHarness h;
    h.client().putWord(0);
    h.client().putWord(0);
    // Only the length is sent and the channel stays open, so the exit shows that the length is
    // refused before any of the string's bytes arrive.
    h.client().putWord(4097);
    EXPECT_EQ(h.waitExit(), 2);
  }
  {
    WorkerHarness h;
    h.client().putWord(0);
    h.client().putWord(0);
    h.client().putWord(-5);
    EXPECT_EQ(h.waitExit(), 2);
  }
}

// Init does not echo the user name, so the reply shows only that three bytes satisfied the length
// and the worker did not wait for a NUL.
TEST(Protocol, StringWithoutItsNulIsCutAtItsLength) {
  WorkerHarness h;
  h.client().putWord(0);
  h.client().putWord(0);
  h.client().putWord(3);
  h.client().putBytes("abc", 3);
  EXPECT_EQ(h.client().getWordRaw(), 0);
  EXPECT_EQ(h.client().getWordRaw(), 0x01000004);
}

// Init accepts a null string, but open has no error reply for one: the process ends.
TEST(Protocol, OpenWithNullNameEndsTheProcessWith2) {
  WorkerHarness h;
  h.client().init();
  h.client().putWord(2);
  h.client().putString(std::nullopt);
  EXPECT_EQ(h.waitExit(), 2);
}

TEST(Protocol, WithoutDeviceEveryCallAnswersInvalidOrEmpty) {
  WorkerHarness h;
  Client &c = h.client();
  c.init();
  saneclient::ParametersReply p = c.getParameters();
  EXPECT_EQ(p.status, 4);
  EXPECT_EQ(p.format, 0);
  EXPECT_EQ(p.lastFrame, 0);
  EXPECT_EQ(p.bytesPerLine, 0);
  EXPECT_EQ(p.pixelsPerLine, 0);
  EXPECT_EQ(p.lines, 0);
  EXPECT_EQ(p.depth, 0);
  EXPECT_TRUE(c.getOptionDescriptors().empty());
  saneclient::ControlReply r = c.getWord(0);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.info, 0);
  EXPECT_EQ(c.close(), 0);
  // None of the calls above, close included, may have reached the scanner.
  EXPECT_TRUE(h.scanner().log().empty());
}

}  // namespace

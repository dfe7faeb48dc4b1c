// What the scanner receives when a client starts a page through the real
// binary: the command sequence of a first start and the bytes of SET
// WINDOW, the vendor option pages E5 and SCAN, for the options the client
// set over the request channel.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/worker_harness.h"

namespace {

using harness::WorkerHarness;
using simscanner::LogEntry;
using Bytes = std::vector<uint8_t>;
using Trace = std::vector<std::string>;

// These are row positions in the worker's option table, the same numbers that kTable in
// ctl_options.cpp lists, and must move with it.
enum {
  kMode = 2,
  kResolution = 3,
  kScanMode = 4,
  kBatchMode = 5,
  kDeskew = 6,
  kUltrasonic = 7,
  kLengthDoubleFeed = 8,
  kStaple = 9,
  kQualityPriority = 10,
  kJpegFromScanner = 11,
  kJpegQuality = 13,
  kSize = 15,
};

// Picks the log entries with exactly this name, in the order they were received. The name includes
// the window or page number, so "SET WINDOW 0" does not match the entry of window 1.
std::vector<LogEntry> entries(simscanner::SimScanner &s, const std::string &name) {
  std::vector<LogEntry> out;
  for (const LogEntry &e : s.log())
    if (e.name == name) out.push_back(e);
  return out;
}

// The 12 bytes in front of a data packet's parameters. The caller passes the length because it is
// not counted alike everywhere: SET WINDOW has 0x3C (60) for 52 parameter bytes, an E5 page 0x10
// (16) for 16.
Bytes header(uint8_t length) { return {0, 0, 0, length, 0, 2, 0xB0, 0, 0, 0, 0, 0}; }

// The slice is not bounds-checked: b must hold at least n bytes.
Bytes head(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

class StartBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::WorkerOptions o;
    o.configure = [](simscanner::SimScanner &s) { s.loadSheets(4); };
    h_ = std::make_unique<WorkerHarness>(o);
    ASSERT_EQ(h_->initAndOpen(), 0);
  }
  // Also part of each test: after whatever the body did, the worker must still end with code 0.
  // The cancel goes first because a started page is never read here and would still be under way
  // at the exit.
  void TearDown() override {
    if (h_->running()) {
      h_->client().cancel();
      h_->client().exit();
      EXPECT_EQ(h_->waitExit(), 0);
    }
  }
  saneclient::Client &c() { return h_->client(); }
  simscanner::SimScanner &sim() { return h_->scanner(); }
  std::unique_ptr<WorkerHarness> h_;
};

TEST_F(StartBytesTest, FirstStartSendsTheFullSequenceWithTheClientsWindow) {
  ASSERT_EQ(c().setString(kMode, "Color").status, 0);
  ASSERT_EQ(c().setWord(kResolution, 200).status, 0);
  ASSERT_EQ(c().setWord(kJpegFromScanner, 1, 0).status, 0);
  ASSERT_EQ(c().setWord(kJpegQuality, 85).status, 0);
  // Drops the commands of the open, so the trace begins with the first command of the start.
  sim().clearLog();
  saneclient::StartReply r = c().start();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.byteOrder, 0x1234);
  EXPECT_GE(r.port, 0);
  EXPECT_FALSE(r.resource.has_value());
  Trace t = sim().trace();
  const Trace fresh = {"TEST UNIT READY", "LOAD", "MODE SENSE", "INQUIRY F0",
                       "SET WINDOW 0", "SET WINDOW 1", "E5 0", "E5 2",
                       "E5 3", "SCAN", "LOAD"};
  // Only the beginning is compared: the scan runs on while the trace is taken, so more commands
  // may follow. The size check keeps the iterator below within the trace.
  ASSERT_GE(t.size(), fresh.size());
  EXPECT_EQ(Trace(t.begin(), t.begin() + static_cast<long>(fresh.size())), fresh);

  // A4 at 200 dpi with a base of 600 (c = 200): x = q(70) =
  // ((70 * 200) / 600) * 600 / 200 = 69, width q(4960) = 4959, length
  // q(7015) = 7014.
  for (int id = 0; id < 2; ++id) {
    SCOPED_TRACE(id);
    std::vector<LogEntry> w = entries(sim(), "SET WINDOW " + std::to_string(id));
    ASSERT_EQ(w.size(), 1u);
    // 0x34 is 52, the number of parameter bytes that follow the header.
    EXPECT_EQ(w[0].cdb(), (Bytes{0x24, 0, 0, 0, 0, 0, 0, 0, 0x34, 0, 0, 0}));
    EXPECT_EQ(head(w[0].dataPacket, 12), header(0x3C));
    Bytes expect(52, 0);
    // The 52 bytes are an 8-byte head and one window descriptor of 0x2C (44) bytes, so d below
    // starts at offset 8.
    expect[7] = 0x2C;
    uint8_t *d = &expect[8];
    // The window number is the one byte in which the two windows differ; front and back get the
    // same area and mode.
    d[0] = static_cast<uint8_t>(id);
    // Multi-byte fields are big-endian. 200 and 69 fit in the last byte of their fields, while
    // width and length need two; the top position is 0 and stays unset.
    d[3] = 200;
    d[5] = 200;
    d[9] = 69;
    d[16] = 0x13;  // 4959 = 0x135F
    d[17] = 0x5F;
    d[20] = 0x1B;  // 7014 = 0x1B66
    d[21] = 0x66;
    d[25] = 5;  // colour
    d[26] = 8;
    d[29] = 0x50;
    d[32] = 0x80;  // JPEG from the scanner, quality 85
    d[33] = 85;
    EXPECT_EQ(w[0].params(), expect);
  }
  std::vector<LogEntry> scan = entries(sim(), "SCAN");
  ASSERT_EQ(scan.size(), 1u);
  // One window is scanned, so byte 4 is 1 and the packet ends in the single window number 0,
  // although both windows were set. The packet's length 9 is its 13 bytes without the first four.
  EXPECT_EQ(scan[0].cdb(), (Bytes{0x1B, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(scan[0].dataPacket, (Bytes{0, 0, 0, 9, 0, 2, 0xB0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(sim().protocolErrors().empty());
}

TEST_F(StartBytesTest, OptionPagesAndDuplexScanFollowTheClientsOptions) {
  ASSERT_EQ(c().setString(kMode, "Clarex").status, 0);
  ASSERT_EQ(c().setWord(kQualityPriority, 1, 0).status, 0);
  ASSERT_EQ(c().setString(kScanMode, "Duplex").status, 0);
  ASSERT_EQ(c().setWord(kBatchMode, 3).status, 0);
  ASSERT_EQ(c().setWord(kDeskew, 1, 0).status, 0);
  ASSERT_EQ(c().setWord(kUltrasonic, 1, 0).status, 0);
  ASSERT_EQ(c().setWord(kLengthDoubleFeed, 1, 0).status, 0);
  ASSERT_EQ(c().setWord(kStaple, 1, 0).status, 0);
  sim().clearLog();
  ASSERT_EQ(c().start().status, 0);

  std::vector<LogEntry> w = entries(sim(), "SET WINDOW 0");
  ASSERT_EQ(w.size(), 1u);
  Bytes p = w[0].params();
  ASSERT_EQ(p.size(), 52u);
  EXPECT_EQ(p[8 + 25], 0);     // Clarex at 300 dpi: the scanner binarizes
  EXPECT_EQ(p[8 + 26], 1);
  EXPECT_EQ(p[8 + 42], 0x83);  // quality priority | Clarex at 300 dpi and below

  Bytes p0(16, 0), p2(16, 0), p3(16, 0);
  p0[3] = 0x55;  // 0x40 | staple 0x10 | ultrasonic 0x04 | length 0x01
  p2[6] = 0x40;
  // The batch page count set above, passed on as it is.
  p2[9] = 3;
  p3[6] = 0x08;  // deskew, no auto size
  const std::pair<const char *, Bytes> pages[] = {{"E5 0", p0}, {"E5 2", p2}, {"E5 3", p3}};
  for (const auto &pg : pages) {
    SCOPED_TRACE(pg.first);
    std::vector<LogEntry> e = entries(sim(), pg.first);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].cdb()[0], 0xE5);
    EXPECT_EQ(e[0].cdb()[8], 0x10);
    EXPECT_EQ(head(e[0].dataPacket, 12), header(0x10));
    EXPECT_EQ(e[0].params(), pg.second);
  }
  std::vector<LogEntry> scan = entries(sim(), "SCAN");
  ASSERT_EQ(scan.size(), 1u);
  // Duplex scans both windows: the count is 2, the packet ends in the numbers 0 and 1, and its
  // length grows from 9 to 0x0A.
  EXPECT_EQ(scan[0].cdb()[4], 2);
  EXPECT_EQ(scan[0].dataPacket, (Bytes{0, 0, 0, 0x0A, 0, 2, 0xB0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(StartBytesTest, StartWithTooSmallAreaIsRefusedBeforeSetWindow) {
  // The size must change first: under a named size the area options are computed from the paper
  // and the two sets below would have no effect.
  ASSERT_EQ(c().setString(kSize, "User Defined").status, 0);
  ASSERT_EQ(c().setWord(18, 5 * 65536, 2).status, 0);  // br-x 5 mm: 59 pixels
  ASSERT_EQ(c().setWord(19, 100 * 65536, 2).status, 0);
  sim().clearLog();
  EXPECT_EQ(c().start().status, 4);
  // The log was cleared after the options were set, so a window found here could only come from
  // the refused start.
  EXPECT_TRUE(entries(sim(), "SET WINDOW 0").empty());
}

}  // namespace

// The scanner command set against the simulated scanner on real pipes: the
// bytes of every command and parameter list, what each command takes from
// its reply, the wrapper's error and sense rules, and the whole sense
// mapping table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/sim_com_fixture.h"
#include "tools/simscanner/simscanner.h"
#include "worker/comchannel.h"
#include "worker/commands.h"
#include "worker/device.h"
#include "worker/options.h"

namespace {

using Bytes = std::vector<uint8_t>;
using simscanner::Fault;
using simscanner::Phase;
using simscanner::Sense;
using Trace = std::vector<std::string>;

// Pads the leading bytes with zeros to the 12-byte command block, so a test names only the bytes
// that matter: block({0x31, 0x01}) is those two bytes and ten zeros.
Bytes block(std::initializer_list<uint8_t> head) {
  Bytes b(head);
  b.resize(12, 0);
  return b;
}

// The length goes out high byte first: 0x3C becomes 00 00 00 3C, followed by the fixed bytes that
// mark a data packet.
Bytes dataHeader(uint32_t length) {
  return Bytes{static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
               static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x00, 0x02, 0xB0,
               0x00, 0, 0, 0, 0};
}

// The length 0x14 is 20: the eight header bytes after the length field plus the 12-byte command
// block.
const Bytes kCommandHeader{0x00, 0x00, 0x00, 0x14, 0x00, 0x01, 0x90, 0x00, 0, 0, 0, 0};

class CommandTest : public SimComTest {
 protected:
  void SetUp() override {
    // The base SetUp clears the whole device, so the resolution can only be set after it.
    SimComTest::SetUp();
    dev_.resolution = 300;
  }
  // A device with an A4 area at 300 dpi, base 600.
  void a4() {
    // Area and window get the same values. At 600 units per inch 4960 x 7015 is about 8.27 x 11.69
    // inches; the odd 7015 makes grid rounding visible in SetWindowTest.
    dev_.areaX = dev_.windowX = 70;
    dev_.areaY = dev_.windowY = 0;
    dev_.areaWidth = dev_.windowWidth = 4960;
    dev_.areaHeight = dev_.windowHeight = 7015;
  }
  simscanner::LogEntry last() {
    auto log = scanner_.log();
    // An empty log gives a default entry, so the caller's expectation fails instead of back()
    // being called on an empty vector.
    return log.empty() ? simscanner::LogEntry() : log.back();
  }
};

// --- bytes of each command ------------------------------------------------

struct CommandCase {
  const char *name;
  // The bytes test ignores the returned status; only what was sent counts there.
  std::function<SANE_Status(ScanDevice *)> call;
  Bytes cdb;
  Bytes dataPacket;  // empty when the command has no parameter list
};

class CommandBytesTest : public CommandTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandBytesTest, SendsTheFixedPacket) {
  const CommandCase &c = GetParam();
  scanner_.loadSheets(1);
  // Some cases are refused, such as a READ with no scan running, yet their packet is logged all
  // the same.
  c.call(&dev_);
  auto log = scanner_.log();
  ASSERT_FALSE(log.empty());
  // The first entry is taken because a failed command can add RESET and REQUEST SENSE behind it.
  const simscanner::LogEntry &e = log.front();
  Bytes expected = kCommandHeader;
  expected.insert(expected.end(), c.cdb.begin(), c.cdb.end());
  EXPECT_EQ(e.packet, expected);
  EXPECT_EQ(e.dataPacket, c.dataPacket);
}

// The length is passed separately because it does not follow from the list size alone: the
// expected value is 9 for a one-byte SCAN list, but 0x10 for both the 16-byte option pages and the
// 20-byte D6 lists.
Bytes withHeader(uint32_t length, const Bytes &list) {
  // Built in one allocation: GCC 12 at -O3 misreads a vector insert onto the
  // fixed 12-byte header as an out-of-bounds copy.
  const Bytes header = dataHeader(length);
  Bytes b(header.size() + list.size());
  std::copy(header.begin(), header.end(), b.begin());
  std::copy(list.begin(), list.end(), b.begin() + static_cast<std::ptrdiff_t>(header.size()));
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandBytesTest,
    ::testing::Values(
        CommandCase{"Inquiry", [](ScanDevice *) { return cmdInquiry(); },
                    block({0x12, 0x00, 0x00, 0x00, 0x24}), {}},
        CommandCase{"TestUnitReady", [](ScanDevice *) { return cmdTestUnitReady(); },
                    block({0x00}), {}},
        CommandCase{"ReadLimits", [](ScanDevice *d) { return cmdReadLimits(d); },
                    block({0x12, 0x01, 0xF0, 0x00, 0x28}), {}},
        CommandCase{"ModeSense", [](ScanDevice *d) { return cmdReadBaseResolution(d); },
                    block({0x1A, 0x00, 0x03, 0x00, 0x0C}), {}},
        CommandCase{"Load", [](ScanDevice *d) { return cmdObjectPosition(d, 1); },
                    block({0x31, 0x01}), {}},
        CommandCase{"Unload", [](ScanDevice *d) { return cmdObjectPosition(d, 0); },
                    block({0x31, 0x00}), {}},
        CommandCase{"CancelBatch", [](ScanDevice *) { return cmdCancelBatch(); }, block({0xD8}),
                    {}},
        CommandCase{"ScanSimplex",
                    [](ScanDevice *d) {
                      // Simplex names one window, 0, so byte 4 of the command block and the list
                      // size are both 1.
                      d->duplex = 0;
                      return cmdScan(d);
                    },
                    block({0x1B, 0x00, 0x00, 0x00, 0x01}), withHeader(0x09, {0x00})},
        CommandCase{"ScanDuplex",
                    [](ScanDevice *d) {
                      // Duplex names windows 0 and 1, so byte 4 becomes 2 and the header length
                      // grows from 9 to 0x0A.
                      d->duplex = 1;
                      return cmdScan(d);
                    },
                    block({0x1B, 0x00, 0x00, 0x00, 0x02}), withHeader(0x0A, {0x00, 0x01})},
        CommandCase{"ReadImage",
                    [](ScanDevice *d) {
                      // The length 0x123456 has three different bytes, so a wrong byte order in
                      // the command block would show. It is also even, as cmdReadImage refuses odd
                      // lengths before sending anything.
                      static std::vector<unsigned char> buf(0x123456);
                      SANE_Int got;
                      return cmdReadImage(d, buf.data(), 0x123456, &got);
                    },
                    block({0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56}), {}},
        CommandCase{"ReadPixelSize",
                    [](ScanDevice *d) { return cmdReadPixelSize(d, nullptr, nullptr, nullptr, nullptr); },
                    block({0x28, 0x00, 0x80, 0x00, 0x00, 0x02, 0x00, 0x00, 0x10}), {}},
        CommandCase{"ReadDataType80",
                    [](ScanDevice *d) { return cmdReadDataType80(d, nullptr, nullptr, nullptr, nullptr); },
                    block({0x28, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10}), {}}),
    [](const ::testing::TestParamInfo<CommandCase> &i) { return std::string(i.param.name); });

TEST_F(CommandTest, ReadImageBufferIsSizedByTheRequest) {
  // The 0x123456-byte READ above asks for more than the static buffer; here
  // a READ of a real size checks that the length goes into bytes 6-8.
  unsigned char buf[0x1000];
  SANE_Int got = -1;
  EXPECT_EQ(cmdReadImage(&dev_, buf, 0x0FFE, &got), SANE_STATUS_INVAL)
      << "no scan is running, the scanner refuses with sense key 5";
  // 0x0FFE must appear as 00 0F FE. The first log entry is the READ itself, whatever the error
  // handling sends after it.
  EXPECT_EQ(scanner_.log().front().cdb(), block({0x28, 0, 0, 0, 0, 0, 0x00, 0x0F, 0xFE}));
}

TEST_F(CommandTest, OddOrOversizedReadLengthFailsWithoutTraffic) {
  unsigned char buf[16];
  SANE_Int got = 7;
  // The 16-byte buffer is enough for all three calls because each must fail before data moves. The
  // preset 7 shows that the count is cleared even on this early failure.
  EXPECT_EQ(cmdReadImage(&dev_, buf, 15, &got), SANE_STATUS_INVAL);
  EXPECT_EQ(got, 0);
  // 0x1000000 is one more than the three length bytes can hold, and -2 is even, so it tests the
  // sign and not the odd-length rule.
  EXPECT_EQ(cmdReadImage(&dev_, buf, 0x1000000, &got), SANE_STATUS_INVAL);
  EXPECT_EQ(cmdReadImage(&dev_, buf, -2, &got), SANE_STATUS_INVAL);
  EXPECT_TRUE(scanner_.log().empty());
}

// --- what each command takes from its reply -------------------------------

TEST_F(CommandTest, BaseResolutionComesFromModeSenseBytes8And9) {
  simscanner::Config c;
  // 1200 is 0x04B0, so both bytes carry part of the value; read in the wrong order they would give
  // 45060.
  c.baseResolution = 1200;
  scanner_.setConfig(c);
  EXPECT_EQ(cmdReadBaseResolution(&dev_), SANE_STATUS_GOOD);
  EXPECT_EQ(dev_.baseResolution, 1200);
}

TEST_F(CommandTest, BaseResolutionZeroIsAFailedCommand) {
  simscanner::Config c;
  c.baseResolution = 0;
  scanner_.setConfig(c);
  // The base resolution is a divisor in the window calculations, so a zero reply must not replace
  // the 600 set by the fixture.
  EXPECT_EQ(cmdReadBaseResolution(&dev_), SANE_STATUS_IO_ERROR);
  EXPECT_EQ(dev_.baseResolution, 600) << "the old value stays";
}

struct LimitsCase {
  // The expected maximum is base * w / rw, and likewise base * l / rl. In the overflow row 600 *
  // 0x7FFFFFFF / 1 is about 1.29e12, far beyond a 32-bit result.
  uint32_t w, l;
  uint16_t rw, rl;
  int base;
  SANE_Status status;
  int maxWidth, maxLength;
};

class ReadLimitsTest : public CommandTest, public ::testing::WithParamInterface<LimitsCase> {};

TEST_P(ReadLimitsTest, ScalesWidthAndLengthToBaseUnits) {
  const LimitsCase &k = GetParam();
  simscanner::Config c;
  c.limitWidth = k.w;
  c.limitLength = k.l;
  c.limitResolutionW = k.rw;
  c.limitResolutionL = k.rl;
  scanner_.setConfig(c);
  dev_.baseResolution = k.base;
  // -1 cannot come out of a successful scaling here, so finding it afterwards proves that a failed
  // command left both limits alone, even when only one divisor was 0.
  dev_.maxWidth = -1;
  dev_.maxLength = -1;
  EXPECT_EQ(cmdReadLimits(&dev_), k.status);
  EXPECT_EQ(dev_.maxWidth, k.maxWidth);
  EXPECT_EQ(dev_.maxLength, k.maxLength);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ReadLimitsTest,
    ::testing::Values(
        // 600 x 5100 / 600, 600 x 8400 / 600.
        LimitsCase{5100, 8400, 600, 600, 600, SANE_STATUS_GOOD, 5100, 8400},
        // 600 x 2550 / 300 = 5100; 600 x 1001 / 400 = 1501 (truncated).
        LimitsCase{2550, 1001, 300, 400, 600, SANE_STATUS_GOOD, 5100, 1501},
        // A divisor of 0 fails and changes nothing.
        LimitsCase{5100, 8400, 0, 600, 600, SANE_STATUS_IO_ERROR, -1, -1},
        LimitsCase{5100, 8400, 600, 0, 600, SANE_STATUS_IO_ERROR, -1, -1},
        // A result beyond 32 bits is refused, not wrapped.
        LimitsCase{0x7FFFFFFF, 8400, 1, 600, 600, SANE_STATUS_IO_ERROR, -1, -1}));

TEST_F(CommandTest, PixelSizeReturnsTheFourWords) {
  scanner_.setSheets({simscanner::Sheet{4000, 5000}});
  simscanner::Config c;
  // The first poll reports the size as unknown, with all bits set in the last two words, and still
  // succeeds. Callers must check for 0xFFFFFFFF before using the size.
  c.autoSizeUnknownPolls = 1;
  scanner_.setConfig(c);
  // The first two words start as 1 so that the zeros expected after the second poll must have come
  // from the reply.
  uint32_t w0 = 1, w1 = 1, w2 = 0, w3 = 0;
  EXPECT_EQ(cmdReadPixelSize(&dev_, &w0, &w1, &w2, &w3), SANE_STATUS_GOOD);
  EXPECT_EQ(w2, 0xFFFFFFFFu);
  EXPECT_EQ(w3, 0xFFFFFFFFu);
  EXPECT_EQ(cmdReadPixelSize(&dev_, &w0, &w1, &w2, &w3), SANE_STATUS_GOOD);
  EXPECT_EQ(w0, 0u);
  EXPECT_EQ(w1, 0u);
  EXPECT_EQ(w2, 4000u);
  EXPECT_EQ(w3, 5000u);
}

// --- SET WINDOW -------------------------------------------------------------

struct WindowCase {
  const char *name;
  int mode;
  int resolution;
  int qualityPriority;
  int jpegFromScanner;
  // These are the bytes expected at offsets 25, 26, 22, 42, 32 and 33 of the window descriptor, in
  // that order.
  uint8_t composition, bits, brightness, byte42, compression, compressionArg;
};

class SetWindowTest : public CommandTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(SetWindowTest, ListFollowsTheMode) {
  const WindowCase &k = GetParam();
  a4();
  dev_.mode = k.mode;
  dev_.resolution = k.resolution;
  dev_.qualityPriority = k.qualityPriority;
  dev_.jpegFromScanner = k.jpegFromScanner;
  dev_.jpegQuality = k.jpegFromScanner ? 0x146 : -1;  // only the low byte is sent
  ASSERT_EQ(cmdSetWindow(&dev_, 1), SANE_STATUS_GOOD);
  const simscanner::LogEntry e = last();
  EXPECT_EQ(e.name, "SET WINDOW 1");
  EXPECT_EQ(e.cdb(), block({0x24, 0, 0, 0, 0, 0, 0, 0, 0x34}));
  // 64 bytes are the 12-byte header and a 52-byte list; 52 is the 0x34 in the command block, and
  // 60, all after the length field, is the 0x3C in the header.
  ASSERT_EQ(e.dataPacket.size(), 64u);
  EXPECT_EQ(Bytes(e.dataPacket.begin(), e.dataPacket.begin() + 12), dataHeader(0x3C));
  const Bytes list = e.params();
  // Starting from zeros and comparing the whole list means that a stray value in a byte not set
  // below fails the test too.
  Bytes expected(52, 0);
  // 0x2C is 44, the descriptor that follows the eight leading bytes: 8 + 44 = 52. Offsets in d
  // count from the start of that descriptor.
  expected[7] = 0x2C;
  uint8_t *d = expected.data() + 8;
  d[0] = 1;
  // The resolution is sent twice, high byte first: 300 gives 01 2C at bytes 2-3 and again at 4-5.
  d[2] = d[4] = static_cast<uint8_t>(k.resolution >> 8);
  d[3] = d[5] = static_cast<uint8_t>(k.resolution);
  // The area values through q; with c dividing 600 they stay as they are
  // when already on the grid: 70, 0, 4960 are even; 7015 at c = 300 becomes
  // ((7015 * 300) / 600) * 600 / 300 = 7014.
  const int c = k.qualityPriority ? k.resolution : std::min(k.resolution, 300);
  // Both divisions truncate and their order matters. In the 200 dpi row the grid is 3 units: 70 *
  // 200 / 600 = 23, then 23 * 600 / 200 = 69; in the same way 4960 becomes 4959 and 7015 becomes
  // 7014. At 600 with quality priority 7015 stays as it is.
  auto q = [&](int v) { return static_cast<uint32_t>(((int64_t(v) * c) / 600) * 600 / c); };
  auto put = [&](int off, uint32_t v) {
    d[off] = static_cast<uint8_t>(v >> 24);
    d[off + 1] = static_cast<uint8_t>(v >> 16);
    d[off + 2] = static_cast<uint8_t>(v >> 8);
    d[off + 3] = static_cast<uint8_t>(v);
  };
  put(6, q(70));
  put(10, q(0));
  put(14, q(4960));
  put(18, q(7015));
  d[22] = k.brightness;
  d[25] = k.composition;
  d[26] = k.bits;
  d[29] = 0x50;
  d[32] = k.compression;
  d[33] = k.compressionArg;
  d[42] = k.byte42;
  EXPECT_EQ(list, expected);
}

// The Clarex rows differ by resolution: at 300 the window is 1-bit with 0x03 in byte 42, while at
// 400 it equals the Gray window. Quality priority adds 0x80 to byte 42, so Clarex300Quality
// expects 0x83 and GrayQuality600 expects 0x80.
INSTANTIATE_TEST_SUITE_P(
    Modes, SetWindowTest,
    ::testing::Values(
        WindowCase{"Gray", MODE_GRAY, 300, 0, 0, 2, 8, 0, 0x00, 0, 0},
        WindowCase{"Color", MODE_COLOR, 300, 0, 0, 5, 8, 0, 0x00, 0, 0},
        WindowCase{"BlackWhite", MODE_BW, 300, 0, 0, 0, 1, 0, 0x00, 0, 0},
        WindowCase{"ErrorDiffusion", MODE_ERROR_DIFFUSION, 200, 0, 0, 1, 1, 0x40, 0x00, 0, 0},
        WindowCase{"Clarex300", MODE_CLAREX, 300, 0, 0, 0, 1, 0, 0x03, 0, 0},
        WindowCase{"Clarex300Quality", MODE_CLAREX, 300, 1, 0, 0, 1, 0, 0x83, 0, 0},
        WindowCase{"Clarex400", MODE_CLAREX, 400, 0, 0, 2, 8, 0, 0x00, 0, 0},
        WindowCase{"UnknownModeActsAsGray", 9, 300, 0, 0, 2, 8, 0, 0x00, 0, 0},
        WindowCase{"GrayQuality600", MODE_GRAY, 600, 1, 0, 2, 8, 0, 0x80, 0, 0},
        WindowCase{"ColorJpeg", MODE_COLOR, 300, 0, 1, 5, 8, 0, 0x00, 0x80, 0x46}),
    [](const ::testing::TestParamInfo<WindowCase> &i) { return std::string(i.param.name); });

TEST_F(CommandTest, GridSnapAt400DpiWithoutQualityPriority) {
  // c = 300: q(1000) = ((1000 * 300) / 600) * 600 / 300 = 1000, q(1001) = 1000.
  dev_.resolution = 400;
  // Without quality priority c is capped at 300, so the grid step is 2 units although the
  // resolution is 400.
  dev_.qualityPriority = 0;
  EXPECT_EQ(snapToScanGrid(&dev_, 1000), 1000);
  EXPECT_EQ(snapToScanGrid(&dev_, 1001), 1000);
  // With qualityPriority c = 400: q(1001) = ((1001 * 400) / 600) * 600 / 400
  // = 667 * 600 / 400 = 1000; q(1003) = 668 * 600 / 400 = 1002.
  dev_.qualityPriority = 1;
  // 667 * 600 / 400 is 1000.5, so the second division truncates as well; on this 1.5-unit grid
  // neighbouring steps differ by 1 or 2 units.
  EXPECT_EQ(snapToScanGrid(&dev_, 1001), 1000);
  EXPECT_EQ(snapToScanGrid(&dev_, 1003), 1002);
}

struct SmallAreaCase {
  int width, height, resolution;
  SANE_Status status;
};

class SetWindowAreaTest : public CommandTest,
                          public ::testing::WithParamInterface<SmallAreaCase> {};

TEST_P(SetWindowAreaTest, AreaOf63PixelsOrFewerIsRefusedWithoutTraffic) {
  const SmallAreaCase &k = GetParam();
  dev_.areaWidth = dev_.windowWidth = k.width;
  dev_.areaHeight = dev_.windowHeight = k.height;
  dev_.resolution = k.resolution;
  EXPECT_EQ(cmdSetWindow(&dev_, 0), k.status);
  // A passing area sends exactly one SET WINDOW. A refused one must send nothing, not even a
  // RESET, because the check comes before the channel is used.
  EXPECT_EQ(scanner_.log().size(), k.status == SANE_STATUS_GOOD ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Areas, SetWindowAreaTest,
    ::testing::Values(
        // At 300 dpi, base 600: 128 units -> 64 pixels pass; 127 -> q 126 -> 63 fails.
        SmallAreaCase{128, 128, 300, SANE_STATUS_GOOD},
        SmallAreaCase{127, 1000, 300, SANE_STATUS_INVAL},
        SmallAreaCase{1000, 126, 300, SANE_STATUS_INVAL},
        // A resolution of 0 (no range check on the option) cannot divide.
        SmallAreaCase{1000, 1000, 0, SANE_STATUS_INVAL}));

TEST_F(CommandTest, SetWindowWithoutBaseResolutionFailsWithoutTraffic) {
  a4();
  dev_.baseResolution = 0;
  // A missing base resolution is reported as an I/O error, unlike the resolution of 0 in the table
  // above, which is an invalid argument.
  EXPECT_EQ(cmdSetWindow(&dev_, 0), SANE_STATUS_IO_ERROR);
  EXPECT_TRUE(scanner_.log().empty());
}

// --- vendor option pages ----------------------------------------------------

TEST_F(CommandTest, SetOptionsSendsPages0_2_3) {
  dev_.staple = 1;
  dev_.lengthDoubleFeed = 1;
  dev_.ultrasonic = 0;
  dev_.batch = 1;
  // 0x0123 has two different bytes, which shows that the count goes out high byte first, in bytes
  // 8 and 9 of page 2.
  dev_.batchCount = 0x0123;
  dev_.autoSize = 1;
  dev_.deskew = 1;
  ASSERT_EQ(cmdSetOptions(&dev_), SANE_STATUS_GOOD);
  auto log = scanner_.log();
  // This has to be an ASSERT, since the loop below indexes three entries.
  ASSERT_EQ(log.size(), 3u);
  Bytes p0(16, 0), p2(16, 0), p3(16, 0);
  p0[3] = 0x51;
  p2[6] = 0x40;
  p2[8] = 0x01;
  p2[9] = 0x23;
  p3[6] = 0x28;
  const Bytes pages[3] = {p0, p2, p3};
  const uint8_t numbers[3] = {0, 2, 3};
  for (int i = 0; i < 3; ++i) {
    // Each page travels in a command of its own, with the page number in byte 2 and the list size,
    // 0x10, in byte 8.
    EXPECT_EQ(log[i].cdb(), block({0xE5, 0x00, numbers[i], 0, 0, 0, 0, 0, 0x10}));
    EXPECT_EQ(log[i].dataPacket, withHeader(0x10, pages[i])) << "page " << int(numbers[i]);
  }
}

TEST_F(CommandTest, SetOptionsPage0WithUltrasonicAndNoBatch) {
  dev_.ultrasonic = 1;
  ASSERT_EQ(cmdSetOptions(&dev_), SANE_STATUS_GOOD);
  auto log = scanner_.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].params()[3], 0x44);
  // With every other option left at the fixture's zero, pages 2 and 3 are still sent, as 16 zero
  // bytes, so a setting from an earlier call is overwritten.
  EXPECT_EQ(log[1].params(), Bytes(16, 0));
  EXPECT_EQ(log[2].params(), Bytes(16, 0));
}

TEST_F(CommandTest, SetOptionsStopsAtTheFirstFailure) {
  scanner_.addFault(Fault::withSense(0xE5, simscanner::kSenseInvalidField, 2));
  EXPECT_EQ(cmdSetOptions(&dev_), SANE_STATUS_INVAL);
  // The fault strikes the page 2 command, so page 0 has already reached the scanner and page 3 is
  // never sent. The returned status comes from the sense data.
  EXPECT_EQ(scanner_.trace(), (Trace{"E5 0", "E5 2", "RESET", "REQUEST SENSE"}));
}

TEST_F(CommandTest, SetOptionsD6SendsBothForms) {
  dev_.ultrasonic = 1;
  dev_.duplex = 1;
  dev_.batch = 1;
  dev_.autoSize = 1;
  dev_.batchCount = 7;
  ASSERT_EQ(cmdSetOptionsD6(&dev_), SANE_STATUS_GOOD);
  auto log = scanner_.log();
  ASSERT_EQ(log.size(), 2u);
  Bytes f30(20, 0), f32(20, 0);
  f30[4] = 0x30;
  f30[5] = 0x0E;
  f30[7] = 0x04;
  // Both forms carry the same settings block length byte and differ in byte 4, 0x30 against 0x32;
  // only the second holds the batch count, in byte 13.
  f32[4] = 0x32;
  f32[5] = 0x0E;
  f32[6] = 0x02;
  f32[10] = 0x60;
  f32[13] = 7;
  EXPECT_EQ(log[0].cdb(), block({0xD6, 0x00, 0x00, 0x00, 0x14}));
  EXPECT_EQ(log[0].dataPacket, withHeader(0x10, f30));
  EXPECT_EQ(log[1].dataPacket, withHeader(0x10, f32));
}

// --- wrapper: error rule, sense rule, short replies ------------------------

TEST_F(CommandTest, PeerStatus7OnCommandGives9WithoutSense) {
  scanner_.addFault(Fault::peerStatus(0x00, Phase::Command, 7));
  // Status 7 becomes an I/O error at once. Neither RESET nor REQUEST SENSE follows, so the trace
  // holds the command alone.
  EXPECT_EQ(cmdTestUnitReady(), SANE_STATUS_IO_ERROR);
  EXPECT_EQ(scanner_.trace(), (Trace{"TEST UNIT READY"}));
  EXPECT_EQ(cmdTestUnitReady(), SANE_STATUS_GOOD) << "channel still in step";
}

TEST_F(CommandTest, PeerStatus5ResetsAndAsksSense) {
  scanner_.addFault(Fault::peerStatus(0x00, Phase::Command, 5));
  // The result comes from the sense data and not from the peer's status: the fault brings no sense
  // error, so even a failed transfer ends as GOOD.
  EXPECT_EQ(cmdTestUnitReady(), SANE_STATUS_GOOD) << "sense says no error";
  EXPECT_EQ(scanner_.trace(), (Trace{"TEST UNIT READY", "RESET", "REQUEST SENSE"}));
}

struct PhaseCase {
  const char *name;
  Phase phase;
  uint32_t status;
  // The trace starts at SCAN, because the log is cleared after the window has been set.
  Trace trace;
};

class PeerStatusPhaseTest : public CommandTest, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(PeerStatusPhaseTest, FailureInEveryPhaseFollowsTheErrorRule) {
  const PhaseCase &k = GetParam();
  Fault f = Fault::peerStatus(0x1B, k.phase, k.status);
  // Every row carries jam sense, so the returned status tells whether sense was asked for: JAMMED
  // means it was, IO_ERROR for status 7 means it was not.
  f.hasSense = true;
  f.sense = simscanner::kSenseJam;
  scanner_.addFault(f);
  // The fixture's zeroed area would be refused by cmdSetWindow, so a real one is needed first.
  a4();
  ASSERT_EQ(cmdSetWindow(&dev_, 0), SANE_STATUS_GOOD);
  scanner_.clearLog();
  EXPECT_EQ(cmdScan(&dev_), k.status == 7 ? SANE_STATUS_IO_ERROR : SANE_STATUS_JAMMED);
  EXPECT_EQ(scanner_.trace(), k.trace);
}

// SCAN serves for these rows because it has a parameter list, and so a Params phase that can fail.
// Statuses 5 and 9 lead to RESET and REQUEST SENSE in whichever phase they occur; 7 ends the
// command without either.
INSTANTIATE_TEST_SUITE_P(
    Phases, PeerStatusPhaseTest,
    ::testing::Values(PhaseCase{"Command9", Phase::Command, 9, {"SCAN", "RESET", "REQUEST SENSE"}},
                      PhaseCase{"Params5", Phase::Params, 5, {"SCAN", "RESET", "REQUEST SENSE"}},
                      PhaseCase{"Params7", Phase::Params, 7, {"SCAN"}},
                      PhaseCase{"Status9", Phase::Status, 9, {"SCAN", "RESET", "REQUEST SENSE"}},
                      PhaseCase{"Status7", Phase::Status, 7, {"SCAN"}}),
    [](const ::testing::TestParamInfo<PhaseCase> &i) { return std::string(i.param.name); });

TEST_F(CommandTest, FailedRequestSenseGives9) {
  // Two faults are queued: the first makes the command fail with no-documents sense, the second
  // breaks the REQUEST SENSE that would fetch it. The real cause is lost, so the result falls back
  // to an I/O error.
  scanner_.addFault(Fault::withSense(0x00, simscanner::kSenseNoDocs));
  scanner_.addFault(Fault::peerStatus(0x03, Phase::Status, 9));
  EXPECT_EQ(cmdTestUnitReady(), SANE_STATUS_IO_ERROR);
  // The failed REQUEST SENSE is reset like any failure, but never asks
  // sense for itself.
  EXPECT_EQ(scanner_.trace(), (Trace{"TEST UNIT READY", "RESET", "REQUEST SENSE", "RESET"}));
}

TEST_F(CommandTest, ShortReplyWithoutLengthOutResetsThenAsksSense) {
  // MODE SENSE asks for 0x0C = 12 bytes and gets 4. The command has no way to hand back a shorter
  // count, so the short reply is an error and the old base resolution stays.
  scanner_.addFault(Fault::shortData(0x1A, 4, simscanner::kSenseHardware));
  EXPECT_EQ(cmdReadBaseResolution(&dev_), SANE_STATUS_IO_ERROR);
  EXPECT_EQ(scanner_.trace(), (Trace{"MODE SENSE", "RESET", "REQUEST SENSE"}));
  EXPECT_EQ(dev_.baseResolution, 600);
}

TEST_F(CommandTest, ShortReadWithIliReturnsEofAndTheBytesThatArrived) {
  // A READ of 3000 answered with 1000 bytes; sense ILI with information 2000.
  Sense ili;
  ili.ili = true;
  // The information field counts the bytes that are missing: 3000 - 2000 = 1000, which matches
  // what arrived.
  ili.info = 2000;
  scanner_.addFault(Fault::shortData(0x28, 1000, ili));
  std::vector<unsigned char> buf(3000);
  SANE_Int got = -1;
  EXPECT_EQ(cmdReadImage(&dev_, buf.data(), 3000, &got), SANE_STATUS_EOF);
  EXPECT_EQ(got, 1000);
  EXPECT_EQ(scanner_.trace(), (Trace{"READ", "REQUEST SENSE"})) << "no reset for a short READ";
}

TEST_F(CommandTest, IliResidueLargerThanTheRequestDeliversNothing) {
  Sense ili;
  ili.ili = true;
  // Subtracting this in 32 bits would wrap: 3000 - 0xFFFFFF00 gives 3256, more than the buffer
  // holds. A residue above the request must therefore give 0 bytes.
  ili.info = 0xFFFFFF00;  // nonsense from the scanner
  scanner_.addFault(Fault::shortData(0x28, 1000, ili));
  std::vector<unsigned char> buf(3000);
  SANE_Int got = -1;
  EXPECT_EQ(cmdReadImage(&dev_, buf.data(), 3000, &got), SANE_STATUS_EOF);
  EXPECT_EQ(got, 0);
}

TEST_F(CommandTest, IliResidueNeverCountsMoreThanArrived) {
  Sense ili;
  ili.ili = true;
  // 3000 - 0 = 3000 would report 2000 bytes that were never written, so the count is capped at the
  // 1000 that arrived.
  ili.info = 0;  // claims all 3000 bytes, only 1000 came
  scanner_.addFault(Fault::shortData(0x28, 1000, ili));
  std::vector<unsigned char> buf(3000);
  SANE_Int got = -1;
  EXPECT_EQ(cmdReadImage(&dev_, buf.data(), 3000, &got), SANE_STATUS_EOF);
  EXPECT_EQ(got, 1000);
}

TEST_F(CommandTest, OversizedDataReplyIsDrainedResetAndGives9) {
  scanner_.addFault(Fault::oversize(0x1A, 6));
  testing::internal::CaptureStderr();
  EXPECT_EQ(cmdReadBaseResolution(&dev_), SANE_STATUS_IO_ERROR);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "n is more than size");
  // Unlike other failures this one resets the channel but asks for no sense; the I/O error is
  // returned directly.
  EXPECT_EQ(scanner_.trace(), (Trace{"MODE SENSE", "RESET"}));
  // In step again: the next commands work.
  EXPECT_EQ(cmdTestUnitReady(), SANE_STATUS_GOOD);
  simscanner::Config c;
  // A new value, 300, proves that the second read took a fresh reply and not leftovers of the
  // drained one or the fixture's 600.
  c.baseResolution = 300;
  scanner_.setConfig(c);
  EXPECT_EQ(cmdReadBaseResolution(&dev_), SANE_STATUS_GOOD);
  EXPECT_EQ(dev_.baseResolution, 300);
}

TEST_F(CommandTest, OversizedStatusBlockIsDrainedAndGives9) {
  scanner_.addFault(Fault::oversize(0x00, 100, Phase::Status));
  testing::internal::CaptureStderr();
  EXPECT_EQ(cmdTestUnitReady(), SANE_STATUS_IO_ERROR);
  testing::internal::GetCapturedStderr();
  // Success here shows that the surplus status bytes were read off; any left in the pipe would be
  // taken for the start of this reply.
  EXPECT_EQ(cmdTestUnitReady(), SANE_STATUS_GOOD);
}

// --- the sense mapping table -------------------------------------------------

struct SenseCase {
  const char *name;
  Sense sense;
  SANE_Status status;
};

class SenseTableTest : public CommandTest, public ::testing::WithParamInterface<SenseCase> {};

TEST_P(SenseTableTest, FailedCommandMapsSenseToStatus) {
  // The sense is attached to TEST UNIT READY, which moves no data of its own, so each row tests
  // only the mapping from sense to status.
  scanner_.addFault(Fault::withSense(0x00, GetParam().sense));
  EXPECT_EQ(cmdTestUnitReady(), GetParam().status);
  EXPECT_EQ(scanner_.trace(), (Trace{"TEST UNIT READY", "RESET", "REQUEST SENSE"}));
}

// The arguments follow the member order of Sense, with end-of-medium before ILI and the
// information field fixed at 0; the rows below depend on that order.
Sense sense(uint8_t key, uint8_t asc, uint8_t ascq = 0, bool eom = false, bool ili = false) {
  return Sense{key, asc, ascq, eom, ili, 0};
}

// The rows also fix the precedence. Key 3 with code 0x60 alone is a jam, with ILI it is end of
// file, and with both flags it is no documents, so the flags are tested before the key and EOM
// before ILI. Under key 3 the qualifier matters for code 0x80: 00 is a jam, 01 an open cover, 02
// an I/O error.
INSTANTIATE_TEST_SUITE_P(
    Rows, SenseTableTest,
    ::testing::Values(
        SenseCase{"Eom", sense(0, 0, 0, true), SANE_STATUS_NO_DOCS},
        SenseCase{"EomAndIli", sense(3, 0x60, 0, true, true), SANE_STATUS_NO_DOCS},
        SenseCase{"Ili", sense(3, 0x60, 0, false, true), SANE_STATUS_EOF},
        SenseCase{"Key0", sense(0, 0x44), SANE_STATUS_GOOD},
        SenseCase{"Key1", sense(1, 0x17), SANE_STATUS_GOOD},
        SenseCase{"Key3Asc36", sense(3, 0x36), SANE_STATUS_NO_DOCS},
        SenseCase{"Key3Asc3A", sense(3, 0x3A), SANE_STATUS_NO_DOCS},
        SenseCase{"Key3Asc60", sense(3, 0x60), SANE_STATUS_JAMMED},
        SenseCase{"Key3Asc80Q00", sense(3, 0x80, 0x00), SANE_STATUS_JAMMED},
        SenseCase{"Key3Asc80Q01", sense(3, 0x80, 0x01), SANE_STATUS_COVER_OPEN},
        SenseCase{"Key3Asc80Q02", sense(3, 0x80, 0x02), SANE_STATUS_IO_ERROR},
        SenseCase{"Key3Asc81", sense(3, 0x81, 0x05), SANE_STATUS_JAMMED},
        SenseCase{"Key3Other", sense(3, 0x44), SANE_STATUS_IO_ERROR},
        SenseCase{"Key5Asc3A", sense(5, 0x3A), SANE_STATUS_NO_DOCS},
        SenseCase{"Key5Asc55", sense(5, 0x55), SANE_STATUS_NO_MEM},
        SenseCase{"Key5Other", sense(5, 0x24), SANE_STATUS_INVAL},
        SenseCase{"Key2", sense(2, 0x04), SANE_STATUS_IO_ERROR},
        SenseCase{"Key4", sense(4, 0x44), SANE_STATUS_IO_ERROR},
        SenseCase{"Key6", sense(6, 0x29), SANE_STATUS_IO_ERROR},
        SenseCase{"Key15", sense(15, 0x00), SANE_STATUS_IO_ERROR}),
    [](const ::testing::TestParamInfo<SenseCase> &i) { return std::string(i.param.name); });

// --- the scanner checks every header -----------------------------------------

TEST_F(CommandTest, ScannerRefusesACommandPacketWithABadHeader) {
  // Without this flag the fixture's TearDown would fail the test for the very protocol error it
  // provokes.
  expectProtocolErrors_ = true;
  ComCommandPacket p;
  comInitCommandPacket(&p, 0x00);
  // Changes the low length byte from 0x14 to 0x18, while the packet passed to sendCommand keeps
  // its true size, so only the header is wrong.
  p.header.length[3] = 0x18;
  EXPECT_EQ(sendCommand(&p, sizeof p, nullptr, 0, nullptr, 0, nullptr), SANE_STATUS_INVAL);
  ASSERT_EQ(scanner_.protocolErrors().size(), 1u);
  EXPECT_NE(scanner_.protocolErrors()[0].find("bad command header"), std::string::npos);
}

TEST_F(CommandTest, ScannerRefusesADataPacketWithABadHeader) {
  expectProtocolErrors_ = true;
  ComCommandPacket p;
  comInitCommandPacket(&p, 0x1B);
  // Byte 4 announces the one-byte list correctly, which leaves the data packet's header as the
  // only fault.
  p.cdb[4] = 1;
  struct {
    ComPacketHeader header;
    unsigned char list[1];
  } data;
  comInitHeader(&data.header, 0x10, kComKindData);  // 9 is right for one window
  data.list[0] = 0;
  EXPECT_EQ(sendCommand(&p, sizeof p, &data, sizeof data, nullptr, 0, nullptr), SANE_STATUS_INVAL);
  ASSERT_EQ(scanner_.protocolErrors().size(), 1u);
  EXPECT_NE(scanner_.protocolErrors()[0].find("bad data packet"), std::string::npos);
}

// --- a closed channel ---------------------------------------------------------

using CommandDeathTest = CommandTest;

TEST_F(CommandDeathTest, ChannelClosedMidCommandEndsTheProcessWithCode2) {
  // The threadsafe style runs the child as a fresh start of the test program, so its SetUp creates
  // a scanner thread there. A plain fork would copy only the calling thread and leave no scanner
  // to answer.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // exit(2) leaves the scanner's thread behind by design; under
  // ThreadSanitizer that must not count as a leak in the child.
  setenv("TSAN_OPTIONS", "report_thread_leaks=0", 1);
  EXPECT_EXIT(
      {
        scanner_.addFault(Fault::closeChannel(0x1A, Phase::Data));
        cmdReadBaseResolution(&dev_);
      },
      ::testing::ExitedWithCode(2), "");
}

}  // namespace

// The simulated scanner's pages, driven through the worker's own commands:
// geometry and format from SET WINDOW, the short READ with ILI at the page
// end, duplex sides and the sheet stack, the auto-size poll, JPEG pages that
// libjpeg decodes, and jam, cover open and no documents. The line renderer
// is checked against the plain per-pixel definition of the document.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "tests/support/jpeg_decode.h"
#include "tests/support/sim_com_fixture.h"
#include "tools/simscanner/simscanner.h"
#include "worker/comchannel.h"
#include "worker/commands.h"
#include "worker/device.h"
#include "worker/options.h"

namespace {

using Bytes = std::vector<uint8_t>;
using simscanner::PageFormat;

// --- the document itself ------------------------------------------------------

TEST(SimDocument, LineRendererMatchesPlainPixelDefinition) {
  // The fixed seed gives the same 24 pages on each run, so a failure can be repeated. Since the
  // kind is round % 3, each of the three formats gets eight rounds.
  std::mt19937 rng(12345);
  for (int round = 0; round < 24; ++round) {
    PageFormat f;
    f.kind = static_cast<PageFormat::Kind>(round % 3);
    // Widths run from 17 to 716, so many are not a multiple of 8 and the padding check below gets
    // exercised.
    f.width = 17 + static_cast<int>(rng() % 700);
    f.lines = 30 + static_cast<int>(rng() % 500);
    const int resolutions[] = {50, 100, 150, 200, 240, 300, 400, 600};
    f.resolution = resolutions[rng() % 8];
    f.seed = rng();
    const Bytes page = simscanner::renderPage(f);
    const int bpl = f.bytesPerLine();
    ASSERT_EQ(page.size(), static_cast<size_t>(bpl) * f.lines);
    for (int y = 0; y < f.lines; ++y) {
      for (int x = 0; x < f.width; ++x) {
        const auto c = simscanner::documentPixel(f, x, y);
        // The weights add up to 1000, so white stays exactly 255, and the division truncates: pure
        // red gives 255 * 299 / 1000 = 76. The line renderer has to truncate the same way, because
        // the comparison is exact.
        const int lum = (c[0] * 299 + c[1] * 587 + c[2] * 114) / 1000;
        const uint8_t *line = page.data() + static_cast<size_t>(bpl) * y;
        switch (f.kind) {
          case PageFormat::Rgb:
            ASSERT_EQ(line[3 * x], c[0]) << "x " << x << " y " << y;
            ASSERT_EQ(line[3 * x + 1], c[1]);
            ASSERT_EQ(line[3 * x + 2], c[2]);
            break;
          case PageFormat::Gray:
            ASSERT_EQ(line[x], lum) << "x " << x << " y " << y;
            break;
          case PageFormat::Bits:
            // The leftmost pixel sits in the highest bit: x = 10 is byte 1, shifted right by 7 - 2
            // = 5. A set bit means light, from luminance 128 upwards.
            ASSERT_EQ((line[x >> 3] >> (7 - (x & 7))) & 1, lum >= 128 ? 1 : 0)
                << "x " << x << " y " << y;
            break;
        }
      }
      // For width 17 one bit of the last byte is used and the mask is 0xFF >> 1 = 0x7F. Widths
      // divisible by 8 must be left out, since their mask would be 0xFF and would test real
      // pixels.
      if (f.kind == PageFormat::Bits && (f.width & 7)) {
        // Padding bits of the last byte stay 0.
        const uint8_t last = page[static_cast<size_t>(bpl) * y + bpl - 1];
        ASSERT_EQ(last & (0xFF >> (f.width & 7)), 0);
      }
    }
  }
}

TEST(SimDocument, HasPaperRampPatchesAndText) {
  // 1000 x 1000 at 100 dpi: unit 2 pixels; the ramp occupies lines 40-79,
  // the patches lines 100-179 (16 slots of 62.5 pixels), text from line 220.
  PageFormat f;
  f.kind = PageFormat::Rgb;
  f.width = 1000;
  f.lines = 1000;
  f.resolution = 100;
  using Px = std::array<uint8_t, 3>;
  EXPECT_EQ(simscanner::documentPixel(f, 0, 0), (Px{255, 255, 255}));
  EXPECT_EQ(simscanner::documentPixel(f, 0, 39), (Px{255, 255, 255}));
  EXPECT_EQ(simscanner::documentPixel(f, 0, 40), (Px{0, 0, 0}));
  EXPECT_EQ(simscanner::documentPixel(f, 999, 60), (Px{255, 255, 255}));
  EXPECT_EQ(simscanner::documentPixel(f, 500, 60), (Px{127, 127, 127}));  // 500*255/999
  EXPECT_EQ(simscanner::documentPixel(f, 0, 100), (Px{255, 0, 0}));
  // Slots are 62.5 pixels wide, so 63 is the first whole pixel of slot 1. Likewise 125 opens slot
  // 2, 875 opens slot 14, and 999 lies in the last slot, 15.
  EXPECT_EQ(simscanner::documentPixel(f, 63, 100), (Px{255, 255, 255}));
  EXPECT_EQ(simscanner::documentPixel(f, 125, 150), (Px{0, 255, 0}));
  EXPECT_EQ(simscanner::documentPixel(f, 999, 179), (Px{255, 255, 255}));
  EXPECT_EQ(simscanner::documentPixel(f, 875, 179), (Px{128, 128, 128}));
  int black = 0;
  for (int y = 220; y < 960; ++y)
    for (int x = 0; x < 1000; ++x) black += simscanner::documentPixel(f, x, y)[0] == 0;
  // The area is 740 lines of 1000 pixels, so the count must lie between 14800 (2 percent) and
  // 246666 (a third). The bounds are loose so that the exact glyphs may vary with the seed.
  EXPECT_GT(black, 1000 * 740 / 50) << "text strokes cover a few percent";
  EXPECT_LT(black, 1000 * 740 / 3);
  // Different pages carry different text.
  PageFormat g = f;
  g.seed = 2;
  EXPECT_NE(simscanner::renderPage(f), simscanner::renderPage(g));
}

// --- pages through the command set --------------------------------------------

class SimPageTest : public SimComTest {
 protected:
  void SetUp() override {
    SimComTest::SetUp();
    dev_.resolution = 150;
    // 1200 x 1600 base units: at 150 dpi (c = 150) q keeps them, 300 x 400 pixels.
    dev_.areaWidth = dev_.windowWidth = 1200;
    dev_.areaHeight = dev_.windowHeight = 1600;
  }
  // Takes the device from its settings to a loaded sheet: both windows, the options, SCAN, then
  // the load. Tests must finish changing dev_ before calling it, because the settings travel in
  // these commands. A failed ASSERT leaves only this helper; the calling test carries on.
  void startScan() {
    ASSERT_EQ(cmdSetWindow(&dev_, 0), SANE_STATUS_GOOD);
    ASSERT_EQ(cmdSetWindow(&dev_, 1), SANE_STATUS_GOOD);
    ASSERT_EQ(cmdSetOptions(&dev_), SANE_STATUS_GOOD);
    ASSERT_EQ(cmdScan(&dev_), SANE_STATUS_GOOD);
    ASSERT_EQ(cmdObjectPosition(&dev_, 1), SANE_STATUS_GOOD);
  }
  // Reads until the page ends; chunk must be even. Returns the final status.
  SANE_Status readPage(Bytes &out, SANE_Int chunk, std::vector<SANE_Int> *sizes = nullptr) {
    out.clear();
    std::vector<unsigned char> buf(static_cast<size_t>(chunk));
    // The bound turns a page that never ends into SANE_STATUS_IO_ERROR instead of a hanging test.
    for (int guard = 0; guard < 100000; ++guard) {
      // Reset for each READ, so a call that fails without setting it adds no bytes.
      SANE_Int got = 0;
      SANE_Status st = cmdReadImage(&dev_, buf.data(), chunk, &got);
      // The bytes are kept before the status is looked at, because the READ that ends the page can
      // carry data too: the 20000-byte rest of a page comes together with EOF.
      out.insert(out.end(), buf.begin(), buf.begin() + got);
      if (sizes) sizes->push_back(got);
      if (st != SANE_STATUS_GOOD) return st;
    }
    return SANE_STATUS_IO_ERROR;
  }
};

// One row of the format test: mode is what the worker asks for, kind and bytesPerLine are what the
// simulator must then serve, and name becomes the test's suffix.
struct FormatCase {
  const char *name;
  int mode;
  PageFormat::Kind kind;
  int bytesPerLine;
};

class SimPageFormatTest : public SimPageTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(SimPageFormatTest, PageComesInTheWindowFormatAndEndsWithIli) {
  const FormatCase &k = GetParam();
  dev_.mode = k.mode;
  scanner_.loadSheets(1);
  startScan();
  Bytes page;
  std::vector<SANE_Int> sizes;
  // 10 lines a READ: 400 lines are 40 full READs, then one of 0 bytes.
  EXPECT_EQ(readPage(page, 10 * k.bytesPerLine, &sizes), SANE_STATUS_EOF);
  // A READ that is filled completely says nothing about the page end. As 400 lines divide evenly
  // by 10, the end shows up only in an extra, empty READ.
  ASSERT_EQ(sizes.size(), 41u);
  EXPECT_EQ(sizes.back(), 0);
  auto pages = scanner_.servedPages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].format.kind, k.kind);
  EXPECT_EQ(pages[0].format.width, 300);
  EXPECT_EQ(pages[0].format.lines, 400);
  EXPECT_EQ(pages[0].format.bytesPerLine(), k.bytesPerLine);
  EXPECT_TRUE(pages[0].complete);
  // The expected page is rendered from the format the simulator recorded, which includes the seed,
  // so the bytes can be compared exactly.
  EXPECT_EQ(page, simscanner::renderPage(pages[0].format));
  // Top-left corner is paper: white, which is a set bit in 1-bit data.
  EXPECT_EQ(page[0], 0xFF);
  auto trace = scanner_.trace();
  EXPECT_EQ(trace.back(), "REQUEST SENSE");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SimPageFormatTest,
    ::testing::Values(FormatCase{"Gray", MODE_GRAY, PageFormat::Gray, 300},
                      FormatCase{"Color", MODE_COLOR, PageFormat::Rgb, 900},
                      FormatCase{"BlackWhite", MODE_BW, PageFormat::Bits, 38},
                      FormatCase{"ErrorDiffusion", MODE_ERROR_DIFFUSION, PageFormat::Bits, 38}),
    [](const ::testing::TestParamInfo<FormatCase> &i) { return std::string(i.param.name); });

TEST_F(SimPageTest, ShortLastReadCarriesTheRestOfThePage) {
  scanner_.loadSheets(1);
  startScan();
  Bytes page;
  std::vector<SANE_Int> sizes;
  // 300 x 400 gray = 120000 bytes; READs of 50000: 50000, 50000, 20000 (EOF).
  EXPECT_EQ(readPage(page, 50000, &sizes), SANE_STATUS_EOF);
  // Three READs ask for 150000 bytes and the page has 120000, so the third falls 30000 short. Data
  // and EOF arrive in the same call, and no empty READ follows.
  EXPECT_EQ(sizes, (std::vector<SANE_Int>{50000, 50000, 20000}));
  auto log = scanner_.log();
  // The REQUEST SENSE after the last READ reported ILI with residue 30000.
  EXPECT_EQ(log.back().name, "REQUEST SENSE");
  EXPECT_EQ(page.size(), 120000u);
}

TEST_F(SimPageTest, WindowOffGridIsServedAtTheWorkersPixelCount) {
  // 400 dpi with qualityPriority (c = 400), base 600: width 1001 units. The
  // worker computes ((1001*400)/600)*400/400 = 667 pixels; q(1001) = 1000
  // goes to the scanner, which rounds back up to 667.
  dev_.resolution = 400;
  dev_.qualityPriority = 1;
  dev_.areaWidth = dev_.windowWidth = 1001;
  // 301 * 400 / 600 is 200.67 and is cut to 200.
  dev_.areaHeight = dev_.windowHeight = 301;  // 200 lines
  scanner_.loadSheets(1);
  startScan();
  Bytes page;
  // The factor 2 keeps the chunk even although a gray line has 667 bytes; each READ asks for 20
  // lines.
  EXPECT_EQ(readPage(page, 2 * 667 * 10), SANE_STATUS_EOF);
  auto pages = scanner_.servedPages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].format.width, 667);
  EXPECT_EQ(pages[0].format.lines, 200);
}

TEST_F(SimPageTest, DuplexServesFrontAndBackThenNeedsTheNextSheet) {
  dev_.duplex = 1;
  scanner_.loadSheets(1);
  startScan();
  Bytes front, back;
  EXPECT_EQ(readPage(front, 30000), SANE_STATUS_EOF);
  // In duplex the second load turns to the back of the same sheet and uses up none from the stack.
  // Only the third load, further down, finds the feeder empty.
  EXPECT_EQ(cmdObjectPosition(&dev_, 1), SANE_STATUS_GOOD) << "back side: sheet still in";
  EXPECT_EQ(readPage(back, 30000), SANE_STATUS_EOF);
  auto pages = scanner_.servedPages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].side, 0);
  EXPECT_EQ(pages[1].side, 1);
  EXPECT_EQ(pages[0].sheet, pages[1].sheet);
  EXPECT_NE(front, back);
  EXPECT_EQ(back, simscanner::renderPage(pages[1].format));
  EXPECT_EQ(cmdObjectPosition(&dev_, 1), SANE_STATUS_NO_DOCS);
}

TEST_F(SimPageTest, BatchFeedsSheetAfterSheetFromOneScan) {
  dev_.batch = 1;
  scanner_.loadSheets(3);
  startScan();
  for (int i = 0; i < 3; ++i) {
    // On the first pass this is the second load in a row, since startScan already made one. It
    // must not cost a sheet: three sheets still have to give three pages, the last with index 2.
    ASSERT_EQ(cmdObjectPosition(&dev_, 1), SANE_STATUS_GOOD);
    Bytes page;
    ASSERT_EQ(readPage(page, 60000), SANE_STATUS_EOF);
  }
  EXPECT_EQ(scanner_.sheetsLeft(), 0);
  EXPECT_EQ(cmdObjectPosition(&dev_, 1), SANE_STATUS_NO_DOCS);
  auto pages = scanner_.servedPages();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[2].sheet, 2);
}

TEST_F(SimPageTest, AutoSizeReportsTheSheetAfterUnknownPollsAndServesIt) {
  dev_.autoSize = 1;
  simscanner::Config c;
  c.autoSizeUnknownPolls = 3;
  scanner_.setConfig(c);
  // 800 x 1000 base units at 150 dpi: 200 x 250 pixels.
  scanner_.setSheets({simscanner::Sheet{800, 1000}});
  startScan();
  uint32_t w = 0, l = 0;
  for (int i = 0; i < 3; ++i) {
    // A size not yet known is still answered with GOOD, so a polling caller has to look at the
    // values and not just the status.
    ASSERT_EQ(cmdReadPixelSize(&dev_, nullptr, nullptr, &w, &l), SANE_STATUS_GOOD);
    EXPECT_EQ(w, 0xFFFFFFFFu);
    EXPECT_EQ(l, 0xFFFFFFFFu);
  }
  ASSERT_EQ(cmdReadPixelSize(&dev_, nullptr, nullptr, &w, &l), SANE_STATUS_GOOD);
  EXPECT_EQ(w, 800u);
  EXPECT_EQ(l, 1000u);
  Bytes page;
  EXPECT_EQ(readPage(page, 20000), SANE_STATUS_EOF);
  auto pages = scanner_.servedPages();
  ASSERT_EQ(pages.size(), 1u);
  // The page follows the sheet and not the 1200 x 1600 window: 800 * 150 / 600 = 200 pixels and
  // 1000 * 150 / 600 = 250 lines.
  EXPECT_EQ(pages[0].format.width, 200);
  EXPECT_EQ(pages[0].format.lines, 250);
  EXPECT_EQ(page.size(), 200u * 250u);
}

TEST_F(SimPageTest, AutoSizePollWithAnEmptyFeederFailsNoDocs) {
  uint32_t w = 0, l = 0;
  EXPECT_EQ(cmdReadPixelSize(&dev_, nullptr, nullptr, &w, &l), SANE_STATUS_NO_DOCS);
}

TEST_F(SimPageTest, JamMidPageStopsTheReadAndHoldsUntilUnload) {
  scanner_.loadSheets(2);
  // The fault hits the first page after 150 lines. With 3000-byte READs of ten lines each, fifteen
  // of them come through before the jam.
  scanner_.addPageFault(simscanner::PageFault{1, 150, simscanner::kSenseJam});
  startScan();
  Bytes page;
  EXPECT_EQ(readPage(page, 3000), SANE_STATUS_JAMMED);
  EXPECT_EQ(page.size(), 150u * 300u) << "every line before the jam arrived";
  EXPECT_EQ(cmdObjectPosition(&dev_, 1), SANE_STATUS_JAMMED);
  // Loading again does not clear the jam; the unload does. The jammed sheet is then gone, which is
  // why the next page comes from sheet index 1.
  EXPECT_EQ(cmdObjectPosition(&dev_, 0), SANE_STATUS_GOOD);
  // A new scan goes on with the next sheet.
  startScan();
  EXPECT_EQ(readPage(page, 3000), SANE_STATUS_EOF);
  auto pages = scanner_.servedPages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_FALSE(pages[0].complete);
  EXPECT_TRUE(pages[1].complete);
  EXPECT_EQ(pages[1].sheet, 1);
}

TEST_F(SimPageTest, CoverOpenFailsTestUnitReadyAndLoad) {
  scanner_.loadSheets(1);
  scanner_.setCoverOpen(true);
  EXPECT_EQ(cmdTestUnitReady(), SANE_STATUS_COVER_OPEN);
  EXPECT_EQ(cmdObjectPosition(&dev_, 1), SANE_STATUS_COVER_OPEN);
  // Unlike a jam, an open cover needs no unload: closing it is enough for the unit to be ready
  // again.
  scanner_.setCoverOpen(false);
  EXPECT_EQ(cmdTestUnitReady(), SANE_STATUS_GOOD);
}

TEST_F(SimPageTest, EmptyFeederFailsTheLoadWithNoDocs) {
  EXPECT_EQ(cmdObjectPosition(&dev_, 1), SANE_STATUS_NO_DOCS);
}

TEST_F(SimPageTest, ReadWithoutScanIsRefused) {
  unsigned char buf[64];
  SANE_Int got = 0;
  EXPECT_EQ(cmdReadImage(&dev_, buf, 64, &got), SANE_STATUS_INVAL);
}

// --- JPEG pages ----------------------------------------------------------------

// Offset of the frame header's height field, or 0.
size_t frameHeightOffset(const Bytes &s) {
  // Walks the JPEG segments after the two-byte start marker. A segment's length counts its own two
  // bytes but not the marker, so a segment at 2 with length 67 leads to 2 + 2 + 67 = 71. In a
  // baseline frame header the height follows marker, length and precision, hence i + 5. Other
  // frame types are stepped over like any segment. A real offset is at least 7, so 0 can mean not
  // found.
  size_t i = 2;
  while (i + 4 <= s.size() && s[i] == 0xFF) {
    if (s[i + 1] == 0xC0) return i + 5;
    i += 2 + ((static_cast<size_t>(s[i + 2]) << 8) | s[i + 3]);
  }
  return 0;
}

class SimJpegTest : public SimPageTest, public ::testing::WithParamInterface<int> {};

TEST_P(SimJpegTest, JpegPageHasOpenHeightAndDecodesToThePage) {
  dev_.mode = GetParam();
  dev_.jpegFromScanner = 1;
  dev_.jpegQuality = 90;
  scanner_.loadSheets(1);
  startScan();
  Bytes stream;
  EXPECT_EQ(readPage(stream, 4096), SANE_STATUS_EOF);
  auto pages = scanner_.servedPages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(pages[0].jpeg);
  EXPECT_EQ(pages[0].jpegQuality, 90);
  ASSERT_GT(stream.size(), 100u);
  EXPECT_EQ(stream[0], 0xFF);
  EXPECT_EQ(stream[1], 0xD8);
  // Byte 3 is the code of the first marker after the start of the image; 0xE0 would be APP0, which
  // carries JFIF.
  EXPECT_NE(stream[3], 0xE0) << "no JFIF marker of the scanner's own";
  const size_t h = frameHeightOffset(stream);
  ASSERT_NE(h, 0u);
  // The height field holds 0xFFFF, a placeholder that must be replaced before the stream is
  // decoded at its real size.
  EXPECT_EQ(stream[h], 0xFF);
  EXPECT_EQ(stream[h + 1], 0xFF);
  // Put the true height in, as the worker does, and decode.
  stream[h] = 400 >> 8;
  stream[h + 1] = 400 & 0xFF;
  const jpegtest::Decoded decoded = jpegtest::decode(stream);
  EXPECT_EQ(decoded.width, 300);
  EXPECT_EQ(decoded.height, 400);
  const Bytes &pixels = decoded.px;
  const Bytes expected = simscanner::renderPage(pages[0].format);
  ASSERT_EQ(pixels.size(), expected.size());
  long long diff = 0;
  for (size_t i = 0; i < pixels.size(); ++i) diff += std::abs(pixels[i] - expected[i]);
  // This is the mean absolute difference per sample. A gray page has 120000 samples, so their
  // differences must total less than 720000.
  EXPECT_LT(static_cast<double>(diff) / pixels.size(), 6.0) << "mean error within JPEG tolerance";
}

INSTANTIATE_TEST_SUITE_P(Modes, SimJpegTest, ::testing::Values(MODE_GRAY, MODE_COLOR));

TEST(SimJpeg, StreamEndsWithEndOfImage) {
  PageFormat f;
  f.kind = PageFormat::Gray;
  f.width = 64;
  f.lines = 64;
  f.resolution = 100;
  const Bytes s = simscanner::scannerJpeg(f, 50);
  // Must be an ASSERT: on a stream shorter than two bytes the unsigned index below would wrap
  // around.
  ASSERT_GT(s.size(), 4u);
  EXPECT_EQ(s[s.size() - 2], 0xFF);
  EXPECT_EQ(s[s.size() - 1], 0xD9);
}

// --- the program -------------------------------------------------------------

TEST(SimScannerProgram, ServesInheritedDescriptorsUntilEndOfFile) {
  int toScanner[2], toWorker[2], err[2];
  ASSERT_EQ(pipe(toScanner), 0);
  ASSERT_EQ(pipe(toWorker), 0);
  ASSERT_EQ(pipe(err), 0);
  const std::string program = std::string(OSTRINE_BIN_DIR) + "/ostrine-simscanner";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child has to drop its copy of this write end. While it held one, its own input would
    // never reach end of file.
    close(toScanner[1]);
    close(toWorker[0]);
    close(err[0]);
    dup2(err[1], 2);
    // The descriptors stay open across exec, so the program only needs their numbers, passed as
    // text.
    std::string r = std::to_string(toScanner[0]), w = std::to_string(toWorker[1]);
    execl(program.c_str(), program.c_str(), "-r", r.c_str(), "-w", w.c_str(), "-n", "1", "-t",
          static_cast<char *>(nullptr));
    // Reached only if exec fails. _exit ends the child without running the test program's cleanup,
    // and 127 then fails the exit status check in the parent.
    _exit(127);
  }
  close(toScanner[0]);
  close(toWorker[1]);
  // Without this close the parent would itself keep the pipe writable, and the read loop at the
  // end would never finish.
  close(err[1]);
  comSetFds(toWorker[0], toScanner[1]);
  EXPECT_EQ(cmdInquiry(), SANE_STATUS_GOOD);
  EXPECT_EQ(cmdTestUnitReady(), SANE_STATUS_GOOD);
  // This is the end of file the program is expected to stop on.
  close(toScanner[1]);
  int status = -1;
  pid_t done = 0;
  // Polls for about five seconds at most, 500 times 10 ms, so a program that fails to stop cannot
  // block the test run.
  for (int i = 0; i < 500 && done == 0; ++i) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    // Collects the killed child so that no zombie is left; FAIL then returns from the test.
    waitpid(pid, &status, 0);
    FAIL() << "ostrine-simscanner did not end at end of file";
  }
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(err[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  // The trace must hold exactly the two commands sent above, in order, with nothing else on
  // standard error.
  EXPECT_EQ(text, "INQUIRY\nTEST UNIT READY\n");
  close(err[0]);
  close(toWorker[0]);
}

}  // namespace

// The filter glue against the real page filter module: which flat call each
// band gets and what comes back, per mode; the page that ends before any
// data; the Clarex binarization and inversion; JPEG pass-through; the
// auto-size bookkeeping; and a failing filter call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filters/model/SpecialFilter.h"
#include "tools/simscanner/simscanner.h"
#include "worker/comchannel.h"
#include "worker/device.h"
#include "worker/filterglue.h"
#include "worker/options.h"

namespace {

// Makes the model name different for each test in this process; the process id does the same
// between processes.
int gModelCounter = 0;

// An open device on the simulated scanner; each test sets the fields the
// glue reads (mode, resolution, auto size, JPEG) directly.
class GlueTest : public ::testing::Test {
 protected:
  // The channel and the model name must be in place before saneOpen(), which already talks to the
  // scanner. The ASSERTs stop the set-up at the first failure.
  void SetUp() override {
    sim_ = std::make_unique<simscanner::SimScanner>();
    int toScanner[2], toWorker[2];
    ASSERT_EQ(pipe(toScanner), 0);
    ASSERT_EQ(pipe(toWorker), 0);
    workerRead_ = toWorker[0];
    workerWrite_ = toScanner[1];
    sim_->start(toScanner[0], toWorker[1]);
    comSetFds(workerRead_, workerWrite_);
    model_ = "glue-none-" + std::to_string(getpid()) + "-" + std::to_string(++gModelCounter);
    setModelName(model_.c_str());
    ASSERT_EQ(saneOpen("", &dev_), SANE_STATUS_GOOD);
    ASSERT_NE(dev_, nullptr);
    // Clears what the open may have set from option defaults, so a test sees only the fields it
    // sets itself.
    dev_->autoSize = 0;
    dev_->jpegFromScanner = 0;
    dev_->jpegDecompress = 0;
    dev_->marginX = dev_->marginY = dev_->windowMarginX = dev_->windowMarginY = 0;
  }
  // Runs before the members are destroyed, so the results held in outputs_ are freed after the
  // device is closed.
  void TearDown() override {
    closeDevice();
    close(workerWrite_);
    close(workerRead_);
    sim_->stop();
  }

  // Writes the record directly, past the option code. Nothing derived from mode or resolution is
  // worked out again, which also allows values that the options might not accept.
  void setMode(int mode, int resolution) {
    dev_->mode = mode;
    dev_->resolution = resolution;
  }
  // Width and lines are all that is filled in; format, depth and bytes per line stay zero. The
  // line lengths the tests expect must therefore come from the mode and the width.
  void setPage(int width, int lines) {
    job_ = SANE_Parameters{};
    job_.pixels_per_line = width;
    job_.lines = lines;
  }

  // One call of the glue with the band in a malloc'ed buffer, as the filter
  // thread hands it over. out's buffer is kept in outputs_ and freed at the
  // end of the test. handedBack_ tells whether the glue gave the band's own
  // buffer back as the output (no step on) instead of a new one.
  SANE_Status call(int index, int last, const std::vector<unsigned char> *data, FilterBand *out,
                   int status = 0) {
    // Without data the band has a null buffer and length zero, the form in which the end of a page
    // is announced.
    FilterBand in{index, last, status, nullptr, 0};
    unsigned char *buffer = nullptr;
    if (data != nullptr) {
      // One spare byte keeps the request above zero for an empty band, since malloc(0) may return
      // null. The length given to the glue is still the true one.
      buffer = static_cast<unsigned char *>(std::malloc(data->size() + 1));
      if (!data->empty()) std::memcpy(buffer, data->data(), data->size());
      in.data = buffer;
      in.length = static_cast<int64_t>(data->size());
    }
    // The same parameter set serves as the scanner's and the client's.
    SANE_Status st = doFilterProcess(&in, out, &job_, &job_);
    // A null in in.data after the call is the sign that the buffer has changed owner.
    handedBack_ = buffer != nullptr && in.data == nullptr;
    if (handedBack_) {
      EXPECT_EQ(out->data, buffer) << "a band handed back is the output itself";
    } else {
      EXPECT_EQ(in.data, buffer) << "the input band stays the caller's";
      if (buffer != nullptr) {
        // Compared inside EXPECT_TRUE so that a mismatch does not print a whole band.
        EXPECT_TRUE(std::vector<unsigned char>(buffer, buffer + data->size()) == *data)
            << "the input band is not changed";
        // Freed here only if the glue left it with the caller. A buffer handed back is now
        // out->data and is freed through outputs_, so freeing it here too would be a double free.
        std::free(buffer);
      }
    }
    if (out->data != nullptr) outputs_.emplace_back(out->data, &std::free);
    return st;
  }
  // Copies the bytes, so the result stays usable after the band's buffer is freed or given back.
  static std::vector<unsigned char> bytesOf(const FilterBand &b) {
    if (b.data == nullptr) return {};
    return std::vector<unsigned char>(b.data, b.data + b.length);
  }

  std::unique_ptr<simscanner::SimScanner> sim_;
  int workerRead_ = -1, workerWrite_ = -1;
  std::string model_;
  ScanDevice *dev_ = nullptr;
  SANE_Parameters job_{};
  // Results come from malloc, so the deleter has to be free(), not delete.
  std::vector<std::unique_ptr<unsigned char, decltype(&std::free)>> outputs_;
  bool handedBack_ = false;
};

// The generator is seeded with a fixed number, so a failing band has the same bytes in every run.
std::vector<unsigned char> randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  for (auto &c : v) c = static_cast<unsigned char>(rng());
  return v;
}

// The end of a page comes as a call of its own, with the next index, last set and no data. The
// page's final status travels in the band; the returned EOF says that the filter has finished the
// page.
TEST_F(GlueTest, OneBandPageGetsFirstForTheBandAndLastGivesPageDone) {
  setMode(MODE_GRAY, 300);
  setPage(10, 4);
  auto band = randomBytes(40, 1);
  FilterBand out{};
  ASSERT_EQ(call(0, 0, &band, &out), SANE_STATUS_GOOD);
  EXPECT_EQ(out.index, 0);
  EXPECT_EQ(out.last, 0);
  EXPECT_EQ(bytesOf(out), band);

  FilterBand end{};
  EXPECT_EQ(call(1, 1, nullptr, &end, 5), SANE_STATUS_EOF);
  EXPECT_EQ(end.index, 1);
  EXPECT_EQ(end.last, 1);
  EXPECT_EQ(end.status, 5);
  EXPECT_EQ(end.data, nullptr);
  EXPECT_EQ(end.length, 0);
}

// The first call is also the last. Clarex at 400 dpi is included because it normally returns a
// collected page at this point and here has collected nothing. The band's status 6 passes through
// unchanged while the call itself returns EOF.
TEST_F(GlueTest, PageEndingBeforeAnyDataGivesPageDoneAndNoData) {
  for (int mode : {MODE_GRAY, MODE_CLAREX}) {
    setMode(mode, mode == MODE_CLAREX ? 400 : 300);
    setPage(100, 50);
    FilterBand end{};
    EXPECT_EQ(call(0, 1, nullptr, &end, 6), SANE_STATUS_EOF) << mode;
    EXPECT_EQ(end.index, 0);
    EXPECT_EQ(end.last, 1);
    EXPECT_EQ(end.status, 6);
    EXPECT_EQ(end.data, nullptr);
    EXPECT_EQ(end.length, 0);
  }
}

// Modes with every step off: each band comes back as it went in, in the
// band's own buffer (no copy).
struct PassCase {
  const char *name;
  int mode;
  int resolution;
  int width;
  // Worked out by hand: 17 colour pixels take 51 bytes, and 21 pixels at one bit take (21 + 7) / 8
  // = 3.
  int bytesPerLine;
};

class GluePassThrough : public GlueTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(GluePassThrough, EveryBandComesBackByteForByte) {
  const PassCase &c = GetParam();
  setMode(c.mode, c.resolution);
  const int linesPerBand = 6;
  setPage(c.width, 3 * linesPerBand);
  for (int i = 0; i < 3; ++i) {
    // Each band has its own seed, so a band that came back in place of another would be noticed.
    auto band = randomBytes(static_cast<size_t>(c.bytesPerLine) * linesPerBand, 10 + i);
    FilterBand out{};
    ASSERT_EQ(call(i, 0, &band, &out), SANE_STATUS_GOOD) << i;
    // Equal bytes alone would not show a needless copy; this checks that the very same buffer came
    // back.
    EXPECT_TRUE(handedBack_) << "band " << i;
    EXPECT_EQ(out.index, i);
    EXPECT_EQ(bytesOf(out), band) << "band " << i;
  }
  FilterBand end{};
  EXPECT_EQ(call(3, 1, nullptr, &end, 5), SANE_STATUS_EOF);
  EXPECT_EQ(end.data, nullptr);
}

// The line lengths of 33, 1, 51 and 3 bytes are not multiples of four, so any padding of lines
// inside the filter would change the bytes.
INSTANTIATE_TEST_SUITE_P(Modes, GluePassThrough,
                         ::testing::Values(PassCase{"Gray", MODE_GRAY, 300, 33, 33},
                                           PassCase{"GrayOneColumn", MODE_GRAY, 200, 1, 1},
                                           PassCase{"Color", MODE_COLOR, 300, 17, 51},
                                           PassCase{"BlackWhite", MODE_BW, 300, 21, 3},
                                           PassCase{"ErrorDiffusion", MODE_ERROR_DIFFUSION, 600, 64, 8}),
                         [](const ::testing::TestParamInfo<PassCase> &i) { return i.param.name; });

// At these resolutions the scanner's data is already at one bit, so nothing is collected: each
// band is inverted and returned by its own call. Testing a second band and the last call shows
// that the inversion is neither skipped nor applied again later.
TEST_F(GlueTest, ClarexAt300AndBelowInvertsEachBandOnce) {
  for (int dpi : {300, 200}) {
    setMode(MODE_CLAREX, dpi);
    setPage(32, 8);  // 4 bytes per line
    for (int i = 0; i < 2; ++i) {
      auto band = randomBytes(16, 20 + i);  // 4 lines
      FilterBand out{};
      ASSERT_EQ(call(i, 0, &band, &out), SANE_STATUS_GOOD);
      EXPECT_FALSE(handedBack_) << "the inversion works on a copy";
      std::vector<unsigned char> inverted(band);
      // The operand is widened to int before ~, so the cast brings the result back to one byte:
      // 0x0F becomes 0xF0.
      for (auto &b : inverted) b = static_cast<unsigned char>(~b);
      EXPECT_EQ(bytesOf(out), inverted) << dpi << " band " << i;
    }
    FilterBand end{};
    EXPECT_EQ(call(2, 1, nullptr, &end, 5), SANE_STATUS_EOF);
    EXPECT_EQ(end.data, nullptr);
  }
}

// A gray page: paper 255, a black stroke over columns [x0, x1) on every
// line, and a black bar over lines [y0, y1).
std::vector<unsigned char> strokePage(int width, int lines, int x0, int x1, int y0, int y1) {
  // Starts all white; the loops then clear the pixels of the stroke and the bar, so their crossing
  // needs no special case.
  std::vector<unsigned char> page(static_cast<size_t>(width) * lines, 255);
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < width; ++x)
      if ((x >= x0 && x < x1) || (y >= y0 && y < y1)) page[static_cast<size_t>(y) * width + x] = 0;
  return page;
}

// The leftmost pixel is the highest bit: for x = 10 this reads byte 1 and shifts by 5.
bool bitSet(const std::vector<unsigned char> &page, int bpl, int x, int y) {
  return (page[static_cast<size_t>(y) * bpl + x / 8] >> (7 - x % 8)) & 1;
}

// Binarization is done on the whole page here. The bands return good with no data, and the
// finished page comes with the call that carries last.
TEST_F(GlueTest, ClarexAbove300CollectsThePageAndReturnsItAtOneBitAtTheLastCall) {
  for (int dpi : {400, 600}) {
    setMode(MODE_CLAREX, dpi);
    dev_->autoSize = 1;  // the result's geometry lands in resultParams
    // A width of 61 is not a multiple of 8, so a line takes 68 / 8 = 8 bytes with three bits
    // unused. A result packed without line ends would fail the length check.
    const int w = 61, h = 120, bandLines = 40;
    const int bpl = (w + 7) / 8;
    setPage(w, h);
    auto page = strokePage(w, h, 20, 28, 60, 68);
    for (int i = 0; i < 3; ++i) {
      // Each slice is 40 lines of 61 bytes, since the input is still one byte for each pixel.
      std::vector<unsigned char> band(page.begin() + static_cast<long>(i) * bandLines * w,
                                      page.begin() + static_cast<long>(i + 1) * bandLines * w);
      FilterBand out{};
      ASSERT_EQ(call(i, 0, &band, &out), SANE_STATUS_GOOD) << dpi << " band " << i;
      EXPECT_EQ(out.data, nullptr) << "collected, not returned";
      EXPECT_EQ(out.length, 0);
    }
    FilterBand end{};
    // EOF and data come together here, so a caller may not drop the output just because the status
    // is not good.
    ASSERT_EQ(call(3, 1, nullptr, &end, 5), SANE_STATUS_EOF) << dpi;
    EXPECT_EQ(end.last, 1);
    EXPECT_EQ(end.status, 5);
    // 8 bytes for each of the 120 lines, 960 in all.
    ASSERT_EQ(end.length, static_cast<int64_t>(bpl) * h) << dpi;
    EXPECT_EQ(dev_->resultParams.pixels_per_line, w);
    EXPECT_EQ(dev_->resultParams.lines, h);
    EXPECT_EQ(dev_->resultParams.bytes_per_line, bpl);
    auto bits = bytesOf(end);
    // Strokes black (set), paper white (clear), away from the strokes' edges.
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        bool stroke = (x >= 20 && x < 28) || (y >= 60 && y < 68);
        // Two pixels around the strokes are left unjudged on the paper side, where the
        // binarization may widen a stroke. Pixels inside a stroke must all be set, up to its edge.
        bool nearEdge = (x >= 18 && x < 30) || (y >= 58 && y < 70);
        if (stroke && !bitSet(bits, bpl, x, y)) ++wrong;
        if (!nearEdge && bitSet(bits, bpl, x, y)) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << dpi;
  }
}

TEST_F(GlueTest, ClarexPagesOfAScanReuseTheModulesBuffersUntilTheScanEnds) {
  // The store belongs to the one global filter module and outlives each test, so it is emptied
  // first. Otherwise buffers kept by an earlier test could hide an allocation.
  Zel::Pixam::CImgBufferStore &store = Zel::Pixam::VK3300M::g_SpecialFilter.buffers();
  releaseFilterBuffers();
  setMode(MODE_CLAREX, 600);
  // Bands and page large enough for the module to keep.
  const int w = 1024, h = 512, bandLines = 128;
  setPage(w, h);
  auto page = strokePage(w, h, 100, 110, 200, 210);
  // One page the way the filter thread sends it; the result buffer is given
  // back as the filter thread does once it has cut it into blocks.
  auto runPage = [&](std::vector<unsigned char> *result) -> unsigned char * {
    for (int i = 0; i < h / bandLines; ++i) {
      std::vector<unsigned char> band(page.begin() + static_cast<long>(i) * bandLines * w,
                                      page.begin() + static_cast<long>(i + 1) * bandLines * w);
      FilterBand out{};
      EXPECT_EQ(call(i, 0, &band, &out), SANE_STATUS_GOOD);
      EXPECT_EQ(out.data, nullptr);
    }
    // Calls the glue directly: call() would put the result into outputs_ and free it, while this
    // test has to give it back to the module.
    FilterBand in{h / bandLines, 1, 5, nullptr, 0};
    FilterBand end{};
    EXPECT_EQ(doFilterProcess(&in, &end, &job_, &job_), SANE_STATUS_EOF);
    *result = bytesOf(end);
    // The contents were copied just before, because the module may use the buffer again from here
    // on.
    releaseFilterOutput(end.data, end.length);
    // Returned for comparing addresses only. The buffer no longer belongs to the test and must not
    // be read or freed through this pointer.
    return end.data;
  };
  std::vector<unsigned char> first, second;
  unsigned char *given = runPage(&first);
  ASSERT_EQ(first.size(), static_cast<size_t>(w / 8 * h));
  // Taken after the first page, which had to allocate. The second page must leave the count
  // unchanged.
  const unsigned long fresh = store.freshAllocations();
  EXPECT_GT(store.spareCount(), 0u) << "the page buffers are kept for the next page";
  unsigned char *again = runPage(&second);
  EXPECT_EQ(second, first);
  // Same address for both pages: giving the result back is what lets the second page go without a
  // new buffer.
  EXPECT_EQ(again, given) << "the result comes in the buffer given back";
  EXPECT_EQ(store.freshAllocations(), fresh) << "nothing page-sized is allocated for the second page";
  // The end of the scan: everything kept is freed (the leak checker would
  // report what is not).
  releaseFilterBuffers();
  // An empty store shows that the release at the end of a scan also covers the result buffer given
  // back by the test.
  EXPECT_EQ(store.spareCount(), 0u);
  releaseFilterOutput(nullptr, 0);  // ignored
}

TEST_F(GlueTest, ScannerJpegPassedThroughHandsOverTheInputBuffer) {
  setMode(MODE_COLOR, 300);
  dev_->jpegFromScanner = 1;
  dev_->jpegDecompress = 0;
  setPage(100, 100);
  auto *buffer = static_cast<unsigned char *>(std::malloc(64));
  // These bytes are no JPEG stream, so the test passes only if the glue hands them over without
  // decoding them.
  std::memset(buffer, 0xAB, 64);
  // Starts at index 2 with no earlier band: a band passed through does not need the filter to have
  // seen the start of the page.
  FilterBand in{2, 0, 0, buffer, 64};
  FilterBand out{};
  EXPECT_EQ(doFilterProcess(&in, &out, &job_, &job_), SANE_STATUS_GOOD);
  // The glue clears the input pointer as it passes the buffer on. The output is then the one
  // owner, which is why the test frees out.data alone.
  EXPECT_EQ(in.data, nullptr);
  EXPECT_EQ(out.data, buffer);
  EXPECT_EQ(out.length, 64);
  EXPECT_EQ(out.index, 2);
  std::free(out.data);
}

TEST_F(GlueTest, AutoSizeRecordsTheSizeOfEveryResult) {
  struct Case {
    int mode;
    int width;
    // Five lines in each case: 100 / 20, 300 / 60 and 15 / 3.
    int bandBytes;  // 5 lines
    int bytesPerLine;
  };
  for (const Case &c : {Case{MODE_GRAY, 20, 100, 20}, Case{MODE_COLOR, 20, 300, 60},
                        Case{MODE_BW, 20, 15, 3}}) {
    setMode(c.mode, 300);
    dev_->autoSize = 1;
    dev_->resultParams = SANE_Parameters{};
    // Format and depth get values that none of these modes would produce, so any write to them
    // would be noticed.
    dev_->resultParams.format = SANE_FRAME_RGB;
    dev_->resultParams.depth = 7;
    // The line count of 999 is deliberately far from the data. The recorded 5 has to come from the
    // length of the result.
    setPage(c.width, 999);
    auto band = randomBytes(static_cast<size_t>(c.bandBytes), 3);
    FilterBand out{};
    ASSERT_EQ(call(0, 0, &band, &out), SANE_STATUS_GOOD);
    EXPECT_EQ(dev_->resultParams.pixels_per_line, c.width);
    EXPECT_EQ(dev_->resultParams.lines, 5);
    EXPECT_EQ(dev_->resultParams.bytes_per_line, c.bytesPerLine);
    EXPECT_EQ(dev_->resultParams.last_frame, 1);
    // Format and depth are left as they were.
    EXPECT_EQ(dev_->resultParams.format, SANE_FRAME_RGB);
    EXPECT_EQ(dev_->resultParams.depth, 7);
    // With all steps off the last call returns the empty band.
    FilterBand end{};
    // The record is updated by the last call too: its empty result sets lines to zero and keeps
    // the width. Whoever needs a band's size must read it before the next call.
    ASSERT_EQ(call(1, 1, nullptr, &end, 5), SANE_STATUS_EOF);
    EXPECT_EQ(dev_->resultParams.pixels_per_line, c.width);
    EXPECT_EQ(dev_->resultParams.lines, 0);
  }
}

TEST_F(GlueTest, FailingFilterCallGivesInvalidAndAnEmptyBand) {
  // 123 dpi is not a resolution the model filter admits.
  setMode(MODE_GRAY, 123);
  setPage(10, 4);
  auto band = randomBytes(40, 4);
  // Filled with odd values so the checks below prove that a refused call resets the output band
  // instead of leaving it as it was.
  FilterBand out{7, 1, 9, nullptr, 3};
  EXPECT_EQ(call(0, 0, &band, &out), SANE_STATUS_INVAL);
  EXPECT_FALSE(handedBack_) << "a refused band is not passed on";
  EXPECT_EQ(out.index, 0);
  EXPECT_EQ(out.last, 0);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(out.length, 0);
  FilterBand end{};
  // The resolution is still 123, so the call that ends the page is refused too, and it returns
  // invalid instead of EOF.
  EXPECT_EQ(call(1, 1, nullptr, &end, 5), SANE_STATUS_INVAL);
  // The module is back at the start of a page: a sound page passes.
  setMode(MODE_GRAY, 300);
  FilterBand again{};
  // Index 0 begins a new page. It passes without any reset by the caller, so a failed page does
  // not block the next one.
  ASSERT_EQ(call(0, 0, &band, &again), SANE_STATUS_GOOD);
  EXPECT_EQ(bytesOf(again), band);
  FilterBand end2{};
  EXPECT_EQ(call(1, 1, nullptr, &end2, 5), SANE_STATUS_EOF);
}

// All arguments are checked one at a time, with the others valid, so each refusal can have only
// one cause.
TEST_F(GlueTest, MissingArgumentsGiveInvalid) {
  setMode(MODE_GRAY, 300);
  setPage(10, 4);
  FilterBand in{0, 1, 0, nullptr, 0};
  FilterBand out{};
  EXPECT_EQ(doFilterProcess(nullptr, &out, &job_, &job_), SANE_STATUS_INVAL);
  EXPECT_EQ(doFilterProcess(&in, nullptr, &job_, &job_), SANE_STATUS_INVAL);
  EXPECT_EQ(doFilterProcess(&in, &out, nullptr, &job_), SANE_STATUS_INVAL);
  EXPECT_EQ(doFilterProcess(&in, &out, &job_, nullptr), SANE_STATUS_INVAL);
  IMAGEINFO geo{};
  EXPECT_EQ(runFiltersChecked(nullptr, &in, &geo, &out, &geo), SANE_STATUS_INVAL);
  EXPECT_EQ(runFiltersChecked(dev_, &in, nullptr, &out, &geo), SANE_STATUS_INVAL);
  EXPECT_EQ(runFiltersChecked(dev_, &in, &geo, &out, nullptr), SANE_STATUS_INVAL);
  // From here the arguments are complete but no device is open, and doFilterProcess() looks for
  // the device itself. dev_ no longer points to a live record, and TearDown() closes once more
  // without harm.
  closeDevice();
  EXPECT_EQ(doFilterProcess(&in, &out, &job_, &job_), SANE_STATUS_INVAL);
}

// The source and destination descriptions, worked out by hand from the
// mode table: lSync = (w * spp * bps + 7) / 8, lHeight = length / lSync.
TEST_F(GlueTest, SourceAndDestinationDescriptionsFollowTheModeTable) {
  struct Case {
    int mode, resolution;
    // Bits per sample and samples per pixel for source and destination, then the bytes of a line
    // on both sides.
    int64_t srcBps, srcSpp, dstBps, dstSpp, srcSync, dstSync;
  };
  const int64_t w = 13;
  // For a width of 13, colour takes (13 * 3 * 8 + 7) / 8 = 39 bytes and one-bit modes (13 + 7) / 8
  // = 2. Clarex at 400 dpi is the one case where the sides differ, 8 bits in and 1 out. The
  // unknown mode 17 is described like gray.
  for (const Case &c : {Case{MODE_GRAY, 300, 8, 1, 8, 1, 13, 13}, Case{MODE_COLOR, 300, 8, 3, 8, 3, 39, 39},
                        Case{MODE_BW, 300, 1, 1, 1, 1, 2, 2},
                        Case{MODE_ERROR_DIFFUSION, 300, 1, 1, 1, 1, 2, 2},
                        Case{MODE_CLAREX, 400, 8, 1, 1, 1, 13, 2},
                        Case{MODE_CLAREX, 300, 1, 1, 1, 1, 2, 2}, Case{17, 300, 8, 1, 8, 1, 13, 13}}) {
    setMode(c.mode, c.resolution);
    IMAGEINFO geo{};
    geo.lXpos = 3;
    geo.lYpos = 4;
    geo.lWidth = w;
    geo.lHeight = 50;
    // Large enough for the longest case, 5 * 39 + 1 = 196 bytes.
    unsigned char pixels[200] = {};
    IMAGEINFO src{}, dst{};
    // 5 whole lines and part of a sixth.
    const int64_t length = 5 * c.srcSync + 1;
    ASSERT_EQ(makeSrcImageInfo(&src, dev_, &geo, pixels, length), SANE_STATUS_GOOD);
    EXPECT_EQ(src.cbSize, 104u);
    EXPECT_EQ(src.lpImage, pixels);
    // The band always starts at the origin of its own buffer. The position given in geo appears in
    // the destination below, not here.
    EXPECT_EQ(src.lXpos, 0);
    EXPECT_EQ(src.lYpos, 0);
    EXPECT_EQ(src.lWidth, w);
    EXPECT_EQ(src.lBps, c.srcBps);
    EXPECT_EQ(src.lSpp, c.srcSpp);
    EXPECT_EQ(src.lSync, c.srcSync);
    // Lines come from the data, not from the 50 in geo, and the part of a line is dropped: 196 /
    // 39 gives 5, and the image size is then 195 and not 196.
    EXPECT_EQ(src.lHeight, 5);
    EXPECT_EQ(src.tImageSize, static_cast<uint64_t>(5 * c.srcSync));
    EXPECT_EQ(src.lXResolution, c.resolution);
    EXPECT_EQ(src.lYResolution, c.resolution);
    ASSERT_EQ(makeDstImageInfo(&dst, dev_, &geo), SANE_STATUS_GOOD);
    EXPECT_EQ(dst.cbSize, 104u);
    // The destination has no pixels yet; buffer and size stay empty until a filter provides them.
    // Its height is therefore taken from geo.
    EXPECT_EQ(dst.lpImage, nullptr);
    EXPECT_EQ(dst.tImageSize, 0u);
    EXPECT_EQ(dst.lXpos, 3);
    EXPECT_EQ(dst.lYpos, 4);
    EXPECT_EQ(dst.lWidth, w);
    EXPECT_EQ(dst.lHeight, 50);
    EXPECT_EQ(dst.lBps, c.dstBps);
    EXPECT_EQ(dst.lSpp, c.dstSpp);
    EXPECT_EQ(dst.lSync, c.dstSync);
  }
  // A page without width describes no lines (no division by zero), and a
  // NULL record, device or geometry is refused.
  IMAGEINFO geo{};
  IMAGEINFO src{};
  unsigned char pixels[4] = {};
  ASSERT_EQ(makeSrcImageInfo(&src, dev_, &geo, pixels, 4), SANE_STATUS_GOOD);
  EXPECT_EQ(src.lHeight, 0);
  EXPECT_EQ(src.tImageSize, 0u);
  EXPECT_EQ(makeSrcImageInfo(nullptr, dev_, &geo, pixels, 4), SANE_STATUS_INVAL);
  EXPECT_EQ(makeSrcImageInfo(&src, nullptr, &geo, pixels, 4), SANE_STATUS_INVAL);
  EXPECT_EQ(makeDstImageInfo(&src, dev_, nullptr), SANE_STATUS_INVAL);
  // Zero width is accepted as an empty image, but a negative one is refused.
  geo.lWidth = -1;
  EXPECT_EQ(makeSrcImageInfo(&src, dev_, &geo, pixels, 4), SANE_STATUS_INVAL);
}

// Which step is on depends on the resolution: above 300 dpi gray data has to be binarized, while
// at 300 it arrives at one bit and needs only the inversion. The two are not on together.
TEST_F(GlueTest, ClarexSwitchesOnOnlyItsStep) {
  NORMALFILTERINFO n{};
  setMode(MODE_CLAREX, 400);
  ASSERT_EQ(makeNormalFilterInfo(&n, dev_), SANE_STATUS_GOOD);
  ASSERT_NE(n.pGrayToBinaryInfo, nullptr);
  EXPECT_EQ(n.pGrayToBinaryInfo->ulSize, 32u);
  EXPECT_EQ(n.pGrayToBinaryInfo->Method, 8);
  EXPECT_EQ(n.pGrayToBinaryInfo->ulBrightness, 128u);
  EXPECT_EQ(n.pGrayToBinaryInfo->ulContrast, 128u);
  EXPECT_EQ(n.bInverse, 0);
  // freeFilterInfos() works on the complete record, so the part made above is placed in one to
  // release its sub-record. The copy shares the pointer with n, and n must not be freed again.
  FILTERSIMPLEXINFO info{};
  info.NormalFilterInfo = n;
  freeFilterInfos(&info, nullptr);
  EXPECT_EQ(info.NormalFilterInfo.pGrayToBinaryInfo, nullptr);

  setMode(MODE_CLAREX, 300);
  // Here n still holds the pointer freed above. The call has to overwrite the record rather than
  // free or keep what it finds in it.
  ASSERT_EQ(makeNormalFilterInfo(&n, dev_), SANE_STATUS_GOOD);
  EXPECT_EQ(n.pGrayToBinaryInfo, nullptr);
  EXPECT_EQ(n.bInverse, 1);
  for (int mode : {MODE_GRAY, MODE_COLOR, MODE_BW, MODE_ERROR_DIFFUSION}) {
    setMode(mode, 600);
    ASSERT_EQ(makeNormalFilterInfo(&n, dev_), SANE_STATUS_GOOD);
    EXPECT_EQ(n.ulSize, 112u);
    EXPECT_EQ(n.pGrayToBinaryInfo, nullptr);
    EXPECT_EQ(n.bInverse, 0);
  }
  EXPECT_EQ(makeNormalFilterInfo(nullptr, dev_), SANE_STATUS_INVAL);
  EXPECT_EQ(makeNormalFilterInfo(&n, nullptr), SANE_STATUS_INVAL);
}

TEST(GlueRecords, FreeFilterInfosReleasesEverySubRecordOfBothKinds) {
  // Leaks show under the sanitizer; every pointer must be NULL afterwards.
  auto fill = [](NORMALFILTERINFO &n) {
    // The contents are left uninitialised because the release looks at the pointers alone. The
    // memory must come from malloc, to match free().
    n.pDetectColorOrGrayInfo = static_cast<DETECTCOLORORGRAYINFO *>(std::malloc(24));
    n.pDropOutColorInfo = static_cast<DROPOUTCOLORINFO *>(std::malloc(40));
    n.pEmphasisColorInfo = static_cast<EMPHASISCOLORINFO *>(std::malloc(40));
    n.pEraseBackPageInfo = static_cast<ERASEBACKPAGEINFO *>(std::malloc(24));
    n.pGRCInfo = static_cast<GRCINFO *>(std::malloc(1040));
    n.pEmphasisEdgeInfo = static_cast<EMPHASISEDGEINFO *>(std::malloc(16));
    n.pTextImageDirectionInfo = static_cast<TEXTIMAGEDIRECTIONINFO *>(std::malloc(32));
    n.pRotate90xInfo = static_cast<ROTATE90XINFO *>(std::malloc(16));
    n.pGrayToBinaryInfo = static_cast<GRAYTOBINARYINFO *>(std::malloc(32));
    n.pBlankPageInfo = static_cast<BLANKPAGEINFO *>(std::malloc(24));
  };
  // True only if all ten pointers set by fill are null again.
  auto empty = [](const NORMALFILTERINFO &n) {
    return !n.pDetectColorOrGrayInfo && !n.pDropOutColorInfo && !n.pEmphasisColorInfo &&
           !n.pEraseBackPageInfo && !n.pGRCInfo && !n.pEmphasisEdgeInfo && !n.pTextImageDirectionInfo &&
           !n.pRotate90xInfo && !n.pGrayToBinaryInfo && !n.pBlankPageInfo;
  };
  // Lives on the stack, so an attempt to free it would be caught at once.
  unsigned char source[4] = {};
  FILTERSIMPLEXINFO simplex{};
  simplex.ImageInfo[0].lpImage = source;
  // Image 1 is the result and belongs to the record, unlike image 0, which is the caller's source.
  simplex.ImageInfo[1].lpImage = static_cast<unsigned char *>(std::malloc(8));
  fill(simplex.NormalFilterInfo);
  simplex.SpecialFilterInfo.pDetect4PointsInfo = static_cast<DETECT4POINTSINFO *>(std::malloc(168));
  FILTERDUPLEXINFO duplex{};
  duplex.ImageInfo[0].lpImage = source;
  duplex.ImageInfo[1].lpImage = static_cast<unsigned char *>(std::malloc(8));
  fill(duplex.NormalFilterInfo[0]);
  // The duplex record has a filter part for each side; filling both shows that the release does
  // not stop after the first.
  fill(duplex.NormalFilterInfo[1]);
  duplex.SpecialFilterInfo[0].pDetect4PointsInfo = static_cast<DETECT4POINTSINFO *>(std::malloc(168));
  duplex.SpecialFilterInfo[1].pDetect4PointsInfo = static_cast<DETECT4POINTSINFO *>(std::malloc(168));
  // One call releases both kinds of record, and either may be null. The pointers are cleared as
  // well, so a second release would find nothing to free.
  freeFilterInfos(&simplex, &duplex);
  EXPECT_EQ(simplex.ImageInfo[0].lpImage, source) << "the source pixels are the caller's";
  EXPECT_EQ(simplex.ImageInfo[1].lpImage, nullptr);
  EXPECT_TRUE(empty(simplex.NormalFilterInfo));
  EXPECT_EQ(simplex.SpecialFilterInfo.pDetect4PointsInfo, nullptr);
  EXPECT_EQ(duplex.ImageInfo[0].lpImage, source);
  EXPECT_EQ(duplex.ImageInfo[1].lpImage, nullptr);
  EXPECT_TRUE(empty(duplex.NormalFilterInfo[0]));
  EXPECT_TRUE(empty(duplex.NormalFilterInfo[1]));
  EXPECT_EQ(duplex.SpecialFilterInfo[0].pDetect4PointsInfo, nullptr);
  EXPECT_EQ(duplex.SpecialFilterInfo[1].pDetect4PointsInfo, nullptr);
  freeFilterInfos(nullptr, nullptr);
}

}  // namespace

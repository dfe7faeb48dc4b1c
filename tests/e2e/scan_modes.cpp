// One page in each mode through the real worker: the client's bytes equal
// the simulated scanner's page (1-bit data in the client's sense; Clarex
// above 300 dpi, which the worker binarizes, in size and layout), every
// data record holds whole lines, one page-end record 05 ends the page, and
// the scanner is read in chunks of an even number of whole lines.
#include "tests/e2e/scan_support.h"

namespace {

using namespace scantest;

struct ModeCase {
  const char *name;
  std::string mode;
  int resolution;
  double widthMm, heightMm;
  simscanner::PageFormat::Kind kind;
};

std::string caseName(const ::testing::TestParamInfo<ModeCase> &info) { return info.param.name; }

// Chunk of the READs for a page of bpl x lines (the read-chunk table and the
// reader's rounding to an even number of lines).
uint32_t expectedChunk(uint32_t bpl, uint32_t lines) {
  uint32_t s = bpl * lines;
  uint32_t chunk = s <= 0x5fffff ? 0xb8000 : (s < 0x900000 ? 0x170000 : 0x508000);
  uint32_t n = (chunk / bpl) & ~1u;
  return n * bpl;
}

class ScanModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ScanModes, PageReachesTheClientExactlyInWholeLineRecords) {
  const ModeCase &mc = GetParam();
  ScanSession s(1);
  ScanSettings st;
  st.mode = mc.mode;
  st.resolution = mc.resolution;
  st.area = {mc.widthMm, mc.heightMm};
  s.apply(st);

  auto r = s.start();
  ASSERT_EQ(r.status, 0);
  EXPECT_GE(r.port, 0);
  EXPECT_EQ(r.byteOrder, 0x1234);
  EXPECT_FALSE(r.resource.has_value());
  auto p = params(s.client());
  ASSERT_EQ(p.status, 0);

  DataPage page = s.readPage();
  EXPECT_EQ(page.status, 5);
  auto served = s.scanner().servedPages();
  ASSERT_EQ(served.size(), 1u);
  const auto &f = served[0].format;
  EXPECT_EQ(f.kind, mc.kind);
  EXPECT_TRUE(served[0].complete);
  int sbpl = f.bytesPerLine();

  // The parameters describe the page as the client gets it.
  EXPECT_EQ(p.pixelsPerLine, f.width);
  EXPECT_EQ(p.lines, f.lines);
  if (mc.mode == "Clarex" && mc.resolution > 300) {
    // The scanner sends gray; the client is told of 1-bit lines.
    EXPECT_EQ(p.depth, 1);
    EXPECT_EQ(p.bytesPerLine, (f.width + 7) / 8);
  } else {
    EXPECT_EQ(p.bytesPerLine, sbpl);
  }

  if (mc.mode == "Clarex" && mc.resolution > 300) {
    // The page is binarized by the worker (its pixels are checked in
    // clarex_binarize): one page of 1-bit lines in whole-line records.
    ASSERT_EQ(page.bytes.size(), static_cast<size_t>(p.bytesPerLine) * f.lines);
    expectWholeLineRecords(page, p.bytesPerLine, 0x300000);
  } else {
    std::string expect = expectedClientBytes(served[0]);
    ASSERT_EQ(page.bytes.size(), expect.size());
    EXPECT_TRUE(page.bytes == expect) << "pixels differ";
    expectWholeLineRecords(page, sbpl, 0x300000);
  }

  // Every READ asks for the same even number of whole lines.
  auto reads = readLengths(s.scanner());
  ASSERT_FALSE(reads.empty());
  uint32_t chunk = expectedChunk(static_cast<uint32_t>(sbpl), static_cast<uint32_t>(f.lines));
  EXPECT_EQ((chunk / sbpl) % 2, 0u);
  for (uint32_t len : reads) EXPECT_EQ(len, chunk);
  // Nothing more on the pipe for this page.
  EXPECT_EQ(s.pipe().bytesAvailable(50), 0u);
  EXPECT_EQ(s.cancel(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ScanModes,
    ::testing::Values(
        ModeCase{"Gray300", "Gray", 300, 40, 30, simscanner::PageFormat::Gray},
        ModeCase{"Color300", "Color", 300, 40, 30, simscanner::PageFormat::Rgb},
        ModeCase{"BlackWhite300", "Black & White", 300, 40, 30, simscanner::PageFormat::Bits},
        ModeCase{"ErrorDiffusion200", "Error Diffusion", 200, 50, 30, simscanner::PageFormat::Bits},
        ModeCase{"Clarex300", "Clarex", 300, 40, 30, simscanner::PageFormat::Bits},
        ModeCase{"Clarex400", "Clarex", 400, 40, 30, simscanner::PageFormat::Gray},
        ModeCase{"Gray600", "Gray", 600, 30, 20, simscanner::PageFormat::Gray},
        // 2480 bytes per line on a page below 0x600000 bytes: chunks of 302
        // lines (0xb8000 / 2480 = 303, rounded down to even).
        ModeCase{"GrayWide300", "Gray", 300, 210, 100, simscanner::PageFormat::Gray},
        // A4 gray: 2480 x 3507 is above 0x5fffff, chunks of 606 lines.
        ModeCase{"GrayA4", "Gray", 300, 210, 296.97, simscanner::PageFormat::Gray}),
    caseName);

TEST(ScanModesPlain, GrayWideChunkIs302LinesOf2480Bytes) {
  // The worked example of the reader's rounding, by hand: 0xb8000 = 753664;
  // 753664 / 2480 = 303; even: 302; 302 x 2480 = 748960.
  EXPECT_EQ(expectedChunk(2480, 1181), 748960u);
  EXPECT_EQ(expectedChunk(2480, 3507), 606u * 2480u);
  EXPECT_EQ(expectedChunk(14880, 7014), 354u * 14880u);
}

TEST(ScanModesPlain, A4ColourAt600RaisesTheBlockSizeAndKeepsRecordsWhole) {
  ScanSession s(1, {}, 60000);
  ScanSettings st;
  st.mode = "Color";
  st.resolution = 600;
  st.size = "A4";
  s.apply(st);
  auto r = s.start();
  ASSERT_EQ(r.status, 0);
  DataPage page = s.readPage(60000);
  EXPECT_EQ(page.status, 5);
  auto served = s.scanner().servedPages();
  ASSERT_EQ(served.size(), 1u);
  int bpl = served[0].format.bytesPerLine();
  EXPECT_EQ(page.bytes.size(), served[0].format.bytes());
  // The chunk of 0x508000 became the block size.
  expectWholeLineRecords(page, bpl, 0x508000);
  for (uint32_t len : readLengths(s.scanner()))
    EXPECT_EQ(len, expectedChunk(static_cast<uint32_t>(bpl), served[0].format.lines));
  EXPECT_TRUE(page.bytes == expectedClientBytes(served[0]));
  EXPECT_EQ(s.cancel(), 0);
}

}  // namespace

namespace {

// In the modes that switch no filter step on, the band passes the filter
// module without a copy, but every check is still made: a resolution the
// module does not admit (option values are stored unchecked) ends the page
// with status 4 and no data, and a sound page follows.
class RefusedPassThrough : public ::testing::TestWithParam<const char *> {};

TEST_P(RefusedPassThrough, PageAtAResolutionTheFiltersRefuseEndsWithStatusFour) {
  scantest::ScanSession s(1);
  scantest::ScanSettings st;
  st.mode = GetParam();
  st.resolution = 250;
  st.area = {40, 30};
  s.apply(st);
  ASSERT_EQ(s.start().status, 0);
  scantest::DataPage page = s.readPage();
  EXPECT_EQ(page.status, 4);
  EXPECT_TRUE(page.bytes.empty());
  EXPECT_EQ(s.cancel(), 0);
  s.dropPipe();
  s.scanner().loadSheets(1);
  st.resolution = 300;
  s.apply(st);
  ASSERT_EQ(s.start().status, 0);
  scantest::DataPage next = s.readPage();
  EXPECT_EQ(next.status, 5);
  auto served = s.scanner().servedPages();
  ASSERT_FALSE(served.empty());
  EXPECT_TRUE(next.bytes == scantest::expectedClientBytes(served.back())) << "pixels differ";
  EXPECT_EQ(s.cancel(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, RefusedPassThrough,
                         ::testing::Values("Gray", "Color", "Black & White", "Error Diffusion"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           std::string n;
                           for (const char *c = i.param; *c; ++c)
                             if (isalnum(static_cast<unsigned char>(*c))) n += *c;
                           return n;
                         });

}  // namespace

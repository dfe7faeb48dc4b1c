// JPEG through the real worker, all three paths: the scanner's JPEG passed
// on (JFIF record first, frame size patched), decoded to lines by the
// worker, and raw lines compressed by the worker. Results are decoded with
// libjpeg here, never with the worker's code.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "tests/e2e/scan_support.h"
#include "tests/support/jpeg_decode.h"

namespace {

using namespace scantest;
using Bytes = std::vector<uint8_t>;

using jpegtest::decode;
using jpegtest::Decoded;
using jpegtest::meanAbsDiff;

// The reference encoding as text, to compare with a page's bytes.
std::string encode(const Bytes &px, int w, int h, int comps, int quality) {
  Bytes out = jpegtest::encode(px, w, h, comps, quality);
  return std::string(out.begin(), out.end());
}

// The scanner's stream with height and width written into its frame header.
Bytes patched(Bytes j, int height, int width) {
  for (size_t i = 0; i + 8 < j.size(); ++i)
    if (j[i] == 0xFF && j[i + 1] == 0xC0) {
      j[i + 5] = uint8_t(height >> 8);
      j[i + 6] = uint8_t(height);
      j[i + 7] = uint8_t(width >> 8);
      j[i + 8] = uint8_t(width);
      break;
    }
  return j;
}

struct JpegCase {
  const char *name;
  std::string mode;
  int resolution;
};

class ScanJpeg : public ::testing::TestWithParam<JpegCase> {};

TEST_P(ScanJpeg, ScannerJpegPassedOnCarriesJfifRecordAndTrueSize) {
  ScanSession s(1);
  ScanSettings st;
  st.mode = GetParam().mode;
  st.resolution = GetParam().resolution;
  st.area = {40, 30};
  st.jpegFromScanner = true;
  st.jpegToFrontend = true;
  st.jpegQuality = 80;
  s.apply(st);
  ASSERT_EQ(s.start().status, 0);
  auto p = params(s.client());
  EXPECT_EQ(p.format, 11);
  DataPage page = s.readPage();
  EXPECT_EQ(page.status, 5);
  auto served = s.scanner().servedPages();
  ASSERT_EQ(served.size(), 1u);
  ASSERT_TRUE(served[0].jpeg);
  const auto &f = served[0].format;

  // First record: the 20 bytes of SOI and APP0 "JFIF" 1.2 with the
  // resolution as densities in dots per inch.
  ASSERT_GE(page.recordLengths.size(), 2u);
  ASSERT_EQ(page.recordLengths[0], 20u);
  Bytes jfif = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x02, 0x01,
                uint8_t(st.resolution >> 8), uint8_t(st.resolution), uint8_t(st.resolution >> 8),
                uint8_t(st.resolution), 0x00, 0x00};
  EXPECT_EQ(page.bytes.substr(0, 20), std::string(jfif.begin(), jfif.end()));

  // Then the scanner's own bytes without its FF D8, with the page's size
  // in the frame header.
  Bytes scanner = patched(simscanner::scannerJpeg(f, served[0].jpegQuality), f.lines, f.width);
  ASSERT_GE(scanner.size(), 2u);
  EXPECT_EQ(page.bytes.substr(20), std::string(scanner.begin() + 2, scanner.end()));

  Decoded d = decode(page.bytes);
  EXPECT_EQ(d.width, f.width);
  EXPECT_EQ(d.height, f.lines);
  Bytes px = simscanner::renderPage(f);
  EXPECT_LT(meanAbsDiff(d.px, px), 6.0);
  EXPECT_EQ(s.cancel(), 0);
}

TEST_P(ScanJpeg, ScannerJpegDecodedByTheWorkerArrivesAsLines) {
  ScanSession s(1);
  ScanSettings st;
  st.mode = GetParam().mode;
  st.resolution = GetParam().resolution;
  st.area = {40, 30};
  st.jpegFromScanner = true;
  st.jpegQuality = 85;
  s.apply(st);
  ASSERT_EQ(s.start().status, 0);
  auto p = params(s.client());
  EXPECT_NE(p.format, 11);
  DataPage page = s.readPage();
  EXPECT_EQ(page.status, 5);
  auto served = s.scanner().servedPages();
  ASSERT_EQ(served.size(), 1u);
  const auto &f = served[0].format;
  int bpl = f.bytesPerLine();
  EXPECT_EQ(p.bytesPerLine, bpl);
  ASSERT_EQ(page.bytes.size(), size_t(bpl) * f.lines);
  expectWholeLineRecords(page, bpl, 0x300000);
  // Exactly what libjpeg makes of the scanner's stream (size patched in).
  Bytes scanner = patched(simscanner::scannerJpeg(f, served[0].jpegQuality), f.lines, f.width);
  Decoded d = decode(std::string(scanner.begin(), scanner.end()));
  ASSERT_EQ(d.px.size(), page.bytes.size());
  EXPECT_TRUE(std::memcmp(d.px.data(), page.bytes.data(), d.px.size()) == 0);
  // And near the page itself.
  Bytes mine(page.bytes.begin(), page.bytes.end());
  EXPECT_LT(meanAbsDiff(mine, simscanner::renderPage(f)), 6.0);
  EXPECT_EQ(s.cancel(), 0);
}

TEST_P(ScanJpeg, RawLinesCompressedByTheWorkerHonourTheQuality) {
  for (int quality : {35, 90}) {
    ScanSession s(1);
    ScanSettings st;
    st.mode = GetParam().mode;
    st.resolution = GetParam().resolution;
    st.area = {40, 30};
    st.jpegToFrontend = true;
    st.jpegQuality = quality;
    s.apply(st);
    ASSERT_EQ(s.start().status, 0);
    EXPECT_EQ(params(s.client()).format, 11);
    DataPage page = s.readPage();
    EXPECT_EQ(page.status, 5);
    auto served = s.scanner().servedPages();
    ASSERT_EQ(served.size(), 1u);
    const auto &f = served[0].format;
    for (uint32_t len : page.recordLengths) EXPECT_LE(len, 65532u);
    Decoded d = decode(page.bytes);
    EXPECT_EQ(d.width, f.width);
    EXPECT_EQ(d.height, f.lines);
    Bytes px = simscanner::renderPage(f);
    EXPECT_LT(meanAbsDiff(d.px, px), quality > 50 ? 6.0 : 12.0);
    // libjpeg alone, with the same quality and defaults, makes the same bytes.
    int comps = f.kind == simscanner::PageFormat::Rgb ? 3 : 1;
    EXPECT_EQ(page.bytes, encode(px, f.width, f.lines, comps, quality)) << quality;
    EXPECT_EQ(s.cancel(), 0);
  }
}

// A scanner page whose JPEG the worker cannot decode whole ends with 9,
// and the worker goes on serving: the next page arrives as lines, exactly
// what libjpeg makes of the scanner's stream.
struct DamageCase {
  const char *name;
  simscanner::JpegFault::Kind kind;
  int percent;
};
void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

class ScanJpegDamaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ScanJpegDamaged, PageEndsWith9AndTheNextPageArrivesWhole) {
  ScanSession s(2, [](simscanner::SimScanner &sc) {
    simscanner::JpegFault f;
    f.page = 1;
    f.kind = GetParam().kind;
    f.percent = GetParam().percent;
    sc.addJpegFault(f);
  });
  ScanSettings st;
  st.mode = "Gray";
  st.resolution = 300;
  st.area = {40, 30};
  st.jpegFromScanner = true;
  st.jpegQuality = 85;
  s.apply(st);
  ASSERT_EQ(s.start().status, 0);
  DataPage bad = s.readPage();
  EXPECT_EQ(bad.status, 9);
  auto served = s.scanner().servedPages();
  ASSERT_EQ(served.size(), 1u);
  const int bpl = served[0].format.bytesPerLine();
  EXPECT_LE(bad.bytes.size(), size_t(bpl) * served[0].format.lines);
  EXPECT_EQ(bad.bytes.size() % bpl, 0u) << "whole lines only";

  ASSERT_EQ(s.start().status, 0);
  DataPage good = s.readPage();
  EXPECT_EQ(good.status, 5);
  served = s.scanner().servedPages();
  ASSERT_EQ(served.size(), 2u);
  const auto &f = served[1].format;
  Bytes scanner = patched(simscanner::scannerJpeg(f, served[1].jpegQuality), f.lines, f.width);
  Decoded d = decode(std::string(scanner.begin(), scanner.end()));
  ASSERT_EQ(d.px.size(), good.bytes.size());
  EXPECT_TRUE(std::memcmp(d.px.data(), good.bytes.data(), d.px.size()) == 0);
  EXPECT_TRUE(s.harness().running());
  EXPECT_EQ(s.cancel(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, ScanJpegDamaged,
    ::testing::Values(DamageCase{"RefusedAtTheFrameHeader", simscanner::JpegFault::BadPrecision, 0},
                      DamageCase{"SecondFrameHalfway", simscanner::JpegFault::SecondFrame, 50},
                      DamageCase{"TruncatedHalfway", simscanner::JpegFault::Truncated, 50},
                      DamageCase{"TruncatedInTheHeaders", simscanner::JpegFault::Truncated, 5}),
    [](const ::testing::TestParamInfo<DamageCase> &i) { return i.param.name; });

INSTANTIATE_TEST_SUITE_P(Modes, ScanJpeg,
                         ::testing::Values(JpegCase{"Gray300", "Gray", 300},
                                           JpegCase{"Color200", "Color", 200}),
                         [](const ::testing::TestParamInfo<JpegCase> &i) { return i.param.name; });

}  // namespace

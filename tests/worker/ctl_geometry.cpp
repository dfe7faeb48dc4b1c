// Scan geometry and the parameter sets of every mode, on a device record
// whose scanner values are set by hand. Expected values are worked out from
// the formulas: units(v) = truncate(float(v) * float(base) / 25.4),
// pixels(v) = ((v * c) / base) * resolution / c with c = min(resolution, 300)
// unless quality priority is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "worker/device.h"
#include "worker/options.h"

namespace {

// Fills a device record by hand, calls updateParameters on it and compares the scan area, the
// parameter sets and the mode settings that the call leaves in the record. DeviceFixture supplies
// a zeroed record with its own copy of the option table; a test then sets scanner values and
// options, in any order, before the call. Results follow the options only at the next
// updateParameters call, so a test that changes an option calls it again before it compares. Two
// tables drive the geometry and JPEG cases, and the last tests feed zero, negative and huge
// values.
struct Params {
  // The fields depend on each other: 2480 pixels take 2480 bytes at depth 8 in one channel, 7440
  // in colour (three channels), and 310 at depth 1 (2480 / 8). A part byte counts as a whole one,
  // so 3306 pixels at depth 1 need 414 bytes, not 413.
  int format, bpl, ppl, lines, depth;
};

// One row holds the scanner values, then the options, then the expected results. Rows are filled
// by position, so a new field has to go into every row at the same place.
struct GeometryCase {
  const char *name;
  // All three are scanner values: base is in units per inch and the two limits are in those units,
  // so 5100 at base 600 is 8.5 inches. "Auto Size" takes both limits as its area, apart from the
  // cap on lines.
  int base, maxWidth, maxLength;
  // A name that matches no mode is not an error: "Sepia" gives the same numbers as "Gray".
  const char *mode;
  // Without quality priority the sizes are first worked out at no more than 300 dpi and then
  // scaled up, which loses odd lines. A4 at 600 dpi: 7015 * 300 / 600 = 3507, then 3507 * 600 /
  // 300 = 7014. With priority set, c is 600 and all 7015 lines stay.
  int resolution, qualityPriority;
  // An unknown name such as "B5" gives an area of zero, yet updateParameters still returns GOOD.
  const char *size;
  double tlx, tly, brx, bry;  // millimetres, used with "User Defined"
  int jpegFrom, jpegTo;
  // Expected area in base units, not in pixels, so it is the same for A4 at 150, 300 and 600 dpi.
  // A named page narrower than the scanner is centred: Letter at base 600 is 5100 wide, and in a
  // width of 5300 it starts at (5300 - 5100) / 2 = 100.
  int areaX, areaY, areaWidth, areaHeight;
  // The two sets differ when the worker converts the data. With JPEG to the frontend, client has
  // format 11 while scan keeps the raw format; Clarex at 400 dpi is scanned at depth 8 and
  // delivered at depth 1.
  Params client, scan;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const GeometryCase &c, std::ostream *os) { *os << c.name; }

// No scanner is opened: the tests reach the geometry code through the record alone.
class DeviceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zero fill matters: fields that a test leaves alone are compared as 0, and pointers start
    // as null. baseResolution is among them, so a test that expects success must set it.
    dev_ = static_cast<ScanDevice *>(std::calloc(1, sizeof(ScanDevice)));
    dev_->options = copyOptionTable();
    ASSERT_NE(dev_->options, nullptr);
    ASSERT_EQ(buildVisibleOptions(dev_), SANE_STATUS_GOOD);
  }
  void TearDown() override {
    // The options hang on the record, so they are released before the record itself.
    freeOptions(dev_);
    std::free(dev_);
  }
  // The option owns its text on the heap, so the old string is freed and the new one is a copy.
  // Storing a literal here would make the next free() act on memory that did not come from malloc.
  void setText(int option, const char *text) {
    std::free(dev_->options[option].text);
    dev_->options[option].text = strdup(text);
  }
  ScanDevice *dev_ = nullptr;
};

// The same checks run on five parameter sets; the trace puts the set's name into a failure
// message, which would otherwise point only at these lines.
void expectParams(const SANE_Parameters &p, const Params &e, const char *which) {
  SCOPED_TRACE(which);
  EXPECT_EQ(p.format, e.format);
  EXPECT_EQ(p.bytes_per_line, e.bpl);
  EXPECT_EQ(p.pixels_per_line, e.ppl);
  EXPECT_EQ(p.lines, e.lines);
  EXPECT_EQ(p.depth, e.depth);
  EXPECT_EQ(p.last_frame, 1);
}

class GeometryTest : public DeviceFixture, public ::testing::WithParamInterface<GeometryCase> {};

// Sets every input of the row, runs the calculation once and then checks the area in base units
// before the parameter sets derived from it.
TEST_P(GeometryTest, AreaAndParametersFollowTheOptions) {
  const GeometryCase &c = GetParam();
  dev_->baseResolution = c.base;
  dev_->maxWidth = c.maxWidth;
  dev_->maxLength = c.maxLength;
  OptionRecord *o = dev_->options;
  setText(OPT_MODE, c.mode);
  setText(OPT_SIZE, c.size);
  o[OPT_RESOLUTION].word = c.resolution;
  o[OPT_QUALITY_PRIORITY].word = c.qualityPriority;
  o[OPT_JPEG_FROM_SCANNER].word = c.jpegFrom;
  o[OPT_JPEG_TO_FRONTEND].word = c.jpegTo;
  // Millimetres become SANE fixed-point numbers with 16 fraction bits, so 1 mm is stored as 65536.
  // With a named size these four values are overwritten, which is why such rows can leave them at
  // 0.
  o[OPT_TL_X].word = saneFix(c.tlx);
  o[OPT_TL_Y].word = saneFix(c.tly);
  o[OPT_BR_X].word = saneFix(c.brx);
  o[OPT_BR_Y].word = saneFix(c.bry);
  ASSERT_EQ(updateParameters(dev_), SANE_STATUS_GOOD);
  EXPECT_EQ(dev_->areaX, c.areaX);
  EXPECT_EQ(dev_->areaY, c.areaY);
  EXPECT_EQ(dev_->areaWidth, c.areaWidth);
  EXPECT_EQ(dev_->areaHeight, c.areaHeight);
  EXPECT_EQ(dev_->windowWidth, c.areaWidth);
  EXPECT_EQ(dev_->windowHeight, c.areaHeight);
  expectParams(dev_->clientParams, c.client, "client");
  expectParams(dev_->scanParams, c.scan, "scan");
  // The transfer side follows the scanner's format, while output and result below follow the
  // format the client is told.
  expectParams(dev_->transferParams, c.scan, "transfer");
  expectParams(dev_->outputParams, c.client, "output");
  expectParams(dev_->resultParams, c.client, "result");
}

// A4 at base 600: 210 mm -> 4960, 296.97 mm -> 7015; centred in 5100: x 70.
// A4 at base 300: 2480 x 3507, centred in 2550: x 35.
const GeometryCase kCases[] = {
    {"A4Gray300Base600", 600, 5100, 8400, "Gray", 300, 0, "A4", 0, 0, 0, 0, 0, 0, 70, 0, 4960,
     7015, {0, 2480, 2480, 3507, 8}, {0, 2480, 2480, 3507, 8}},
    {"A4Gray600Base600", 600, 5100, 8400, "Gray", 600, 0, "A4", 0, 0, 0, 0, 0, 0, 70, 0, 4960,
     7015, {0, 4960, 4960, 7014, 8}, {0, 4960, 4960, 7014, 8}},
    {"A4Gray600QualityPriority", 600, 5100, 8400, "Gray", 600, 1, "A4", 0, 0, 0, 0, 0, 0, 70, 0,
     4960, 7015, {0, 4960, 4960, 7015, 8}, {0, 4960, 4960, 7015, 8}},
    {"A4Gray300Base300", 300, 2550, 4200, "Gray", 300, 0, "A4", 0, 0, 0, 0, 0, 0, 35, 0, 2480,
     3507, {0, 2480, 2480, 3507, 8}, {0, 2480, 2480, 3507, 8}},
    {"A4Gray150Base600", 600, 5100, 8400, "Gray", 150, 0, "A4", 0, 0, 0, 0, 0, 0, 70, 0, 4960,
     7015, {0, 1240, 1240, 1753, 8}, {0, 1240, 1240, 1753, 8}},
    {"A4Color300", 600, 5100, 8400, "Color", 300, 0, "A4", 0, 0, 0, 0, 0, 0, 70, 0, 4960, 7015,
     {1, 7440, 2480, 3507, 8}, {1, 7440, 2480, 3507, 8}},
    {"ColorJpegFromScannerDecoded", 600, 5100, 8400, "Color", 300, 0, "A4", 0, 0, 0, 0, 1, 0, 70,
     0, 4960, 7015, {1, 7440, 2480, 3507, 8}, {1, 7440, 2480, 3507, 8}},
    {"ColorJpegToFrontend", 600, 5100, 8400, "Color", 300, 0, "A4", 0, 0, 0, 0, 0, 1, 70, 0, 4960,
     7015, {11, 7440, 2480, 3507, 8}, {1, 7440, 2480, 3507, 8}},
    {"GrayBothJpeg", 600, 5100, 8400, "Gray", 300, 0, "A4", 0, 0, 0, 0, 1, 1, 70, 0, 4960, 7015,
     {11, 2480, 2480, 3507, 8}, {0, 2480, 2480, 3507, 8}},
    {"BlackAndWhite300", 600, 5100, 8400, "Black & White", 300, 0, "A4", 0, 0, 0, 0, 1, 1, 70, 0,
     4960, 7015, {0, 310, 2480, 3507, 1}, {0, 310, 2480, 3507, 1}},
    {"ErrorDiffusion300", 600, 5100, 8400, "Error Diffusion", 300, 0, "A4", 0, 0, 0, 0, 0, 0, 70,
     0, 4960, 7015, {0, 310, 2480, 3507, 1}, {0, 310, 2480, 3507, 1}},
    {"Clarex300", 600, 5100, 8400, "Clarex", 300, 0, "A4", 0, 0, 0, 0, 0, 0, 70, 0, 4960, 7015,
     {0, 310, 2480, 3507, 1}, {0, 310, 2480, 3507, 1}},
    // 400 dpi at c = 300: ppl = 2480 * 400 / 300 = 3306, lines = 3507 * 400 / 300 = 4676.
    {"Clarex400", 600, 5100, 8400, "Clarex", 400, 0, "A4", 0, 0, 0, 0, 0, 0, 70, 0, 4960, 7015,
     {0, 414, 3306, 4676, 1}, {0, 3306, 3306, 4676, 8}},
    {"Clarex400JpegFromScanner", 600, 5100, 8400, "Clarex", 400, 0, "A4", 0, 0, 0, 0, 1, 1, 70, 0,
     4960, 7015, {0, 414, 3306, 4676, 1}, {0, 3306, 3306, 4676, 8}},
    {"UnknownModeActsAsGray", 600, 5100, 8400, "Sepia", 300, 0, "A4", 0, 0, 0, 0, 0, 0, 70, 0,
     4960, 7015, {0, 2480, 2480, 3507, 8}, {0, 2480, 2480, 3507, 8}},
    {"UnknownSizeGivesNoArea", 600, 5100, 8400, "Gray", 300, 0, "B5", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
     {0, 0, 0, 0, 8}, {0, 0, 0, 0, 8}},
    {"LetterCentred", 600, 5300, 8400, "Gray", 300, 0, "Letter", 0, 0, 0, 0, 0, 0, 100, 0, 5100,
     6600, {0, 2550, 2550, 3300, 8}, {0, 2550, 2550, 3300, 8}},
    {"AutoSize", 600, 5100, 8400, "Gray", 300, 0, "Auto Size", 0, 0, 0, 0, 0, 0, 0, 0, 5100, 8400,
     {0, 2550, 2550, 4200, 8}, {0, 2550, 2550, 4200, 8}},
    // The line cap at base 600 and 600 dpi is 600 * 65500 / 600 = 65500 units.
    {"AutoSizeLineCap", 600, 5100, 70000, "Gray", 600, 0, "Auto Size", 0, 0, 0, 0, 0, 0, 0, 0,
     5100, 65500, {0, 5100, 5100, 65500, 8}, {0, 5100, 5100, 65500, 8}},
    // 10, 20, 110, 220 mm -> 236, 472, 2598, 5196 units.
    {"UserDefined", 600, 5100, 8400, "Gray", 300, 0, "User Defined", 10, 20, 110, 220, 0, 0, 236,
     472, 2362, 4724, {0, 1181, 1181, 2362, 8}, {0, 1181, 1181, 2362, 8}},
    {"UserDefinedLineCap", 600, 5100, 8400, "Gray", 600, 0, "User Defined", 0, 0, 100, 3000, 0, 0,
     0, 0, 2362, 65500, {0, 2362, 2362, 65500, 8}, {0, 2362, 2362, 65500, 8}},
    // 210.03 mm -> 4961 units; at 600 dpi with c = 300 the width becomes
    // ((4961 * 300) / 600) * 600 / 300 = 4960: always even.
    {"EvenWidthRule", 600, 5100, 8400, "Gray", 600, 0, "User Defined", 0, 0, 210.03, 100, 0, 0, 0,
     0, 4961, 2362, {0, 4960, 4960, 2362, 8}, {0, 4960, 4960, 2362, 8}},
};

INSTANTIATE_TEST_SUITE_P(Cases, GeometryTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GeometryCase> &i) {
                           // The case name becomes part of the test's name, so it must be unique
                           // and may hold only letters, digits and underscores.
                           return std::string(i.param.name);
                         });

TEST_F(DeviceFixture, NamedSizeRewritesTheAreaOptions) {
  dev_->baseResolution = 600;
  dev_->maxWidth = 5100;
  ASSERT_EQ(updateParameters(dev_), SANE_STATUS_GOOD);
  // tl-x = truncate(float(70 * 25.4 / 600) * 65536); br-x adds 70 and 4960
  // units in millimetres, in single precision.
  EXPECT_EQ(dev_->options[OPT_TL_X].word, 194205);
  EXPECT_EQ(dev_->options[OPT_TL_Y].word, 0);
  EXPECT_EQ(dev_->options[OPT_BR_X].word, 13955017);
  // 7015 units are 7015 * 25.4 / 600 = 296.968 mm, and times 65536 that gives this value once the
  // fraction is dropped.
  EXPECT_EQ(dev_->options[OPT_BR_Y].word, 19462116);
}

// The counterpart of the test above: here the area options are input, so the calculation must not
// write back rounded values.
TEST_F(DeviceFixture, UserDefinedKeepsTheAreaOptions) {
  dev_->baseResolution = 600;
  setText(OPT_SIZE, "User Defined");
  dev_->options[OPT_BR_X].word = saneFix(110);
  ASSERT_EQ(updateParameters(dev_), SANE_STATUS_GOOD);
  EXPECT_EQ(dev_->options[OPT_BR_X].word, saneFix(110));
}

TEST_F(DeviceFixture, SettingsFollowTheOptions) {
  dev_->baseResolution = 600;
  OptionRecord *o = dev_->options;
  setText(OPT_SCAN_MODE, "Duplex");
  o[OPT_BATCH_MODE].word = 0;
  o[OPT_DESKEW].word = 1;
  o[OPT_ULTRASONIC].word = 1;
  o[OPT_STAPLE].word = 1;
  ASSERT_EQ(updateParameters(dev_), SANE_STATUS_GOOD);
  EXPECT_EQ(dev_->duplex, 1);
  // A batch option of 0 turns batch on with a count of 0; further down, -1 turns it off and 12 is
  // taken over as the count.
  EXPECT_EQ(dev_->batch, 1);
  EXPECT_EQ(dev_->batchCount, 0);
  EXPECT_EQ(dev_->deskew, 1);
  EXPECT_EQ(dev_->ultrasonic, 1);
  EXPECT_EQ(dev_->staple, 1);
  EXPECT_EQ(dev_->lengthDoubleFeed, 0);
  // The same record is used again, so this also shows that an update clears settings that the
  // previous one had set to 1.
  o[OPT_BATCH_MODE].word = -1;
  setText(OPT_SCAN_MODE, "duplex");  // exact comparison
  ASSERT_EQ(updateParameters(dev_), SANE_STATUS_GOOD);
  EXPECT_EQ(dev_->batch, 0);
  EXPECT_EQ(dev_->duplex, 0);
  o[OPT_BATCH_MODE].word = 12;
  ASSERT_EQ(updateParameters(dev_), SANE_STATUS_GOOD);
  EXPECT_EQ(dev_->batchCount, 12);
}

struct JpegCase {
  const char *mode;
  int resolution, from, to;
  // quality is -1 where the scanner delivers data at depth 1, since JPEG plays no part there,
  // whatever the two switches say.
  int quality, fromScanner, decompress, compress;
};
class JpegSettingsTest : public DeviceFixture, public ::testing::WithParamInterface<JpegCase> {};

// With both switches on, colour data passes through as JPEG, neither decompressed nor compressed.
// Clarex at 400 dpi must decompress even then, because its depth 8 data still has to become depth
// 1.
TEST_P(JpegSettingsTest, ModeDecidesTheJpegSettings) {
  const JpegCase &c = GetParam();
  dev_->baseResolution = 600;
  setText(OPT_MODE, c.mode);
  dev_->options[OPT_RESOLUTION].word = c.resolution;
  dev_->options[OPT_JPEG_FROM_SCANNER].word = c.from;
  dev_->options[OPT_JPEG_TO_FRONTEND].word = c.to;
  // 55 can only come from this option, so the result shows whether the quality was copied or
  // replaced by -1.
  dev_->options[OPT_JPEG_QUALITY].word = 55;
  ASSERT_EQ(updateParameters(dev_), SANE_STATUS_GOOD);
  EXPECT_EQ(dev_->jpegQuality, c.quality);
  EXPECT_EQ(dev_->jpegFromScanner, c.fromScanner);
  EXPECT_EQ(dev_->jpegDecompress, c.decompress);
  EXPECT_EQ(dev_->jpegCompress, c.compress);
  EXPECT_NE(dev_->inputData, nullptr);
  EXPECT_NE(dev_->outputData, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, JpegSettingsTest,
    ::testing::Values(JpegCase{"Gray", 300, 0, 0, 55, 0, 0, 0}, JpegCase{"Gray", 300, 1, 0, 55, 1, 1, 0},
                      JpegCase{"Gray", 300, 0, 1, 55, 0, 0, 1}, JpegCase{"Color", 300, 1, 1, 55, 1, 0, 0},
                      JpegCase{"Black & White", 300, 1, 1, -1, 0, 0, 0},
                      JpegCase{"Error Diffusion", 600, 1, 0, -1, 0, 0, 0},
                      JpegCase{"Clarex", 300, 1, 1, -1, 0, 0, 0},
                      JpegCase{"Clarex", 400, 1, 1, 55, 1, 1, 0},
                      JpegCase{"Clarex", 600, 0, 1, 55, 0, 0, 0}));

// The pixel formula divides by the base, so zero must be caught first. It is a value of the
// scanner, hence an I/O error and not an invalid argument.
TEST_F(DeviceFixture, ZeroBaseResolutionFailsWithoutDividing) {
  dev_->baseResolution = 0;
  EXPECT_EQ(updateParameters(dev_), SANE_STATUS_IO_ERROR);
  EXPECT_EQ(dev_->clientParams.pixels_per_line, 0);
  EXPECT_EQ(dev_->scanParams.lines, 0);
}

TEST_F(DeviceFixture, ZeroOrNegativeResolutionIsInvalidWithoutDividing) {
  dev_->baseResolution = 600;
  // With 0 the factor c would be 0 as well, and the formula divides by it; a negative value is
  // refused in the same way.
  for (int res : {0, -300}) {
    dev_->options[OPT_RESOLUTION].word = res;
    EXPECT_EQ(updateParameters(dev_), SANE_STATUS_INVAL) << res;
    EXPECT_EQ(dev_->clientParams.bytes_per_line, 0);
  }
}

// Quality priority lifts the limit of 300 on c, so the full resolution enters the products:
// 0x7fffffff squared is about 4.6e18, far above 32 bits. Colour then triples the bytes per line.
TEST_F(DeviceFixture, HugeValuesDoNotOverflow) {
  dev_->baseResolution = 65535;
  dev_->maxWidth = 0x7fffffff;
  dev_->maxLength = 0x7fffffff;
  setText(OPT_SIZE, "Auto Size");
  dev_->options[OPT_RESOLUTION].word = 0x7fffffff;
  dev_->options[OPT_QUALITY_PRIORITY].word = 1;
  setText(OPT_MODE, "Color");
  EXPECT_EQ(updateParameters(dev_), SANE_STATUS_GOOD);
}

}  // namespace

// Parameters and geometry through the real binary: options are set with
// SANE_NET_CONTROL_OPTION and read back with SANE_NET_GET_PARAMETERS. The
// simulated scanner reports a base resolution of 600 dpi and a maximum of
// 5100 x 8400 base units. Expected values come from the formulas:
// units(v mm) = truncate(float(v) * float(600) / 25.4),
// pixels(u) = ((u * c) / 600) * resolution / c, c = min(resolution, 300)
// unless quality priority is set.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/worker_harness.h"

namespace {

using harness::WorkerHarness;
using saneclient::Client;
using saneclient::ParametersReply;

// Visible option numbers of the built-in table.
enum {
  kMode = 2,
  kResolution = 3,
  kQualityPriority = 10,
  kJpegFromScanner = 11,
  kJpegToFrontend = 12,
  kSize = 15,
  kTlX = 16,
  kTlY = 17,
  kBrX = 18,
  kBrY = 19,
};

struct ParamsCase {
  const char *name;
  const char *mode;
  int resolution, qualityPriority, jpegFrom, jpegTo;
  const char *size;
  int32_t tlx, tly, brx, bry;  // fixed-point mm, set only for "User Defined"
  int format, bpl, ppl, lines, depth;
};

void PrintTo(const ParamsCase &c, std::ostream *os) { *os << c.name; }

class ParamsTest : public ::testing::TestWithParam<ParamsCase> {};

constexpr int32_t mm(double v) { return static_cast<int32_t>(v * 65536); }

TEST_P(ParamsTest, ParametersOfTheOptions) {
  const ParamsCase &c = GetParam();
  WorkerHarness h;
  ASSERT_EQ(h.initAndOpen(), 0);
  Client &cl = h.client();
  ASSERT_EQ(cl.setString(kMode, c.mode).status, 0);
  ASSERT_EQ(cl.setWord(kResolution, c.resolution).status, 0);
  ASSERT_EQ(cl.setWord(kQualityPriority, c.qualityPriority, 0).status, 0);
  ASSERT_EQ(cl.setWord(kJpegFromScanner, c.jpegFrom, 0).status, 0);
  ASSERT_EQ(cl.setWord(kJpegToFrontend, c.jpegTo, 0).status, 0);
  ASSERT_EQ(cl.setString(kSize, c.size).status, 0);
  if (std::string(c.size) == "User Defined") {
    ASSERT_EQ(cl.setWord(kTlX, c.tlx, 2).status, 0);
    ASSERT_EQ(cl.setWord(kTlY, c.tly, 2).status, 0);
    ASSERT_EQ(cl.setWord(kBrX, c.brx, 2).status, 0);
    ASSERT_EQ(cl.setWord(kBrY, c.bry, 2).status, 0);
  }
  ParametersReply p = cl.getParameters();
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.format, c.format);
  EXPECT_EQ(p.lastFrame, 1);
  EXPECT_EQ(p.bytesPerLine, c.bpl);
  EXPECT_EQ(p.pixelsPerLine, c.ppl);
  EXPECT_EQ(p.lines, c.lines);
  EXPECT_EQ(p.depth, c.depth);
}

// A4 at base 600: 4960 x 7015 units.
const ParamsCase kCases[] = {
    {"GrayA4At300", "Gray", 300, 0, 0, 0, "A4", 0, 0, 0, 0, 0, 2480, 2480, 3507, 8},
    {"GrayA4At600", "Gray", 600, 0, 0, 0, "A4", 0, 0, 0, 0, 0, 4960, 4960, 7014, 8},
    {"GrayA4At600QualityPriority", "Gray", 600, 1, 0, 0, "A4", 0, 0, 0, 0, 0, 4960, 4960, 7015, 8},
    {"GrayA4At100", "Gray", 100, 0, 0, 0, "A4", 0, 0, 0, 0, 0, 826, 826, 1169, 8},
    {"ColorA4At300", "Color", 300, 0, 0, 0, "A4", 0, 0, 0, 0, 1, 7440, 2480, 3507, 8},
    {"ColorJpegToFrontend", "Color", 300, 0, 0, 1, "A4", 0, 0, 0, 0, 11, 7440, 2480, 3507, 8},
    {"ColorJpegFromScannerDecoded", "Color", 300, 0, 1, 0, "A4", 0, 0, 0, 0, 1, 7440, 2480, 3507,
     8},
    {"GrayBothJpeg", "Gray", 300, 0, 1, 1, "A4", 0, 0, 0, 0, 11, 2480, 2480, 3507, 8},
    {"BlackAndWhite", "Black & White", 300, 0, 1, 1, "A4", 0, 0, 0, 0, 0, 310, 2480, 3507, 1},
    {"ErrorDiffusion", "Error Diffusion", 300, 0, 0, 0, "A4", 0, 0, 0, 0, 0, 310, 2480, 3507, 1},
    {"ClarexAt300", "Clarex", 300, 0, 0, 0, "A4", 0, 0, 0, 0, 0, 310, 2480, 3507, 1},
    {"ClarexAt400", "Clarex", 400, 0, 0, 0, "A4", 0, 0, 0, 0, 0, 414, 3306, 4676, 1},
    {"ClarexAt400WithJpeg", "Clarex", 400, 0, 1, 1, "A4", 0, 0, 0, 0, 0, 414, 3306, 4676, 1},
    {"UnknownSize", "Gray", 300, 0, 0, 0, "Tabloid", 0, 0, 0, 0, 0, 0, 0, 0, 8},
    // The scanner's maximum, 5100 x 8400 units.
    {"AutoSize", "Gray", 300, 0, 0, 0, "Auto Size", 0, 0, 0, 0, 0, 2550, 2550, 4200, 8},
    // 10, 20, 110, 220 mm -> 236, 472, 2598, 5196 units: 2362 x 4724.
    {"UserDefined", "Gray", 300, 0, 0, 0, "User Defined", mm(10), mm(20), mm(110), mm(220), 0,
     1181, 1181, 2362, 8},
    // 3000 mm is 70866 units, above the cap of 600 * 65500 / 600 = 65500.
    {"UserDefinedLineCap", "Gray", 600, 0, 0, 0, "User Defined", 0, 0, mm(100), mm(3000), 0, 2362,
     2362, 65500, 8},
    // 210.03 mm -> 4961 units -> ((4961 * 300) / 600) * 600 / 300 = 4960.
    {"EvenWidth", "Gray", 600, 0, 0, 0, "User Defined", 0, 0, mm(210.03), mm(100), 0, 4960, 4960,
     2362, 8},
};

INSTANTIATE_TEST_SUITE_P(Modes, ParamsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ParamsCase> &i) {
                           return std::string(i.param.name);
                         });

TEST(ParamsE2E, RightAfterOpenTheParametersDescribeTheDefaults) {
  WorkerHarness h;
  ASSERT_EQ(h.initAndOpen(), 0);
  ParametersReply p = h.client().getParameters();
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.format, 0);
  EXPECT_EQ(p.lastFrame, 1);
  EXPECT_EQ(p.bytesPerLine, 2480);
  EXPECT_EQ(p.pixelsPerLine, 2480);
  EXPECT_EQ(p.lines, 3507);
  EXPECT_EQ(p.depth, 8);
}

TEST(ParamsE2E, NamedSizeRewritesTheAreaOptionsFromTheCentredArea) {
  WorkerHarness h;
  ASSERT_EQ(h.initAndOpen(), 0);
  // A4 centred in 5100 units: x = (5100 - 4960) / 2 = 70 units.
  // tl-x = truncate(float(70 * 25.4 / 600) * 65536) = 194205; br-x adds the
  // two extents in millimetres: 13955017; br-y of 7015 units: 19462116.
  EXPECT_EQ(h.client().getWord(kTlX, 2).words[0], 194205);
  EXPECT_EQ(h.client().getWord(kTlY, 2).words[0], 0);
  EXPECT_EQ(h.client().getWord(kBrX, 2).words[0], 13955017);
  EXPECT_EQ(h.client().getWord(kBrY, 2).words[0], 19462116);
  // Setting an area option in a named size changes nothing of the area.
  ASSERT_EQ(h.client().setWord(kBrX, mm(50), 2).status, 0);
  EXPECT_EQ(h.client().getWord(kBrX, 2).words[0], 13955017);
  EXPECT_EQ(h.client().getParameters().pixelsPerLine, 2480);
}

TEST(ParamsE2E, ZeroResolutionIsRefusedWithoutCrashing) {
  WorkerHarness h;
  ASSERT_EQ(h.initAndOpen(), 0);
  saneclient::ControlReply r = h.client().setWord(kResolution, 0);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(h.client().getWord(kResolution).words[0], 0);  // stored as given
  EXPECT_EQ(h.client().getParameters().pixelsPerLine, 0);
  EXPECT_EQ(h.client().setWord(kResolution, 300).status, 0);
  EXPECT_EQ(h.client().getParameters().pixelsPerLine, 2480);
}

}  // namespace

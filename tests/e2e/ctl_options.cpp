// The option table as a client sees it, the get and set rules, and the
// parameters the options give, against the real binary and the simulated
// scanner.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/worker_harness.h"

namespace {

using harness::WorkerHarness;
using harness::WorkerOptions;
using saneclient::Client;
using saneclient::ControlReply;
using saneclient::OptionDescriptor;

// SANE fixed-point words keep 16 fractional bits, so a whole number of millimetres times 65536 is
// the word on the wire: -9 mm travels as -589824.
constexpr int32_t kFix = 65536;

// One expected descriptor. The numbers are SANE's own codes as they arrive on the wire, kept raw
// so that a changed enum in the worker cannot change the expectation along with it. In cap, 5 is
// settable (1) plus readable (4), 4 alone is read-only, and the group has 0.
struct ExpectedOption {
  const char *name;
  const char *title;
  const char *desc;
  int32_t type, unit, size, cap, constraintType;
};

// A row's position is its option number, which the get and set tests use directly (2 is "mode", 3
// "resolution", 13 "jpegQuality"), so a row inserted in the middle renumbers everything after it.
// The texts are compared byte for byte, including the trailing blank in "jpeg transfer from
// scanner " and the unusual spellings.
const ExpectedOption kTable[20] = {
    {"", "Number of options", "Number of options", 1, 0, 4, 4, 0},
    {"preview", "Preview", "Preview", 0, 0, 4, 5, 0},
    {"mode", "Scan mode", "Scan mode", 3, 0, 256, 5, 3},
    {"resolution", "Scan resolution", "Scan resolution", 1, 4, 4, 5, 2},
    {"ScanMode", "ScanMode", "scanmode,choose simplex or duplex scan", 3, 0, 256, 5, 3},
    {"batchMode", "batch mode",
     "Number of pages in batch mode: -1(Non batch mode), 0(unlimited page)", 1, 0, 4, 5, 0},
    {"Deskew", "Deskew", "Image skew collection", 0, 0, 4, 5, 0},
    {"UltrasonicDoubleFeedDetect", "Ultrasonic double feed detection",
     "Double-fed detect by ultrasonic", 0, 0, 4, 5, 0},
    {"LengthDoubleFeedDetect", "Length double feed detection", "Double-fed detect by Length", 0,
     0, 4, 5, 0},
    {"StapleDetect", "Staple detection", "Detect Stapled document at feeding", 0, 0, 4, 5, 0},
    {"qualityPriority", "Image quality priority",
     "Image quality priority (yes) or Speed priority (no)", 0, 0, 4, 5, 0},
    {"jpegFromScanner", "jpeg transfer from scanner ", "jpeg transfer mode from scanner to backend",
     0, 0, 4, 5, 0},
    {"jpegToFrontend", "jpeg transfer to frontend",
     "jpeg transfer mode from backend to frontend: NOTE:When a frontend does not support JPEG "
     "from a backend,Don't use this.",
     0, 0, 4, 5, 0},
    {"jpegQuality", "jpeg quality", "jpeg quality:not efective when jpeg option is No", 1, 5, 4, 5,
     1},
    {"Scan Area", "Scan Area", "Select scan document area", 5, 0, 0, 0, 0},
    {"Size", "Size", "value add to define the size of scanner paper, A4 usually", 3, 0, 256, 5, 3},
    {"tl-x", "tl-x",
     "Top-left x position of scan area.You should use it in \"User defined\" mode only!", 2, 3, 4,
     5, 1},
    {"tl-y", "tl-y",
     "Top-left y position of scan area.You should use it in \"User defined\" mode only!", 2, 3, 4,
     5, 1},
    {"br-x", "br-x",
     "Bottom-right x position of scan area.You should use it in \"User defined\" mode only!", 2, 3,
     4, 5, 1},
    {"br-y", "br-y",
     "Bottom-right y position of scan area.You should use it in \"User defined\" mode only!", 2, 3,
     4, 5, 1},
};

// Gives each test its own worker process with the device already open, so every test starts from
// the default options and a value set in one cannot show up in another.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The harness is built here and not in a constructor because options() is virtual: during base
    // construction an override in a derived fixture would not be called yet.
    h_ = std::make_unique<WorkerHarness>(options());
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can take an open
    // device for granted.
    ASSERT_EQ(h_->initAndOpen(), 0);
  }
  virtual WorkerOptions options() { return WorkerOptions(); }
  Client &c() { return h_->client(); }
  std::unique_ptr<WorkerHarness> h_;
};

TEST_F(OptionsTest, DescriptorsMatchTheTableExactly) {
  std::vector<OptionDescriptor> d = c().getOptionDescriptors();
  // Fatal, because the loop and the checks after it index d up to 19.
  ASSERT_EQ(d.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const ExpectedOption &e = kTable[i];
    // A text can be absent as well as empty, and the lines below dereference it. Option 0 shows
    // the difference: its name must be present and be the empty string.
    ASSERT_TRUE(d[i].name && d[i].title && d[i].desc);
    EXPECT_EQ(*d[i].name, e.name);
    EXPECT_EQ(*d[i].title, e.title);
    EXPECT_EQ(*d[i].desc, e.desc);
    EXPECT_EQ(d[i].type, e.type);
    EXPECT_EQ(d[i].unit, e.unit);
    EXPECT_EQ(d[i].size, e.size);
    EXPECT_EQ(d[i].cap, e.cap);
    EXPECT_EQ(d[i].constraintType, e.constraintType);
  }
  EXPECT_EQ(d[2].strings, (std::vector<std::string>{"Gray", "Color", "Black & White",
                                                    "Error Diffusion", "Clarex"}));
  // The array length counts the closing null entry too: five mode names plus one gives 6.
  EXPECT_EQ(d[2].stringArrayLength, 6);
  EXPECT_TRUE(d[2].stringListClosedByNull);
  // The word list travels as its length + 1, the count word and the values.
  EXPECT_EQ(d[3].wordArrayLength, 8);
  // The count word gives the number of values alone, 7, while the array length above is 8 because
  // it includes the count word itself.
  EXPECT_EQ(d[3].wordCount, 7);
  EXPECT_EQ(d[3].words, (std::vector<int32_t>{600, 400, 300, 240, 200, 150, 100}));
  EXPECT_EQ(d[4].strings, (std::vector<std::string>{"Simplex", "Duplex"}));
  EXPECT_TRUE(d[13].hasRange);
  EXPECT_EQ(d[13].min, 0);
  EXPECT_EQ(d[13].max, 100);
  EXPECT_EQ(d[13].quant, 1);
  EXPECT_EQ(d[15].strings, (std::vector<std::string>{"A4"}));
  // The two top-left options may go down to -9 mm, while the bottom-right pair below starts at 0;
  // both end at 100 mm.
  for (int i : {16, 17}) {
    EXPECT_TRUE(d[i].hasRange);
    EXPECT_EQ(d[i].min, -9 * kFix);
    EXPECT_EQ(d[i].max, 100 * kFix);
    EXPECT_EQ(d[i].quant, 0);
  }
  for (int i : {18, 19}) {
    EXPECT_EQ(d[i].min, 0);
    EXPECT_EQ(d[i].max, 100 * kFix);
    EXPECT_EQ(d[i].quant, 0);
  }
}

// The group (14) is left out because it has no value, and the area options (16 to 19) because
// their values are worked out from the paper size; ctl_params.cpp checks those.
TEST_F(OptionsTest, DefaultsReadBack) {
  struct WordDefault {
    int option, type, value;
  };
  // Each entry is option, value type, expected value. The type goes into the request and must
  // match the option's own: 0 for the yes/no options, 1 for the integers.
  for (const WordDefault &w : {WordDefault{0, 1, 20}, WordDefault{1, 0, 0}, WordDefault{3, 1, 300},
                               WordDefault{5, 1, -1}, WordDefault{6, 0, 0}, WordDefault{7, 0, 0},
                               WordDefault{8, 0, 0}, WordDefault{9, 0, 0}, WordDefault{10, 0, 0},
                               WordDefault{11, 0, 0}, WordDefault{12, 0, 0},
                               WordDefault{13, 1, 70}}) {
    SCOPED_TRACE(w.option);
    ControlReply r = c().getWord(w.option, w.type);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.info, 0);
    EXPECT_EQ(r.valueType, w.type);
    EXPECT_EQ(r.valueSize, 4);
    EXPECT_EQ(r.wordCount, 1);
    ASSERT_EQ(r.words.size(), 1u);
    EXPECT_EQ(r.words[0], w.value);
    EXPECT_FALSE(r.resource.has_value());
  }
  EXPECT_EQ(c().getString(2).text(), "Gray");
  EXPECT_EQ(c().getString(4).text(), "Simplex");
  EXPECT_EQ(c().getString(15).text(), "A4");
}

TEST_F(OptionsTest, WordGetRepliesStatusInfoTypeSizeCountAndWord) {
  ControlReply r = c().getWord(3);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.info, 0);
  EXPECT_EQ(r.valueType, 1);
  EXPECT_EQ(r.valueSize, 4);
  EXPECT_EQ(r.wordCount, 1);
  EXPECT_EQ(r.words, std::vector<int32_t>{300});
  EXPECT_FALSE(r.resource.has_value());
}

TEST_F(OptionsTest, StringSetEchoesTheValueWithReloadInfo) {
  ControlReply r = c().setString(2, "Color");
  EXPECT_EQ(r.status, 0);
  // Info 4 is SANE's "reload parameters" bit: a new mode can change format, depth and line length,
  // so the client has to ask for the parameters again.
  EXPECT_EQ(r.info, 4);
  EXPECT_EQ(r.valueType, 3);
  // Both lengths count the NUL: five letters of "Color" plus one.
  EXPECT_EQ(r.length1, 6);
  EXPECT_EQ(r.length2, 6);
  // The explicit length 6 keeps the NUL inside the expected string; built from the literal alone
  // it would stop after five characters.
  EXPECT_EQ(r.bytes, std::string("Color\0", 6));
  EXPECT_FALSE(r.resource.has_value());
  EXPECT_EQ(c().getString(2).text(), "Color");
}

// 250 lies above the advertised maximum of 100 and "Sepia" is not in the mode list, yet both are
// stored and read back as given. The constraints in the descriptors inform the client; they do not
// filter a set.
TEST_F(OptionsTest, SetStoresValuesWithoutRangeOrListChecks) {
  EXPECT_EQ(c().setWord(13, 250).status, 0);
  EXPECT_EQ(c().getWord(13).words[0], 250);
  ControlReply r = c().setString(2, "Sepia");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.info, 4);
  EXPECT_EQ(c().getString(2).text(), "Sepia");
  // An unknown mode scans as gray: 8 bits, one byte per pixel.
  saneclient::ParametersReply p = c().getParameters();
  EXPECT_EQ(p.format, 0);
  EXPECT_EQ(p.depth, 8);
  EXPECT_EQ(p.bytesPerLine, p.pixelsPerLine);
}

TEST_F(OptionsTest, SetOnReadOnlyOptionOrGroupIsRefused) {
  // Option 0 is readable only (cap 4). The refusal is status 4, invalid argument in SANE, and the
  // count read back below must still be 20.
  ControlReply r = c().setWord(0, 5);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.info, 0);
  EXPECT_EQ(c().getWord(0).words[0], 20);
  EXPECT_EQ(c().setWord(14, 1).status, 4);
  EXPECT_EQ(c().getWord(14, 5).status, 4);  // a group has no value
}

TEST_F(OptionsTest, BadOptionNumberOrActionIsInvalid) {
  // The table runs from 0 to 19, so 20 is the first number past its end and -1 the first one
  // before it.
  EXPECT_EQ(c().getWord(20).status, 4);
  EXPECT_EQ(c().getWord(-1).status, 4);
  // Action 0 gets and 1 sets; 2 is neither. The request is otherwise a well-formed set of 600, so
  // the final get proves that the value was dropped and the default of 300 kept.
  ControlReply r = c().controlOption(3, 2, 1, 4, 1, {600}, "");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.info, 0);
  EXPECT_EQ(c().getWord(3).words[0], 300);
}

TEST_F(OptionsTest, WordValueWhoseSizeDisagreesWithItsLengthEndsTheProcess) {
  c().putWord(5);
  // After request code 5 come handle 1, option 3, action 1 (set), type 1 (integer), value size 8,
  // array length 1 and the value 600. Eight bytes would be two words but only one is announced, so
  // the worker ends with code 2 instead of replying. A size of 8 with two words is consistent and
  // merely refused, see WordSetOfTwoWords below.
  for (int32_t w : {1, 3, 1, 1, 8, 1, 600}) c().putWord(w);
  EXPECT_EQ(h_->waitExit(), 2);
}

// A get of a string option into a buffer of n bytes: the text cut to the
// buffer, its last byte the NUL.
struct StringCut {
  // Buffer size the client announces, with the NUL included: 4 leaves room for three letters,
  // "Gra".
  int32_t size;
  const char *text;
};

// OptionsTest is already a gtest Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class StringGetCut : public OptionsTest, public ::testing::WithParamInterface<StringCut> {};

TEST_P(StringGetCut, TextIsCutToTheClientsBufferWithItsNul) {
  const StringCut &k = GetParam();
  ControlReply r = c().getString(2, k.size);  // "mode", "Gray"
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.info, 0);
  EXPECT_EQ(r.valueType, 3);
  const std::string expected = std::string(k.text) + '\0';
  // The lengths follow the text sent and not the buffer offered: a buffer of 2 gives "G" and 2,
  // one of 256 gives "Gray" and 5.
  EXPECT_EQ(r.length1, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(r.length2, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(r.bytes, expected);
  // The option itself keeps its whole text.
  EXPECT_EQ(c().getString(2).text(), "Gray");
}

// 1 has room for the NUL alone, 4 cuts one letter, 5 is the exact fit, and 6 and 256 have space to
// spare.
INSTANTIATE_TEST_SUITE_P(Sizes, StringGetCut,
                         ::testing::Values(StringCut{1, ""}, StringCut{2, "G"},
                                           StringCut{4, "Gra"}, StringCut{5, "Gray"},
                                           StringCut{6, "Gray"}, StringCut{256, "Gray"}),
                         [](const ::testing::TestParamInfo<StringCut> &info) {
                           return "Buffer" + std::to_string(info.param.size);
                         });

TEST_F(OptionsTest, GetWithAMismatchedValueTypeStaysInBounds) {
  // A word-typed get of a string option.
  ControlReply r = c().controlOption(2, 0, 1, 4, 1, {0}, "");
  // Status and word count are all that is checked here; the word itself is left open, as it has no
  // defined meaning for a text option.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.wordCount, 1);
  // A string-typed get of a word option.
  r = c().controlOption(3, 0, 3, 1, 1, {}, std::string(1, '\0'));
  EXPECT_EQ(r.status, 0);
}

// A value size larger than the option's own size (4 for a word option, 256
// for "mode") is refused with 4 and an empty value, without a buffer of that
// size; the value bytes that follow are read and dropped, so the next
// request is served as usual.
struct OversizedValue {
  const char *what;
  // valueSize is the size the request claims and valueLength the array length it announces; the
  // two are separate so that a get can claim a huge buffer while sending nothing.
  int32_t option, action, valueType, valueSize, valueLength;
  int32_t valueBytes;  // bytes of value the client sends (type 3) or words (types 0-2)
};

class OversizedValueTest : public OptionsTest,
                           public ::testing::WithParamInterface<OversizedValue> {};

TEST_P(OversizedValueTest, IsInvalidAndLeavesTheOptionAndTheChannelAlone) {
  const OversizedValue &k = GetParam();
  std::vector<int32_t> words;
  std::string bytes;
  // Strings travel as bytes and the other types as words, so one of the two containers stays
  // empty.
  if (k.valueType == 3)
    bytes.assign(static_cast<size_t>(k.valueBytes), 'x');
  else
    words.assign(static_cast<size_t>(k.valueBytes), 600);
  ControlReply r = c().controlOption(k.option, k.action, k.valueType, k.valueSize, k.valueLength,
                                     words, bytes);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.info, 0);
  EXPECT_EQ(r.valueType, k.valueType);
  EXPECT_EQ(r.valueSize, 0);
  EXPECT_EQ(r.wordCount, 0);
  EXPECT_TRUE(r.words.empty());
  EXPECT_EQ(r.length2, 0);
  EXPECT_TRUE(r.bytes.empty());
  EXPECT_FALSE(r.resource.has_value());
  // These gets also test the channel: value bytes left unread by the refused request would be
  // taken for the start of this one. They show as well that the refused sets stored nothing.
  EXPECT_EQ(c().getString(2).text(), "Gray");
  EXPECT_EQ(c().getWord(3).words, std::vector<int32_t>{300});
}

// 0x7FFFFFFC is a multiple of 4, so it passes as a size for whole words. 257 is one byte over the
// 256 of "mode", and option 40 has no size of its own to compare with.
INSTANTIATE_TEST_SUITE_P(
    Requests, OversizedValueTest,
    ::testing::Values(
        // 28 bytes of request announcing a buffer of almost 2 GiB.
        OversizedValue{"HugeWordGet", 3, 0, 1, 0x7FFFFFFC, 0, 0},
        OversizedValue{"HugeStringGet", 2, 0, 3, 0x7FFFFFFC, 0, 0},
        OversizedValue{"HugeGetOfAMissingOption", 40, 0, 1, 0x7FFFFFFC, 0, 0},
        OversizedValue{"WordSetOfTwoWords", 3, 1, 1, 8, 2, 2},
        OversizedValue{"StringGetOneByteTooMany", 2, 0, 3, 257, 257, 257},
        OversizedValue{"StringSetOf64KiB", 2, 1, 3, 0x10000, 0x10000, 0x10000}),
    [](const ::testing::TestParamInfo<OversizedValue> &info) { return info.param.what; });

// Only plausibility is checked here; the exact default numbers, 2480 x 3507, are pinned in
// ctl_params.cpp.
TEST_F(OptionsTest, ParametersRightAfterOpenDescribeTheCurrentOptions) {
  saneclient::ParametersReply p = c().getParameters();
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.format, 0);
  EXPECT_EQ(p.lastFrame, 1);
  EXPECT_GT(p.pixelsPerLine, 0);
  EXPECT_GT(p.lines, 0);
  EXPECT_EQ(p.depth, 8);
}

TEST_F(OptionsTest, BatchModeAndScanModeTakeAnyValue) {
  EXPECT_EQ(c().setWord(5, 0).status, 0);
  EXPECT_EQ(c().getWord(5).words[0], 0);
  EXPECT_EQ(c().setString(4, "Duplex").status, 0);
  EXPECT_EQ(c().getString(4).text(), "Duplex");
}

}  // namespace

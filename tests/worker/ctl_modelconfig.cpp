// The model configuration file against a device record: every key, the
// tokenizer and both error messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "worker/device.h"
#include "worker/modelconfig.h"
#include "worker/options.h"

namespace {

// Writes small configuration files, loads them into a device record and checks the option table,
// the list of visible options, the page sizes and the error text that result. A load also builds
// the options and works out the scan area, so the tests need no separate update call. A test that
// loads twice calls freeOptions in between, which drops the option copies and puts back the
// page-size list, a list reached without a device record. The token tests at the end call the
// tokenizer directly.
class ModelConfigTest : public ::testing::Test {
 protected:
  // The option table is not copied here: dev_->options stays null until load() or
  // loadModelConfigFile() fills it.
  void SetUp() override {
    dev_ = static_cast<ScanDevice *>(std::calloc(1, sizeof(ScanDevice)));
    // The load works out the scan area from these values, so they must be in place before it.
    dev_->baseResolution = 600;
    dev_->maxWidth = 5100;
    dev_->maxLength = 8400;
    // mkstemp writes the final name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/ctl_modelconfig_XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    // Only the name is needed from here on; load() opens the file again by its path.
    close(fd);
    path_ = tmpl;
  }
  void TearDown() override {
    // This runs after failed loads too, when options is already null. It also restores the
    // built-in page sizes, which would otherwise carry over into the next test in the same
    // process.
    freeOptions(dev_);
    std::free(dev_);
    unlink(path_.c_str());
  }
  // Mode "w" empties the file first, so a second load sees only its own lines. Closing it before
  // the loader runs makes sure the buffered text has reached the file.
  SANE_Status load(const std::string &contents) {
    FILE *f = std::fopen(path_.c_str(), "w");
    std::fputs(contents.c_str(), f);
    std::fclose(f);
    return loadModelConfigFile(dev_, path_.c_str());
  }
  std::vector<std::string> visibleNames() const {
    std::vector<std::string> names;
    // The count option holds the number of visible entries, itself included. These positions shift
    // when an option is hidden, whereas the OPT_ constants index the full table and stay fixed.
    for (int i = 0; i < dev_->options[OPT_NUM_OPTS].word; ++i)
      names.push_back(dev_->visibleOptions[i]->descriptor.name);
    return names;
  }
  std::vector<std::string> stringList(int option) const {
    std::vector<std::string> out;
    // The constraint is a union, so this is valid only for options whose constraint is a list of
    // strings, such as the mode and the size. The list ends with a null pointer.
    const SANE_String_Const *l = dev_->options[option].descriptor.constraint.string_list;
    for (; l && *l; ++l) out.push_back(*l);
    return out;
  }
  ScanDevice *dev_ = nullptr;
  std::string path_;
};

// A model without a file is a normal case: the load succeeds with the built-in values.
TEST_F(ModelConfigTest, MissingFileKeepsTheBuiltInTable) {
  ASSERT_EQ(loadModelConfigFile(dev_, "/nonexistent/ctl/none.conf"), SANE_STATUS_GOOD);
  EXPECT_EQ(dev_->options[OPT_NUM_OPTS].word, 20);
  EXPECT_EQ(visibleNames().size(), 20u);
  EXPECT_EQ(stringList(OPT_SIZE), std::vector<std::string>({"A4"}));
  EXPECT_STREQ(dev_->options[OPT_SIZE].text, "A4");
  EXPECT_STREQ(dev_->options[OPT_MODE].text, "Gray");
}

TEST_F(ModelConfigTest, DuplexFalseHidesScanModeAndRenumbers) {
  ASSERT_EQ(load("duplex false\n"), SANE_STATUS_GOOD);
  EXPECT_EQ(dev_->options[OPT_NUM_OPTS].word, 19);
  std::vector<std::string> names = visibleNames();
  ASSERT_EQ(names.size(), 19u);
  EXPECT_EQ(names[3], "resolution");
  EXPECT_EQ(names[4], "batchMode");  // moved down by one
}

// The key in the file and the name of the option it hides often differ in spelling: "duplex" hides
// "ScanMode", and "DFDLength" hides "LengthDoubleFeedDetect".
struct SwitchCase {
  const char *key;
  const char *option;
};
class SwitchKeyTest : public ModelConfigTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchKeyTest, FalseHidesTheOptionAndOtherValuesChangeNothing) {
  const SwitchCase &c = GetParam();
  ASSERT_EQ(load(std::string(c.key) + " false\n"), SANE_STATUS_GOOD);
  std::vector<std::string> names = visibleNames();
  EXPECT_EQ(names.size(), 19u);
  for (const std::string &n : names) EXPECT_NE(n, c.option);
  freeOptions(dev_);
  // Only the exact word "false" hides an option. "true", a missing value and "False" with a
  // capital all leave the 20 options visible.
  ASSERT_EQ(load(std::string(c.key) + " true\n" + c.key + "\n" + c.key + " False\n"),
            SANE_STATUS_GOOD);
  EXPECT_EQ(visibleNames().size(), 20u);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SwitchKeyTest,
    ::testing::Values(SwitchCase{"preview", "preview"}, SwitchCase{"duplex", "ScanMode"},
                      SwitchCase{"qualityPriority", "qualityPriority"},
                      SwitchCase{"deSkew", "Deskew"},
                      SwitchCase{"ultrasonic", "UltrasonicDoubleFeedDetect"},
                      SwitchCase{"DFDLength", "LengthDoubleFeedDetect"},
                      SwitchCase{"staple", "StapleDetect"},
                      SwitchCase{"jpegFromScanner", "jpegFromScanner"},
                      SwitchCase{"jpegToFrontend", "jpegToFrontend"}));

TEST_F(ModelConfigTest, CommentsBlankLinesAndUnknownKeysAreIgnored) {
  // A comment may be indented, and keys are case-sensitive: "Duplex false" counts as an unknown
  // key and hides nothing.
  ASSERT_EQ(load("# size A4=1x1\n\n   \t\n  # duplex false\nDuplex false\nfoo bar\n"),
            SANE_STATUS_GOOD);
  EXPECT_EQ(visibleNames().size(), 20u);
  EXPECT_EQ(stringList(OPT_SIZE), std::vector<std::string>({"A4"}));
}

// The file's order becomes the list's order and its first name becomes the current mode, which the
// record's mode field then follows.
TEST_F(ModelConfigTest, ScanModeReordersAndMayRepeat) {
  ASSERT_EQ(load("scanmode Gray Gray\n"), SANE_STATUS_GOOD);
  EXPECT_EQ(stringList(OPT_MODE), std::vector<std::string>({"Gray", "Gray"}));
  freeOptions(dev_);
  ASSERT_EQ(load("scanmode Clarex \"Black & White\" Color\n"), SANE_STATUS_GOOD);
  EXPECT_EQ(stringList(OPT_MODE), std::vector<std::string>({"Clarex", "Black & White", "Color"}));
  EXPECT_STREQ(dev_->options[OPT_MODE].text, "Clarex");
  EXPECT_EQ(dev_->mode, MODE_CLAREX);
}

TEST_F(ModelConfigTest, ScanModeTakesAtMostTheCurrentCountAndEmptyLineChangesNothing) {
  // The five Grays use up the five places, so the sixth word is never looked up; as one of the
  // first five it would make the load fail. The bare "scanmode" line then leaves the new list as
  // it is.
  ASSERT_EQ(load("scanmode Gray Gray Gray Gray Gray Nonsense\nscanmode\n"), SANE_STATUS_GOOD);
  EXPECT_EQ(stringList(OPT_MODE).size(), 5u);
}

TEST_F(ModelConfigTest, ScanModeWithUnknownNameFailsWithTheIllegalValueMessage) {
  // Capturing has to begin before the load, because the message is written during it.
  testing::internal::CaptureStderr();
  EXPECT_EQ(load("scanmode Color Sepia\n"), SANE_STATUS_INVAL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ostrine:illegal scanmode value Sepia in model config\n");
  EXPECT_EQ(dev_->options, nullptr);  // copies released
}

TEST_F(ModelConfigTest, SizeListReplacesPageSizesWithOffsetsAndDefault) {
  // An entry is a name, then width x height in millimetres, then optionally +x and +y. "User
  // Defined" and "Auto Size" stand alone without measures. The first entry becomes the current
  // size.
  ASSERT_EQ(load("size \"User Defined\" \"Auto Size\" A4=210x297 Letter=215.9x279.4+0+0 "
                 "Shifted=100x50+5\n"),
            SANE_STATUS_GOOD);
  EXPECT_EQ(stringList(OPT_SIZE), std::vector<std::string>({"User Defined", "Auto Size", "A4",
                                                            "Letter", "Shifted"}));
  EXPECT_STREQ(dev_->options[OPT_SIZE].text, "User Defined");
  // Names and sizes are parallel arrays with the same index, and the names end with a null
  // pointer: five entries, so index 5 is null.
  const char **names = pageSizeNames();
  EXPECT_STREQ(names[2], "A4");
  EXPECT_EQ(names[5], nullptr);
  PageSize *sizes = pageSizes();
  EXPECT_DOUBLE_EQ(sizes[2].width, 210);
  EXPECT_DOUBLE_EQ(sizes[2].height, 297);
  EXPECT_EQ(sizes[2].hasOffset, 0);
  // The flag tells an explicit +0+0 from no offset at all, which the coordinates alone could not
  // show. One offset is enough: "+5" sets x to 5 and leaves y at 0.
  EXPECT_EQ(sizes[3].hasOffset, 1);
  EXPECT_DOUBLE_EQ(sizes[3].x, 0);
  EXPECT_EQ(sizes[4].hasOffset, 1);
  EXPECT_DOUBLE_EQ(sizes[4].x, 5);
  EXPECT_DOUBLE_EQ(sizes[4].y, 0);
  EXPECT_EQ(visibleNames().size(), 20u);  // "User Defined" keeps the area options
}

// The four corner options make sense only with "User Defined". Without it they are hidden, 20 - 4
// = 16, and as they come last, "Size" becomes the final entry.
TEST_F(ModelConfigTest, SizeWithoutUserDefinedHidesTheAreaOptions) {
  ASSERT_EQ(load("size Letter=215.9x279.4\n"), SANE_STATUS_GOOD);
  EXPECT_EQ(stringList(OPT_SIZE), std::vector<std::string>({"Letter"}));
  EXPECT_STREQ(dev_->options[OPT_SIZE].text, "Letter");
  std::vector<std::string> names = visibleNames();
  EXPECT_EQ(names.size(), 16u);
  EXPECT_EQ(names.back(), "Size");
  // Letter at base 600: truncate(215.9 * 600 / 25.4) = 5100, centred in 5100.
  EXPECT_EQ(dev_->areaWidth, 5100);
  // truncate(279.4 * 600 / 25.4) = 6600.
  EXPECT_EQ(dev_->areaHeight, 6600);
  EXPECT_EQ(dev_->areaX, 0);
}

TEST_F(ModelConfigTest, SizeListRestoredToBuiltInsWhenOptionsAreFreed) {
  ASSERT_EQ(load("size Letter=215.9x279.4\n"), SANE_STATUS_GOOD);
  freeOptions(dev_);
  // The built-in page names have A4 at index 1, although the size option itself offers only A4.
  EXPECT_STREQ(pageSizeNames()[1], "A4");
  ASSERT_EQ(loadModelConfigFile(dev_, "/nonexistent/ctl/none.conf"), SANE_STATUS_GOOD);
  EXPECT_EQ(dev_->areaWidth, 4960);  // A4 found again
}

struct BadSize {
  const char *line;
};
class BadSizeTest : public ModelConfigTest, public ::testing::WithParamInterface<BadSize> {};

// The rows lack a height, any entry, or the measures, or have a negative or non-numeric measure.
// Unlike a bare "scanmode", a bare "size" is an error. The load then fails as a whole and leaves
// no option table behind.
TEST_P(BadSizeTest, FailsWithThePageSizeMessage) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(load(GetParam().line), SANE_STATUS_INVAL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ostrine:no page size values in model config\n");
  EXPECT_EQ(dev_->options, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Lines, BadSizeTest,
                         ::testing::Values(BadSize{"size A4=210\n"}, BadSize{"size\n"},
                                           BadSize{"size A4\n"}, BadSize{"size A4=-1x297\n"},
                                           BadSize{"size A4=210x-2\n"},
                                           BadSize{"size A4=axb\n"}));

TEST_F(ModelConfigTest, RangesSetBothOptionsAndTheirValues) {
  // One key serves a pair of options: xrange sets the limits of both the left and the right edge,
  // yrange those of the top and the bottom.
  ASSERT_EQ(load("xrange 0 216\nyrange 1.5 355.6\n"), SANE_STATUS_GOOD);
  const SANE_Range *tlx = dev_->options[OPT_TL_X].descriptor.constraint.range;
  const SANE_Range *brx = dev_->options[OPT_BR_X].descriptor.constraint.range;
  EXPECT_EQ(tlx->min, 0);
  EXPECT_EQ(tlx->max, 216 * 65536);
  EXPECT_EQ(brx->min, 0);
  EXPECT_EQ(brx->max, 216 * 65536);
  const SANE_Range *tly = dev_->options[OPT_TL_Y].descriptor.constraint.range;
  EXPECT_EQ(tly->min, 98304);  // 1.5 * 65536
  EXPECT_EQ(tly->max, 23304601);  // truncate(355.6 * 65536) = 23304601.6
  // "A4" is the size, so the area options are rewritten from the area after
  // the file; with User Defined they keep the file's values.
  freeOptions(dev_);
  ASSERT_EQ(load("size \"User Defined\"\nxrange 0 216\nyrange\n"), SANE_STATUS_GOOD);
  // The top-left value takes the lower end of its range and the bottom-right value the upper end,
  // so the default area spans the whole range.
  EXPECT_EQ(dev_->options[OPT_TL_X].word, 0);
  EXPECT_EQ(dev_->options[OPT_BR_X].word, 216 * 65536);
  EXPECT_EQ(dev_->options[OPT_TL_Y].word, 0);  // missing tokens read as 0
  EXPECT_EQ(dev_->options[OPT_BR_Y].word, 0);
  EXPECT_EQ(dev_->options[OPT_TL_Y].descriptor.constraint.range->max, 0);
}

// getToken fills the buffer and returns the place where it stopped, which is passed in for the
// next token. Quotes may begin inside a word: ab"c d"e is one token, abc de.
TEST(ModelConfigTokens, QuotesGroupBlanksAndAreDropped) {
  char buf[256];
  const char *line = "  \"User Defined\" ab\"c d\"e\tlast";
  const char *p = getToken(buf, sizeof buf, line);
  EXPECT_STREQ(buf, "User Defined");
  p = getToken(buf, sizeof buf, p);
  EXPECT_STREQ(buf, "abc de");
  p = getToken(buf, sizeof buf, p);
  EXPECT_STREQ(buf, "last");
  EXPECT_EQ(*p, '\0');
  // At the end of the line a further call gives an empty token, which is how missing values show
  // up.
  p = getToken(buf, sizeof buf, p);
  EXPECT_STREQ(buf, "");
}

// A buffer of 256 holds 255 characters and the final zero. The other 45 characters must be
// skipped; otherwise they would come back as the next token instead of "next".
TEST(ModelConfigTokens, LongTokenIsCutTo255AndTheRestSkipped) {
  std::string line(300, 'x');
  line += " next";
  char buf[256];
  const char *p = getToken(buf, sizeof buf, line.c_str());
  EXPECT_EQ(std::strlen(buf), 255u);
  EXPECT_EQ(*p, ' ');
  getToken(buf, sizeof buf, p);
  EXPECT_STREQ(buf, "next");
}

TEST(ModelConfigTokens, SkipBlanksStopsAtTheFirstOtherCharacter) {
  // Six kinds of blank come before the x, vertical tab and form feed among them, so the result
  // points six characters on.
  const char *s = " \t\n\v\f\rx";
  EXPECT_EQ(skipBlanks(s), s + 6);
}

}  // namespace

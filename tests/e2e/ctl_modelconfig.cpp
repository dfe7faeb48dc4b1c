// The model configuration file as the client sees it through the real
// binary: files in the fixed place under unique model names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/worker_harness.h"

namespace {

using harness::ModelFile;
using harness::WorkerHarness;
using harness::WorkerOptions;
using saneclient::OptionDescriptor;

// Writes a model file, starts the worker under that file's model name, opens the device and reads
// the effect back through option descriptors and values. The ModelFile is declared before the
// harness and so is destroyed after it. Descriptor index and option number are the same, which
// lets the tests look up an option in the list and then get or set it by that number. A missing
// name is listed as "<null>" so that the positions stay aligned.
std::vector<std::string> names(const std::vector<OptionDescriptor> &d) {
  std::vector<std::string> out;
  for (const OptionDescriptor &o : d) out.push_back(o.name ? *o.name : "<null>");
  return out;
}

WorkerOptions forModel(const std::string &model) {
  WorkerOptions o;
  o.model = model;
  return o;
}

TEST(ModelConfigE2E, NoFileOffersAllTwentyOptions) {
  WorkerHarness h(forModel(harness::uniqueModelName("nofile")));
  ASSERT_EQ(h.initAndOpen(), 0);
  std::vector<OptionDescriptor> d = h.client().getOptionDescriptors();
  EXPECT_EQ(d.size(), 20u);
  // Option 0 holds the number of options, itself included.
  EXPECT_EQ(h.client().getWord(0).words[0], 20);
  // The built-in list lacks "User Defined", yet the area options are offered; they are hidden only
  // when a size line in the file leaves that entry out.
  EXPECT_EQ(d[15].strings, std::vector<std::string>{"A4"});
}

TEST(ModelConfigE2E, HiddenOptionsMoveTheOthersDownInTheNumbering) {
  // Two options go, duplex and preview, which leaves 20 - 2 = 18. The commented line and the true
  // value hide nothing.
  ModelFile f("hide", "duplex false\n# staple false\nstaple true\npreview false\n");
  WorkerHarness h(forModel(f.model()));
  ASSERT_EQ(h.initAndOpen(), 0);
  std::vector<OptionDescriptor> d = h.client().getOptionDescriptors();
  ASSERT_EQ(d.size(), 18u);
  EXPECT_EQ(h.client().getWord(0).words[0], 18);
  EXPECT_EQ(names(d)[1], "mode");
  EXPECT_EQ(names(d)[2], "resolution");
  EXPECT_EQ(names(d)[3], "batchMode");
  // Visible option 2 is "resolution" now.
  EXPECT_EQ(h.client().getWord(2).words[0], 300);
  // Set and get must translate the visible number alike, or the 600 would land in another option.
  EXPECT_EQ(h.client().setWord(2, 600).status, 0);
  EXPECT_EQ(h.client().getWord(2).words[0], 600);
}

TEST(ModelConfigE2E, SizeAndScanModeListsReplaceTheBuiltIns) {
  // Quotes keep a name with spaces together, and entries without "=" are names alone. Dimensions
  // and offsets do not show up in the client's list.
  ModelFile f("lists",
              "size \"User Defined\" \"Auto Size\" A4=210x297 Letter=215.9x279.4+0+0\n"
              "scanmode Color Gray\n"
              "xrange 0 216\n");
  WorkerHarness h(forModel(f.model()));
  ASSERT_EQ(h.initAndOpen(), 0);
  std::vector<OptionDescriptor> d = h.client().getOptionDescriptors();
  ASSERT_EQ(d.size(), 20u);
  EXPECT_EQ(d[2].strings, (std::vector<std::string>{"Color", "Gray"}));
  // The first entry of a configured list is also the option's starting value, here and for the
  // size below.
  EXPECT_EQ(h.client().getString(2).text(), "Color");
  EXPECT_EQ(d[15].strings,
            (std::vector<std::string>{"User Defined", "Auto Size", "A4", "Letter"}));
  EXPECT_EQ(h.client().getString(15).text(), "User Defined");
  EXPECT_EQ(d[16].min, 0);
  // Fixed-point values carry 16 fraction bits, so 216 becomes 216 * 65536 = 14155776. Options 16
  // and 18 share the xrange; 16 starts at its low end and 18 at its high end.
  EXPECT_EQ(d[16].max, 216 * 65536);
  EXPECT_EQ(d[18].max, 216 * 65536);
  EXPECT_EQ(h.client().getWord(16, 2).words[0], 0);
  EXPECT_EQ(h.client().getWord(18, 2).words[0], 216 * 65536);
}

TEST(ModelConfigE2E, SizeWithoutUserDefinedHidesTheAreaOptions) {
  ModelFile f("letter", "size Letter=215.9x279.4\n");
  WorkerHarness h(forModel(f.model()));
  ASSERT_EQ(h.initAndOpen(), 0);
  std::vector<OptionDescriptor> d = h.client().getOptionDescriptors();
  // The four area options 16 to 19 are gone, 20 - 4 = 16. They stood last, so no other number
  // moves.
  ASSERT_EQ(d.size(), 16u);
  EXPECT_EQ(names(d).back(), "Size");
  EXPECT_EQ(d[15].strings, std::vector<std::string>{"Letter"});
}

struct BadFile {
  // Used both for the model file and as the gtest name suffix.
  const char *name;
  const char *contents;
  const char *message;
};
class BadModelFileTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadModelFileTest, OpenFailsWith4AndTheMessage) {
  ModelFile f(GetParam().name, GetParam().contents);
  WorkerHarness h(forModel(f.model()));
  h.client().init();
  saneclient::OpenReply r = h.client().open();
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.handle, 0);
  EXPECT_FALSE(r.resource.has_value());
  // Searched for within stderr rather than compared, so other output may surround the message.
  EXPECT_NE(h.stderrText().find(GetParam().message), std::string::npos) << h.stderrText();
  // The device was closed again: no options, parameters answer 4.
  EXPECT_TRUE(h.client().getOptionDescriptors().empty());
  EXPECT_EQ(h.client().getParameters().status, 4);
}

// A size with one number and a size line with no entries give the same message. In badmode the
// valid Color does not save the line, and the message names the offending value.
INSTANTIATE_TEST_SUITE_P(
    Files, BadModelFileTest,
    ::testing::Values(
        BadFile{"onenumber", "size A4=210\n", "ostrine:no page size values in model config\n"},
        BadFile{"nosizes", "size\n", "ostrine:no page size values in model config\n"},
        BadFile{"badmode", "scanmode Color Sepia\n",
                "ostrine:illegal scanmode value Sepia in model config\n"}),
    [](const ::testing::TestParamInfo<BadFile> &i) { return std::string(i.param.name); });

}  // namespace

// Options set while a page is on its way through the real worker: the set is
// answered 3 (device busy) and changes nothing, a get still answers, and the
// page reaches the client whole. Between the pages of a scan without batch,
// with the pipeline idle, a set works as usual.
#include "tests/e2e/scan_support.h"

namespace {

using namespace scantest;

constexpr int32_t kBusy = 3;

// A small gray page of 30 x 20 mm at 200 dpi.
ScanSettings smallPage(int batch) {
  ScanSettings st;
  st.resolution = 200;
  st.area = {30, 20};
  st.batch = batch;
  return st;
}

// Ends the worker; a worker built with ThreadSanitizer that saw a set race
// with a stage reports it and ends with a code of its own instead of 0.
void expectCleanExit(ScanSession &s) {
  s.client().exit();
  EXPECT_EQ(s.harness().waitExit(20000), 0);
  const std::string err = s.harness().stderrText();
  EXPECT_EQ(err.find("ThreadSanitizer"), std::string::npos) << err;
}

// Sets that would each change what the stages do with a page (its format,
// the data callbacks, the geometry). Each is answered busy with info 0 and
// leaves the option as it was.
void expectSetsRefused(ScanSession &s, const std::string &mode, int resolution) {
  auto &c = s.client();
  saneclient::ControlReply r = c.setWord(s.option("jpegFromScanner"), 1, 0);
  EXPECT_EQ(r.status, kBusy);
  EXPECT_EQ(r.info, 0);
  r = c.setString(s.option("mode"), mode == "Color" ? "Gray" : "Color");
  EXPECT_EQ(r.status, kBusy);
  EXPECT_EQ(r.info, 0);
  EXPECT_EQ(c.setWord(s.option("resolution"), resolution == 200 ? 300 : 200).status, kBusy);
  EXPECT_EQ(c.setString(s.option("Size"), "A4").status, kBusy);
  // Gets still answer, with the values as they were.
  r = c.getWord(s.option("jpegFromScanner"), 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.words, std::vector<int32_t>{0});
  EXPECT_EQ(c.getString(s.option("mode")).text(), mode);
  EXPECT_EQ(c.getWord(s.option("resolution")).words, std::vector<int32_t>{resolution});
  EXPECT_EQ(c.getString(s.option("Size")).text(), "User Defined");
}

TEST(ScanOptionBusy, SetDuringAPageIsBusyAndThePageArrivesWhole) {
  ScanSession s(1);
  ScanSettings st;
  st.resolution = 400;
  // 100 x 100 mm of gray at 400 dpi, about 2.5 MB: more than the data pipe
  // holds, so the page stays on its way until the client reads it.
  st.area = {100, 100};
  s.apply(st);
  ASSERT_EQ(s.start().status, 0);
  saneclient::ParametersReply before = params(s.client());
  expectSetsRefused(s, st.mode, st.resolution);
  // The parameters of the page the client started are still the ones it
  // gets.
  saneclient::ParametersReply after = params(s.client());
  EXPECT_EQ(after.format, before.format);
  EXPECT_EQ(after.bytesPerLine, before.bytesPerLine);
  EXPECT_EQ(after.lines, before.lines);

  DataPage page = s.readPage();
  EXPECT_EQ(page.status, 5);
  auto served = s.scanner().servedPages();
  ASSERT_EQ(served.size(), 1u);
  EXPECT_FALSE(served[0].jpeg);
  EXPECT_EQ(page.bytes.size(), static_cast<size_t>(before.bytesPerLine) * before.lines);
  EXPECT_TRUE(page.bytes == expectedClientBytes(served[0]));
  EXPECT_EQ(s.cancel(), 0);
  // The scan is over: sets work again.
  EXPECT_EQ(s.client().setWord(s.option("jpegFromScanner"), 1, 0).status, 0);
  expectCleanExit(s);
}

TEST(ScanOptionBusy, SetDuringABatchIsBusyAndEveryPageArrivesWhole) {
  const int sheets = 3;
  ScanSession s(sheets);
  const ScanSettings st = smallPage(0);
  s.apply(st);
  ASSERT_EQ(s.start().status, 0);
  for (int page = 1; page <= sheets; ++page) {
    SCOPED_TRACE(page);
    if (page > 1) {
      ASSERT_EQ(s.start().status, 0);
    }
    // While the page is on its way, and also once the client has it: the
    // reader goes on with the next pages by itself.
    expectSetsRefused(s, st.mode, st.resolution);
    DataPage got = s.readPage();
    EXPECT_EQ(got.status, 5);
    expectSetsRefused(s, st.mode, st.resolution);
    auto served = s.scanner().servedPages();
    ASSERT_GE(served.size(), static_cast<size_t>(page));
    EXPECT_FALSE(served[page - 1].jpeg);
    EXPECT_TRUE(got.bytes == expectedClientBytes(served[page - 1]));
  }
  // The feeder is empty: the batch ends with 7.
  ASSERT_EQ(s.start().status, 0);
  EXPECT_EQ(s.readPage().status, 7);
  EXPECT_EQ(s.cancel(), 0);
  EXPECT_EQ(s.client().setString(s.option("mode"), "Color").status, 0);
  expectCleanExit(s);
}

TEST(ScanOptionBusy, SetBetweenPagesOfAScanWithoutBatchApplies) {
  // Right after each page has reached the client, with no cancel in
  // between, a set is served as usual and the next page comes as before.
  const int sheets = 4;
  ScanSession s(sheets);
  s.apply(smallPage(-1));
  for (int page = 0; page < sheets; ++page) {
    SCOPED_TRACE(page);
    ASSERT_EQ(s.start().status, 0);
    DataPage got = s.readPage();
    EXPECT_EQ(got.status, 5);
    const int quality = 50 + page;
    saneclient::ControlReply r = s.client().setWord(s.option("jpegQuality"), quality);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.info, 4);
    EXPECT_EQ(s.client().getWord(s.option("jpegQuality")).words, std::vector<int32_t>{quality});
    auto served = s.scanner().servedPages();
    ASSERT_EQ(served.size(), static_cast<size_t>(page + 1));
    EXPECT_TRUE(got.bytes == expectedClientBytes(served[page]));
  }
  EXPECT_EQ(s.cancel(), 0);
  expectCleanExit(s);
}

}  // namespace

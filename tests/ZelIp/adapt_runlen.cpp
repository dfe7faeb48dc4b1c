// Run-length filter and edge correction of the adaptive-region
// binarization: the byte-runs table, run lists, the two cuts on single
// lines, the 2-D filter through quarter turns, and the feedback into the
// edge codes.
#include "ZelIp/cbfunc_adaptregion/EdgeCorrection.h"
#include "ZelIp/cbfunc_adaptregion/RunLenFilter.h"

#include "tests/ZelIp/adapt_support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace adapt_test;
using RunLenFilter::tagBWT;

struct TableCase {
  int v;
  std::vector<int> words;
};

class AdaptByteRuns : public ::testing::TestWithParam<TableCase> {};

TEST_P(AdaptByteRuns, EntryHoldsTheRunsOfTheByte) {
  const TableCase& c = GetParam();
  const RunLenFilter::tagBYTERUNS& e = RunLenFilter::ByteRunsTable()[c.v];
  ASSERT_EQ(e.count, static_cast<int>(c.words.size()));
  for (int k = 0; k < 10; ++k)
    EXPECT_EQ(e.runs[k], k < e.count ? c.words[k] : 0) << "word " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Entries, AdaptByteRuns,
    ::testing::Values(TableCase{0x00, {0, 8}}, TableCase{0xFF, {8, 0}}, TableCase{0x80, {1, 7}},
                      TableCase{0x01, {0, 7, 1, 0}},
                      TableCase{0x55, {0, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
                      TableCase{0xAA, {1, 1, 1, 1, 1, 1, 1, 1}},
                      TableCase{0x5A, {0, 1, 1, 1, 2, 1, 1, 1}},
                      TableCase{0xF0, {4, 4}}, TableCase{0x0F, {0, 4, 4, 0}}));

// A line as a string of '0' and '1', packed most significant bit first.
std::vector<Zel::BYTE> Pack(const std::string& bits) {
  std::vector<Zel::BYTE> line((bits.size() + 7) / 8 + 1, 0);
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') line[i / 8] |= static_cast<Zel::BYTE>(0x80u >> (i % 8));
  return line;
}

std::string Unpack(const std::vector<Zel::BYTE>& line, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += (line[i / 8] & (0x80u >> (i % 8))) ? '1' : '0';
  return s;
}

std::vector<tagBWT> Scratch(std::size_t bits) { return std::vector<tagBWT>((bits + 7) / 8 * 5 + 1); }

TEST(AdaptRunLen, GetRunLenMergesTheTableWordsAndTrimsToTheWidth) {
  // 0 0 1 1 1 1 1 1 | 1 1 0 then padding bits set: trimmed at 11.
  std::vector<Zel::BYTE> line = {0x3F, 0xDF};
  auto runs = Scratch(11);
  const Zel::LONG n = RunLenFilter::GetRunLen(runs.data(), line.data(), 11);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(runs[0].black, 0);
  EXPECT_EQ(runs[0].white, 2);
  EXPECT_EQ(runs[1].black, 8);
  EXPECT_EQ(runs[1].white, 1);
  EXPECT_EQ(RunLenFilter::SumRunLen(runs.data(), n), 11);
}

TEST(AdaptRunLen, GetRunLenOfALineEndingBlack) {
  std::vector<Zel::BYTE> line = {0x81, 0xFF};  // 1 0 0 0 0 0 0 1 | 1 1 1 1
  auto runs = Scratch(12);
  const Zel::LONG n = RunLenFilter::GetRunLen(runs.data(), line.data(), 12);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(runs[0].black, 1);
  EXPECT_EQ(runs[0].white, 6);
  EXPECT_EQ(runs[1].black, 5);
  EXPECT_EQ(runs[1].white, 0);
}

// The fast form must give the same merged list as the table walk, trim
// and merge of the plain form, whatever the padding bits hold.
TEST(AdaptRunLen, FastFormMatchesThePlainFormOnRandomLines) {
  Lcg rng(5);
  for (int rep = 0; rep < 2000; ++rep) {
    const Zel::LONG w = 1 + rng.Below(90);
    std::vector<Zel::BYTE> line((w + 7) / 8);
    const int density = rng.Below(4);
    for (auto& b : line) {
      const int kind = rng.Below(4);
      b = kind == 0 ? 0x00 : kind == 1 ? 0xFF : static_cast<Zel::BYTE>(rng.Below(256));
      if (density == 0) b = 0;
    }
    auto a = Scratch(w), f = Scratch(w);
    const Zel::LONG na = RunLenFilter::GetRunLen(a.data(), line.data(), w);
    const Zel::LONG nf = RunLenFilter::GetRunLenFast(f.data(), line.data(), w);
    ASSERT_EQ(na, nf) << "w " << w;
    for (Zel::LONG i = 0; i < na; ++i) {
      ASSERT_EQ(a[i].black, f[i].black) << "w " << w << " pair " << i;
      ASSERT_EQ(a[i].white, f[i].white) << "w " << w << " pair " << i;
    }
  }
}

TEST(AdaptRunLen, MergeJoinsRunsOfOneColourAndDropsEmptyPairs) {
  std::vector<tagBWT> runs = {{2, 0}, {3, 1}, {0, 0}, {0, 4}, {1, 0}};
  const Zel::LONG n = RunLenFilter::MergeRunLen(runs.data(), 5);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(runs[0].black, 5);
  EXPECT_EQ(runs[0].white, 5);
  EXPECT_EQ(runs[1].black, 1);
  EXPECT_EQ(runs[1].white, 0);
}

struct LineCase {
  std::string in;
  int n;
  std::string out;
};

class AdaptRunLenLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(AdaptRunLenLine, FilterGivesTheExpectedLine) {
  const LineCase& c = GetParam();
  std::vector<Zel::BYTE> line = Pack(c.in);
  // Bits past the line in its last byte and the byte after it.
  const std::size_t tailByte = (c.in.size() + 7) / 8;
  line[tailByte] = 0xA5;
  auto runs = Scratch(c.in.size());
  RunLenFilter::FilterLine(line.data(), static_cast<Zel::LONG>(c.in.size()), c.n, runs.data());
  EXPECT_EQ(Unpack(line, c.in.size()), c.out);
  EXPECT_EQ(line[tailByte], 0xA5);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, AdaptRunLenLine,
    ::testing::Values(
        LineCase{"0100000000", 1, "0000000000"},  // single black inside the line
        LineCase{"0000100001", 1, "0000000001"},  // the black at the end stays
        LineCase{"1101", 1, "1111"},              // one-pixel white gap filled
        LineCase{"1011100000", 1, "1111100000"},
        LineCase{"0110", 1, "0110"},
        LineCase{"0110", 2, "0000"},
        LineCase{"1111111111111", 4, "1111111111111"},  // one run never changes
        LineCase{"0000000000000", 4, "0000000000000"},
        LineCase{"1000000000001", 4, "1000000000001"},  // both end runs protected
        // White gap of 2 filled only from n = 2; black run of 3 cut at n = 3
        // (after the first cut merged it with the white around it).
        LineCase{"0001110011100000", 2, "0001111111100000"},
        LineCase{"0001110011100000", 3, "0000000000000000"},
        // Widths that cross bytes: black runs of 9 and a white run of 1.
        LineCase{"00111111111011111111100", 1, "00111111111111111111100"}));

// ---------------------------------------------------------------------------
// The whole filter on small images (columns and rows, n = 1 .. 4).

std::vector<std::string> Filtered(const std::vector<std::string>& rows) {
  CImageInfoPtr img;
  BitsFromRows(img, rows);
  EXPECT_TRUE(RunLenFilter::RunLenFilter(img));
  EXPECT_EQ(img.Width(), static_cast<Zel::LONG>(rows[0].size()));
  EXPECT_EQ(img.Height(), static_cast<Zel::LONG>(rows.size()));
  return RowsFromBits(img);
}

// The transposition of the filter against the pixel rule on random maps of
// sizes around the 8-bit groups: dst pixel (y, x) = src pixel (x, y), bits
// past the column length clear.
TEST(AdaptRunLenFilter, TransposeBitsMatchesThePixelRuleOnRandomMaps) {
  adapt_test::Lcg rng(11);
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {7, 9}, {8, 8}, {17, 23}, {64, 3}, {45, 70}}) {
    CImageInfoPtr img;
    adapt_test::MakeBits(img, w, h);
    for (Zel::DWORD i = 0; i < img.GetSize(); ++i) img.GetPtr()[i] = static_cast<Zel::BYTE>(rng.Next());
    const Zel::LONG tSync = (h + 7) / 8 + 1;
    std::vector<Zel::BYTE> t(static_cast<std::size_t>(tSync * w), 0xA5);
    RunLenFilter::TransposeBits(t.data(), tSync, img.GetPtr(), img.Sync(), w, h);
    for (int x = 0; x < w; ++x) {
      for (int y = 0; y < (h + 7) / 8 * 8; ++y) {
        const bool bit = (t[x * tSync + y / 8] & (0x80u >> (y % 8))) != 0;
        ASSERT_EQ(bit, y < h && adapt_test::Bit(img, x, y)) << w << "x" << h << " at " << x << "," << y;
      }
      ASSERT_EQ(t[x * tSync + tSync - 1], 0xA5) << "wrote past the column";
    }
  }
}

TEST(AdaptRunLenFilter, SmallBlackSquareInsideWhiteIsRemoved) {
  const std::vector<std::string> in = {
      "..........", "..........", "..........", "...###....", "...###....",
      "...###....", "..........", "..........", "..........", ".........."};
  const std::vector<std::string> out(10, "..........");
  EXPECT_EQ(Filtered(in), out);
}

TEST(AdaptRunLenFilter, SmallWhiteHoleInsideBlackIsFilled) {
  std::vector<std::string> in(10, "##########");
  in[4] = "####..####";
  in[5] = "####..####";
  const std::vector<std::string> out(10, "##########");
  EXPECT_EQ(Filtered(in), out);
}

TEST(AdaptRunLenFilter, ThinLinesAreCutAcrossTheirWidth) {
  // A vertical line of 6 survives its columns but is cut in every row.
  std::vector<std::string> in(10, "..........");
  for (int y = 2; y < 8; ++y) in[y][5] = '#';
  EXPECT_EQ(Filtered(in), std::vector<std::string>(10, ".........."));
}

TEST(AdaptRunLenFilter, RunsTouchingTheBorderSurviveOnlyInTheirDirection) {
  // The corner pixel touches the ends of its row and its column: it stays.
  // A pixel on the left edge touches its row's end but lies inside its
  // column, so the column pass removes it.
  std::vector<std::string> in(10, "..........");
  in[0][0] = '#';
  in[5][0] = '#';
  std::vector<std::string> out(10, "..........");
  out[0][0] = '#';
  EXPECT_EQ(Filtered(in), out);
}

TEST(AdaptRunLenFilter, LargeAreasKeepTheirShape) {
  // Areas 5 wide and more are longer than every limit.
  std::vector<std::string> in(12, "............");
  for (int y = 2; y < 9; ++y) in[y] = "..######....";
  EXPECT_EQ(Filtered(in), in);
}

TEST(AdaptRunLenFilter, ImageOfThreeByFiveBlocksEndsInItsOwnSize) {
  CImageInfoPtr img;
  BitsFromRows(img, {"#.#", "...", "###", "#..", ".##"});
  ASSERT_TRUE(RunLenFilter::RunLenFilter(img));
  EXPECT_EQ(img.Width(), 3);
  EXPECT_EQ(img.Height(), 5);
  EXPECT_EQ(img.Sync(), 4);
}

TEST(AdaptRunLenFilter, RefusesLinesLongerThanTheMarkAllows) {
  // 32768 blocks in a line would reach the protection mark in bit 15.
  CImageInfoPtr img;
  MakeBits(img, 32768, 1, 0x5A);
  EXPECT_FALSE(RunLenFilter::RunLenFilter(img));
  EXPECT_EQ(img.Width(), 32768);
  for (Zel::DWORD i = 0; i < img.GetSize(); ++i) ASSERT_EQ(img.GetPtr()[i], 0x5A);
}

TEST(AdaptRunLenFilter, RefusesAnImageThatIsNotOneBit) {
  CImageInfoPtr img;
  MakeGray(img, 8, 8, 0);
  EXPECT_FALSE(RunLenFilter::RunLenFilter(img));
}

// ---------------------------------------------------------------------------
// Rough map, XOR and feedback.

TEST(AdaptEdgeCorrection, RoughMapSetsTheNonTextureBlocksOnAClearImage) {
  CImageInfoPtr edge, rough;
  CodesFromRows(edge, {"07CEF9B", "EEEEEEE"});
  ASSERT_TRUE(EdgeCorrection::IntegrityEdgeInfoToRoughBin(rough, edge));
  ASSERT_EQ(rough.Width(), 7);
  ASSERT_EQ(rough.Height(), 2);
  EXPECT_EQ(rough.Bps(), 1);
  ASSERT_EQ(rough.Sync(), 4);
  // 0 7 C E F 9 B -> 1 1 0 0 1 1 1, padding clear.
  EXPECT_EQ(rough.GetPtr()[0], 0xCE);
  EXPECT_EQ(rough.GetPtr()[1], 0);
  EXPECT_EQ(rough.GetPtr()[2], 0);
  EXPECT_EQ(rough.GetPtr()[3], 0);
  for (int b = 0; b < 4; ++b) EXPECT_EQ(rough.GetPtr()[4 + b], 0);
}

TEST(AdaptEdgeCorrection, RoughMapMatchesTheRuleOnRandomCodes) {
  const char codes[] = "079BCEF";
  Lcg rng(9);
  for (int rep = 0; rep < 60; ++rep) {
    const int nx = 1 + rng.Below(45), ny = 1 + rng.Below(4);
    std::vector<std::string> rows(ny, std::string(nx, '0'));
    for (auto& r : rows)
      for (auto& c : r) c = codes[rng.Below(7)];
    CImageInfoPtr edge, rough;
    CodesFromRows(edge, rows);
    ASSERT_TRUE(EdgeCorrection::IntegrityEdgeInfoToRoughBin(rough, edge));
    for (int y = 0; y < ny; ++y) {
      for (int x = 0; x < nx; ++x)
        ASSERT_EQ(Bit(rough, x, y), rows[y][x] != 'E' && rows[y][x] != 'C') << x << "," << y;
      for (int x = nx; x < rough.Sync() * 8; ++x) ASSERT_FALSE(Bit(rough, x, y)) << "padding " << x;
    }
  }
}

TEST(AdaptEdgeCorrection, FeedbackMovesSetBlocksToTheOtherClass) {
  // Codes C E 0 7 F 9 B with every bit set, and the same with no bit set.
  CImageInfoPtr edge, rough;
  CodesFromRows(edge, {"CE07F9B", "CE07F9B"});
  MakeBits(rough, 7, 2, 0);
  rough.GetPtr()[0] = 0xFE;
  ASSERT_TRUE(EdgeCorrection::FeedbackRoughBinToEdgeInfo(edge, rough));
  EXPECT_EQ(RowsFromCodes(edge), (std::vector<std::string>{"70ECC00", "CE07F9B"}));

  CImageInfoPtr edge2;
  CodesFromRows(edge2, {"CE07F9B", "CE07F9B"});
  ASSERT_TRUE(EdgeCorrection::DebugFeedbackRoughBinToEdgeInfo(edge2, rough));
  EXPECT_EQ(RowsFromCodes(edge2), RowsFromCodes(edge));
}

TEST(AdaptEdgeCorrection, FeedbackIgnoresPaddingBits) {
  CImageInfoPtr edge, rough;
  CodesFromRows(edge, {"000"});
  MakeBits(rough, 3, 1, 0x1F);  // only padding bits set
  ASSERT_TRUE(EdgeCorrection::FeedbackRoughBinToEdgeInfo(edge, rough));
  EXPECT_EQ(RowsFromCodes(edge), std::vector<std::string>{"000"});
  // The partner nibble past nx stays as it was.
  EXPECT_EQ(edge.GetPtr()[1] & 0x0F, 0);
}

TEST(AdaptEdgeCorrection, XorImageMarksTheChangedBits) {
  CImageInfoPtr a, b;
  BitsFromRows(a, {"#..#.#", "######"});
  BitsFromRows(b, {"#.##..", "######"});
  EdgeCorrection::XorImage(a, b);
  EXPECT_EQ(RowsFromBits(a), (std::vector<std::string>{"..#..#", "......"}));
}

TEST(AdaptEdgeCorrection, RoughBinFilterLeavesTheMapOfChanges) {
  CImageInfoPtr img;
  std::vector<std::string> in(8, "........");
  in[3][4] = '#';
  BitsFromRows(img, in);
  ASSERT_TRUE(ComplementEdge::RoughBinFilter(img));
  EXPECT_EQ(RowsFromBits(img), in);  // the one pixel the filter removed
}

TEST(AdaptEdgeCorrection, IsolatedIslandsMoveToTheSurroundingClass) {
  // A flat block and a weak edge inside texture; an edge inside texture and
  // a texture block inside flat area. Every island is one block: the filter
  // flips its bit, the feedback moves it across.
  std::vector<std::string> rows(12, "EEEEEEEEEEEE");
  rows[3][3] = '0';
  rows[3][8] = '7';
  for (int y = 7; y < 12; ++y) rows[y] = "EEEEE0000000";
  rows[9][8] = 'C';
  rows[10][10] = 'E';
  CImageInfoPtr edge;
  CodesFromRows(edge, rows);
  ASSERT_TRUE(AdaptRegionBin::IpEdgeCorrection(edge));
  std::vector<std::string> out(12, "EEEEEEEEEEEE");
  out[3][8] = 'C';
  for (int y = 7; y < 12; ++y) out[y] = "EEEEE0000000";
  out[9][8] = '7';
  out[10][10] = '0';
  EXPECT_EQ(RowsFromCodes(edge), out);
}

}  // namespace

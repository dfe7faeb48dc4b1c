// Edge code completion of the adaptive-region binarization: the removal
// rules, the neighbour pass, and their in-place raster order.
#include "ZelIp/cbfunc_adaptregion/ComplementEdge.h"

#include "tests/ZelIp/adapt_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace adapt_test;

// A 5 x 5 code image whose centre (2, 2) is the only block the removal pass
// visits: the centre, its eight neighbours in the order up-left, up,
// up-right, left, right, down-left, down, down-right, and one code for the
// ring.
std::vector<std::string> Window(char centre, const std::string& n8, char ring) {
  std::vector<std::string> rows(5, std::string(5, ring));
  rows[1][1] = n8[0];
  rows[1][2] = n8[1];
  rows[1][3] = n8[2];
  rows[2][1] = n8[3];
  rows[2][3] = n8[4];
  rows[3][1] = n8[5];
  rows[3][2] = n8[6];
  rows[3][3] = n8[7];
  rows[2][2] = centre;
  return rows;
}

struct RemovalCase {
  const char* name;
  char centre;
  std::string n8;
  char ring;
  char expect;
};

class AdaptRemoveIsolate : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(AdaptRemoveIsolate, DecidesTheCentreByTheRules) {
  const RemovalCase& c = GetParam();
  CImageInfoPtr edge;
  CodesFromRows(edge, Window(c.centre, c.n8, c.ring));
  std::vector<std::string> expect = RowsFromCodes(edge);
  expect[2][2] = c.expect;
  ComplementEdge::RemoveIsolateInfo(edge);
  EXPECT_EQ(RowsFromCodes(edge), expect);

  // The coordinate form decides the same.
  CImageInfoPtr edge2;
  CodesFromRows(edge2, Window(c.centre, c.n8, c.ring));
  ComplementEdge::DebugRemoveIsolateInfo(edge2);
  EXPECT_EQ(RowsFromCodes(edge2), expect);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AdaptRemoveIsolate,
    ::testing::Values(
        RemovalCase{"TextureAmongFlat", 'E', "00000000", 'E', '0'},
        RemovalCase{"FlatAmongTexture", '0', "EEEEEEEE", '0', 'E'},
        RemovalCase{"StrongAmongAllFlatBecomesFlat", 'F', "00000000", 'F', '0'},
        // 0: four texture and four flat neighbours.
        RemovalCase{"FlatHalfTexture", '0', "EE0E0E00", '0', 'E'},
        RemovalCase{"FlatThreeTexture", '0', "EE0E0000", '0', '0'},
        RemovalCase{"FlatWithAnEdgeStays", '0', "EEEE7E00", '0', '0'},
        // 0xC: R14 = N14 + ring; 3 + 16 = 19 is not above 20, 5 + 16 = 21 is.
        RemovalCase{"EdgeInTextureRingTexture", 'C', "EEEEE777", 'E', 'E'},
        RemovalCase{"EdgeInTextureRingNineteenStays", 'C', "EEE77777", 'E', 'C'},
        // 4 + 16 = 20 exactly is not above 20; the other four are 0xC.
        RemovalCase{"EdgeInTextureRingTwentyStays", 'C', "EEEECCCC", 'E', 'C'},
        RemovalCase{"EdgeInTextureSevenTexture", 'C', "EEEEEEE7", '0', 'E'},
        // s = N15 + N7; s + N0 >= 7: 0 when s < 3, else 7.
        RemovalCase{"EdgeInTextureAmongFlat", 'C', "0000077C", '0', '0'},
        RemovalCase{"EdgeInTextureAmongEdges", 'C', "F7F0000C", '0', '7'},
        RemovalCase{"EdgeInTextureMixedStays", 'C', "0000CCEE", '0', 'C'},
        // 0xF demoted only when all eight are texture or edge inside texture.
        RemovalCase{"StrongInTexture", 'F', "EEEEECCC", '0', 'C'},
        RemovalCase{"StrongBesideFlatStays", 'F', "EEEEECC0", '0', 'F'},
        // 7: R0 = N0 + ring zeros; 7 + 16 = 23 > 22.
        RemovalCase{"WeakEdgeInFlatArea", '7', "0000000F", '0', '0'},
        // 6 + 16 = 22 is not above 22; then flat, strong and weak neighbours
        // only, one of them strong: it stays weak.
        RemovalCase{"WeakEdgeRingTwentyTwoStays", '7', "000000F7", '0', '7'},
        RemovalCase{"WeakEdgeFlatAndTexture", '7', "0E0E0E0E", 'F', '0'},
        // Weak edge with flat and weak neighbours only: promoted to strong.
        RemovalCase{"WeakEdgePromoted", '7', "00007777", 'F', 'F'},
        RemovalCase{"WeakEdgeBesideStrongStays", '7', "0000777F", 'F', '7'},
        RemovalCase{"WeakEdgeInTexture", '7', "EEECC7C0", 'F', 'C'},
        // 0xE: N0 + N15 + N7 + N14 >= 7 with at most one texture neighbour.
        RemovalCase{"TextureAmongEdges", 'E', "0F7F0F7E", 'E', '0'},
        RemovalCase{"TextureWithTwoTextureStays", 'E', "0F7F0FEE", 'E', 'E'},
        // Codes 9 and B are left alone.
        RemovalCase{"JoinedFlatStays", '9', "0F7F0F7E", 'E', '9'}),
    [](const ::testing::TestParamInfo<RemovalCase>& i) { return std::string(i.param.name); });

TEST(AdaptRemoveIsolate, BlocksWithinTwoOfTheBorderNeverChange) {
  // A 6 x 6 image of texture with flat blocks: only (2..3, 2..3) are visited.
  std::vector<std::string> rows(6, "EEEEEE");
  rows[1][1] = '0';  // within two of the border: stays although all-texture
  CImageInfoPtr edge;
  CodesFromRows(edge, rows);
  ComplementEdge::RemoveIsolateInfo(edge);
  EXPECT_EQ(RowsFromCodes(edge), rows);
  // Below 5 blocks either way nothing is visited at all.
  CImageInfoPtr small;
  CodesFromRows(small, {"EEEE", "E0EE", "EEEE", "EEEE"});
  ComplementEdge::RemoveIsolateInfo(small);
  EXPECT_EQ(RowsFromCodes(small), (std::vector<std::string>{"EEEE", "E0EE", "EEEE", "EEEE"}));
}

TEST(AdaptRemoveIsolate, ALaterBlockSeesAnEarlierRewrite) {
  // 7 x 5: blocks (2, 2), (3, 2), (4, 2) are visited in that order. (2, 2)
  // is texture among flat blocks and becomes 0; then (3, 2), whose left
  // neighbour was texture, sees eight flat neighbours and becomes 0 too;
  // (4, 2) likewise. Decided on the original codes, (3, 2) would have had
  // a texture neighbour on each side and stayed texture.
  CImageInfoPtr edge;
  CodesFromRows(edge, {"0000000", "0000000", "00EEE00", "0000000", "0000000"});
  ComplementEdge::RemoveIsolateInfo(edge);
  EXPECT_EQ(RowsFromCodes(edge), std::vector<std::string>(5, "0000000"));
}

// ---------------------------------------------------------------------------
// Neighbour pass. A 3 x 3 image has one inner block (1, 1).

struct StrainResult {
  std::vector<std::string> codes;
  int slice;  // Slice (1, 1) afterwards
  int rough;  // RoughSlice (1, 1) afterwards
};

// Slice (x, y) = 10 * (y * 3 + x) + 10, RoughSlice = that + 100.
StrainResult Strain(const std::vector<std::string>& rows) {
  CImageInfoPtr edge, slice, rough;
  CodesFromRows(edge, rows);
  const Zel::LONG nx = edge.Width(), ny = edge.Height();
  MakeLevels(slice, nx, ny, 0);
  MakeLevels(rough, nx, ny, 0);
  for (Zel::LONG y = 0; y < ny; ++y)
    for (Zel::LONG x = 0; x < nx; ++x) {
      Px(slice, x, y) = static_cast<Zel::BYTE>(10 * (y * nx + x) + 10);
      Px(rough, x, y) = static_cast<Zel::BYTE>(10 * (y * nx + x) + 110);
    }
  ComplementEdge::StrainEdge(edge, slice, rough);
  return {RowsFromCodes(edge), Px(slice, 1, 1), Px(rough, 1, 1)};
}

// Neighbours in walk order: (0,0) (1,0) (2,0) (0,1) (2,1) (0,2) (1,2) (2,2)
// with Slice values 10 20 30 40 60 70 80 90 (centre 50).
std::vector<std::string> Ring3(const std::string& n8, char centre) {
  return {std::string{n8[0], n8[1], n8[2]}, std::string{n8[3], centre, n8[4]},
          std::string{n8[5], n8[6], n8[7]}};
}

TEST(AdaptStrainEdge, FlatBesideAStrongEdgeJoinsIt) {
  const StrainResult r = Strain(Ring3("F0000007", '0'));
  EXPECT_EQ(r.codes[1][1], '9');
  EXPECT_EQ(r.slice, 10);  // the up-left block's Slice
  EXPECT_EQ(r.rough, 150);
}

TEST(AdaptStrainEdge, FlatTakesTheSecondWeakEdgesSlice) {
  // 7, 0, 0, 0, 7, ...: the second weak edge is the right neighbour.
  const StrainResult r = Strain(Ring3("70007000", '0'));
  EXPECT_EQ(r.codes[1][1], '9');
  EXPECT_EQ(r.slice, 60);
}

TEST(AdaptStrainEdge, FlatWithFourTextureThenStrongJoinsTheEdge) {
  const StrainResult r = Strain(Ring3("ECEEF000", '0'));
  EXPECT_EQ(r.codes[1][1], '9');
  EXPECT_EQ(r.slice, 60);
}

TEST(AdaptStrainEdge, FlatWithFiveTextureBeforeAStrongEdgeBecomesTexture) {
  const StrainResult r = Strain(Ring3("ECEECF00", '0'));
  EXPECT_EQ(r.codes[1][1], 'E');
  EXPECT_EQ(r.slice, 50);
  EXPECT_EQ(r.rough, 150);
}

TEST(AdaptStrainEdge, FlatWithoutEventStaysFlat) {
  const StrainResult r = Strain(Ring3("E7EE009B", '0'));
  EXPECT_EQ(r.codes[1][1], '0');
  EXPECT_EQ(r.slice, 50);
}

TEST(AdaptStrainEdge, TextureAmongEdgesTakesTheThirdEdgesSmoothedLevel) {
  // Up 7, left F, right C: the third is the right neighbour.
  const StrainResult r = Strain(Ring3("07EFC000", 'E'));
  EXPECT_EQ(r.codes[1][1], 'B');
  EXPECT_EQ(r.rough, 160);
  EXPECT_EQ(r.slice, 50);
}

TEST(AdaptStrainEdge, TextureWithTwoEdgesStays) {
  const StrainResult r = Strain(Ring3("07EF9B00", 'E'));
  EXPECT_EQ(r.codes[1][1], 'E');
  EXPECT_EQ(r.rough, 150);
}

TEST(AdaptStrainEdge, StrongEdgeBuriedInTextureIsDemoted) {
  EXPECT_EQ(Strain(Ring3("ECEEC000", 'F')).codes[1][1], 'C');
  EXPECT_EQ(Strain(Ring3("ECEE0000", 'F')).codes[1][1], 'F');
}

TEST(AdaptStrainEdge, OtherCodesStay) {
  EXPECT_EQ(Strain(Ring3("FFFFFFFF", '7')).codes[1][1], '7');
  EXPECT_EQ(Strain(Ring3("FFFFFFFF", 'C')).codes[1][1], 'C');
  EXPECT_EQ(Strain(Ring3("FFFFFFFF", '9')).codes[1][1], '9');
  EXPECT_EQ(Strain(Ring3("FFFFFFFF", 'B')).codes[1][1], 'B');
}

TEST(AdaptStrainEdge, BorderBlocksNeverChange) {
  const std::vector<std::string> rows = {"0000", "0F00", "0000"};
  const StrainResult r = Strain(rows);
  // Inner blocks (1, 1) and (2, 1): (2, 1) is flat beside the strong edge.
  EXPECT_EQ(r.codes, (std::vector<std::string>{"0000", "0F90", "0000"}));
  const std::vector<std::string> thin = {"0F0", "F0F"};
  EXPECT_EQ(Strain(thin).codes, thin);
}

TEST(AdaptStrainEdge, ALaterBlockSeesAnEarlierRewrite) {
  // Inner blocks (1, 1), (2, 1), (3, 1) in that order. (1, 1) meets its
  // fifth texture neighbour (down-left) and becomes texture; (2, 1) then
  // counts it as its fourth texture neighbour and also reaches five at its
  // down-left. Decided on the original codes (2, 1) would have seen only
  // four and stayed flat. (3, 1) sees three and stays.
  const StrainResult r = Strain({"EEEE0", "E0000", "EE000"});
  EXPECT_EQ(r.codes, (std::vector<std::string>{"EEEE0", "EEE00", "EE000"}));
}

// Runs the fast form and the plain passes on the codes of rows with random
// levels and expects the same codes and levels.
void ExpectFastFormMatchesPlain(const std::vector<std::string>& rows, Lcg& rng, int rep) {
  const int ny = static_cast<int>(rows.size()), nx = static_cast<int>(rows[0].size());
  CImageInfoPtr e1, s1, r1, e2, s2, r2;
  CodesFromRows(e1, rows);
  CodesFromRows(e2, rows);
  MakeLevels(s1, nx, ny, 0);
  MakeLevels(r1, nx, ny, 0);
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) {
      Px(s1, x, y) = static_cast<Zel::BYTE>(rng.Below(256));
      Px(r1, x, y) = static_cast<Zel::BYTE>(rng.Below(256));
    }
  ASSERT_TRUE(s2.Copy(s1));
  ASSERT_TRUE(r2.Copy(r1));
  ComplementEdge::CompEdgeInfo(e1, s1, r1);
  ComplementEdge::RemoveIsolateInfo(e2);
  ComplementEdge::StrainEdge(e2, s2, r2);
  ASSERT_EQ(RowsFromCodes(e1), RowsFromCodes(e2)) << "rep " << rep;
  for (Zel::DWORD i = 0; i < e1.GetSize(); ++i) ASSERT_EQ(e1.GetPtr()[i], e2.GetPtr()[i]);
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) {
      ASSERT_EQ(Px(s1, x, y), Px(s2, x, y)) << "rep " << rep << " " << x << "," << y;
      ASSERT_EQ(Px(r1, x, y), Px(r2, x, y)) << "rep " << rep << " " << x << "," << y;
    }
}

// The fast form (a byte per block) against the plain passes on the packed
// codes, on random code images where every rule fires somewhere.
TEST(AdaptCompEdgeInfo, FastFormMatchesThePlainPassesOnRandomCodes) {
  const char codes[] = {'0', '0', '0', '7', 'C', 'E', 'E', 'F'};
  Lcg rng(77);
  for (int rep = 0; rep < 80; ++rep) {
    const int nx = 3 + rng.Below(rep < 40 ? 30 : 80), ny = 3 + rng.Below(20);
    // Every other page has only a few codes in its patch, so that long
    // stretches of one code (passed over eight blocks at a time) occur.
    const int sparse = rep % 2 ? 3 : 30;
    std::vector<std::string> rows(ny, std::string(nx, '0'));
    // Patches of one code with scattered others, so that counts reach their
    // limits.
    const char base = codes[rng.Below(8)];
    for (auto& r : rows)
      for (auto& c : r) c = rng.Below(sparse) == 0 ? codes[rng.Below(8)] : base;
    ExpectFastFormMatchesPlain(rows, rng, rep);
  }
}

// The same on wide code images with any of the sixteen codes, in runs and
// patches, so that many rewrites fall inside one stretch of sixteen blocks
// and every rewrite is seen by the blocks after it.
TEST(AdaptCompEdgeInfo, FastFormMatchesThePlainPassesOnWideImagesOfAnyCode) {
  const char any[] = "0123456789ABCDEF";
  const char made[] = "0007CEEF";
  Lcg rng(123);
  for (int rep = 0; rep < 60; ++rep) {
    const int nx = 16 + rng.Below(150), ny = 3 + rng.Below(24);
    const int mode = rep % 3;
    std::vector<std::string> rows(ny, std::string(nx, '0'));
    for (auto& r : rows)
      for (int x = 0; x < nx; ++x) {
        if (x > 0 && rng.Below(mode == 0 ? 2 : 5) != 0) {
          r[x] = r[x - 1];
          continue;
        }
        r[x] = mode == 2 ? any[rng.Below(16)] : made[rng.Below(8)];
      }
    ExpectFastFormMatchesPlain(rows, rng, rep);
  }
}

}  // namespace

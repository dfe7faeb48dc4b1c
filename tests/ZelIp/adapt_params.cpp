// Parameter mapping of the adaptive-region binarization: LinearInterpolate
// and the six driver parameters from the brightness and contrast thresholds.
// Expected values are worked out by hand from the two-piece rule.
#include "ZelIp/cbfunc_adaptregion/CBFuncAdaptRegion.h"

#include <gtest/gtest.h>

namespace {

TEST(AdaptLinearInterpolate, TruncatesTheTwoDivisionsSeparately) {
  // 119*127/127 = 119, 1 - 119*1/127 = 1 - 0.
  EXPECT_EQ(LinearInterpolate(127, 1, 1, 128, 120), 120);
  // 230*129/127 = 233 (233.6), 120 - 230*128/127 = 120 - 231 = -111.
  EXPECT_EQ(LinearInterpolate(129, 128, 120, 255, 350), 122);
  // Truncation toward zero for negative products: 119*(-45)/127 = -42.
  EXPECT_EQ(LinearInterpolate(-45, 1, 1, 128, 120), -41);
}

TEST(AdaptLinearInterpolate, DegenerateLinesGiveY0) {
  EXPECT_EQ(LinearInterpolate(50, 7, 33, 7, 90), 33);
  EXPECT_EQ(LinearInterpolate(50, 1, 33, 128, 33), 33);
}

struct ParamCase {
  int t1, t2;
  Zel::UINT T1, T2, T3, M1, M2;
};

class AdaptParamMapping : public ::testing::TestWithParam<ParamCase> {};

TEST_P(AdaptParamMapping, GivesTheHandComputedParameters) {
  const ParamCase& c = GetParam();
  const tagADAPTREGIONPARAM p = AdaptRegionParam(c.t1, c.t2);
  EXPECT_EQ(p.T1, c.T1);
  EXPECT_EQ(p.T2, c.T2);
  EXPECT_EQ(p.T3, c.T3);
  EXPECT_EQ(p.TG, 100u);
  EXPECT_EQ(p.M1, c.M1);
  EXPECT_EQ(p.M2, c.M2);
}

// a = 255 - t1 drives M1, M2; b = 255 - t2 drives T1, T2, T3.
INSTANTIATE_TEST_SUITE_P(
    Pairs, AdaptParamMapping,
    ::testing::Values(
        // The worker's Clarex page: brightness 128 -> 132, contrast 128.
        ParamCase{132, 128, 120, 55, 60, 77, 58},
        // b = 128 and b = 129: the two pieces meet at 128.
        ParamCase{132, 127, 120, 55, 60, 77, 58},
        ParamCase{132, 126, 122, 57, 62, 77, 58},
        // b = 255 and b = 0: the ends of both pieces.
        ParamCase{132, 0, 350, 300, 300, 77, 58},
        ParamCase{132, 255, 1, 1, 1, 77, 58},
        // a = 255 and a = 0.
        ParamCase{0, 128, 120, 55, 60, 255, 255},
        ParamCase{255, 128, 120, 55, 60, 1, 1},
        // a = 128 sits on the lower piece's end point.
        ParamCase{127, 128, 120, 55, 60, 80, 60}));

// Out-of-range values are clamped to 0..255 first. Unclamped, t1 = -1 gives
// a = 256 and M1 = 256, which the mixing would take as level 0 (all white),
// and t2 = 300 gives b = -45 and T1 = -41, a huge unsigned limit.
INSTANTIATE_TEST_SUITE_P(
    Clamped, AdaptParamMapping,
    ::testing::Values(ParamCase{-1, 128, 120, 55, 60, 255, 255},
                      ParamCase{-1000, 128, 120, 55, 60, 255, 255},
                      ParamCase{400, 128, 120, 55, 60, 1, 1},
                      ParamCase{132, 300, 1, 1, 1, 77, 58},
                      ParamCase{132, -5, 350, 300, 300, 77, 58}));

}  // namespace

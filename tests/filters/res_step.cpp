// The moire-reducing resolution conversion step on its own: its record, the
// formats and resolutions it takes, band sizes around the engine's held
// lines, and band by band against the whole page and the plain form.
#include "filters/ResolutionConvert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../ZelIp/moire_support.h"

using namespace Zel::Pixam;
using Zel::LONG;
using moire_test::Bytes;

namespace {

RESOLUTIONCONVERTINFO record(LONG sw, LONG sh, LONG sres, LONG dw, LONG dh, LONG dres) {
    return RESOLUTIONCONVERTINFO{72, dw, dh, dres, dres, sw, sh, sres, sres};
}

CImg image(LONG w, LONG h, LONG spp, LONG res, const Bytes& px) {
    CImg img;
    EXPECT_TRUE(img.createImage(w, h, 8, spp, 0, res, res));
    if (!px.empty()) std::memcpy(img.getImage(), px.data(), px.size());
    return img;
}

Bytes bytesOf(const CImg& img) {
    return img.isNull() ? Bytes{} : Bytes(img.getImage(), img.getImage() + img.getImageSize());
}

TEST(ResolutionConvertStep, RecordIsCheckedAndMakesTheEngine) {
    CResolutionConvertWithReduceMoire f;
    CImg img;
    EXPECT_STREQ(f.getName(), "ResolutionConvert");
    EXPECT_EQ(f.setInfo(img, nullptr), RTN_PAR);
    RESOLUTIONCONVERTINFO r = record(40, 90, 600, 20, 45, 300);
    r.ulSize = 71;
    EXPECT_EQ(f.setInfo(img, &r), RTN_PAR);
    r.ulSize = 72;
    EXPECT_EQ(f.setInfo(img, &r), RTN_OK);
    EXPECT_NE(f.moireInfo().hReduceMoire, nullptr);
    EXPECT_EQ(f.setInfoMiddle(img, nullptr), RTN_OK);
    EXPECT_EQ(f.setInfoLast(img, nullptr), RTN_OK);
    // A record the engine refuses is still accepted; the page then fails.
    RESOLUTIONCONVERTINFO bad = record(40, 90, 400, 20, 45, 200);
    EXPECT_EQ(f.setInfoFirst(img, &bad), RTN_OK);
    EXPECT_EQ(f.moireInfo().hReduceMoire, nullptr);
    CImg page = image(40, 30, 1, 400, Bytes(1200, 9));
    EXPECT_EQ(f.filterFirst(page), RTN_PAR);
}

TEST(ResolutionConvertStep, FormatsAndResolutionsItDoesNotTake) {
    CResolutionConvertWithReduceMoire f;
    RESOLUTIONCONVERTINFO r = record(8, 8, 600, 4, 4, 300);
    CImg none;
    ASSERT_EQ(f.setInfo(none, &r), RTN_OK);
    EXPECT_EQ(f.filterFirst(none), RTN_OK);  // no pixels: nothing to do
    CImg bits;
    ASSERT_TRUE(bits.createImage(8, 8, 1, 1, 0, 600, 600));
    EXPECT_EQ(f.filterFirst(bits), RTN_NOTSUPPORT);
    CImg planes;
    ASSERT_TRUE(planes.createImage(8, 8, 8, 3, 1, 600, 600));
    EXPECT_EQ(f.filterFirst(planes), RTN_NOTSUPPORT);
    CImg mixed = image(8, 8, 1, 600, {});
    mixed.getInfo()->lYResolution = 300;
    EXPECT_EQ(f.filterFirst(mixed), RTN_PAR);
    CImg odd = image(8, 8, 1, 200, {});
    EXPECT_EQ(f.filterFirst(odd), RTN_PAR);
}

TEST(ResolutionConvertStep, BandAtTheOutputResolutionPassesWithoutTheEngine) {
    CResolutionConvertWithReduceMoire f;
    RESOLUTIONCONVERTINFO r = record(8, 8, 600, 4, 4, 300);
    CImg img = image(8, 4, 1, 300, moire_test::randomBytes(32, 1));
    const Bytes before = bytesOf(img);
    ASSERT_EQ(f.setInfoFirst(img, &r), RTN_OK);
    EXPECT_EQ(f.filterFirst(img), RTN_OK);
    EXPECT_EQ(bytesOf(img), before);
    EXPECT_EQ(img.getWidth(), 8);
    EXPECT_EQ(f.moireInfo().lHoldLines, 0);
    EXPECT_EQ(f.moireInfo().hReduceMoire->VerticalCursor(), 0u);
}

TEST(ResolutionConvertStep, HundredLinesOf3300To2200GiveTheLinesTheEngineEmitted) {
    // 300 -> 200 keeps the lines i with i mod 3 != 1 at the page's top; the
    // 5-tap kernel needs two lines below its centre, so the band decides
    // lines 0 .. 97: 65 lines out (of a buffer of 100 * 2200 / 3300 + 5 = 71).
    CResolutionConvertWithReduceMoire f;
    RESOLUTIONCONVERTINFO r = record(30, 3300, 300, 20, 2200, 200);
    CImg img = image(30, 100, 1, 300, moire_test::randomBytes(3000, 2));
    ASSERT_EQ(f.setInfoFirst(img, &r), RTN_OK);
    ASSERT_EQ(f.filterFirst(img), RTN_OK);
    EXPECT_EQ(img.getHeight(), 65);
    EXPECT_EQ(img.getWidth(), 20);
    EXPECT_EQ(img.getSync(), 20);
    EXPECT_EQ(img.getImageSize(), 65u * 20u);
    EXPECT_EQ(img.getInfo()->lXResolution, 200);
    EXPECT_EQ(img.getInfo()->lYResolution, 200);
    EXPECT_EQ(f.moireInfo().lHoldLines, 4);
}

struct PageCase {
    LONG w, h, spp, sres, dw, dh, dres;
    moire_test::Kernel kernel;
    std::vector<LONG> bands;  // the last entry is the last call's band (may be 0)
};

class ResolutionConvertPages : public ::testing::TestWithParam<PageCase> {};

// Runs the page as the chain's holder (mode 3) does: the first-band pair,
// middle pairs, and the last pair also on an empty last band.
TEST_P(ResolutionConvertPages, BandsGiveTheWholeHeightWithZeroLinesBelowThePage) {
    const PageCase& c = GetParam();
    const Bytes px = moire_test::randomBytes(static_cast<std::size_t>(c.w * c.h * c.spp), 5);
    const RESOLUTIONCONVERTINFO r = record(c.w, c.h, c.sres, c.dw, c.dh, c.dres);
    CResolutionConvertWithReduceMoire f;
    Bytes out;
    LONG first = 0, lines = 0;
    for (std::size_t k = 0; k < c.bands.size(); ++k) {
        const LONG n = c.bands[k];
        CImg img;
        if (n > 0)
            img = image(c.w, n, c.spp, c.sres,
                        Bytes(px.begin() + first * c.w * c.spp, px.begin() + (first + n) * c.w * c.spp));
        first += n;
        RTN rtn;
        if (k == 0) {
            rtn = f.setInfoFirst(img, &r);
            if (rtn == RTN_OK) rtn = f.filterFirst(img);
        } else if (k + 1 < c.bands.size()) {
            rtn = f.setInfoMiddle(img, &r);
            if (rtn == RTN_OK) rtn = f.filterMiddle(img);
        } else {
            rtn = f.setInfoLast(img, &r);
            if (rtn == RTN_OK) rtn = f.filterLast(img);
        }
        ASSERT_EQ(rtn, RTN_OK) << k;
        if (!img.isNull()) {
            EXPECT_EQ(img.getWidth(), c.dw);
            lines += img.getHeight();
        }
        const Bytes b = bytesOf(img);
        out.insert(out.end(), b.begin(), b.end());
    }
    EXPECT_EQ(lines, c.dh);
    EXPECT_EQ(out, moire_test::referenceConvert(px, c.w, c.h, c.spp, c.dw, c.dh, c.kernel, true));
    EXPECT_EQ(f.moireInfo().hReduceMoire, nullptr);  // released at the last call

    // The whole page: the last line repeated below it.
    CImg whole = image(c.w, c.h, c.spp, c.sres, px);
    ASSERT_EQ(f.setInfo(whole, &r), RTN_OK);
    ASSERT_EQ(f.filter(whole), RTN_OK);
    EXPECT_EQ(whole.getHeight(), c.dh);
    EXPECT_EQ(bytesOf(whole), moire_test::referenceConvert(px, c.w, c.h, c.spp, c.dw, c.dh, c.kernel, false));
    EXPECT_EQ(f.moireInfo().hReduceMoire, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ResolutionConvertPages,
    ::testing::Values(PageCase{40, 90, 1, 600, 20, 45, 300, moire_test::kernel600to300(), {30, 30, 30, 0}},
                      PageCase{21, 61, 3, 600, 7, 20, 200, moire_test::kernel600to200(), {1, 20, 20, 20}},
                      PageCase{30, 120, 1, 600, 5, 20, 100, moire_test::kernel600to100(), {50, 3, 67, 0}},
                      PageCase{33, 66, 3, 300, 22, 44, 200, moire_test::kernel300to200(), {66, 0}},
                      PageCase{27, 45, 1, 300, 9, 15, 100, moire_test::kernel300to100(), {10, 10, 10, 15}}));

TEST(ResolutionConvertStep, AFailedBandEndsThePageForLaterBands) {
    CResolutionConvertWithReduceMoire f;
    const RESOLUTIONCONVERTINFO r = record(8, 24, 600, 4, 12, 300);
    CImg a = image(8, 8, 1, 600, Bytes(64, 3));
    ASSERT_EQ(f.setInfoFirst(a, &r), RTN_OK);
    ASSERT_EQ(f.filterFirst(a), RTN_OK);
    // A band of another width: the engine refuses it and is gone.
    CImg b = image(6, 8, 1, 600, Bytes(48, 3));
    EXPECT_EQ(f.filterMiddle(b), RTN_PAR);
    EXPECT_EQ(f.moireInfo().hReduceMoire, nullptr);
    CImg c = image(8, 8, 1, 600, Bytes(64, 3));
    EXPECT_EQ(f.filterMiddle(c), RTN_PAR);
    // The last call's held lines have no engine either.
    CImg d;
    EXPECT_EQ(f.filterLast(d), RTN_PAR);
    EXPECT_TRUE(d.isNull());
}

TEST(ResolutionConvertStep, ZeroOrOverflowingPageHeightsAreRefused) {
    CResolutionConvertWithReduceMoire f;
    for (const RESOLUTIONCONVERTINFO& r :
         {record(8, 0, 600, 4, 12, 300), record(8, 24, 600, 4, 0, 300), record(8, 24, 600, 1LL << 62, 12, 300),
          record(8, 24, 600, 4, 1LL << 62, 300)}) {
        CImg img = image(8, 8, 1, 600, Bytes(64, 3));
        ASSERT_EQ(f.setInfoFirst(img, &r), RTN_OK);
        EXPECT_EQ(f.filterFirst(img), RTN_PAR);
    }
}

}  // namespace

// Auto size: cropping a whole page to a document rectangle given at another
// resolution; and the text-direction step, which reports 0 degrees.
#include "filters/AutoSize.h"
#include "filters/TextImageDirection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Zel::Pixam;
using Zel::BYTE;
using Zel::LONG;

namespace {

// Gray page with pixel (x, y) = (x + 7 y) & 0xFF, lines padded by 3 bytes.
CImg page(LONG w, LONG h, LONG res) {
    CImg img;
    EXPECT_TRUE(img.createImage(w, h, w + 3, 8, 1, 0, res, res));
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) img.getImage()[y * (w + 3) + x] = static_cast<BYTE>((x + 7 * y) & 0xFF);
    return img;
}

AUTOSIZEINFO rect(LONG l, LONG t, LONG w, LONG h, LONG res) { return {56, l, t, w, h, res, res}; }

RTN crop(CImg& img, const AUTOSIZEINFO& info) {
    CAutoSize f;
    const RTN r = f.setInfo(img, &info);
    return r != RTN_OK ? r : f.filter(img);
}

BYTE at(const CImg& img, LONG x, LONG y) { return img.getImage()[y * img.getSync() + x]; }

}  // namespace

TEST(AutoSizeFilter, RectangleAtAnotherResolutionIsScaledAndClipped) {
    // (100, 50, 2000, 3000) at 300 dpi on a 150 dpi page: from (50, 25),
    // 1000 x 1500, clipped to the 800 x 1000 page: 750 x 975.
    CImg img = page(800, 1000, 150);
    ASSERT_EQ(crop(img, rect(100, 50, 2000, 3000, 300)), RTN_OK);
    EXPECT_EQ(img.getWidth(), 750);
    EXPECT_EQ(img.getHeight(), 975);
    EXPECT_EQ(img.getSync(), 750);
    EXPECT_EQ(img.getInfo()->lXResolution, 150);
    EXPECT_EQ(at(img, 0, 0), (50 + 7 * 25) & 0xFF);
    EXPECT_EQ(at(img, 749, 974), (799 + 7 * 999) & 0xFF);

    CImg inside = page(800, 1000, 150);
    ASSERT_EQ(crop(inside, rect(100, 50, 200, 300, 300)), RTN_OK);
    EXPECT_EQ(inside.getWidth(), 100);
    EXPECT_EQ(inside.getHeight(), 150);
    EXPECT_EQ(at(inside, 99, 149), (50 + 99 + 7 * (25 + 149)) & 0xFF);
}

TEST(AutoSizeFilter, NegativeEdgesStartAtZeroWithTheFullSizeKept) {
    CImg img = page(100, 100, 300);
    ASSERT_EQ(crop(img, rect(-20, -10, 50, 40, 300)), RTN_OK);
    EXPECT_EQ(img.getWidth(), 50);   // W, not W + L
    EXPECT_EQ(img.getHeight(), 40);
    EXPECT_EQ(at(img, 0, 0), 0);
    // A rectangle above and left of the page that reaches past its far edges
    // is clipped there, never read outside.
    CImg big = page(100, 100, 300);
    ASSERT_EQ(crop(big, rect(-500, -500, 5000, 5000, 300)), RTN_OK);
    EXPECT_EQ(big.getWidth(), 100);
    EXPECT_EQ(big.getHeight(), 100);
    EXPECT_EQ(at(big, 99, 99), (99 + 7 * 99) & 0xFF);
}

TEST(AutoSizeFilter, RectanglesBeyondThePageOrWithoutSizeAreRefused) {
    const struct { AUTOSIZEINFO r; } cases[] = {
        {rect(100, 0, 10, 10, 300)},   // left edge equals the width: width 0
        {rect(101, 0, 10, 10, 300)},   // beyond the page
        {rect(0, 101, 10, 10, 300)},
        {rect(10, 10, 0, 10, 300)},
        {rect(10, 10, -5, 10, 300)},
    };
    for (const auto& c : cases) {
        CImg img = page(100, 100, 300);
        EXPECT_EQ(crop(img, c.r), RTN_PAR) << c.r.lLeft << "," << c.r.lTop << " " << c.r.lWidth;
        EXPECT_EQ(img.getWidth(), 100);
    }
    const LONG huge = LONG(1) << 62;
    CImg img = page(100, 100, 300);
    ASSERT_EQ(crop(img, rect(10, 10, huge, huge, 1)), RTN_PAR);  // scaled left edge 3000 is beyond
    ASSERT_EQ(crop(img, rect(0, 0, huge, huge, 300)), RTN_OK);
    EXPECT_EQ(img.getWidth(), 100);
}

TEST(AutoSizeFilter, ColourIsCroppedInBothOrders) {
    for (Zel::DWORD order : {0ul, 1ul}) {
        CImg img;
        ASSERT_TRUE(img.createImage(4, 3, 8, 3, order, 300, 300));
        const LONG sync = img.getSync();
        for (LONG y = 0; y < 3; ++y)
            for (LONG x = 0; x < 4; ++x)
                for (int s = 0; s < 3; ++s)
                    img.getImage()[order ? (y * 3 + s) * sync + x : y * sync + x * 3 + s] =
                        static_cast<BYTE>(100 * s + 10 * y + x);
        ASSERT_EQ(crop(img, rect(1, 1, 2, 2, 300)), RTN_OK);
        ASSERT_EQ(img.getWidth(), 2);
        ASSERT_EQ(img.getHeight(), 2);
        const LONG os = img.getSync();
        for (LONG y = 0; y < 2; ++y)
            for (LONG x = 0; x < 2; ++x)
                for (int s = 0; s < 3; ++s)
                    EXPECT_EQ(img.getImage()[order ? (y * 3 + s) * os + x : y * os + x * 3 + s],
                              100 * s + 10 * (y + 1) + (x + 1))
                        << order << " " << x << "," << y << " " << s;
    }
}

TEST(AutoSizeFilter, RecordRulesAndOneBitImages) {
    CAutoSize f;
    CImg img = page(100, 100, 300);
    auto noRes = rect(0, 0, 10, 10, 300);
    noRes.lYResolution = 0;
    EXPECT_EQ(f.setInfo(img, &noRes), RTN_PAR);
    // No record yet: a null record is accepted, but there is nothing to crop by.
    EXPECT_EQ(f.setInfo(img, nullptr), RTN_OK);
    EXPECT_EQ(f.filter(img), RTN_PAR);
    const auto r = rect(0, 0, 10, 10, 300);
    ASSERT_EQ(f.setInfo(img, &r), RTN_OK);
    // A null record keeps the previous one.
    CImg again = page(100, 100, 300);
    ASSERT_EQ(f.setInfo(again, nullptr), RTN_OK);
    ASSERT_EQ(f.filter(again), RTN_OK);
    EXPECT_EQ(again.getWidth(), 10);

    CImg bw;
    ASSERT_TRUE(bw.createImage(64, 8, 1, 1, 0, 300, 300));
    EXPECT_EQ(f.setInfo(bw, &r), RTN_NOTSUPPORT);
    EXPECT_EQ(f.setInfo(bw, nullptr), RTN_OK);
    EXPECT_EQ(f.filter(bw), RTN_NOTSUPPORT);  // also when set-info was skipped
    EXPECT_EQ(f.filterFirst(img), RTN_NOTSUPPORT);
    EXPECT_EQ(f.filterLast(img), RTN_NOTSUPPORT);
    EXPECT_EQ(std::string(f.getName()), "AutoSize");
}

TEST(TextImageDirectionFilter, ReportsZeroDegreesAndLeavesThePage) {
    CTextImageDirection f;
    CImg img = page(10, 10, 300);
    const BYTE* before = img.getImage();
    TEXTIMAGEDIRECTIONINFO info{32, 1, 932, 77, 1.5};
    ASSERT_EQ(f.setInfo(img, &info), RTN_OK);
    ASSERT_EQ(f.filter(img), RTN_OK);
    EXPECT_EQ(f.getDegree(), 0);
    EXPECT_EQ(f.getRadian(), 0.0);
    EXPECT_EQ(img.getImage(), before);
    EXPECT_EQ(at(img, 3, 2), 17);
    EXPECT_EQ(info.nDeg, 77);  // the caller's record is written by the chain, not here

    info.tidlang = 0;
    ASSERT_EQ(f.setInfo(img, &info), RTN_OK);
    EXPECT_EQ(f.filter(img), RTN_PAR);
    info.ulSize = 31;
    EXPECT_EQ(f.setInfo(img, &info), RTN_PAR);
    EXPECT_EQ(f.setInfo(img, nullptr), RTN_PAR);
    EXPECT_EQ(f.filterFirst(img), RTN_NOTSUPPORT);
    EXPECT_EQ(f.filterMiddle(img), RTN_NOTSUPPORT);
    EXPECT_EQ(f.filterLast(img), RTN_NOTSUPPORT);
    EXPECT_EQ(f.DetectDirectionHint(5), 0);
    EXPECT_EQ(std::string(f.getName()), "TextImageDirection");
}

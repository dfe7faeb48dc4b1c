// The blank page step: the filter's record handling, its edge count against
// the resolution's dot threshold, and the step through the chain and the flat
// interface with the verdict written into the caller's record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "filters/CImg.h"
#include "filters/IsBlankPage.h"
#include "filters/StepRecords.h"
#include "filters/Steps.h"
#include "filters/model/PixamC_VK3300M.h"

using Zel::BYTE;
using Zel::LONG;
using Zel::Pixam::CImg;
using Zel::Pixam::CIsBlankPage;

namespace {

// Each row pairs a resolution with a correction that is added to the whole hundreds of dpi to give
// the divisor of the edge count: 300 gives 3 - 0.17 = 2.83, and 150 gives 1 + 0.36 = 1.36 because
// 150 / 100 is cut to 1. Zero rows fill up the ten entries.
const double kChainList[10][2] = {{100, -0.16}, {150, 0.36}, {200, -0.1}, {240, -0.1}, {300, -0.17},
                                  {400, -0.27}, {600, -0.44}, {0, 0},     {0, 0},      {0, 0}};

// Page sizes of the 300 dpi test page: 5-mm margins of 59 pixels and lines
// around an inner area of 567 x 11, with an isolated dark pixel at every odd
// inner position (283 x 5 of them). Each pixel ends one run along its row
// and one down its column: 2830 edges.
constexpr LONG kMargin = 59;
constexpr LONG kPageW = 567 + 2 * kMargin;
constexpr LONG kPageH = 11 + 2 * kMargin;

// The dots fall on columns 60 to 624 and rows 60 to 68, with a white pixel between neighbours, so
// no two dots share a run. The offsets are fixed and unchecked: sync must be at least 625 and h at
// least 69. Rows are sync bytes apart, and w plays no part.
std::vector<BYTE> dottedGray(LONG w, LONG h, LONG sync) {
    std::vector<BYTE> px(static_cast<std::size_t>(sync * h), 255);
    for (LONG j = 0; j < 5; ++j)
        for (LONG i = 0; i < 283; ++i) px[static_cast<std::size_t>((kMargin + 1 + 2 * j) * sync + kMargin + 1 + 2 * i)] = 0;
    (void)w;
    return px;
}

bool makeGrayPage(CImg& img, LONG res) {
    if (!img.createImage(kPageW, kPageH, 8, 1, 0, res, res) || img.isNull()) return false;
    // The pattern is laid out with the image's own row distance, so that one copy of the whole
    // buffer puts every dot in its column even if the rows are padded.
    std::vector<BYTE> px = dottedGray(kPageW, kPageH, img.getSync());
    std::memcpy(img.getImage(), px.data(), px.size());
    return true;
}

// The size of 40 is the one setInfo accepts; RecordChecksAndBandCalls sets 24 to have the record
// refused.
Zel::Pixam::ISBLANKPAGEPARAM param(LONG dots, LONG level = 128) {
    Zel::Pixam::ISBLANKPAGEPARAM p{};
    p.ulSize = 40;
    p.lRatioLimit = 0;
    p.lLevel = level;
    p.lDotThreshold = dots;
    return p;
}

// A refused record ends the run before filter is called, so an error returned here can come from
// either step.
RTN run(CIsBlankPage& f, CImg& img, const Zel::Pixam::ISBLANKPAGEPARAM& p) {
    RTN r = f.setInfo(img, &p);
    if (r != RTN_OK) return r;
    return f.filter(img);
}

}  // namespace

TEST(IsBlankPageFilter, RecordChecksAndBandCalls) {
    CIsBlankPage f;
    CImg img;
    ASSERT_TRUE(img.createImage(8, 2, 8, 1, 0, 300, 300));
    EXPECT_STREQ(f.getName(), "IsBlankPage");
    EXPECT_EQ(f.setInfo(img, nullptr), RTN_PAR);
    auto bad = param(10);
    bad.ulSize = 24;
    EXPECT_EQ(f.setInfo(img, &bad), RTN_PAR);
    EXPECT_EQ(f.setInfoFirst(img, &bad), RTN_PAR);
    // The record of the wrong size, refused by the whole-page and first-band calls, passes here
    // and in the last-band call: those two do not check it.
    EXPECT_EQ(f.setInfoMiddle(img, &bad), RTN_OK);
    EXPECT_EQ(f.setInfoLast(img, &bad), RTN_OK);
    EXPECT_EQ(f.filterFirst(img), RTN_NOTSUPPORT);
    EXPECT_EQ(f.filterMiddle(img), RTN_NOTSUPPORT);
    EXPECT_EQ(f.filterLast(img), RTN_NOTSUPPORT);
    CImg empty;
    auto p = param(10);
    // The record is a good one here, so RTN_PAR is due to the image without pixels.
    EXPECT_EQ(run(f, empty, p), RTN_PAR);
}

TEST(IsBlankPageFilter, DivisorsOfTheChainAndDefaultLists) {
    CIsBlankPage chain(257, kChainList, 0);
    CIsBlankPage plain;
    const struct {
        LONG res;
        double chain, plain;
    } cases[] = {{100, 0.84, 1},  {150, 1.36, 1}, {200, 1.9, 2}, {240, 1.9, 2},
                 {300, 2.83, 3.4}, {400, 3.73, 5.1}, {600, 5.56, 7.8}, {250, 2, 2}, {50, 0, 0}};
    // 250 is in neither list and gets the bare 250 / 100 = 2, while 50 gives 0. The comparison has
    // a tolerance because sums such as 3 - 0.17 are not exact in binary.
    for (const auto& c : cases) {
        EXPECT_NEAR(chain.divisorFor(c.res), c.chain, 1e-12) << c.res;
        EXPECT_NEAR(plain.divisorFor(c.res), c.plain, 1e-12) << c.res;
    }
}

TEST(IsBlankPageFilter, ZeroDotThresholdIsNeverBlankAndLevelAbove255AlwaysIs) {
    CIsBlankPage f(257, kChainList, 0);
    CImg img;
    ASSERT_TRUE(makeGrayPage(img, 300));
    ASSERT_EQ(run(f, img, param(0)), RTN_OK);
    EXPECT_FALSE(Zel::Pixam::getBlankPageResult(f));
    EXPECT_EQ(f.blankInfo().nCount, 0u);  // not measured
    // No 8-bit sample reaches 256, so all pixels lie on the same side of the level and there is no
    // edge to find. At level 128 the same page counts 2830.
    ASSERT_EQ(run(f, img, param(5000, 256)), RTN_OK);
    EXPECT_TRUE(Zel::Pixam::getBlankPageResult(f));
    EXPECT_EQ(f.blankInfo().nCount, 0u);
}

TEST(IsBlankPageFilter, EdgeCountPerHundredDpiAgainstTheDotThreshold) {
    CIsBlankPage f(257, kChainList, 0);
    CImg img;
    ASSERT_TRUE(makeGrayPage(img, 300));
    std::vector<BYTE> before(img.getImage(), img.getImage() + img.getImageSize());
    // 2830 / 2.83 = 1000: not above 1000, so not blank; 1001 is above.
    ASSERT_EQ(run(f, img, param(1000)), RTN_OK);
    EXPECT_EQ(f.blankInfo().nCount, 2830u);
    EXPECT_EQ(f.blankInfo().nEdgeH, 1415u);
    EXPECT_FALSE(Zel::Pixam::getBlankPageResult(f));
    // The same filter object runs again without being rebuilt. A count carried over from the first
    // run would be 5660, or 2000 per 100 dpi, and the page would wrongly not be blank.
    ASSERT_EQ(run(f, img, param(1001)), RTN_OK);
    EXPECT_EQ(f.blankInfo().nCount, 2830u);  // each page starts from 0
    EXPECT_TRUE(Zel::Pixam::getBlankPageResult(f));
    EXPECT_EQ(0, std::memcmp(before.data(), img.getImage(), before.size()));
}

TEST(IsBlankPageFilter, ResolutionWithoutDivisorIsNeverBlank) {
    CIsBlankPage f(257, kChainList, 0);
    CImg img;
    ASSERT_TRUE(makeGrayPage(img, 50));  // 50 / 100 = 0, no entry
    // The threshold is far above the page's 2830 edges, so only the divisor of 0 can keep the
    // verdict false.
    ASSERT_EQ(run(f, img, param(1000000)), RTN_OK);
    EXPECT_FALSE(Zel::Pixam::getBlankPageResult(f));
}

// A page of a format the measure does not handle (1-bit with three
// samples): the step fails with RTN_PAR and decides nothing, where a count
// of 0 would have made the page blank.
TEST(IsBlankPageFilter, FormatTheMeasureDoesNotHandleIsAnErrorNotAVerdict) {
    CIsBlankPage f(257, kChainList, 0);
    CImg img;
    ASSERT_TRUE(img.createImage(kPageW, kPageH, 1, 3, 0, 300, 300));
    ASSERT_FALSE(img.isNull());
    std::memset(img.getImage(), 0, img.getImageSize());
    EXPECT_EQ(run(f, img, param(1000)), RTN_PAR);
    EXPECT_FALSE(Zel::Pixam::getBlankPageResult(f));
    EXPECT_EQ(IpGetLastError(), 50);
}

namespace {

::IMAGEINFO describe(std::int64_t w, std::int64_t h, std::int64_t bps, std::int64_t spp, std::int64_t res) {
    ::IMAGEINFO d{};
    d.cbSize = 104;
    d.lWidth = w;
    d.lHeight = h;
    // Rows are packed to whole bytes with no further alignment: 685 gray pixels take 685 bytes,
    // and 200 pixels of three 1-bit samples take 75. The buffer fields stay empty for the caller
    // to fill.
    d.lSync = (w * bps * spp + 7) / 8;
    d.lBps = bps;
    d.lSpp = spp;
    d.lXResolution = res;
    d.lYResolution = res;
    return d;
}

struct FlatResult {
    RTN rtn;
    std::vector<unsigned char> pixels;
};

// Runs one whole page through FilterSimplex. The source description is taken by value, so the
// caller's copy never gets the buffer pointer, while the verdict comes back through the caller's
// own blank record. With g2b the output side is described as 1-bit, with rows of (685 + 7) / 8 =
// 86 bytes for the dotted page.
FlatResult filterWhole(::IMAGEINFO src, std::vector<unsigned char>& px, ::BLANKPAGEINFO* blank,
                       ::GRAYTOBINARYINFO* g2b = nullptr) {
    src.lpImage = px.data();
    src.tImageSize = px.size();
    FILTERSIMPLEXINFO f{};
    f.ulSize = 360;
    f.ImageInfo[0] = src;
    f.ImageInfo[1] = src;
    f.ImageInfo[1].lpImage = nullptr;
    f.ImageInfo[1].tImageSize = 0;
    // Both records are initialised before any pointer is stored in them, so these calls cannot
    // wipe out the caller's records.
    init_NORMALFILTERINFO(&f.NormalFilterInfo);
    init_SPECIALFILTERINFO(&f.SpecialFilterInfo);
    f.NormalFilterInfo.pBlankPageInfo = blank;
    if (g2b) {
        f.NormalFilterInfo.pGrayToBinaryInfo = g2b;
        f.ImageInfo[1].lBps = 1;
        f.ImageInfo[1].lSync = (src.lWidth + 7) / 8;
    }
    ::IMAGEINFO dst{};
    FlatResult out{FilterSimplex(&dst, &src, &f), {}};
    // The output buffer belongs to the caller after the call, so its bytes are copied out before
    // it is freed. On a call that returns no image, pixels stays empty.
    if (dst.lpImage) out.pixels.assign(dst.lpImage, dst.lpImage + dst.tImageSize);
    std::free(dst.lpImage);
    return out;
}

}  // namespace

TEST(BlankPageThroughFlatInterface, VerdictIsWrittenIntoTheCallersRecord) {
    const ::IMAGEINFO d = describe(kPageW, kPageH, 8, 1, 300);
    std::vector<unsigned char> px = dottedGray(kPageW, kPageH, d.lSync);
    const std::vector<unsigned char> original = px;
    // lBlankSkipSlice 40 gives the dot threshold 1000: 1000 edges per 100 dpi
    // are not fewer, so the page is not blank; 41 gives 1025 and blank.
    ::BLANKPAGEINFO blank{24, 40, 1};
    // Each verdict field starts at the opposite of the expected value, so a call that wrote
    // nothing would be noticed. Slice 40 also shows which divisor is in use: with the default
    // list's 3.4 the count would be 832 per 100 dpi, below 1000, and the page would be blank.
    FlatResult r = filterWhole(d, px, &blank);
    ASSERT_EQ(r.rtn, RTN_OK);
    EXPECT_EQ(blank.bBlankPage, 0);
    EXPECT_EQ(r.pixels, original);  // the page passes unchanged
    ::BLANKPAGEINFO blank41{24, 41, 0};
    r = filterWhole(d, px, &blank41);
    ASSERT_EQ(r.rtn, RTN_OK);
    EXPECT_EQ(blank41.bBlankPage, 1);
    // Slice 0: never blank.
    ::BLANKPAGEINFO blank0{24, 0, 1};
    r = filterWhole(d, px, &blank0);
    ASSERT_EQ(r.rtn, RTN_OK);
    EXPECT_EQ(blank0.bBlankPage, 0);
}

TEST(BlankPageThroughFlatInterface, WhitePageIsBlankAndAWrongRecordSizeIsRefused) {
    const ::IMAGEINFO d = describe(200, 200, 8, 1, 200);
    std::vector<unsigned char> px(static_cast<std::size_t>(d.lSync * d.lHeight), 250);
    ::BLANKPAGEINFO blank{24, 1, 0};  // threshold 25 edges per 100 dpi
    ASSERT_EQ(filterWhole(d, px, &blank).rtn, RTN_OK);
    EXPECT_EQ(blank.bBlankPage, 1);
    ::BLANKPAGEINFO bad{16, 1, 0};
    EXPECT_NE(filterWhole(d, px, &bad).rtn, RTN_OK);
}

TEST(BlankPageThroughFlatInterface, UnmeasuredFormatFailsTheCallAndLeavesTheVerdictFalse) {
    ::IMAGEINFO d = describe(200, 200, 1, 3, 200);
    d.lSync = 76;  // 600 bits in whole 32-bit words
    std::vector<unsigned char> px(static_cast<std::size_t>(d.lSync * d.lHeight), 0);
    ::BLANKPAGEINFO blank{24, 1, 0};
    // The buffer is all zero, so a measured count of 0 would be below the threshold of 25 and set
    // the verdict; the error has to come first.
    EXPECT_EQ(filterWhole(d, px, &blank).rtn, RTN_PAR);
    EXPECT_EQ(blank.bBlankPage, 0);
}

TEST(BlankPageThroughFlatInterface, BinarizingSideMeasuresItsBinarizedCopy) {
    const ::IMAGEINFO d = describe(kPageW, kPageH, 8, 1, 300);
    std::vector<unsigned char> px = dottedGray(kPageW, kPageH, d.lSync);
    ::GRAYTOBINARYINFO g2b{32, 0, 128, 128};
    ::BLANKPAGEINFO blank{24, 40, 1};
    // The dots are 0 and the background 255, far apart on either side of 128, so the binarized
    // page keeps the pattern and the verdict changes between slices 40 and 41 as it does for the
    // gray page.
    FlatResult r = filterWhole(d, px, &blank, &g2b);
    ASSERT_EQ(r.rtn, RTN_OK);
    EXPECT_EQ(blank.bBlankPage, 0);
    ::BLANKPAGEINFO blank41{24, 41, 0};
    ASSERT_EQ(filterWhole(d, px, &blank41, &g2b).rtn, RTN_OK);
    EXPECT_EQ(blank41.bBlankPage, 1);
}

TEST(BlankPageThroughFlatInterface, BandCallsDecideAtTheLastBand) {
    const ::IMAGEINFO d = describe(kPageW, kPageH, 8, 1, 300);
    std::vector<unsigned char> px = dottedGray(kPageW, kPageH, d.lSync);
    ::BLANKPAGEINFO blank{24, 41, 1};
    FILTERSIMPLEXINFO f{};
    f.ulSize = 360;
    f.ImageInfo[0] = d;
    f.ImageInfo[1] = d;
    init_NORMALFILTERINFO(&f.NormalFilterInfo);
    init_SPECIALFILTERINFO(&f.SpecialFilterInfo);
    f.NormalFilterInfo.pBlankPageInfo = &blank;
    // Three bands: lines 0..49, 50..99 and 100..128, then an empty last call.
    const LONG cuts[4] = {0, 50, 100, kPageH};
    for (int i = 0; i < 3; ++i) {
        ::IMAGEINFO band = d;
        band.lHeight = cuts[i + 1] - cuts[i];
        band.lpImage = px.data() + cuts[i] * d.lSync;
        band.tImageSize = static_cast<std::uint64_t>(band.lHeight * d.lSync);
        ::IMAGEINFO dst{};
        // The third band goes through the middle call although it holds the page's last lines,
        // because the closing call comes separately and brings no lines.
        const RTN r = i == 0 ? FilterSimplexFirst(&dst, &band, &f) : FilterSimplexMiddle(&dst, &band, &f);
        // The buffer is freed before the assertion, which leaves the test at once on failure.
        std::free(dst.lpImage);
        ASSERT_EQ(r, RTN_OK) << i;
        EXPECT_EQ(blank.bBlankPage, 0) << i;  // cleared, not yet decided
    }
    ::IMAGEINFO last = d;
    last.lHeight = 0;
    last.lpImage = nullptr;
    last.tImageSize = 0;
    ::IMAGEINFO dst{};
    const RTN r = FilterSimplexLast(&dst, &last, &f);
    std::free(dst.lpImage);
    ASSERT_EQ(r, RTN_OK);
    // Slice 41 stands for 1025, above the page's 1000 edges per 100 dpi, so the verdict matches
    // that of the whole-page call.
    EXPECT_EQ(blank.bBlankPage, 1);
}

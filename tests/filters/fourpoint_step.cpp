// The four-point detection step: on its own, through the model filter's
// flat interface (corners written into the caller's DETECT4POINTSINFO), and
// feeding skew correction and auto size, which straighten and crop a
// slanted page. Pages at 100 dpi from the detector tests: an upright
// document at columns 40..159, lines 60..139, and one turned by the slope
// 1/4 whose detected corners are (40, 69), (160, 99), (20, 150), (140, 180)
// with slant (108, 27).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "filters/model/Detect4Points.h"
#include "filters/model/PixamC_VK3300M.h"
#include "tests/ZelIp/slant_support.h"
#include "tests/support/fail_next_alloc.h"  // failNext; replaces operator new

namespace Lib = Zel::Pixam;
namespace Model = Zel::Pixam::VK3300M;
using namespace slanttest;

namespace {

struct Flat {
    FILTERSIMPLEXINFO info;
    DETECT4POINTSINFO d4;

    explicit Flat(long width) {
        std::memset(&info, 0, sizeof info);
        info.ulSize = 360;
        init_IMAGEINFO(&info.ImageInfo[0], 0);
        init_IMAGEINFO(&info.ImageInfo[1], 0);
        for (IMAGEINFO* i : {&info.ImageInfo[0], &info.ImageInfo[1]}) {
            i->lWidth = width;
            i->lXResolution = i->lYResolution = 100;
            i->lBps = 8;
            i->lSync = width;
        }
        init_NORMALFILTERINFO(&info.NormalFilterInfo);
        init_SPECIALFILTERINFO(&info.SpecialFilterInfo);
        std::memset(&d4, 0, sizeof d4);
        d4.ulSize = 168;
        info.SpecialFilterInfo.pDetect4PointsInfo = &d4;
    }
    IMAGEINFO band(Page& pg, long first, long lines) {
        IMAGEINFO b = info.ImageInfo[0];
        b.lpImage = lines > 0 ? pg.pixels.data() + first * pg.width : nullptr;
        b.lHeight = lines;
        b.tImageSize = static_cast<unsigned long>(lines * pg.width);
        return b;
    }
};

struct Out {
    IMAGEINFO img;
    Out() { init_IMAGEINFO(&img, 0); }
    ~Out() { std::free(img.lpImage); }
};

// The page in bands of the given sizes, the last call with no pixels;
// returns the joined output lines.
RTN runPage(Flat& f, Page& pg, const std::vector<long>& bands, std::vector<unsigned char>* joined = nullptr,
            long* outWidth = nullptr, long* outLines = nullptr) {
    f.info.ImageInfo[0].lHeight = pg.height;
    long at = 0, lines = 0;
    for (size_t k = 0; k < bands.size(); ++k) {
        IMAGEINFO src = f.band(pg, at, bands[k]);
        Out o;
        const RTN r = k == 0 ? FilterSimplexFirst(&o.img, &src, &f.info) : FilterSimplexMiddle(&o.img, &src, &f.info);
        if (r != RTN_OK) return r;
        if (joined && o.img.lpImage) joined->insert(joined->end(), o.img.lpImage, o.img.lpImage + o.img.tImageSize);
        lines += o.img.lHeight;
        if (outWidth && o.img.lHeight) *outWidth = o.img.lWidth;
        at += bands[k];
    }
    IMAGEINFO end = f.band(pg, at, 0);
    Out o;
    const RTN r = FilterSimplexLast(&o.img, &end, &f.info);
    if (r != RTN_OK) return r;
    if (joined && o.img.lpImage) joined->insert(joined->end(), o.img.lpImage, o.img.lpImage + o.img.tImageSize);
    lines += o.img.lHeight;
    if (outWidth && o.img.lHeight) *outWidth = o.img.lWidth;
    if (outLines) *outLines = lines;
    return RTN_OK;
}

// The flat record and the library-side one have the same corner fields.
template <typename Info>
void expectCorners(const Info& d, const long (&c)[8]) {
    EXPECT_EQ(d.LeftTop[0], c[0]);
    EXPECT_EQ(d.LeftTop[1], c[1]);
    EXPECT_EQ(d.RightTop[0], c[2]);
    EXPECT_EQ(d.RightTop[1], c[3]);
    EXPECT_EQ(d.LeftBottom[0], c[4]);
    EXPECT_EQ(d.LeftBottom[1], c[5]);
    EXPECT_EQ(d.RightBottom[0], c[6]);
    EXPECT_EQ(d.RightBottom[1], c[7]);
}

}  // namespace

TEST(FourPointFlat, BandsWithEmptyLastCallWriteCornersIntoTheCallersRecord) {
    Page pg = makePage(200, 200, slantDoc);
    Flat f(200);
    ASSERT_EQ(runPage(f, pg, {64, 64, 72}), RTN_OK);
    expectCorners(f.d4, {40, 69, 160, 99, 20, 150, 140, 180});
    // rectDoc from the corners: left min(40, 20), top min(69, 99), right
    // max(160, 140), bottom max(150, 180).
    EXPECT_EQ(f.d4.rectDoc[0], 20);
    EXPECT_EQ(f.d4.rectDoc[1], 69);
    EXPECT_EQ(f.d4.rectDoc[2], 160);
    EXPECT_EQ(f.d4.rectDoc[3], 180);
    EXPECT_EQ(f.d4.vectorSlant[0], 108);
    EXPECT_EQ(f.d4.vectorSlant[1], 27);
}

TEST(FourPointFlat, WholePageCallAndASecondPageEachGetTheirOwnDetection) {
    Page up = makePage(200, 200, uprightDoc);
    Flat f(200);
    f.info.ImageInfo[0].lHeight = 200;
    IMAGEINFO src = f.band(up, 0, 200);
    Out o;
    ASSERT_EQ(FilterSimplex(&o.img, &src, &f.info), RTN_OK);
    expectCorners(f.d4, {40, 60, 159, 60, 40, 139, 159, 139});
    EXPECT_EQ(f.d4.vectorSlant[0], 1);
    EXPECT_EQ(f.d4.vectorSlant[1], 0);
    // The next page, in bands: the slanted document.
    Page sl = makePage(200, 200, slantDoc);
    ASSERT_EQ(runPage(f, sl, {100, 100}), RTN_OK);
    expectCorners(f.d4, {40, 69, 160, 99, 20, 150, 140, 180});
}

TEST(FourPointFlat, MarginsOfTheLastCallCountForTheDefaultRectangle) {
    Page blank = makePage(200, 200, [](long, long) { return false; });
    Flat f(200);
    f.d4.lLeftMargin = 3;  // replaced before the last call
    f.info.ImageInfo[0].lHeight = 200;
    IMAGEINFO first = f.band(blank, 0, 120);
    Out o1;
    ASSERT_EQ(FilterSimplexFirst(&o1.img, &first, &f.info), RTN_OK);
    f.d4.lLeftMargin = 8;
    f.d4.lRightMargin = 12;
    f.d4.lTopMargin = 5;
    IMAGEINFO last = f.band(blank, 120, 80);
    Out o2;
    ASSERT_EQ(FilterSimplexLast(&o2.img, &last, &f.info), RTN_OK);
    expectCorners(f.d4, {8, 5, 188, 5, 8, 198, 188, 198});
    EXPECT_EQ(f.d4.vectorSlant[0], 1);
    EXPECT_EQ(f.d4.vectorSlant[1], 0);
}

TEST(FourPointFlat, AutoSizeCropsTheUprightDocument) {
    Page pg = makePage(200, 200, uprightDoc);
    Flat f(200);
    f.info.NormalFilterInfo.bAutoSize = 1;
    std::vector<unsigned char> out;
    long w = 0, h = 0;
    ASSERT_EQ(runPage(f, pg, {50, 150}, &out, &w, &h), RTN_OK);
    // rectDoc (40, 60, 159, 139): 119 x 79 pixels from (40, 60), all inside
    // the document.
    EXPECT_EQ(w, 119);
    EXPECT_EQ(h, 79);
    ASSERT_EQ(out.size(), static_cast<size_t>(w * h));
    for (unsigned char v : out) ASSERT_EQ(v, 50);
}

TEST(FourPointFlat, SkewCorrectionWithAutoSizeStraightensTheSlantedDocument) {
    Page pg = makePage(200, 200, slantDoc);
    Flat f(200);
    f.info.NormalFilterInfo.bAutoSize = 1;
    f.info.NormalFilterInfo.bSkewCorrection = 1;
    std::vector<unsigned char> out;
    long w = 0, h = 0;
    ASSERT_EQ(runPage(f, pg, {40, 80, 80}, &out, &w, &h), RTN_OK);
    // The page's own size: edges of sqrt(120^2 + 30^2) = 123.7 and
    // sqrt(20^2 + 81^2) = 83.4 pixels, each rounded up.
    EXPECT_EQ(w, 124);
    EXPECT_EQ(h, 84);
    ASSERT_EQ(out.size(), static_cast<size_t>(w * h));
    // Upright now: every line and column holds the document, and all but
    // a frame of a pixel or two is document.
    long dark = 0;
    for (unsigned char v : out) dark += v < 125;
    EXPECT_GT(dark, w * h * 9 / 10);
    for (long y = 3; y < h - 3; ++y)
        for (long x = 3; x < w - 3; ++x) ASSERT_LT(out[static_cast<size_t>(y * w + x)], 125) << x << "," << y;
}

// ---- the step on its own ---------------------------------------------------------

namespace {
struct Step {
    Model::DETECT4POINTSINFO d4{};
    Model::DETECT4POINTSPARAM param{};
    Step() {
        d4.ulSize = 168;
        param = {64, &d4, -1, -1, -1, -1, 200, 200};
    }
};
}  // namespace

TEST(FourPointStep, WrongRecordsAreRefusedWithoutADetector) {
    Model::CDetect4Points s;
    Lib::CImg img;
    ASSERT_TRUE(img.createImage(200, 4, 8, 1, 0, 100, 100));
    Step st;
    EXPECT_EQ(s.setInfo(img, nullptr), RTN_PAR);
    st.d4.ulSize = 160;
    EXPECT_EQ(s.setInfo(img, &st.param), RTN_PAR);
    EXPECT_FALSE(s.hasDetector());
    st.d4.ulSize = 168;
    st.param.ulSize = 56;
    EXPECT_EQ(s.setInfo(img, &st.param), RTN_PAR);
    EXPECT_EQ(s.setInfoLast(img, &st.param), RTN_PAR);
    st.param.ulSize = 64;
    st.param.pDetect4PointsInfo = nullptr;
    EXPECT_EQ(s.setInfoLast(img, &st.param), RTN_PAR);
    EXPECT_FALSE(s.hasDetector());
    EXPECT_STREQ(s.getName(), "Detect4Points");
    EXPECT_EQ(s.setInfoMiddle(img, nullptr), RTN_OK);
}

TEST(FourPointStep, DetectorLivesFromSetInfoToTheResultAndFailuresMapToRtn) {
    Page pg = makePage(200, 200, uprightDoc);
    Model::CDetect4Points s;
    Lib::CImg band;
    ASSERT_TRUE(band.createImage(200, 200, 8, 1, 0, 100, 100));
    std::memcpy(band.getImage(), pg.pixels.data(), pg.pixels.size());
    Step st;
    ASSERT_EQ(s.setInfo(band, &st.param), RTN_OK);
    EXPECT_TRUE(s.hasDetector());
    // A second setInfo replaces the detector.
    ASSERT_EQ(s.setInfo(band, &st.param), RTN_OK);
    ASSERT_EQ(s.filter(band), RTN_OK);
    EXPECT_FALSE(s.hasDetector());
    EXPECT_EQ(st.d4.LeftTop[0], 40);
    EXPECT_EQ(st.d4.RightBottom[1], 139);
    // Without a detector the band commands are refused by the library.
    EXPECT_EQ(s.filterMiddle(band), RTN_PAR);
    // A resolution of 0 at create: RTN_PAR, and the detector stays until
    // the next setInfo or the destructor.
    Lib::CImg noRes;
    ASSERT_TRUE(noRes.createImage(200, 2, 8, 1, 0));
    EXPECT_EQ(s.setInfo(noRes, &st.param), RTN_PAR);
    EXPECT_TRUE(s.hasDetector());
    // A page width of 0: the detector's out-of-memory status.
    st.param.lWidth = 0;
    EXPECT_EQ(s.setInfo(band, &st.param), RTN_NOMEM);
}

TEST(FourPointStep, OutOfMemoryInTheDetectorIsNoMemAndLeavesNoDetector) {
    Page pg = makePage(200, 200, uprightDoc);
    Model::CDetect4Points s;
    Lib::CImg band;
    ASSERT_TRUE(band.createImage(200, 200, 8, 1, 0, 100, 100));
    std::memcpy(band.getImage(), pg.pixels.data(), pg.pixels.size());
    Step st;
    ASSERT_EQ(s.setInfo(band, &st.param), RTN_OK);
    ASSERT_EQ(s.filterFirst(band), RTN_OK);
    Lib::CImg empty;
    failNext = true;
    const RTN r = s.filterLast(empty);  // the result stage's working lists
    const bool failed = !failNext;
    failNext = false;
    ASSERT_TRUE(failed);
    EXPECT_EQ(r, RTN_NOMEM);
    EXPECT_FALSE(s.hasDetector());
}

// A clean scan at 300 dpi (distance 11, persistence 2): a white sheet (255)
// at columns 100..699, lines 150..849 of an 800 x 1000 page on a black
// backing (0) without noise, and the same page inverted. White sheet: the
// top turns brighter at comparisons 140..149 (array 0 = 142 - 2 = 140, top
// edge 140 + 11 = 151), the last strong change is at 849. Inverted: the top
// turns darker (array 1 = 140, top edge 140 + 8 = 148); at the bottom every
// change ends in pure white, and the last of them, 849, is the bottom edge.
// Whole page and bands give the same corners.
TEST(FourPointStep, CleanSheetOnUniformBackingAndItsInverseGiveTheSheetsCorners) {
    auto sheet = [](long x, long y) { return x >= 100 && x <= 699 && y >= 150 && y <= 849; };
    for (bool inverted : {false, true}) {
        Page pg = makePage(800, 1000, sheet, 1, false, inverted ? 0 : 255, inverted ? 255 : 0, false);
        const long top = inverted ? 148 : 151;
        for (const std::vector<long>& cut : {std::vector<long>{1000}, std::vector<long>(10, 100),
                                             std::vector<long>{333, 333, 334}, std::vector<long>{150, 700, 150}}) {
            SCOPED_TRACE(testing::Message() << (inverted ? "inverted, " : "") << cut.size() << " bands");
            Model::CDetect4Points s;
            Step st;
            st.param.lWidth = 800;
            st.param.lLines = 1000;
            long at = 0;
            for (size_t k = 0; k < cut.size(); ++k) {
                Lib::CImg band;
                ASSERT_TRUE(band.createImage(800, cut[k], 8, 1, 0, 300, 300));
                std::memcpy(band.getImage(), pg.pixels.data() + at * 800, static_cast<size_t>(cut[k] * 800));
                at += cut[k];
                if (k == 0) {
                    ASSERT_EQ(s.setInfo(band, &st.param), RTN_OK);
                }
                RTN r;
                if (cut.size() == 1)
                    r = s.filter(band);
                else if (k == 0)
                    r = s.filterFirst(band);
                else if (k + 1 < cut.size())
                    r = s.filterMiddle(band);
                else
                    r = s.filterLast(band);
                ASSERT_EQ(r, RTN_OK);
            }
            expectCorners(st.d4, {100, top, 699, top, 100, 849, 699, 849});
            EXPECT_EQ(st.d4.rectDoc[0], 100);
            EXPECT_EQ(st.d4.rectDoc[1], top);
            EXPECT_EQ(st.d4.rectDoc[2], 699);
            EXPECT_EQ(st.d4.rectDoc[3], 849);
            EXPECT_EQ(st.d4.vectorSlant[0], 1);
            EXPECT_EQ(st.d4.vectorSlant[1], 0);
        }
    }
}

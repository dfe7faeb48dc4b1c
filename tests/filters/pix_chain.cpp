// The pixel steps run through the filter chain: through the flat interface
// with their records, band by band and as whole pages as their holders feed
// them, and through holders for the model filter's whole-page steps.
#include "filters/IPBase.h"
#include "filters/NormalFilter.h"
#include "filters/SkewCorrection.h"
#include "filters/AutoSize.h"
#include "filters/StepRecords.h"
#include "filters/Steps.h"
#include "filters/model/PixamC_VK3300M.h"
#include "filters/model/SpecialFilter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Zel::Pixam::CImg;

// A flat description of w x h pixels at 300 dpi, without pixels.
::IMAGEINFO describe(std::int64_t w, std::int64_t h, std::int64_t bps, std::int64_t spp) {
    ::IMAGEINFO d{};
    d.cbSize = 104;
    d.lWidth = w;
    d.lHeight = h;
    d.lSync = (w * bps * spp + 7) / 8;
    d.lBps = bps;
    d.lSpp = spp;
    d.ulRGBOrder = 0;
    d.lXResolution = 300;
    d.lYResolution = 300;
    return d;
}

// One band: a description with the caller's pixels.
struct Band {
    ::IMAGEINFO info;
    Bytes pixels;
    Band(::IMAGEINFO d, Bytes px) : info(d), pixels(std::move(px)) {
        info.lHeight = pixels.empty() ? 0 : static_cast<std::int64_t>(pixels.size()) / d.lSync;
        info.tImageSize = pixels.size();
        info.lpImage = pixels.empty() ? nullptr : pixels.data();
    }
};

struct Result {
    RTN rtn;
    std::int64_t width, height, sync, bps, spp;
    Bytes pixels;
};

enum Call { kWhole, kFirst, kMiddle, kLast };

Result call(Call c, Band& band, FILTERSIMPLEXINFO& info) {
    ::IMAGEINFO dst{};
    RTN r = RTN_ERR;
    switch (c) {
    case kWhole: r = FilterSimplex(&dst, &band.info, &info); break;
    case kFirst: r = FilterSimplexFirst(&dst, &band.info, &info); break;
    case kMiddle: r = FilterSimplexMiddle(&dst, &band.info, &info); break;
    case kLast: r = FilterSimplexLast(&dst, &band.info, &info); break;
    }
    Result out{r, dst.lWidth, dst.lHeight, dst.lSync, dst.lBps, dst.lSpp, {}};
    if (dst.lpImage) out.pixels.assign(dst.lpImage, dst.lpImage + dst.tImageSize);
    std::free(dst.lpImage);
    return out;
}

FILTERSIMPLEXINFO simplex(const ::IMAGEINFO& in, const ::IMAGEINFO& out) {
    FILTERSIMPLEXINFO f{};
    f.ulSize = 360;
    f.ImageInfo[0] = in;
    f.ImageInfo[1] = out;
    init_NORMALFILTERINFO(&f.NormalFilterInfo);
    init_SPECIALFILTERINFO(&f.SpecialFilterInfo);
    return f;
}

Bytes repeat(const Bytes& px, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), px.begin(), px.end());
    return out;
}

}  // namespace

TEST(PixStepsThroughFlatInterface, EraseBackPageFiltersEveryBandAsItComes) {
    const auto page = describe(2, 6, 8, 3);
    auto info = simplex(page, page);
    ::ERASEBACKPAGEINFO erase{24, 7, 0};
    info.NormalFilterInfo.pEraseBackPageInfo = &erase;
    // Each line: (200,200,200) -> white, (255,0,0) stays (p = 0).
    const Bytes line = {200, 200, 200, 255, 0, 0};
    const Bytes done = {255, 255, 255, 255, 0, 0};
    Band b1(page, repeat(line, 2)), b2(page, repeat(line, 3)), b3(page, repeat(line, 1)), last(page, {});
    const Result r1 = call(kFirst, b1, info);
    ASSERT_EQ(r1.rtn, RTN_OK);
    EXPECT_EQ(r1.pixels, repeat(done, 2));
    const Result r2 = call(kMiddle, b2, info);
    ASSERT_EQ(r2.rtn, RTN_OK);
    EXPECT_EQ(r2.pixels, repeat(done, 3));
    const Result r3 = call(kMiddle, b3, info);
    ASSERT_EQ(r3.rtn, RTN_OK);
    EXPECT_EQ(r3.pixels, repeat(done, 1));
    const Result r4 = call(kLast, last, info);
    ASSERT_EQ(r4.rtn, RTN_OK);
    EXPECT_TRUE(r4.pixels.empty());
    // The whole page in one call.
    Band whole(page, repeat(line, 6));
    const Result w = call(kWhole, whole, info);
    ASSERT_EQ(w.rtn, RTN_OK);
    EXPECT_EQ(w.pixels, repeat(done, 6));
    // The caller's record comes back as it went in.
    EXPECT_EQ(erase.ulCoefficient, 7u);
    // A coefficient out of range stops the page with RTN_PAR.
    ::ERASEBACKPAGEINFO bad{24, 9, 0};
    info.NormalFilterInfo.pEraseBackPageInfo = &bad;
    Band again(page, repeat(line, 1));
    EXPECT_EQ(call(kWhole, again, info).rtn, RTN_PAR);
}

TEST(PixStepsThroughFlatInterface, DropOutAndEmphasisColourRunBehindEraseBackPage) {
    const auto page = describe(1, 2, 8, 3);
    // A threshold no pixel reaches leaves erase back page without effect.
    ::ERASEBACKPAGEINFO erase{24, 1, 1000};
    const Bytes px = {200, 30, 40, 10, 20, 30};
    {
        auto info = simplex(page, page);
        ::DROPOUTCOLORINFO drop{40, 1, nullptr, nullptr, 0, 0};
        info.NormalFilterInfo.pDropOutColorInfo = &drop;
        Band b(page, px);
        EXPECT_EQ(call(kWhole, b, info).rtn, RTN_COND);  // not without erase back page
        info.NormalFilterInfo.pEraseBackPageInfo = &erase;
        Band b1(page, Bytes(px.begin(), px.begin() + 3)), b2(page, Bytes(px.begin() + 3, px.end())), last(page, {});
        const Result r1 = call(kFirst, b1, info);
        ASSERT_EQ(r1.rtn, RTN_OK);
        EXPECT_EQ(r1.pixels, (Bytes{200, 200, 200}));
        const Result r2 = call(kMiddle, b2, info);
        ASSERT_EQ(r2.rtn, RTN_OK);
        EXPECT_EQ(r2.pixels, (Bytes{10, 10, 10}));
        EXPECT_EQ(call(kLast, last, info).rtn, RTN_OK);
    }
    {
        auto info = simplex(page, page);
        ::EMPHASISCOLORINFO emph{40, 1, nullptr, nullptr, 0, 0};
        info.NormalFilterInfo.pEmphasisColorInfo = &emph;
        info.NormalFilterInfo.pEraseBackPageInfo = &erase;
        Band b(page, px);
        const Result r = call(kWhole, b, info);
        ASSERT_EQ(r.rtn, RTN_OK);
        EXPECT_EQ(r.pixels, (Bytes{35, 35, 35, 25, 25, 25}));
    }
}

TEST(PixStepsThroughFlatInterface, ColourPageWithGrayOutputBecomesGrayBandByBand) {
    const auto in = describe(3, 2, 8, 3);
    auto info = simplex(in, describe(3, 2, 8, 1));
    Band b1(in, {255, 0, 0, 0, 255, 0, 0, 0, 255}), b2(in, {255, 255, 255, 100, 150, 200, 0, 0, 0}), last(in, {});
    const Result r1 = call(kFirst, b1, info);
    ASSERT_EQ(r1.rtn, RTN_OK);
    EXPECT_EQ(r1.spp, 1);
    EXPECT_EQ(r1.sync, 3);
    EXPECT_EQ(r1.pixels, (Bytes{76, 149, 29}));
    const Result r2 = call(kMiddle, b2, info);
    ASSERT_EQ(r2.rtn, RTN_OK);
    EXPECT_EQ(r2.pixels, (Bytes{255, 140, 0}));
    EXPECT_EQ(call(kLast, last, info).rtn, RTN_OK);
}

TEST(PixStepsThroughFlatInterface, GRCCurveFamilyFollowsTheOutputDescription) {
    ::GRCINFO grc{};
    grc.ulSize = 1040;
    grc.ucBrightness = 128;
    grc.ucContrast = 128;
    {
        // Gray output: the linear curve, band by band.
        const auto page = describe(4, 2, 8, 1);
        auto info = simplex(page, page);
        info.NormalFilterInfo.pGRCInfo = &grc;
        Band b1(page, {0, 64, 128, 200}), b2(page, {100, 100, 100, 100}), last(page, {});
        const Result r1 = call(kFirst, b1, info);
        ASSERT_EQ(r1.rtn, RTN_OK);
        EXPECT_EQ(r1.pixels, (Bytes{32, 109, 185, 255}));
        const Result r2 = call(kMiddle, b2, info);
        ASSERT_EQ(r2.rtn, RTN_OK);
        EXPECT_EQ(r2.pixels, (Bytes{152, 152, 152, 152}));
        EXPECT_EQ(call(kLast, last, info).rtn, RTN_OK);
    }
    {
        // Colour output: the gamma curve on every channel.
        const auto page = describe(1, 1, 8, 3);
        auto info = simplex(page, page);
        info.NormalFilterInfo.pGRCInfo = &grc;
        Band b(page, {0, 64, 128});
        const Result r = call(kWhole, b, info);
        ASSERT_EQ(r.rtn, RTN_OK);
        EXPECT_EQ(r.pixels, (Bytes{0, 140, 212}));
    }
    {
        // No brightness: the caller's gray table.
        ::GRCINFO table{};
        table.ulSize = 1040;
        for (int i = 0; i < 256; ++i) table.ucGrayTable[i] = static_cast<unsigned char>(255 - i);
        const auto page = describe(2, 1, 8, 1);
        auto info = simplex(page, page);
        info.NormalFilterInfo.pGRCInfo = &table;
        Band b(page, {0, 10});
        const Result r = call(kWhole, b, info);
        ASSERT_EQ(r.rtn, RTN_OK);
        EXPECT_EQ(r.pixels, (Bytes{255, 245}));
    }
}

TEST(PixStepsThroughFlatInterface, RotationCollectsThePageAndTurnsItAtTheLastCall) {
    // 3 x 4 gray page sent as bands of 1, 2 and 1 lines, then an empty last band.
    const auto page = describe(3, 4, 8, 1);
    auto info = simplex(page, page);
    ::ROTATE90XINFO rot{16, -90};
    info.NormalFilterInfo.pRotate90xInfo = &rot;
    Band b1(page, {'a', 'b', 'c'}), b2(page, {'d', 'e', 'f', 'g', 'h', 'i'}), b3(page, {'j', 'k', 'l'}),
        last(page, {});
    const Result r1 = call(kFirst, b1, info);
    ASSERT_EQ(r1.rtn, RTN_OK);
    EXPECT_TRUE(r1.pixels.empty());
    const Result r2 = call(kMiddle, b2, info);
    ASSERT_EQ(r2.rtn, RTN_OK);
    EXPECT_TRUE(r2.pixels.empty());
    ASSERT_EQ(call(kMiddle, b3, info).rtn, RTN_OK);
    const Result r = call(kLast, last, info);
    ASSERT_EQ(r.rtn, RTN_OK);
    // Counter-clockwise: [a b c / d e f / g h i / j k l] -> [c f i l / b e h k / a d g j].
    EXPECT_EQ(r.width, 4);
    EXPECT_EQ(r.height, 3);
    EXPECT_EQ(std::string(r.pixels.begin(), r.pixels.end()), "cfilbehkadgj");
    // A 1-bit whole page turned by 180.
    const auto bw = describe(10, 2, 1, 1);
    auto info2 = simplex(bw, bw);
    ::ROTATE90XINFO half{16, 180};
    info2.NormalFilterInfo.pRotate90xInfo = &half;
    Band b(bw, {0xC0, 0x40, 0x00, 0x00});  // pixels 0, 1 and 9 of line 0 black
    const Result h = call(kWhole, b, info2);
    ASSERT_EQ(h.rtn, RTN_OK);
    EXPECT_EQ(h.pixels, (Bytes{0x00, 0x00, 0x80, 0xC0}));  // line 1: pixel 0, 8 and 9
    // A line-sequential colour page cannot be turned by a quarter.
    auto planes = describe(2, 1, 8, 3);
    planes.ulRGBOrder = 1;
    planes.lSync = 2;
    auto info3 = simplex(planes, planes);
    ::ROTATE90XINFO quarter{16, 90};
    info3.NormalFilterInfo.pRotate90xInfo = &quarter;
    Band p(planes, {1, 2, 3, 4, 5, 6});
    p.info.lHeight = 1;
    EXPECT_EQ(call(kWhole, p, info3).rtn, RTN_NOTSUPPORT);
}

TEST(PixStepsThroughFlatInterface, TextDirectionReportsZeroAndThePageIsNotTurned) {
    const auto page = describe(2, 2, 8, 1);
    auto info = simplex(page, page);
    ::TEXTIMAGEDIRECTIONINFO tid{};
    tid.ulSize = 32;
    tid.nReserved = 1234;
    tid.tidlang = 1;
    tid.nDeg = 77;
    tid.dRad = 2.5;
    info.NormalFilterInfo.pTextImageDirectionInfo = &tid;
    Band b1(page, {1, 2}), b2(page, {3, 4}), last(page, {});
    const Result r1 = call(kFirst, b1, info);
    ASSERT_EQ(r1.rtn, RTN_OK);
    EXPECT_TRUE(r1.pixels.empty());
    EXPECT_EQ(tid.nDeg, 0);
    ASSERT_EQ(call(kMiddle, b2, info).rtn, RTN_OK);
    tid.nDeg = 77;
    const Result r = call(kLast, last, info);
    ASSERT_EQ(r.rtn, RTN_OK);
    EXPECT_EQ(r.pixels, (Bytes{1, 2, 3, 4}));  // the rotation by 360 is no turn
    EXPECT_EQ(tid.nDeg, 0);
    EXPECT_EQ(tid.dRad, 0.0);
    EXPECT_EQ(tid.nReserved, 1234);
    tid.tidlang = 0;
    Band w(page, {1, 2, 3, 4});
    EXPECT_EQ(call(kWhole, w, info).rtn, RTN_PAR);
}

TEST(PixStepsThroughChain, PutImageOnSideJoinsAWholePageThroughItsHolder) {
    using namespace Zel::Pixam;
    CImg front, back, joined;
    ASSERT_TRUE(front.createImage(2, 3, 8, 1, 0, 300, 300));
    ASSERT_TRUE(back.createImage(1, 2, 8, 1, 0, 300, 300));
    std::memset(front.getImage(), 10, front.getImageSize());
    std::memset(back.getImage(), 20, back.getImageSize());
    ASSERT_EQ(VK3300M::g_SpecialFilter.PutImageOnSide(joined, front, back), RTN_OK);
    ASSERT_EQ(joined.getWidth(), 3);
    ASSERT_EQ(joined.getHeight(), 3);
    const Bytes got(joined.getImage(), joined.getImage() + joined.getImageSize());
    EXPECT_EQ(got, (Bytes{10, 10, 20, 10, 10, 20, 10, 10, 255}));
}

TEST(PixStepsThroughFlatInterface, DuplexPageJoinedSideBySideStillComesOutWithoutABackSide) {
    // The flat duplex calls give the chain no back page, so the front has no
    // partner: it comes out alone instead of being lost.
    const auto page = describe(2, 2, 8, 1);
    FILTERDUPLEXINFO info{};
    info.ulSize = 512;
    info.ImageInfo[0] = page;
    info.ImageInfo[1] = page;
    init_NORMALFILTERINFO(&info.NormalFilterInfo[0]);
    init_NORMALFILTERINFO(&info.NormalFilterInfo[1]);
    init_SPECIALFILTERINFO(&info.SpecialFilterInfo[0]);
    init_SPECIALFILTERINFO(&info.SpecialFilterInfo[1]);
    info.bPutImageOnSide = 1;
    Band b(page, {1, 2, 3, 4});
    ::IMAGEINFO front{}, back{};
    ASSERT_EQ(FilterDuplex(&front, &back, &b.info, &info), RTN_OK);
    ASSERT_NE(front.lpImage, nullptr);
    EXPECT_EQ(Bytes(front.lpImage, front.lpImage + front.tImageSize), (Bytes{1, 2, 3, 4}));
    std::free(front.lpImage);
    std::free(back.lpImage);
}

namespace {

using Zel::Pixam::CIPHolder;
using Zel::Pixam::CNormalFilter;

// A gray band of 'lines' lines of width w, pixel (x, y) = x + 10 (y0 + y).
CImg grayBand(Zel::LONG w, Zel::LONG y0, Zel::LONG lines) {
    CImg img;
    EXPECT_TRUE(img.createImage(w, lines, 8, 1, 0, 300, 300));
    for (Zel::LONG y = 0; y < lines; ++y)
        for (Zel::LONG x = 0; x < w; ++x)
            img.getImage()[y * w + x] = static_cast<unsigned char>(x + 10 * (y0 + y));
    return img;
}

}  // namespace

// Skew correction and auto size are model steps that need the page corners
// of the four-point detection; here they run in their whole-page holders
// with hand-made records, band by band as the model filter feeds them.
TEST(PixStepsThroughHolder, SkewCorrectionAndAutoSizeSeeTheJoinedPageAtTheLastCall) {
    for (int step = 0; step < 2; ++step) {
        CIPHolder holder;
        if (step == 0)
            holder.setFilter(Zel::Pixam::makeSkewCorrection(0), Zel::Pixam::kModeCollect);
        else
            holder.setFilter(Zel::Pixam::makeAutoSize(), Zel::Pixam::kModeCollect);
        Zel::Pixam::SKEWCORRECTIONINFO skewFirst{}, skew{};
        skewFirst.lXResolution = skewFirst.lYResolution = 300;
        skew.LeftTop = {2, 3};
        skew.RightTop = {68, 3};
        skew.LeftBottom = {2, 70};
        skew.RightBottom = {68, 70};
        skew.lXResolution = skew.lYResolution = 300;
        skew.bAutoSize = 1;
        const Zel::Pixam::AUTOSIZEINFO autoFirst{56, 0, 0, 0, 0, 300, 300};
        const Zel::Pixam::AUTOSIZEINFO autoSize{56, 2, 3, 66, 67, 300, 300};
        const void* first = step == 0 ? static_cast<const void*>(&skewFirst) : &autoFirst;
        const void* last = step == 0 ? static_cast<const void*>(&skew) : &autoSize;

        CImg b1 = grayBand(80, 0, 30), b2 = grayBand(80, 30, 30), b3 = grayBand(80, 60, 20), end;
        ASSERT_EQ(CNormalFilter::execute(holder, b1, first, Zel::Pixam::kCallFirst), RTN_OK);
        EXPECT_TRUE(b1.isNull());
        ASSERT_EQ(CNormalFilter::execute(holder, b2, first, Zel::Pixam::kCallMiddle), RTN_OK);
        ASSERT_EQ(CNormalFilter::execute(holder, b3, first, Zel::Pixam::kCallMiddle), RTN_OK);
        ASSERT_EQ(CNormalFilter::execute(holder, end, last, Zel::Pixam::kCallLast), RTN_OK);
        ASSERT_EQ(end.getWidth(), 66) << step;
        ASSERT_EQ(end.getHeight(), 67) << step;
        for (Zel::LONG y = 0; y < 67; y += 11)
            for (Zel::LONG x = 0; x < 66; x += 13)
                EXPECT_EQ(end.getImage()[y * end.getSync() + x], static_cast<unsigned char>(x + 2 + 10 * (y + 3)))
                    << step << " " << x << "," << y;
    }
}

// Put image on side band by band through a holder that also makes the last
// call on an empty last band: the lines carried from the bands come out then.
TEST(PixStepsThroughHolder, PutImageOnSideFlushesItsCarryAtAnEmptyLastBand) {
    CIPHolder holder;
    holder.setFilter(Zel::Pixam::makePutImageOnSide(), Zel::Pixam::kModeBandFlush);
    CImg front1 = grayBand(2, 0, 3), back1 = grayBand(1, 0, 1);
    Zel::Pixam::PUTIMAGEONSIDEINFO rec{32, 1, 0, &back1, true};
    ASSERT_EQ(CNormalFilter::execute(holder, front1, &rec, Zel::Pixam::kCallFirst), RTN_OK);
    ASSERT_EQ(front1.getHeight(), 1);  // one line of each side joined, two front lines carried
    EXPECT_EQ(front1.getWidth(), 3);
    CImg front2, back2 = grayBand(1, 1, 1);
    rec.pOtherImage = &front2;
    rec.bImageIsLeft = false;  // the chain runs on the side that has pixels
    ASSERT_EQ(CNormalFilter::execute(holder, back2, &rec, Zel::Pixam::kCallMiddle), RTN_OK);
    ASSERT_EQ(back2.getHeight(), 1);
    EXPECT_EQ(back2.getImage()[0], 10);  // front line 1 beside back line 1
    EXPECT_EQ(back2.getImage()[2], 10);
    CImg front3, back3;
    rec.pOtherImage = &front3;
    rec.bImageIsLeft = false;
    ASSERT_EQ(CNormalFilter::execute(holder, back3, &rec, Zel::Pixam::kCallLast), RTN_OK);
    ASSERT_EQ(back3.getHeight(), 1);
    EXPECT_EQ(back3.getImage()[0], 20);   // the last front line
    EXPECT_EQ(back3.getImage()[2], 255);  // beside white
}

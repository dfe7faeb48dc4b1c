// The model filter (format admission, the model record's rules), the library
// entry points and the flat filter functions as the worker calls them, with
// the binarization and inversion steps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "filters/GrayToBinary.h"
#include "filters/Inverse.h"
#include "filters/model/PixamC_VK3300M.h"
#include "filters/model/SpecialFilter.h"

namespace Lib = Zel::Pixam;
namespace Model = Zel::Pixam::VK3300M;

namespace {

// The worker's way of describing a band and its wanted output.
struct Call {
    FILTERSIMPLEXINFO info;
    // Not attached to the record by the constructor. A test that wants binarization points
    // pGrayToBinaryInfo here, so this object must outlive the calls that use the record.
    GRAYTOBINARYINFO g2b{32, 8, 128, 128};
    // Owns the bytes that lpImage points to. Each call of band() replaces them, so a description
    // returned earlier must not be used afterwards.
    std::vector<unsigned char> pixels;

    // ImageInfo[0] describes the band going in and ImageInfo[1] the wanted output. They share
    // width and resolution and differ in depth and line length.
    Call(long width, long bps, long outBps, long dpi) {
        std::memset(&info, 0, sizeof info);
        // The filter calls refuse a simplex record whose size is not 360.
        info.ulSize = 360;
        init_IMAGEINFO(&info.ImageInfo[0], 0);
        init_IMAGEINFO(&info.ImageInfo[1], 0);
        for (IMAGEINFO* i : {&info.ImageInfo[0], &info.ImageInfo[1]}) {
            i->lWidth = width;
            i->lXResolution = i->lYResolution = dpi;
        }
        info.ImageInfo[0].lBps = bps;
        // Shortest line in whole bytes, rounded up: 200 pixels take 200 bytes at 8 bits and 25
        // bytes at 1 bit.
        info.ImageInfo[0].lSync = (width * bps + 7) / 8;
        info.ImageInfo[1].lBps = outBps;
        info.ImageInfo[1].lSync = (width * outBps + 7) / 8;
        init_NORMALFILTERINFO(&info.NormalFilterInfo);
        init_SPECIALFILTERINFO(&info.SpecialFilterInfo);
    }
    // A source description of `lines` lines holding the given bytes.
    IMAGEINFO band(const std::vector<unsigned char>& bytes, long lines) {
        pixels = bytes;
        IMAGEINFO src = info.ImageInfo[0];
        // An empty vector's data() need not be null, so the empty band gets an explicit null
        // pointer.
        src.lpImage = pixels.empty() ? nullptr : pixels.data();
        src.lHeight = lines;
        // Taken from the bytes really held, not from lines x lSync. This lets a test claim lines
        // without supplying pixels.
        src.tImageSize = pixels.size();
        // The record's input description is kept equal to the source that is passed separately.
        info.ImageInfo[0] = src;
        return src;
    }
};

struct Result {
    IMAGEINFO img;
    // Starts with a null lpImage, so the destructor may free it even when a call fails and returns
    // no buffer.
    Result() { init_IMAGEINFO(&img, 0); }
    // Result buffers belong to the caller and are released with free.
    ~Result() { std::free(img.lpImage); }
};

}  // namespace

// ---- the model filter ----------------------------------------------------------

TEST(SpecialFilter, AdmitsOnlyTheModelsDepthsSamplesAndResolutions) {
    Model::CSpecialFilter f;
    Model::FILTERSIMPLEXINFO rec;
    std::memset(&rec, 0, sizeof rec);
    rec.ulSize = 360;
    rec.NormalFilterInfo.ulSize = 112;
    // Admitted rows use 8 bits with one or three samples, or 1 bit with one sample. Each refused
    // row breaks one thing: a resolution of 250 or 0, a depth of 16 or 4, or four samples.
    const struct {
        long bps, spp, xres, yres;
        RTN want;
    } cases[] = {{8, 1, 300, 300, RTN_OK},  {1, 1, 600, 600, RTN_OK},  {8, 3, 100, 150, RTN_OK},
                 {8, 1, 240, 400, RTN_OK},  {8, 1, 250, 300, RTN_PAR}, {16, 1, 300, 300, RTN_PAR},
                 {8, 4, 300, 300, RTN_PAR}, {8, 1, 300, 0, RTN_PAR},   {4, 1, 200, 200, RTN_PAR}};
    for (const auto& c : cases) {
        Lib::CImg img;
        // createImage may refuse some of these formats, so its result is not checked and the
        // description is written directly below.
        img.createImage(8, 2, c.bps, c.spp, 0, c.xres, c.yres);
        img.getInfo()->lXResolution = c.xres;  // also for descriptions the image refuses
        img.getInfo()->lYResolution = c.yres;
        img.getInfo()->lBps = c.bps;
        img.getInfo()->lSpp = c.spp;
        EXPECT_EQ(f.setInfo(img, &rec), c.want) << c.bps << " " << c.spp << " " << c.xres << " " << c.yres;
    }
    // An image without pixels is admitted by its description too.
    Lib::CImg empty;
    // The description of a default-constructed image is not one the model admits.
    EXPECT_EQ(f.setInfo(empty, &rec), RTN_PAR);
}

TEST(SpecialFilter, RefusesNullAndWronglySizedRecords) {
    Model::CSpecialFilter f;
    Lib::CImg img;
    img.createImage(8, 2, 8, 1, 0, 300, 300);
    EXPECT_EQ(f.setInfo(img, nullptr), RTN_PAR);
    Model::FILTERSIMPLEXINFO rec{};
    rec.ulSize = 361;
    rec.NormalFilterInfo.ulSize = 112;
    EXPECT_EQ(f.setInfo(img, &rec), RTN_PAR);
    // A refused record is not stored: the filter's own record still has size 0.
    EXPECT_EQ(f.modelRecord().ulSize, 0u);
    Lib::CImg out;
    // The library entry point reports the same refusals as setInfo for a null record and for a
    // wrong size.
    EXPECT_EQ(Model::FilterSimplexFirst(out, img, nullptr), RTN_PAR);
    EXPECT_EQ(Model::FilterSimplexFirst(out, img, &rec), RTN_PAR);
}

TEST(SpecialFilter, AutoSizeOrSkewWithoutFourPointRecordIsRefusedOnEitherSide) {
    Model::CSpecialFilter f;
    Lib::CImg img;
    img.createImage(8, 2, 8, 1, 0, 300, 300);
    Model::FILTERSIMPLEXINFO rec{};
    rec.ulSize = 360;
    rec.NormalFilterInfo.ulSize = 112;
    rec.NormalFilterInfo.bAutoSize = 1;
    // Auto size needs the page corners, so without a four-point record it is refused already in
    // setInfo and not during filtering.
    EXPECT_EQ(f.setInfo(img, &rec), RTN_PAR);
    Model::DETECT4POINTSINFO d4{};
    // The presence of the pointer is enough for admission; the four-point record itself is all
    // zeros.
    rec.SpecialFilterInfo.pDetect4PointsInfo = &d4;
    EXPECT_EQ(f.setInfo(img, &rec), RTN_OK);

    Model::FILTERDUPLEXINFO dup{};
    dup.ulSize = 512;
    dup.NormalFilterInfo[0].ulSize = dup.NormalFilterInfo[1].ulSize = 112;
    // Only the second side asks for a correction, so this passes only if each side is checked
    // against its own special record.
    dup.NormalFilterInfo[1].bSkewCorrection = 1;
    EXPECT_EQ(f.setInfo(img, &dup), RTN_PAR);
    dup.SpecialFilterInfo[1].pDetect4PointsInfo = &d4;
    EXPECT_EQ(f.setInfo(img, &dup), RTN_OK);
}

TEST(SpecialFilter, ProcessCallWithoutAcceptedSetInfoDoesNothing) {
    Model::CSpecialFilter f;
    Lib::CImg img;
    img.createImage(8, 2, 8, 1, 0, 300, 300);
    img.getImage()[0] = 42;
    // Without an accepted record there are no steps to run. The call succeeds and leaves the
    // pixels alone.
    EXPECT_EQ(f.filter(img), RTN_OK);
    EXPECT_EQ(img.getImage()[0], 42);
    EXPECT_STREQ(f.getName(), "VK3300MFilter");
}

TEST(SpecialFilter, FilterNormalDoesNotUseFourPointRecordOfEarlierCall) {
    Model::CSpecialFilter f;
    Lib::CImg img;
    img.createImage(8, 2, 8, 1, 0, 300, 300);
    Model::DETECT4POINTSINFO d4{};
    Model::FILTERSIMPLEXINFO rec{};
    rec.ulSize = 360;
    rec.NormalFilterInfo.ulSize = 112;
    rec.SpecialFilterInfo.pDetect4PointsInfo = &d4;
    // This accepted call carries a four-point record that belongs to the caller.
    ASSERT_EQ(f.setInfo(img, &rec), RTN_OK);
    Lib::NORMALFILTERSIMPLEXINFO normal{};
    // 328 is the simplex record's 360 without the 32 bytes of the special record, so this record
    // type cannot bring a four-point pointer of its own.
    normal.ulSize = 328;
    normal.NormalFilterInfo.ulSize = 112;
    normal.NormalFilterInfo.bAutoSize = 1;
    // The earlier call's four-point record is gone: auto size has none.
    EXPECT_EQ(f.filterNormal(img, &normal), RTN_COND);
    // The pointer must be cleared and not just ignored, since the caller's record may be gone by
    // the next call.
    EXPECT_EQ(f.modelRecord().SpecialFilterInfo[0].pDetect4PointsInfo, nullptr);
}

TEST(SpecialFilter, ModelStepsRefuseAnOutputDescriptionWithoutWidth) {
    Model::CSpecialFilter f;
    Lib::CImg img;
    img.createImage(8, 2, 8, 1, 0, 300, 300);
    Lib::DETECTCOLORORGRAYINFO dcg{24, 0, 0};
    Lib::GRAYTOBINARYINFO g2b{32, 0, 128, 128};
    // Both image descriptions inside the record stay zero, with width 0. setInfo still accepts the
    // record, and the failure shows only when the steps run.
    Model::FILTERSIMPLEXINFO rec{};
    rec.ulSize = 360;
    rec.NormalFilterInfo.ulSize = 112;
    rec.NormalFilterInfo.pDetectColorOrGrayInfo = &dcg;
    rec.NormalFilterInfo.pGrayToBinaryInfo = &g2b;
    ASSERT_EQ(f.setInfo(img, &rec), RTN_OK);
    // Colour detection has its filter now; an input description of no width
    // leaves the detector nothing to reduce, which it reports as no memory.
    EXPECT_EQ(f.filter(img), RTN_NOMEM);
    rec.NormalFilterInfo.pDetectColorOrGrayInfo = nullptr;
    // The moire-reducing resolution conversion cannot size its output from
    // an output description of width 0.
    rec.NormalFilterInfo.bReduceMoire = 1;
    // The filter works on a two-sided record of its own, so a change to rec takes effect only
    // after another setInfo.
    ASSERT_EQ(f.setInfo(img, &rec), RTN_OK);
    EXPECT_EQ(f.filter(img), RTN_PAR);
}

// ---- binarization and inversion ------------------------------------------------

TEST(GrayToBinary, ThresholdTableFromBrightness) {
    Lib::CGrayToBinary g;
    // A higher brightness gives a lower threshold, so fewer gray values count as dark. 256 lies
    // outside 0 to 255 and gets the same answer as 0.
    const struct {
        unsigned long b;
        int t;
    } cases[] = {{0, 245}, {5, 240}, {64, 188}, {128, 132}, {192, 83}, {255, 35}, {256, 245}};
    for (const auto& c : cases) EXPECT_EQ(g.thresholdFromBrightness(c.b), c.t) << c.b;
}

TEST(GrayToBinary, LibraryFailureIsNeverSuccess) {
    EXPECT_EQ(Lib::CGrayToBinary::resultFromBinarize(0, 0), RTN_OK);
    // A zero first argument does not mean success on its own: a nonzero second argument still
    // makes it a failure. 8 maps to RTN_NOMEM and 14 to RTN_ERR, while a first argument of -1
    // gives RTN_PAR.
    EXPECT_EQ(Lib::CGrayToBinary::resultFromBinarize(0, 8), RTN_NOMEM);
    EXPECT_EQ(Lib::CGrayToBinary::resultFromBinarize(0, 14), RTN_ERR);
    EXPECT_EQ(Lib::CGrayToBinary::resultFromBinarize(-1, 0), RTN_PAR);
}

TEST(GrayToBinary, SetInfoRefusesWrongRecordAndOneBitImages) {
    Lib::CGrayToBinary g;
    Lib::CImg gray, bits;
    gray.createImage(8, 1, 8, 1, 0, 300, 300);
    bits.createImage(8, 1, 1, 1, 0, 300, 300);
    Lib::GRAYTOBINARYINFO rec{32, 0, 128, 128};
    EXPECT_EQ(g.setInfo(gray, nullptr), RTN_PAR);
    // The input must still be gray; an image that already has one bit per pixel is refused.
    EXPECT_EQ(g.setInfo(bits, &rec), RTN_PAR);
    // Any size but 32 is refused, and restoring 32 below shows that the size was the only
    // obstacle.
    rec.ulSize = 40;
    EXPECT_EQ(g.setInfo(gray, &rec), RTN_PAR);
    rec.ulSize = 32;
    EXPECT_EQ(g.setInfo(gray, &rec), RTN_OK);
    // The call for a middle band does not repeat the checks: it accepts the null record and the
    // one-bit image that setInfo refuses.
    EXPECT_EQ(g.setInfoMiddle(bits, nullptr), RTN_OK);
}

TEST(GrayToBinary, FixedThresholdBandsKeepTheirBinarizerUntilTheLastBand) {
    Lib::CGrayToBinary g;
    Lib::GRAYTOBINARYINFO rec{32, 0, 128, 128};  // threshold 132
    Lib::CImg band;
    band.createImage(10, 1, 8, 1, 0, 300, 300);
    const unsigned char row[10] = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    std::memcpy(band.getImage(), row, 10);
    // The record is given once, with the first band; the middle and last bands below are filtered
    // without another one.
    ASSERT_EQ(g.setInfoFirst(band, &rec), RTN_OK);
    ASSERT_EQ(g.filterFirst(band), RTN_OK);
    EXPECT_EQ(band.getBps(), 1);
    // Ten pixels at one bit need (10 + 7) / 8 = 2 bytes.
    EXPECT_EQ(band.getSync(), 2);
    // Values of 0 lie below the threshold 132 and 255 above it, so the alternating row becomes
    // 10101010, first pixel in the highest bit.
    EXPECT_EQ(band.getImage()[0], 0xAA);  // dark pixels are set bits
    // Only pixels 8 and 9 are in this byte. The mask leaves out the six padding bits, whose value
    // is not promised.
    EXPECT_EQ(band.getImage()[1] & 0xC0, 0x80);
    const void* binarizer = g.bfuncInfo().pBFunc;
    ASSERT_NE(binarizer, nullptr);
    Lib::CImg band2;
    band2.createImage(10, 1, 8, 1, 0, 300, 300);
    ASSERT_EQ(g.filterMiddle(band2), RTN_OK);
    // The same address proves that the binarizer made for the first band is reused and not
    // rebuilt.
    EXPECT_EQ(g.bfuncInfo().pBFunc, binarizer);
    Lib::CImg band3;
    band3.createImage(10, 1, 8, 1, 0, 300, 300);
    ASSERT_EQ(g.filterLast(band3), RTN_OK);
    // The last band ends the page, so the binarizer must be gone, ready for a new page.
    EXPECT_EQ(g.bfuncInfo().pBFunc, nullptr);
}

TEST(GrayToBinary, AdaptiveMethodMakesOneBitPageWithShortestSync) {
    Lib::CGrayToBinary g;
    Lib::GRAYTOBINARYINFO rec{32, 8, 128, 128};
    Lib::CImg page;
    page.createImage(2481, 40, 8, 1, 0, 400, 400);
    std::memset(page.getImage(), 230, page.getImageSize());
    // Rows 10 to 29 and columns 1000 to 1007. At 8 bits the line length equals the width, so y *
    // 2481 is the start of row y.
    for (long y = 10; y < 30; ++y) std::memset(page.getImage() + y * 2481 + 1000, 20, 8);  // a stroke
    ASSERT_EQ(g.setInfo(page, &rec), RTN_OK);
    ASSERT_EQ(g.filter(page), RTN_OK);
    EXPECT_EQ(page.getBps(), 1);
    // (2481 + 7) / 8 = 311, with no further padding of the line.
    EXPECT_EQ(page.getSync(), 311);
    EXPECT_EQ(page.getHeight(), 40);
    EXPECT_EQ(page.getInfo()->lXResolution, 400);
    // Row 20 lies inside the stroke, and pixel 1000 starts byte 1000 / 8 = 125.
    EXPECT_EQ(page.getImage()[20 * 311 + 125], 0xFF);  // pixels 1000..1007 black
    EXPECT_EQ(page.getImage()[20 * 311 + 10], 0x00);   // paper white
    // A whole-page call is first and last at once, so it leaves no binarizer behind.
    EXPECT_EQ(g.bfuncInfo().pBFunc, nullptr);
}

TEST(Inverse, ComplementsPixelBytesOnlyAndRefusesColour) {
    Lib::CImg bits;
    // Width 10, height 2 and a line length of 4 bytes at 1 bit. The pixels fill 2 bytes of each
    // line and the other 2 are padding.
    bits.createImage(10, 2, 4, 1, 1, 0, 300, 300);
    std::memset(bits.getImage(), 0x0f, 8);
    EXPECT_EQ(Lib::CInverse::Inverse(bits), RTN_OK);
    // In each 4-byte line the first two bytes are complemented and the two padding bytes keep
    // 0x0f.
    const unsigned char want[8] = {0xf0, 0xf0, 0x0f, 0x0f, 0xf0, 0xf0, 0x0f, 0x0f};
    EXPECT_EQ(0, std::memcmp(bits.getImage(), want, 8));
    // Inverting twice gives back the first state.
    EXPECT_EQ(Lib::CInverse::Inverse(bits), RTN_OK);
    EXPECT_EQ(bits.getImage()[0], 0x0f);

    Lib::CImg gray;
    // At 8 bits the ten pixels fill bytes 0 to 9 of a 12-byte line, so byte 9 changes and byte 10
    // does not.
    gray.createImage(10, 1, 12, 8, 1, 0, 300, 300);
    std::memset(gray.getImage(), 1, 12);
    EXPECT_EQ(Lib::CInverse::Inverse(gray), RTN_OK);
    EXPECT_EQ(gray.getImage()[9], 0xfe);
    EXPECT_EQ(gray.getImage()[10], 1);

    Lib::CImg colour;
    colour.createImage(2, 1, 8, 3, 0, 300, 300);
    EXPECT_EQ(Lib::CInverse::Inverse(colour), RTN_PAR);
    // The refusal comes before any pixel is touched.
    EXPECT_EQ(colour.getImage()[0], 0);
}

// ---- the flat functions as the worker uses them ----------------------------------

TEST(Flat, AllStepsOffPassesBandsByteForByte) {
    Call c(16, 8, 8, 200);
    std::vector<unsigned char> bytes(32);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 3);
    IMAGEINFO src = c.band(bytes, 2);
    Result r;
    ASSERT_EQ(FilterSimplexFirst(&r.img, &src, &c.info), RTN_OK);
    ASSERT_EQ(r.img.tImageSize, 32u);
    EXPECT_EQ(0, std::memcmp(r.img.lpImage, bytes.data(), 32));
    // Even with no step active the result has a buffer of its own, because Result frees it while
    // the source still belongs to the vector.
    EXPECT_NE(r.img.lpImage, src.lpImage);
    EXPECT_EQ(r.img.lHeight, 2);
    // The record is converted for the library and back during the call, and must return with its
    // size intact.
    EXPECT_EQ(c.info.ulSize, 360u);
    EXPECT_EQ(c.info.ImageInfo[0].lpImage, src.lpImage);  // the caller's again
    // An empty last call ends the page. It succeeds, returns no buffer and keeps the width.
    IMAGEINFO end = c.band({}, 0);
    Result last;
    ASSERT_EQ(FilterSimplexLast(&last.img, &end, &c.info), RTN_OK);
    EXPECT_EQ(last.img.lpImage, nullptr);
    EXPECT_EQ(last.img.tImageSize, 0u);
    EXPECT_EQ(last.img.lWidth, 16);
    EXPECT_EQ(last.img.lHeight, 0);
}

TEST(Flat, ClarexLowResolutionInvertsEveryBand) {
    Call c(16, 1, 1, 300);
    c.info.NormalFilterInfo.bInverse = 1;
    IMAGEINFO src = c.band({0x00, 0xff, 0x0f, 0xf0}, 2);
    Result r;
    ASSERT_EQ(FilterSimplexFirst(&r.img, &src, &c.info), RTN_OK);
    const unsigned char want[4] = {0xff, 0x00, 0xf0, 0x0f};
    ASSERT_EQ(r.img.tImageSize, 4u);
    EXPECT_EQ(0, std::memcmp(r.img.lpImage, want, 4));
    IMAGEINFO src2 = c.band({0x81, 0x7e}, 1);
    Result r2;
    // The same record serves the next band, so the first call must have left its settings usable.
    ASSERT_EQ(FilterSimplexMiddle(&r2.img, &src2, &c.info), RTN_OK);
    EXPECT_EQ(r2.img.lpImage[0], 0x7e);
    IMAGEINFO end = c.band({}, 0);
    Result r3;
    EXPECT_EQ(FilterSimplexLast(&r3.img, &end, &c.info), RTN_OK);
}

TEST(Flat, ClarexHighResolutionCollectsPageAndBinarizesAtLastCall) {
    const long w = 200;
    Call c(w, 8, 1, 600);
    c.info.NormalFilterInfo.pGrayToBinaryInfo = &c.g2b;
    std::vector<unsigned char> band(w * 30, 235);
    for (long y = 5; y < 25; ++y)
        for (long x = 96; x < 104; ++x) band[y * w + x] = 15;  // a vertical stroke
    IMAGEINFO b1 = c.band(band, 30);
    Result r1;
    // At 600 dpi with method 8 no band comes out at once: the first and middle calls succeed with
    // an empty result, and the page is binarized as a whole in the last call.
    ASSERT_EQ(FilterSimplexFirst(&r1.img, &b1, &c.info), RTN_OK);
    EXPECT_EQ(r1.img.lpImage, nullptr);  // collected
    IMAGEINFO b2 = c.band(std::vector<unsigned char>(w * 30, 235), 30);
    Result r2;
    ASSERT_EQ(FilterSimplexMiddle(&r2.img, &b2, &c.info), RTN_OK);
    EXPECT_EQ(r2.img.lpImage, nullptr);
    // This replaces the bytes of the earlier bands, as the second band did with the first. The
    // stroke found below therefore proves that the filter keeps copies of its own.
    IMAGEINFO end = c.band({}, 0);
    Result r3;
    ASSERT_EQ(FilterSimplexLast(&r3.img, &end, &c.info), RTN_OK);
    ASSERT_NE(r3.img.lpImage, nullptr);
    EXPECT_EQ(r3.img.lBps, 1);
    EXPECT_EQ(r3.img.lSync, (w + 7) / 8);
    // Both bands of 30 lines are in the page; the empty last call adds none.
    EXPECT_EQ(r3.img.lHeight, 60);
    EXPECT_EQ(r3.img.tImageSize, static_cast<unsigned long>(25 * 60));
    // Row 15 crosses the stroke, and pixel 96 starts byte 96 / 8 = 12.
    EXPECT_EQ(r3.img.lpImage[15 * 25 + 12], 0xFF);  // pixels 96..103: black
    EXPECT_EQ(r3.img.lpImage[15 * 25 + 2], 0x00);   // paper: white
    // Row 45 is row 15 of the second band, which shows that the bands were joined in order and the
    // stroke was not repeated.
    EXPECT_EQ(r3.img.lpImage[45 * 25 + 12], 0x00);  // second band, no stroke
}

TEST(Flat, RefusedRecordLeavesCallerRecordsAsTheyWere) {
    Call c(16, 8, 8, 300);
    unsigned char colors[2] = {1, 2}, newColors[2] = {3, 4};
    // Colour 9 is outside the accepted range, so the conversion of the record fails partway.
    DROPOUTCOLORINFO drop{40, 9, colors, newColors, 2, 0};
    ERASEBACKPAGEINFO erase{24, 1, 0};
    c.info.NormalFilterInfo.pDropOutColorInfo = &drop;
    c.info.NormalFilterInfo.pEraseBackPageInfo = &erase;
    c.info.ImageInfo[1].lXpos = 20;
    IMAGEINFO src = c.band(std::vector<unsigned char>(32, 7), 2);
    c.info.ImageInfo[0].lXpos = 10;
    Result r;
    EXPECT_EQ(FilterSimplexFirst(&r.img, &src, &c.info), RTN_PAR);
    // Conversion normally hands the colour tables to the library record and clears the caller's
    // pointers. On failure they must come back, or the caller would lose its tables.
    EXPECT_EQ(drop.lpColor, colors);
    EXPECT_EQ(drop.lpNewColors, newColors);
    EXPECT_EQ(drop.nColorCount, 2);
    EXPECT_EQ(c.info.ImageInfo[0].lpImage, src.lpImage);
    // The horizontal positions of the two descriptions are exchanged during conversion, so they
    // too must be put back after a refusal.
    EXPECT_EQ(c.info.ImageInfo[0].lXpos, 10);
    EXPECT_EQ(c.info.ImageInfo[1].lXpos, 20);
    EXPECT_EQ(r.img.lpImage, nullptr);
}

TEST(Flat, ResultCodesOfTheFilterCalls) {
    Call c(16, 8, 8, 250);  // a resolution the model does not admit
    IMAGEINFO src = c.band(std::vector<unsigned char>(32, 7), 2);
    Result r;
    EXPECT_EQ(FilterSimplexFirst(&r.img, &src, &c.info), RTN_PAR);
    EXPECT_EQ(r.img.lpImage, nullptr);

    Call bad(16, 8, 8, 300);
    IMAGEINFO s2 = bad.band(std::vector<unsigned char>(32, 7), 2);
    // A line of 16 pixels at 8 bits needs 16 bytes, so a line length of 3 cannot hold it.
    s2.lSync = 3;  // shorter than a line
    EXPECT_EQ(FilterSimplexFirst(&r.img, &s2, &bad.info), RTN_PAR);

    Call sized(16, 8, 8, 300);
    IMAGEINFO s3 = sized.band(std::vector<unsigned char>(32, 7), 2);
    sized.info.ulSize = 359;
    EXPECT_EQ(FilterSimplexFirst(&r.img, &s3, &sized.info), RTN_PAR);

    Call cond(16, 8, 1, 300);
    GRAYTOBINARYINFO g{32, 8, 128, 128};
    ERASEBACKPAGEINFO erase{24, 1, 0};
    cond.info.NormalFilterInfo.pGrayToBinaryInfo = &g;
    cond.info.NormalFilterInfo.pEraseBackPageInfo = &erase;
    IMAGEINFO s4 = cond.band(std::vector<unsigned char>(32, 7), 2);
    // Each record is valid by itself, but asking for adaptive binarization and back-page erasing
    // together answers RTN_COND instead of RTN_PAR.
    EXPECT_EQ(FilterSimplexFirst(&r.img, &s4, &cond.info), RTN_COND);

    // Edge emphasis at level 1 copies its lines: the band comes back as it
    // went in.
    Call ok(16, 8, 8, 300);
    EMPHASISEDGEINFO edge{16, 1};
    ok.info.NormalFilterInfo.pEmphasisEdgeInfo = &edge;
    IMAGEINFO s5 = ok.band(std::vector<unsigned char>(32, 7), 2);
    ASSERT_EQ(FilterSimplexFirst(&r.img, &s5, &ok.info), RTN_OK);
    ASSERT_NE(r.img.lpImage, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(r.img.lpImage, r.img.lpImage + r.img.tImageSize),
              std::vector<unsigned char>(32, 7));
}

TEST(Flat, SourceWithLinesButNoPixelsIsAnEmptyBand) {
    Call c(16, 1, 1, 300);
    c.info.NormalFilterInfo.bInverse = 1;
    // At 2 bytes per line the claimed height would mean 10000000 bytes. The result must follow the
    // real size of 0 and not the height.
    IMAGEINFO src = c.band({}, 5000000);  // claims lines, holds nothing
    Result r;
    ASSERT_EQ(FilterSimplexFirst(&r.img, &src, &c.info), RTN_OK);
    EXPECT_EQ(r.img.lpImage, nullptr);
    EXPECT_EQ(r.img.tImageSize, 0u);
}

TEST(Flat, NormalChainEntryRunsWholePage) {
    NORMALFILTERSIMPLEXINFO rec;
    std::memset(&rec, 0, sizeof rec);
    rec.ulSize = 328;
    init_IMAGEINFO(&rec.ImageInfo[0], 0);
    init_IMAGEINFO(&rec.ImageInfo[1], 0);
    init_NORMALFILTERINFO(&rec.NormalFilterInfo);
    rec.NormalFilterInfo.bInverse = 1;
    std::vector<unsigned char> bytes = {1, 2, 3, 4};
    // Depth 8 and one sample come from the init call. Width, height and line length are set only
    // in the source, while the record's own descriptions keep width 0.
    IMAGEINFO src = rec.ImageInfo[0];
    src.lWidth = 4;
    src.lHeight = 1;
    src.lSync = 4;
    src.lpImage = bytes.data();
    src.tImageSize = 4;
    Result r;
    ASSERT_EQ(FilterSimplexNormal(&r.img, &src, &rec), RTN_OK);
    ASSERT_EQ(r.img.tImageSize, 4u);
    EXPECT_EQ(r.img.lpImage[0], 0xfe);
    EXPECT_EQ(rec.ulSize, 328u);
}

TEST(Flat, EveryFilterCallAnswersParForAnUnadmittedImageAndOkWithStepsOff) {
    // 300 dpi is admitted and 250 is not; everything else is the same in both rounds.
    for (long dpi : {300L, 250L}) {
        const RTN want = dpi == 300 ? RTN_OK : RTN_PAR;
        std::vector<unsigned char> bytes(32, 9);
        // The description borrows the vector above, which therefore has to live through all calls
        // of this round.
        auto source = [&](long res) {
            IMAGEINFO s;
            init_IMAGEINFO(&s, 0);
            s.lWidth = 16;
            s.lHeight = 2;
            s.lSync = 16;
            s.lXResolution = s.lYResolution = res;
            s.lpImage = bytes.data();
            s.tImageSize = 32;
            return s;
        };
        Call c(16, 8, 8, dpi);
        IMAGEINFO src = source(dpi);
        c.info.ImageInfo[0] = src;
        // Each entry point must also work by itself, Middle and Last without a First of the same
        // kind before them. All share one record, so each call has to leave it usable for the
        // next.
        for (auto fn : {FilterSimplex, FilterSimplexFirst, FilterSimplexMiddle, FilterSimplexLast}) {
            Result r;
            EXPECT_EQ(fn(&r.img, &src, &c.info), want) << dpi;
            // A buffer comes back exactly when the call succeeds.
            EXPECT_EQ(r.img.lpImage != nullptr, want == RTN_OK);
        }
        FILTERDUPLEXINFO d;
        std::memset(&d, 0, sizeof d);
        d.ulSize = 512;
        d.ImageInfo[0] = c.info.ImageInfo[0];
        d.ImageInfo[1] = c.info.ImageInfo[1];
        init_NORMALFILTERINFO(&d.NormalFilterInfo[0]);
        init_NORMALFILTERINFO(&d.NormalFilterInfo[1]);
        init_SPECIALFILTERINFO(&d.SpecialFilterInfo[0]);
        init_SPECIALFILTERINFO(&d.SpecialFilterInfo[1]);
        for (auto fn : {FilterDuplex, FilterDuplexFirst, FilterDuplexMiddle, FilterDuplexLast}) {
            Result front, back;
            // A duplex call takes one source and two results; here the source ends up in the front
            // result only.
            EXPECT_EQ(fn(&front.img, &back.img, &src, &d), want) << dpi;
            if (want == RTN_OK) {
                ASSERT_EQ(front.img.tImageSize, 32u);
                EXPECT_EQ(front.img.lpImage[5], 9);
                EXPECT_EQ(back.img.lpImage, nullptr);  // nothing fills the back side
            }
        }
        // Holds after the refused calls as well as after the successful ones.
        EXPECT_EQ(d.ulSize, 512u);
    }
}

TEST(Flat, PageOfOnlyEmptyBandsNeverTouchesMissingPixels) {
    // Inversion of a whole page given as one empty last call that claims
    // lines: nothing to invert, no access to a missing buffer.
    Call inv(16, 1, 1, 300);
    inv.info.NormalFilterInfo.bInverse = 1;
    IMAGEINFO e1 = inv.band({}, 40);
    Result r1;
    EXPECT_EQ(FilterSimplexLast(&r1.img, &e1, &inv.info), RTN_OK);
    EXPECT_EQ(r1.img.lpImage, nullptr);
    // Adaptive binarization of such a page has nothing to binarize.
    Call bin(16, 8, 1, 600);
    bin.info.NormalFilterInfo.pGrayToBinaryInfo = &bin.g2b;
    IMAGEINFO e2 = bin.band({}, 40);
    Result r2;
    // Inversion of nothing succeeds, but binarization has no page to produce and reports a bad
    // parameter.
    EXPECT_EQ(FilterSimplexLast(&r2.img, &e2, &bin.info), RTN_PAR);
    EXPECT_EQ(r2.img.lpImage, nullptr);
}

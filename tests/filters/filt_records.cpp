// Record conversion between the flat interface and the library, and the
// image-record functions of the flat interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "filters/model/Convert.h"
#include "filters/model/PixamC_VK3300M.h"

using namespace PixamConvert;
namespace Lib = Zel::Pixam;
namespace Model = Zel::Pixam::VK3300M;

namespace {

::IMAGEINFO flatImage(long w, long h, long bps, long spp) {
    ::IMAGEINFO i;
    init_IMAGEINFO(&i, 0);
    i.lWidth = w;
    i.lHeight = h;
    i.lBps = bps;
    i.lSpp = spp;
    i.lSync = (w * bps * spp + 7) / 8;
    return i;
}

}  // namespace

TEST(Records, FlatAndLibraryTwinsShareSizesButNotEveryOffset) {
    EXPECT_EQ(sizeof(::NORMALFILTERINFO), sizeof(Lib::NORMALFILTERINFO));
    EXPECT_EQ(offsetof(::NORMALFILTERINFO, bSkewCorrection), 68u);
    EXPECT_EQ(offsetof(Lib::NORMALFILTERINFO, bSkewCorrection), 65u);
    EXPECT_EQ(offsetof(::TEXTIMAGEDIRECTIONINFO, tidlang), 12u);
    EXPECT_EQ(offsetof(Lib::TEXTIMAGEDIRECTIONINFO, tidlang), 8u);
    EXPECT_EQ(sizeof(::FILTERDUPLEXINFO), sizeof(Model::FILTERDUPLEXINFO));
}

TEST(Convert, BooleansAreNormalisedBothWays) {
    ::NORMALFILTERINFO loc;
    init_NORMALFILTERINFO(&loc);
    loc.bAutoSize = 7;
    loc.bSkewCorrection = -1;
    loc.bInverse = 0;
    loc.bReduceMoire = 2;
    Lib::NORMALFILTERINFO lib;
    std::memset(&lib, 0xee, sizeof lib);
    std::memset(&lib.pDetectColorOrGrayInfo, 0, 6 * sizeof(void*));
    lib.pTextImageDirectionInfo = nullptr;
    lib.pRotate90xInfo = nullptr;
    lib.pGrayToBinaryInfo = nullptr;
    lib.pBlankPageInfo = nullptr;
    ASSERT_EQ(ConvertLocal2NormalFilterInfo(&lib, &loc, false), RTN_OK);
    EXPECT_EQ(lib.ulSize, 112u);
    EXPECT_EQ(lib.bAutoSize, 1);
    EXPECT_EQ(lib.bSkewCorrection, 1);
    EXPECT_EQ(lib.bInverse, 0);
    EXPECT_EQ(lib.bReduceMoire, 1);
    ::NORMALFILTERINFO back;
    init_NORMALFILTERINFO(&back);
    back.ulSize = 0;
    ASSERT_EQ(ConvertNormalFilterInfo2Local(&back, &lib, false), RTN_OK);
    EXPECT_EQ(back.ulSize, 112u);
    EXPECT_EQ(back.bAutoSize, 1);
    EXPECT_EQ(back.bSkewCorrection, 1);
}

struct RangeCase {
    int color;
    int method;
    RTN expected;
};

class ConvertRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ConvertRanges, ColorAndMethodOutsideTheirRangesAreRefused) {
    const RangeCase& c = GetParam();
    ::NORMALFILTERINFO loc;
    init_NORMALFILTERINFO(&loc);
    ::DROPOUTCOLORINFO drop{40, c.color, nullptr, nullptr, 0, 3};
    ::GRAYTOBINARYINFO g2b{32, c.method, 128, 128};
    ::BLANKPAGEINFO blank{24, 10, 0};
    loc.pDropOutColorInfo = &drop;
    loc.pGrayToBinaryInfo = &g2b;
    loc.pBlankPageInfo = &blank;
    Lib::NORMALFILTERINFO lib{};
    Lib::DROPOUTCOLORINFO ldrop{};
    Lib::GRAYTOBINARYINFO lg2b{};
    Lib::BLANKPAGEINFO lblank{};
    lib.pDropOutColorInfo = &ldrop;
    lib.pGrayToBinaryInfo = &lg2b;
    lib.pBlankPageInfo = &lblank;
    EXPECT_EQ(ConvertLocal2NormalFilterInfo(&lib, &loc, false), c.expected);
    // The conversion stops at the failing part: the blank-page record after
    // it is not converted.
    if (c.expected != RTN_OK) EXPECT_EQ(lblank.ulSize, 0u);
    else EXPECT_EQ(lblank.lBlankSkipSlice, 10);
}

INSTANTIATE_TEST_SUITE_P(Table, ConvertRanges,
                         ::testing::Values(RangeCase{0, 0, RTN_OK}, RangeCase{4, 1, RTN_OK}, RangeCase{3, 8, RTN_OK},
                                           RangeCase{5, 0, RTN_PAR}, RangeCase{-1, 0, RTN_PAR},
                                           RangeCase{9, 8, RTN_PAR}, RangeCase{1, 2, RTN_PAR},
                                           RangeCase{1, -8, RTN_PAR}, RangeCase{1, 7, RTN_PAR}));

TEST(Convert, CallerRecordsOfWrongSizeAreRefused) {
    ::NORMALFILTERINFO loc;
    init_NORMALFILTERINFO(&loc);
    ::GRAYTOBINARYINFO g2b{31, 8, 128, 128};
    loc.pGrayToBinaryInfo = &g2b;
    Lib::NORMALFILTERINFO lib{};
    Lib::GRAYTOBINARYINFO lg2b{};
    lib.pGrayToBinaryInfo = &lg2b;
    EXPECT_EQ(ConvertLocal2NormalFilterInfo(&lib, &loc, false), RTN_PAR);
    g2b.ulSize = 32;
    loc.ulSize = 111;
    EXPECT_EQ(ConvertLocal2NormalFilterInfo(&lib, &loc, false), RTN_PAR);
    ::IMAGEINFO img = flatImage(4, 4, 8, 1);
    img.cbSize = 0;
    Zel::IMAGEINFO limg{};
    EXPECT_EQ(ConvertLocal2ImageInfo(&limg, &img, true), RTN_PAR);
}

TEST(Convert, ColourTablesAreHandedOverAndCopiedWithinBothCounts) {
    unsigned char colors[3] = {1, 2, 3}, newColors[3] = {4, 5, 6};
    ::DROPOUTCOLORINFO loc{40, 1, colors, newColors, 3, 7};
    Lib::DROPOUTCOLORINFO lib{};
    ASSERT_EQ(ConvertLocal2DropoutColorInfo(&lib, &loc, false), RTN_OK);
    EXPECT_EQ(lib.lpColor, colors);
    EXPECT_EQ(lib.lpNewColors, newColors);
    EXPECT_EQ(lib.nColorCount, 3);
    EXPECT_EQ(loc.lpColor, nullptr);
    EXPECT_EQ(loc.nColorCount, 0);
    EXPECT_EQ(lib.nRange, 7);
    ASSERT_EQ(ConvertDropoutColorInfo2Local(&loc, &lib, false), RTN_OK);
    EXPECT_EQ(loc.lpColor, colors);
    EXPECT_EQ(loc.nColorCount, 3);
    EXPECT_EQ(lib.lpColor, nullptr);

    // Copy mode: never more bytes than the smaller table holds.
    unsigned char small[2] = {0, 0}, smallNew[2] = {0, 0};
    Lib::DROPOUTCOLORINFO into{40, 0, small, smallNew, 2, 0};
    ASSERT_EQ(ConvertLocal2DropoutColorInfo(&into, &loc, true), RTN_OK);
    EXPECT_EQ(small[0], 1);
    EXPECT_EQ(small[1], 2);
    EXPECT_EQ(smallNew[1], 5);
    EXPECT_EQ(into.nColorCount, 2);
}

TEST(Convert, GrcTablesAndTextDirectionFieldsMove) {
    ::GRCINFO loc{};
    loc.ulSize = 1040;
    loc.ucBrightness = 10;
    loc.ucContrast = 20;
    for (int i = 0; i < 256; ++i) {
        loc.ucGrayTable[i] = static_cast<unsigned char>(i);
        loc.ucBlueTable[i] = static_cast<unsigned char>(255 - i);
    }
    Lib::GRCINFO lib{};
    ASSERT_EQ(ConvertLocal2GRCInfo(&lib, &loc, false), RTN_OK);
    EXPECT_EQ(0, std::memcmp(lib.ucGrayTable, loc.ucGrayTable, 256 * 4));
    EXPECT_EQ(lib.ucContrast, 20);

    ::TEXTIMAGEDIRECTIONINFO t{32, 0x55, 9, 932, 90, 1.5};
    Lib::TEXTIMAGEDIRECTIONINFO lt{};
    ASSERT_EQ(ConvertLocal2TextImageDirectionInfo(&lt, &t, false), RTN_OK);
    EXPECT_EQ(lt.tidlang, 9);
    EXPECT_EQ(lt.tidcodepage, 932);
    EXPECT_EQ(lt.nDeg, 90);
    lt.nDeg = 180;
    lt.dRad = 3.0;
    t.nReserved = 0x77;
    ASSERT_EQ(ConvertTextImageDirectionInfo2Local(&t, &lt, false), RTN_OK);
    EXPECT_EQ(t.nReserved, 0x77);  // never written
    EXPECT_EQ(t.nDeg, 180);
    EXPECT_EQ(t.dRad, 3.0);
}

TEST(Convert, SimplexRecordExchangesXposAndRestoresThemOnTheWayBack) {
    ::FILTERSIMPLEXINFO loc{};
    loc.ulSize = 360;
    loc.ImageInfo[0] = flatImage(8, 2, 8, 1);
    loc.ImageInfo[1] = flatImage(8, 2, 1, 1);
    loc.ImageInfo[0].lXpos = 10;
    loc.ImageInfo[1].lXpos = 20;
    init_NORMALFILTERINFO(&loc.NormalFilterInfo);
    init_SPECIALFILTERINFO(&loc.SpecialFilterInfo);
    unsigned char pixels[16] = {};
    loc.ImageInfo[0].lpImage = pixels;
    loc.ImageInfo[0].tImageSize = 16;
    Model::FILTERSIMPLEXINFO lib{};
    ASSERT_EQ(ConvertLocal2FilterSimplexInfo(&lib, &loc, false), RTN_OK);
    EXPECT_EQ(lib.ulSize, 360u);
    EXPECT_EQ(lib.ImageInfo[0].lXpos, 20);
    EXPECT_EQ(lib.ImageInfo[1].lXpos, 10);
    EXPECT_EQ(lib.ImageInfo[0].lpImage, pixels);  // handed over
    EXPECT_EQ(loc.ImageInfo[0].lpImage, nullptr);
    ASSERT_EQ(ConvertFilterSimplexInfo2Local(&loc, &lib, false), RTN_OK);
    EXPECT_EQ(loc.ulSize, 360u);
    EXPECT_EQ(loc.ImageInfo[0].lXpos, 10);
    EXPECT_EQ(loc.ImageInfo[1].lXpos, 20);
    EXPECT_EQ(loc.ImageInfo[0].lpImage, pixels);
    EXPECT_EQ(loc.ImageInfo[0].tImageSize, 16u);
}

TEST(Convert, ImageCopyModeCopiesTheSmallerSize) {
    unsigned char a[6] = {1, 2, 3, 4, 5, 6}, b[4] = {};
    ::IMAGEINFO loc = flatImage(2, 3, 8, 1);
    loc.lpImage = a;
    loc.tImageSize = 6;
    Zel::IMAGEINFO lib{};
    lib.lpImage = b;
    lib.tImageSize = 4;
    ASSERT_EQ(ConvertLocal2ImageInfo(&lib, &loc, true), RTN_OK);
    EXPECT_EQ(lib.tImageSize, 4u);
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(lib.lHeight, 3);
}

TEST(ConvertDeath, HandingABufferToAFlatImageThatHasOneStops) {
    unsigned char a[4], b[4];
    ::IMAGEINFO loc = flatImage(2, 2, 8, 1);
    loc.lpImage = a;
    Zel::IMAGEINFO lib{};
    lib.lpImage = b;
    EXPECT_DEATH(ConvertImageInfo2Local(&loc, &lib, false), "lpInfoLocal->lpImage");
    EXPECT_DEATH(ConvertLocal2ImageInfo(nullptr, &loc, false), "lpInfo");
}

TEST(ImageInfo, InitGivesBlankGrayDescription) {
    ::IMAGEINFO i;
    std::memset(&i, 0x5a, sizeof i);
    ASSERT_EQ(init_IMAGEINFO(&i, 0), RTN_OK);
    EXPECT_EQ(i.cbSize, 104u);
    EXPECT_EQ(i.lpImage, nullptr);
    EXPECT_EQ(i.tImageSize, 0u);
    EXPECT_EQ(i.lBps, 8);
    EXPECT_EQ(i.lSpp, 1);
    EXPECT_EQ(i.lXResolution, 300);
    EXPECT_EQ(i.lYResolution, 300);
    EXPECT_EQ(i.lWidth, 0);
    ASSERT_EQ(init_IMAGEINFO(&i, 100), RTN_OK);
    EXPECT_NE(i.lpImage, nullptr);
    EXPECT_EQ(i.tImageSize, 100u);
    std::free(i.lpImage);
}

TEST(ImageInfo, CopyModes) {
    unsigned char src[4] = {1, 2, 3, 4}, dst[4] = {}, small[2] = {9, 9};
    ::IMAGEINFO s = flatImage(4, 1, 8, 1);
    s.lpImage = src;
    s.tImageSize = 4;
    ::IMAGEINFO d = flatImage(1, 1, 8, 1);
    d.lpImage = dst;
    d.tImageSize = 4;
    ASSERT_EQ(copy_IMAGEINFO(&d, &s, -1), RTN_OK);
    EXPECT_EQ(d.lpImage, dst);
    EXPECT_EQ(d.lWidth, 4);
    EXPECT_EQ(dst[0], 0);
    ASSERT_EQ(copy_IMAGEINFO(&d, &s, 1), RTN_OK);
    EXPECT_EQ(dst[3], 4);
    ASSERT_EQ(copy_IMAGEINFO(&d, &s, 0), RTN_OK);
    EXPECT_EQ(d.lpImage, src);
    // Never more than the destination holds.
    ::IMAGEINFO tiny = flatImage(2, 1, 8, 1);
    tiny.lpImage = small;
    tiny.tImageSize = 2;
    EXPECT_EQ(copy_IMAGEINFO(&tiny, &s, 1), RTN_PAR);
    EXPECT_EQ(small[0], 9);
    EXPECT_EQ(tiny.lWidth, 2);
    // An empty band keeps its geometry and gets no buffer.
    ::IMAGEINFO empty = flatImage(4, 5, 8, 1), out = flatImage(0, 0, 8, 1);
    ASSERT_EQ(copy_IMAGEINFO(&out, &empty, 0), RTN_OK);
    EXPECT_EQ(out.lpImage, nullptr);
    EXPECT_EQ(out.lHeight, 5);
}

TEST(ImageInfo, AppendJoinsBelowAndTreatsMissingBuffersAsEmpty) {
    unsigned char a[4] = {1, 2, 3, 4}, b[2] = {5, 6};
    ::IMAGEINFO dst;
    init_IMAGEINFO(&dst, 0);
    dst.lHeight = 7;    // a description without a buffer
    dst.tImageSize = 99;
    ::IMAGEINFO src = flatImage(2, 2, 8, 1);
    src.lpImage = a;
    src.tImageSize = 4;
    ASSERT_EQ(append_IMAGEINFO(&dst, &src), RTN_OK);
    ASSERT_NE(dst.lpImage, nullptr);
    EXPECT_NE(dst.lpImage, a);
    EXPECT_EQ(dst.lHeight, 2);
    EXPECT_EQ(dst.tImageSize, 4u);
    ::IMAGEINFO more = flatImage(2, 1, 8, 1);
    more.lpImage = b;
    more.tImageSize = 2;
    ASSERT_EQ(append_IMAGEINFO(&dst, &more), RTN_OK);
    EXPECT_EQ(dst.lHeight, 3);
    EXPECT_EQ(dst.tImageSize, 6u);
    const unsigned char want[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(0, std::memcmp(dst.lpImage, want, 6));
    ::IMAGEINFO none = flatImage(2, 9, 8, 1);
    ASSERT_EQ(append_IMAGEINFO(&dst, &none), RTN_OK);
    EXPECT_EQ(dst.lHeight, 3);
    std::free(dst.lpImage);
}

TEST(ImageInfo, AppendOntoABufferThatHoldsNoBytesFreesThatBuffer) {
    // The destination owns a malloc'ed buffer but says tImageSize 0: it is
    // an empty image, and its buffer must not be lost (the leak checker
    // fails the test otherwise).
    unsigned char a[3] = {7, 8, 9};
    ::IMAGEINFO dst;
    ASSERT_EQ(init_IMAGEINFO(&dst, 16), RTN_OK);
    dst.tImageSize = 0;
    dst.lHeight = 4;
    ::IMAGEINFO src = flatImage(3, 1, 8, 1);
    src.lpImage = a;
    src.tImageSize = 3;
    ASSERT_EQ(append_IMAGEINFO(&dst, &src), RTN_OK);
    EXPECT_EQ(dst.lHeight, 1) << "taken from the source, as for an empty destination";
    ASSERT_EQ(dst.tImageSize, 3u);
    EXPECT_EQ(0, std::memcmp(dst.lpImage, a, 3));
    std::free(dst.lpImage);
}

TEST(ImageInfo, InitSpecialFilterInfoLeavesReservedWords) {
    ::SPECIALFILTERINFO s;
    s.ulReserved1 = 11;
    s.ulReserved2 = 22;
    ::DETECT4POINTSINFO d{};
    s.pDetect4PointsInfo = &d;
    ASSERT_EQ(init_SPECIALFILTERINFO(&s), RTN_OK);
    EXPECT_EQ(s.ulSize, 32u);
    EXPECT_EQ(s.pDetect4PointsInfo, nullptr);
    EXPECT_EQ(s.ulReserved1, 11u);
    EXPECT_EQ(s.ulReserved2, 22u);
}

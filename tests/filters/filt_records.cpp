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
    // Leaves a null buffer and size 0, so the result describes geometry only; tests that need
    // pixels attach them afterwards.
    init_IMAGEINFO(&i, 0);
    i.lWidth = w;
    i.lHeight = h;
    i.lBps = bps;
    i.lSpp = spp;
    // Shortest line in whole bytes, rounded up: 8 pixels at 1 bit and one sample give 1 byte.
    i.lSync = (w * bps * spp + 7) / 8;
    return i;
}

}  // namespace

TEST(Records, FlatAndLibraryTwinsShareSizesButNotEveryOffset) {
    EXPECT_EQ(sizeof(::NORMALFILTERINFO), sizeof(Lib::NORMALFILTERINFO));
    // The flags before and after this point are 4 bytes wide in the flat record and 1 byte wide in
    // the library's. Equal sizes therefore do not allow a plain memory copy between the two; the
    // fields have to be converted one by one.
    EXPECT_EQ(offsetof(::NORMALFILTERINFO, bSkewCorrection), 68u);
    EXPECT_EQ(offsetof(Lib::NORMALFILTERINFO, bSkewCorrection), 65u);
    // The flat record has the word nReserved before tidlang, which the library record lacks.
    EXPECT_EQ(offsetof(::TEXTIMAGEDIRECTIONINFO, tidlang), 12u);
    EXPECT_EQ(offsetof(Lib::TEXTIMAGEDIRECTIONINFO, tidlang), 8u);
    EXPECT_EQ(sizeof(::FILTERDUPLEXINFO), sizeof(Model::FILTERDUPLEXINFO));
}

TEST(Convert, BooleansAreNormalisedBothWays) {
    ::NORMALFILTERINFO loc;
    init_NORMALFILTERINFO(&loc);
    // Any nonzero value counts as true and must arrive as exactly 1, here from 7, -1 and 2.
    loc.bAutoSize = 7;
    loc.bSkewCorrection = -1;
    loc.bInverse = 0;
    loc.bReduceMoire = 2;
    Lib::NORMALFILTERINFO lib;
    // The fill makes a flag that the conversion failed to write stand out as 0xee instead of a
    // lucky 0.
    std::memset(&lib, 0xee, sizeof lib);
    // Clears six neighbouring sub-record pointers at once, counting on their order in the record;
    // the other four follow by name. The conversion back looks at these pointers, so the fill must
    // not stay in them.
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
    // The size of the destination is written by the way back and is not a condition for it.
    back.ulSize = 0;
    ASSERT_EQ(ConvertNormalFilterInfo2Local(&back, &lib, false), RTN_OK);
    EXPECT_EQ(back.ulSize, 112u);
    EXPECT_EQ(back.bAutoSize, 1);
    EXPECT_EQ(back.bSkewCorrection, 1);
}

// One row of the table: a drop-out colour and a binarization method go in, and the expected result
// of the whole conversion comes out.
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
    // The converter fills library sub-records that the caller has linked beforehand; it does not
    // allocate them.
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

// Colours 0 to 4 and methods 0, 1 and 8 pass. Each refused row has just one bad value, so it shows
// which check failed: 5, -1 and 9 are bad colours, while 2, -8 and 7 are bad methods. A negative
// value must not slip through an upper bound alone.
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
    // The sub-record is put right first, so that the next refusal can come only from the outer
    // size of 111.
    g2b.ulSize = 32;
    loc.ulSize = 111;
    EXPECT_EQ(ConvertLocal2NormalFilterInfo(&lib, &loc, false), RTN_PAR);
    ::IMAGEINFO img = flatImage(4, 4, 8, 1);
    // The size check applies to image descriptions in copy mode as well.
    img.cbSize = 0;
    Zel::IMAGEINFO limg{};
    EXPECT_EQ(ConvertLocal2ImageInfo(&limg, &img, true), RTN_PAR);
}

TEST(Convert, ColourTablesAreHandedOverAndCopiedWithinBothCounts) {
    unsigned char colors[3] = {1, 2, 3}, newColors[3] = {4, 5, 6};
    ::DROPOUTCOLORINFO loc{40, 1, colors, newColors, 3, 7};
    Lib::DROPOUTCOLORINFO lib{};
    // With false as last argument the tables change hands: the library record gets the pointers
    // and the caller's are cleared, so at any time just one side holds them.
    ASSERT_EQ(ConvertLocal2DropoutColorInfo(&lib, &loc, false), RTN_OK);
    EXPECT_EQ(lib.lpColor, colors);
    EXPECT_EQ(lib.lpNewColors, newColors);
    EXPECT_EQ(lib.nColorCount, 3);
    EXPECT_EQ(loc.lpColor, nullptr);
    EXPECT_EQ(loc.nColorCount, 0);
    EXPECT_EQ(lib.nRange, 7);
    // The way back returns the pointers to the caller and clears the library's. The copy below
    // relies on this, since loc needs its tables again.
    ASSERT_EQ(ConvertDropoutColorInfo2Local(&loc, &lib, false), RTN_OK);
    EXPECT_EQ(loc.lpColor, colors);
    EXPECT_EQ(loc.nColorCount, 3);
    EXPECT_EQ(lib.lpColor, nullptr);

    // Copy mode: never more bytes than the smaller table holds.
    unsigned char small[2] = {0, 0}, smallNew[2] = {0, 0};
    // The destination has tables of its own with room for 2 entries, while the source has 3.
    Lib::DROPOUTCOLORINFO into{40, 0, small, smallNew, 2, 0};
    ASSERT_EQ(ConvertLocal2DropoutColorInfo(&into, &loc, true), RTN_OK);
    EXPECT_EQ(small[0], 1);
    EXPECT_EQ(small[1], 2);
    EXPECT_EQ(smallNew[1], 5);
    // The count is lowered to what was really copied, min(3, 2) = 2.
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
    // Compares four neighbouring tables of 256 bytes in one go, beginning with the gray one. The
    // two tables not filled above are zero on both sides.
    EXPECT_EQ(0, std::memcmp(lib.ucGrayTable, loc.ucGrayTable, 256 * 4));
    EXPECT_EQ(lib.ucContrast, 20);

    ::TEXTIMAGEDIRECTIONINFO t{32, 0x55, 9, 932, 90, 1.5};
    Lib::TEXTIMAGEDIRECTIONINFO lt{};
    ASSERT_EQ(ConvertLocal2TextImageDirectionInfo(&lt, &t, false), RTN_OK);
    EXPECT_EQ(lt.tidlang, 9);
    EXPECT_EQ(lt.tidcodepage, 932);
    EXPECT_EQ(lt.nDeg, 90);
    // Changed on the library side only, as a filter reporting its finding would do, so the flat
    // record can get the new values only through the conversion.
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
    // The two horizontal positions trade places on the way in: 10 and 20 arrive as 20 and 10.
    // Converting back exchanges them again, so code that skips one direction would leave them
    // swapped.
    EXPECT_EQ(lib.ImageInfo[0].lXpos, 20);
    EXPECT_EQ(lib.ImageInfo[1].lXpos, 10);
    EXPECT_EQ(lib.ImageInfo[0].lpImage, pixels);  // handed over
    // The buffer has one holder at a time, so the caller's pointer is null until the way back
    // returns it.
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
    // In copy mode the destination keeps its own buffer, and its tImageSize says how many bytes
    // fit.
    lib.lpImage = b;
    lib.tImageSize = 4;
    ASSERT_EQ(ConvertLocal2ImageInfo(&lib, &loc, true), RTN_OK);
    // min(6, 4) = 4 bytes are copied and reported. The geometry is still taken over whole, so the
    // height stays 3 although the bytes no longer cover three lines.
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
    // Handing over would overwrite the pointer to a buffer the flat image already holds, and that
    // buffer would be lost. EXPECT_DEATH runs the call in a child process and matches its error
    // output, so this test needs a build with assertions enabled.
    EXPECT_DEATH(ConvertImageInfo2Local(&loc, &lib, false), "lpInfoLocal->lpImage");
    EXPECT_DEATH(ConvertLocal2ImageInfo(nullptr, &loc, false), "lpInfo");
}

TEST(ConvertDeath, ASubRecordWithoutItsTwinStopsNamingTheSubRecordConverter) {
    ::NORMALFILTERINFO loc;
    init_NORMALFILTERINFO(&loc);
    ::GRCINFO grc{};
    grc.ulSize = 1040;
    loc.pGRCInfo = &grc;
    Lib::NORMALFILTERINFO lib{};
    // The flat record links a GRC record but the library record has no place for it. The message
    // must name the inner converter, which shows that the check sits there and not in the outer
    // function.
    EXPECT_DEATH(ConvertLocal2NormalFilterInfo(&lib, &loc, false), "ConvertLocal2GRCInfo: Assertion `lpInfo");
    ::SPECIALFILTERINFO sp{};
    Model::DETECT4POINTSINFO d4{};
    Model::SPECIALFILTERINFO lsp{32, 0, 0, &d4};
    // The same rule in the other direction: the library side has a four-point record and the flat
    // side has none.
    EXPECT_DEATH(ConvertSpecialFilterInfo2Local(&sp, &lsp, false),
                 "ConvertDetect4PointsInfo2Local: Assertion `lpInfoLocal");
}

TEST(ImageInfo, InitGivesBlankGrayDescription) {
    ::IMAGEINFO i;
    // A nonzero fill, so that a field the init function skips cannot pass for a cleared one.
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
    // With a nonzero size the function also allocates the buffer, which the caller has to free.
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
    // Mode -1 copies the description only: the destination keeps its buffer and the bytes in it.
    ASSERT_EQ(copy_IMAGEINFO(&d, &s, -1), RTN_OK);
    EXPECT_EQ(d.lpImage, dst);
    EXPECT_EQ(d.lWidth, 4);
    EXPECT_EQ(dst[0], 0);
    // Mode 1 copies the pixels into the buffer the destination already has.
    ASSERT_EQ(copy_IMAGEINFO(&d, &s, 1), RTN_OK);
    EXPECT_EQ(dst[3], 4);
    // Mode 0 takes over the source's pointer, so afterwards the destination no longer refers to
    // its former buffer.
    ASSERT_EQ(copy_IMAGEINFO(&d, &s, 0), RTN_OK);
    EXPECT_EQ(d.lpImage, src);
    // Never more than the destination holds.
    ::IMAGEINFO tiny = flatImage(2, 1, 8, 1);
    tiny.lpImage = small;
    tiny.tImageSize = 2;
    // Four bytes do not fit into two. The call refuses instead of cutting, and neither the bytes
    // nor the geometry of the destination change.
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
    // Without a buffer the destination counts as empty, so its height 7 and size 99 are dropped:
    // the result has 2 lines, not 9.
    ASSERT_EQ(append_IMAGEINFO(&dst, &src), RTN_OK);
    ASSERT_NE(dst.lpImage, nullptr);
    // The destination gets its own copy, as it must, because the source bytes here are an array on
    // the stack.
    EXPECT_NE(dst.lpImage, a);
    EXPECT_EQ(dst.lHeight, 2);
    EXPECT_EQ(dst.tImageSize, 4u);
    ::IMAGEINFO more = flatImage(2, 1, 8, 1);
    more.lpImage = b;
    more.tImageSize = 2;
    ASSERT_EQ(append_IMAGEINFO(&dst, &more), RTN_OK);
    // Heights and sizes add up: 2 + 1 lines and 4 + 2 bytes.
    EXPECT_EQ(dst.lHeight, 3);
    EXPECT_EQ(dst.tImageSize, 6u);
    const unsigned char want[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(0, std::memcmp(dst.lpImage, want, 6));
    ::IMAGEINFO none = flatImage(2, 9, 8, 1);
    // A source without a buffer adds nothing, whatever height it claims, and the call still
    // succeeds.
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
    // 1 and not 4 + 1 = 5, because a destination with size 0 has no lines worth keeping.
    EXPECT_EQ(dst.lHeight, 1) << "taken from the source, as for an empty destination";
    ASSERT_EQ(dst.tImageSize, 3u);
    EXPECT_EQ(0, std::memcmp(dst.lpImage, a, 3));
    std::free(dst.lpImage);
}

TEST(ImageInfo, InitSpecialFilterInfoLeavesReservedWords) {
    ::SPECIALFILTERINFO s;
    // Only the reserved words and the pointer are given values here; the size is left unset, since
    // the init function has to write it.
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

namespace {

// Converts a flat record into lib and lib back into a cleared flat record,
// which is returned.
template <class C, class B>
C thereAndBack(C loc, B& lib, RTN (*toLib)(B*, C*, bool), RTN (*toLocal)(C*, B*, bool)) {
    // loc is a copy because converting may take pointers out of the flat record. lib is a
    // reference, so the caller can look at the state in between.
    EXPECT_EQ(toLib(&lib, &loc, false), RTN_OK);
    // Cleared, sizes included, so whatever the caller finds in it has come from lib.
    C back{};
    EXPECT_EQ(toLocal(&back, &lib, false), RTN_OK);
    return back;
}

}  // namespace

TEST(Convert, EveryFieldOfTheSmallRecordsCrossesBothWays) {
    Lib::DETECTCOLORORGRAYINFO ldcg{};
    // A negative sensitivity also shows that the sign survives both conversions.
    const auto dcg = thereAndBack(::DETECTCOLORORGRAYINFO{24, -3, 77}, ldcg, ConvertLocal2DetectColorGrayInfo,
                                  ConvertDetectColorGrayInfo2Local);
    EXPECT_EQ(ldcg.ulSize, 24u);
    EXPECT_EQ(ldcg.lSensitivityOfAutoColor, -3);
    EXPECT_EQ(ldcg.ulIntensityOfAutoColor, 77u);
    EXPECT_EQ(dcg.ulSize, 24u);
    EXPECT_EQ(dcg.lSensitivityOfAutoColor, -3);
    EXPECT_EQ(dcg.ulIntensityOfAutoColor, 77u);

    Lib::ERASEBACKPAGEINFO lebp{};
    const auto ebp = thereAndBack(::ERASEBACKPAGEINFO{24, 5, 200}, lebp, ConvertLocal2EraseBackPageInfo,
                                  ConvertEraseBackPageInfo2Local);
    EXPECT_EQ(lebp.ulCoefficient, 5u);
    EXPECT_EQ(lebp.ulThreshold, 200u);
    EXPECT_EQ(ebp.ulSize, 24u);
    EXPECT_EQ(ebp.ulCoefficient, 5u);
    EXPECT_EQ(ebp.ulThreshold, 200u);

    Lib::EMPHASISEDGEINFO lee{};
    const auto ee =
        thereAndBack(::EMPHASISEDGEINFO{16, 4}, lee, ConvertLocal2EmphasisEdgeInfo, ConvertEmphasisEdgeInfo2Local);
    EXPECT_EQ(lee.ulSize, 16u);
    EXPECT_EQ(lee.ulEmphasisLevel, 4u);
    EXPECT_EQ(ee.ulEmphasisLevel, 4u);

    Lib::ROTATE90XINFO lrot{};
    const auto rot =
        thereAndBack(::ROTATE90XINFO{16, 270}, lrot, ConvertLocal2Rotate90XInfo, ConvertRotate90XInfo2Local);
    EXPECT_EQ(lrot.lDegree, 270);
    EXPECT_EQ(rot.ulSize, 16u);
    EXPECT_EQ(rot.lDegree, 270);

    Lib::GRAYTOBINARYINFO lg2b{};
    const auto g2b = thereAndBack(::GRAYTOBINARYINFO{32, 1, 90, 110}, lg2b, ConvertLocal2GrayToBinaryInfo,
                                  ConvertGrayToBinaryInfo2Local);
    EXPECT_EQ(lg2b.ulSize, 32u);
    EXPECT_EQ(lg2b.Method, 1);
    EXPECT_EQ(lg2b.ulBrightness, 90u);
    EXPECT_EQ(lg2b.ulContrast, 110u);
    EXPECT_EQ(g2b.Method, 1);
    EXPECT_EQ(g2b.ulBrightness, 90u);
    EXPECT_EQ(g2b.ulContrast, 110u);

    Lib::EMPHASISCOLORINFO lemph{};
    // The tables are null with a count of 0, which the conversion accepts; only the plain fields
    // are of interest here.
    const auto emph = thereAndBack(::EMPHASISCOLORINFO{40, 4, nullptr, nullptr, 0, 9}, lemph,
                                   ConvertLocal2EmphasisColorInfo, ConvertEmphasisColorInfo2Local);
    EXPECT_EQ(lemph.ulSize, 40u);
    EXPECT_EQ(lemph.Color, 4);
    EXPECT_EQ(lemph.nRange, 9);
    EXPECT_EQ(emph.Color, 4);
    EXPECT_EQ(emph.nRange, 9);

    // The blank-page verdict comes back from the library.
    ::BLANKPAGEINFO blank{24, 12, 0};
    Lib::BLANKPAGEINFO lblank{};
    ASSERT_EQ(ConvertLocal2BlankPageInfo(&lblank, &blank, false), RTN_OK);
    EXPECT_EQ(lblank.lBlankSkipSlice, 12);
    EXPECT_EQ(lblank.bBlankPage, 0);
    // Set by hand in place of a filter's finding. The flat record starts at 0, so the 1 read below
    // must have crossed from the library side.
    lblank.bBlankPage = 1;
    ::BLANKPAGEINFO blankBack{};
    ASSERT_EQ(ConvertBlankPageInfo2Local(&blankBack, &lblank, false), RTN_OK);
    EXPECT_EQ(blankBack.ulSize, 24u);
    EXPECT_EQ(blankBack.lBlankSkipSlice, 12);
    EXPECT_EQ(blankBack.bBlankPage, 1);
}

namespace {

// The same field has a different name on each side. These two overloads let one template check
// both record types.
std::uint64_t rgbOrder(const ::IMAGEINFO& i) { return i.ulRGBOrder; }
std::uint64_t rgbOrder(const Zel::IMAGEINFO& i) { return i.dwRGBOrder; }

// The description below, on either side.
template <class R>
void expectDescription(const R& r) {
    // Neighbouring fields hold different values, so two of them mixed up in the conversion would
    // show.
    EXPECT_EQ(r.cbSize, 104u);
    EXPECT_EQ(r.lXpos, 1);
    EXPECT_EQ(r.lYpos, 2);
    EXPECT_EQ(r.lWidth, 3);
    EXPECT_EQ(r.lHeight, 4);
    EXPECT_EQ(r.lSync, 5);
    EXPECT_EQ(r.lBps, 8);
    EXPECT_EQ(r.lSpp, 3);
    EXPECT_EQ(rgbOrder(r), 1u);
    EXPECT_EQ(r.lXResolution, 600);
    EXPECT_EQ(r.lYResolution, 400);
}

}  // namespace

TEST(Convert, EveryImageFieldAndEveryCornerWordCrossesBothWays) {
    ::IMAGEINFO img{104, nullptr, 1, 2, 3, 4, 5, 0, 8, 3, 1, 600, 400};
    Zel::IMAGEINFO limg{};
    ASSERT_EQ(ConvertLocal2ImageInfo(&limg, &img, false), RTN_OK);
    expectDescription(limg);
    ::IMAGEINFO imgBack{};
    ASSERT_EQ(ConvertImageInfo2Local(&imgBack, &limg, false), RTN_OK);
    expectDescription(imgBack);

    // The 20 words after the size, numbered 1 to 20 in field order.
    ::DETECT4POINTSINFO d4{168, {1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10, 11, 12}, {13, 14}, {15, 16}, 17, 18, 19, 20};
    ::SPECIALFILTERINFO sp{32, 11, 22, &d4};
    Model::DETECT4POINTSINFO ld4{};
    // Size 0 and reserved words that differ from the source's show which members the conversion
    // writes and which it leaves alone.
    Model::SPECIALFILTERINFO lsp{0, 33, 44, &ld4};
    ASSERT_EQ(ConvertLocal2SpecialFilterInfo(&lsp, &sp, false), RTN_OK);
    EXPECT_EQ(lsp.ulSize, 32u);
    EXPECT_EQ(lsp.ulReserved1, 33u);  // the reserved words are not carried
    EXPECT_EQ(lsp.ulReserved2, 44u);
    EXPECT_EQ(ld4.ulSize, 168);
    const Zel::LONG want[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    // Compares all 20 words in one go from the first corner on, so it relies on their being stored
    // without gaps. A word in the wrong place fails as well as a wrong value.
    EXPECT_EQ(0, std::memcmp(&ld4.LeftTop[0], want, sizeof want));
    ::DETECT4POINTSINFO d4Back{};
    ::SPECIALFILTERINFO spBack{0, 55, 66, &d4Back};
    ASSERT_EQ(ConvertSpecialFilterInfo2Local(&spBack, &lsp, false), RTN_OK);
    EXPECT_EQ(spBack.ulSize, 32u);
    EXPECT_EQ(spBack.ulReserved1, 55u);
    EXPECT_EQ(spBack.ulReserved2, 66u);
    EXPECT_EQ(d4Back.ulSize, 168);
    EXPECT_EQ(0, std::memcmp(&d4Back.LeftTop[0], want, sizeof want));
}

TEST(Convert, DuplexRecordsCarrySideFlagAndBothFilterSets) {
    ::FILTERDUPLEXINFO loc{};
    loc.ulSize = 512;
    loc.ImageInfo[0] = flatImage(8, 2, 8, 1);
    loc.ImageInfo[1] = flatImage(8, 2, 8, 1);
    loc.ImageInfo[0].lXpos = 3;
    loc.ImageInfo[1].lXpos = 4;
    init_NORMALFILTERINFO(&loc.NormalFilterInfo[0]);
    init_NORMALFILTERINFO(&loc.NormalFilterInfo[1]);
    // 5 here and 9 for the side flag below are both expected to arrive as 1.
    loc.NormalFilterInfo[1].bInverse = 5;
    ::ROTATE90XINFO rot{16, 90};
    loc.NormalFilterInfo[1].pRotate90xInfo = &rot;
    init_SPECIALFILTERINFO(&loc.SpecialFilterInfo[0]);
    init_SPECIALFILTERINFO(&loc.SpecialFilterInfo[1]);
    loc.bPutImageOnSide = 9;
    Model::FILTERDUPLEXINFO lib{};
    Lib::ROTATE90XINFO lrot{};
    // Only the second side has a rotation record, so only that side needs a library record to
    // receive it.
    lib.NormalFilterInfo[1].pRotate90xInfo = &lrot;
    ASSERT_EQ(ConvertLocal2FilterDuplexInfo(&lib, &loc, false), RTN_OK);
    EXPECT_EQ(lib.ulSize, 512u);
    EXPECT_EQ(lib.bPutImageOnSide, 1);
    // The positions are exchanged between the two image descriptions, as in the simplex record.
    EXPECT_EQ(lib.ImageInfo[0].lXpos, 4);
    EXPECT_EQ(lib.ImageInfo[1].lXpos, 3);
    EXPECT_EQ(lib.NormalFilterInfo[0].bInverse, 0);
    EXPECT_EQ(lib.NormalFilterInfo[1].bInverse, 1);
    EXPECT_EQ(lrot.lDegree, 90);
    EXPECT_EQ(lib.SpecialFilterInfo[1].ulSize, 32u);
    // Changed between the two conversions to show that the result reaches the rotation record the
    // caller linked.
    lrot.lDegree = 180;
    ASSERT_EQ(ConvertFilterDuplexInfo2Local(&loc, &lib, false), RTN_OK);
    EXPECT_EQ(loc.ulSize, 512u);
    // The caller's 9 is not restored: flags come back in their normalised form.
    EXPECT_EQ(loc.bPutImageOnSide, 1);
    EXPECT_EQ(loc.ImageInfo[0].lXpos, 3);
    EXPECT_EQ(loc.ImageInfo[1].lXpos, 4);
    EXPECT_EQ(loc.NormalFilterInfo[1].bInverse, 1);
    EXPECT_EQ(rot.lDegree, 180);

    // The filter-module duplex record: the same parts without the corner step.
    ::NORMALFILTERDUPLEXINFO nloc{};
    // 448 is the 512 of the full duplex record without its two special records of 32 bytes each.
    nloc.ulSize = 448;
    nloc.ImageInfo[0] = flatImage(8, 2, 8, 1);
    nloc.ImageInfo[1] = flatImage(8, 2, 8, 1);
    nloc.ImageInfo[0].lXpos = 7;
    init_NORMALFILTERINFO(&nloc.NormalFilterInfo[0]);
    init_NORMALFILTERINFO(&nloc.NormalFilterInfo[1]);
    nloc.NormalFilterInfo[0].bAutoSize = 1;
    nloc.bPutImageOnSide = 0;
    Lib::NORMALFILTERDUPLEXINFO nlib{};
    // Starts at 1, so the 0 found after the conversion must have been written by it.
    nlib.bPutImageOnSide = 1;
    ASSERT_EQ(ConvertLocal2NormalFilterDuplexInfo(&nlib, &nloc, false), RTN_OK);
    EXPECT_EQ(nlib.ulSize, 448u);
    EXPECT_EQ(nlib.bPutImageOnSide, 0);
    // This record type exchanges the positions too: 7 moves to the second description, and the way
    // back returns it to the first.
    EXPECT_EQ(nlib.ImageInfo[1].lXpos, 7);
    EXPECT_EQ(nlib.NormalFilterInfo[0].bAutoSize, 1);
    ::NORMALFILTERDUPLEXINFO nback{};
    ASSERT_EQ(ConvertNormalFilterDuplexInfo2Local(&nback, &nlib, false), RTN_OK);
    EXPECT_EQ(nback.ulSize, 448u);
    EXPECT_EQ(nback.ImageInfo[0].lXpos, 7);
    EXPECT_EQ(nback.NormalFilterInfo[0].bAutoSize, 1);
    EXPECT_EQ(nback.NormalFilterInfo[0].ulSize, 112u);
}

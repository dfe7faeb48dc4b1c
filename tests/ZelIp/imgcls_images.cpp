// The detection library's image classes: makers, pixel access per kind,
// conversions, crop, invert, line appending, resolution equalising and the
// dark-extreme scan, on small images worked out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "ZelIp/detect/Img.h"

using Zel::BYTE;
using Zel::LONG;
using Img = std::unique_ptr<CImg>;

namespace {

// With data null, createCopy makes a zeroed image and createView refuses. With sync 0, createCopy
// derives the line length. An order of 1 at 24 bits selects the planar colour layout.
CImg::tagIMGSET desc(BYTE* data, LONG w, LONG h, LONG sync, LONG bpp, LONG order = 0, LONG xdpi = 100,
                     LONG ydpi = 100) {
    CImg::tagIMGSET d{};
    d.data = data;
    d.width = w;
    d.height = h;
    d.sync = sync;
    d.xdpi = xdpi;
    d.ydpi = ydpi;
    d.bpp = bpp;
    d.pixelorder = order;
    return d;
}

// Gray w x h with value y * 10 + x.
Img grayRamp(LONG w, LONG h, LONG xdpi = 100, LONG ydpi = 100) {
    // Null pixels and sync 0 give an owned, zeroed image. Values must stay below 256 because
    // setPixel keeps the low byte, and a width above 10 would repeat values of the next line.
    Img g(CImg::createCopy(desc(nullptr, w, h, 0, 8, 0, xdpi, ydpi)));
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) g->setPixel(x, y, static_cast<Zel::DWORD>(y * 10 + x));
    return g;
}

struct KindCase {
    LONG bpp, order, width, sync;
    // The -1 rows are depths for which createCopy must return null, so their sync column is not
    // checked.
    int kind;  // 0 binary, 1 gray, 2 colour, 3 planar colour, -1 none
};

class CreateCopyKind : public ::testing::TestWithParam<KindCase> {};

// The line length is derived from width and depth: 10 one-bit pixels round up to 2 bytes, and 10
// colour pixels take 30. For planar colour the sync covers all three planes of a line, so it is 30
// as well.
TEST_P(CreateCopyKind, PicksSubclassByDepthAndDerivesSync) {
    const KindCase c = GetParam();
    Img img(CImg::createCopy(desc(nullptr, c.width, 2, 0, c.bpp, c.order)));
    if (c.kind < 0) {
        EXPECT_EQ(img, nullptr);
        return;
    }
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->sync(), c.sync);
    EXPECT_TRUE(img->ownsBuffer());
    CImg* p = img.get();
    // The order of the casts matters: CColorImg2 is asked before CColorImg, so an object that
    // answers to both counts as planar.
    const int kind = dynamic_cast<CBinaryImg*>(p)   ? 0
                     : dynamic_cast<CGrayImg*>(p)   ? 1
                     : dynamic_cast<CColorImg2*>(p) ? 3
                     : dynamic_cast<CColorImg*>(p)  ? 2
                                                    : -1;
    EXPECT_EQ(kind, c.kind);
    // The description has height 2, so sync * 2 covers the whole buffer, padding included. Without
    // source pixels every byte must start as zero.
    for (LONG i = 0; i < img->sync() * 2; ++i) EXPECT_EQ(img->data()[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(Depths, CreateCopyKind,
                         ::testing::Values(KindCase{1, 0, 10, 2, 0}, KindCase{1, 0, 16, 2, 0}, KindCase{8, 0, 10, 10, 1},
                                           KindCase{24, 0, 10, 30, 2}, KindCase{24, 1, 10, 30, 3},
                                           KindCase{16, 0, 10, 0, -1}, KindCase{32, 0, 10, 0, -1}));

TEST(ImgMakers, CopyTakesPixelsViewSharesThem) {
    // The 9 at the end of each line is padding. Pixel (2, 1) is therefore byte 1 * 4 + 2 = 6,
    // value 6, and buf[5] below is pixel (1, 1).
    std::vector<BYTE> buf = {1, 2, 3, 9, 4, 5, 6, 9};  // 3 pixels, sync 4
    Img copy(CImg::createCopy(desc(buf.data(), 3, 2, 4, 8)));
    Img view(CImg::createView(desc(buf.data(), 3, 2, 4, 8)));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_NE(copy->data(), buf.data());
    EXPECT_EQ(view->data(), buf.data());
    EXPECT_FALSE(view->ownsBuffer());
    EXPECT_EQ(copy->getPixel(2, 1), 6u);
    buf[5] = 77;
    EXPECT_EQ(view->getPixel(1, 1), 77u);
    EXPECT_EQ(copy->getPixel(1, 1), 5u);

    // A view can be pointed at other caller memory, which must then outlive its use. Null is
    // refused, and so is any new buffer for an image that owns its pixels.
    std::vector<BYTE> other(8, 42);
    EXPECT_TRUE(view->setBuffer(other.data()));
    EXPECT_EQ(view->getPixel(0, 0), 42u);
    EXPECT_FALSE(view->setBuffer(nullptr));
    EXPECT_FALSE(copy->setBuffer(other.data()));
    EXPECT_EQ(copy->getPixel(0, 0), 1u);

    // Cloning a view gives an image with its own buffer. Reading 42 here also shows that the
    // refused null left the view on the second buffer.
    Img cl(view->clone());
    ASSERT_NE(cl, nullptr);
    EXPECT_TRUE(cl->ownsBuffer());
    EXPECT_EQ(cl->getPixel(2, 1), 42u);
}

// Each refusal is a null result, so a caller has to test the pointer before using it. Missing
// pixels and sync 0 are errors for a view, while a copy accepts both.
TEST(ImgMakers, RefusesDescriptionsThatCannotBeReadSafely) {
    std::vector<BYTE> buf(64, 0);
    EXPECT_EQ(CImg::createView(desc(nullptr, 3, 2, 3, 8)), nullptr);     // no pixels
    EXPECT_EQ(CImg::createView(desc(buf.data(), 3, 2, 0, 8)), nullptr);  // sync 0
    EXPECT_EQ(CImg::createView(desc(buf.data(), 3, 2, 3, 16)), nullptr);  // depth
    EXPECT_EQ(CImg::createCopy(desc(buf.data(), 4, 2, 3, 8)), nullptr);  // sync shorter than a line
    // Two 24-bit pixels need 6 bytes, one more than the given sync.
    EXPECT_EQ(CImg::createView(desc(buf.data(), 2, 2, 5, 24)), nullptr);
    EXPECT_EQ(CImg::createCopy(desc(nullptr, 0, 2, 0, 8)), nullptr);
    EXPECT_EQ(CImg::createCopy(desc(nullptr, 3, -1, 0, 8)), nullptr);
    EXPECT_EQ(CImg::createCopy(desc(nullptr, -3, 1, 0, 8)), nullptr);
    // Half the maximum fits in a LONG by itself, but times 4 or times 3 it does not, so the size
    // has to be checked before it is multiplied out.
    const LONG big = std::numeric_limits<LONG>::max() / 2;
    EXPECT_EQ(CImg::createCopy(desc(nullptr, big, 4, 0, 8)), nullptr);  // sync x height overflows
    EXPECT_EQ(CImg::createCopy(desc(nullptr, big, 1, 0, 24)), nullptr);  // 3 x width overflows
}

TEST(ImgPixels, BinaryBitsAreMsbFirstAndSetMeansDark) {
    Img b(CImg::createCopy(desc(nullptr, 10, 2, 0, 1)));
    b->setPixel(0, 0, 1);
    b->setPixel(9, 1, 5);
    b->setPixel(3, 1, 1);
    EXPECT_EQ(b->data()[0], 0x80);
    EXPECT_EQ(b->data()[2], 0x10);
    EXPECT_EQ(b->data()[3], 0x40);
    b->setPixel(3, 1, 0);
    EXPECT_EQ(b->data()[2], 0x00);
    EXPECT_EQ(b->getPixel(9, 1), 1u);
    EXPECT_EQ(b->getPixel(8, 1), 0u);
    // A binary pixel ignores the threshold: a set bit is dark even at 0, and a clear one is not
    // dark even at 255.
    EXPECT_TRUE(b->isDark(0, 0, 0));
    EXPECT_FALSE(b->isDark(1, 0, 255));
    // Outside: nothing written, 0 read, never dark.
    b->setPixel(10, 0, 1);
    b->setPixel(-1, 0, 1);
    b->setPixel(0, 2, 1);
    // Pixel 10 would be bit 0x20 of this byte. That lies inside the buffer but in the line's
    // padding, so the check has to use the width and not the buffer size.
    EXPECT_EQ(b->data()[1], 0x00);
    EXPECT_EQ(b->getPixel(10, 1), 0u);
    EXPECT_FALSE(b->isDark(0, -1, 128));
}

TEST(ImgPixels, ColourValuesAreSampleZeroFirstInterleavedAndPlanar) {
    Img c(CImg::createCopy(desc(nullptr, 2, 1, 0, 24)));
    // Sample 0 is the low byte of the value, so 0x030201 is stored as 1, 2, 3 from byte 3, where
    // pixel 1 begins.
    c->setPixel(1, 0, 0x030201);
    EXPECT_EQ(c->data()[3], 1);
    EXPECT_EQ(c->data()[4], 2);
    EXPECT_EQ(c->data()[5], 3);
    EXPECT_EQ(c->getPixel(1, 0), 0x030201u);

    Img p(CImg::createCopy(desc(nullptr, 2, 2, 0, 24, 1)));
    p->setPixel(1, 1, 0x030201);
    // A planar line holds its three planes one after another, 2 bytes each here, so a line is 6
    // bytes. Pixel 1 is found at offsets 1, 2 + 1 and 4 + 1.
    const BYTE* line1 = p->data() + 6;
    EXPECT_EQ(line1[1], 1);
    EXPECT_EQ(line1[3], 2);
    EXPECT_EQ(line1[5], 3);
    EXPECT_EQ(p->getPixel(1, 1), 0x030201u);
    EXPECT_EQ(p->getPixel(2, 1), 0u);

    // Dark follows the second sample only.
    c->setPixel(0, 0, 0x00FF00 & 0x007F00);  // second sample 127
    // The comparison is strict: 127 is dark at 128. Pixel 1 has second sample 2, which is not dark
    // at 2 but is at 3.
    EXPECT_TRUE(c->isDark(0, 0, 128));
    EXPECT_FALSE(c->isDark(1, 0, 2));
    EXPECT_TRUE(c->isDark(1, 0, 3));
    EXPECT_TRUE(p->isDark(1, 1, 3));
    EXPECT_FALSE(p->isDark(1, 1, 2));

    Img g(CImg::createCopy(desc(nullptr, 1, 1, 0, 8)));
    g->setPixel(0, 0, 0x1234);  // low byte
    EXPECT_EQ(g->getPixel(0, 0), 0x34u);
    EXPECT_TRUE(g->isDark(0, 0, 0x35));
    EXPECT_FALSE(g->isDark(0, 0, 0x34));
}

TEST(ImgConvert, ConversionsFollowTheKind) {
    Img c(CImg::createCopy(desc(nullptr, 3, 1, 0, 24)));
    c->setPixel(0, 0, 0x10FF20);  // second sample 0xFF
    c->setPixel(1, 0, 0xFF40FF);  // 0x40
    c->setPixel(2, 0, 0x007F00);  // 0x7F

    Img bin(c->toBinary(0x7F));
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(bin->bpp(), 1);
    // This 0x40 is the mask of pixel 1, not its sample value. Pixel 2 equals the threshold and
    // stays clear.
    EXPECT_EQ(bin->data()[0], 0x40);  // only pixel 1 is below 0x7F

    // Gray is the second sample taken as it is, not a weighted mean: 0x10FF20 becomes 0xFF.
    Img gray(c->toGray());
    ASSERT_NE(gray, nullptr);
    EXPECT_EQ(gray->getPixel(0, 0), 0xFFu);
    EXPECT_EQ(gray->getPixel(1, 0), 0x40u);
    EXPECT_EQ(gray->getPixel(2, 0), 0x7Fu);

    Img col(gray->toColor());
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(col->getPixel(1, 0), 0x404040u);
    EXPECT_EQ(dynamic_cast<CColorImg2*>(col.get()), nullptr);

    Img p(CImg::createCopy(desc(nullptr, 2, 1, 0, 24, 1)));
    p->setPixel(0, 0, 0x030201);
    p->setPixel(1, 0, 0x060504);
    // The planar bytes 1, 4, 2, 5, 3, 6 are regrouped by pixel, and the result is the interleaved
    // class.
    Img inter(p->toColor());
    ASSERT_NE(inter, nullptr);
    EXPECT_EQ(dynamic_cast<CColorImg2*>(inter.get()), nullptr);
    const BYTE expect[6] = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(inter->data()[i], expect[i]) << i;
    Img pg(p->toGray());
    EXPECT_EQ(pg->getPixel(1, 0), 5u);
    // The second samples are 2 and 5, so at threshold 3 just pixel 0 is dark, giving 0x80.
    Img pb(p->toBinary(3));
    EXPECT_EQ(pb->data()[0], 0x80);

    // Conversions without a form for the kind return null, gray to binary among them. Binary to
    // binary succeeds and keeps the bits whatever the threshold.
    EXPECT_EQ(Img(bin->toGray()), nullptr);
    EXPECT_EQ(Img(bin->toColor()), nullptr);
    EXPECT_EQ(Img(gray->toBinary(128)), nullptr);
    Img bb(bin->toBinary(0));
    EXPECT_EQ(bb->data()[0], 0x40);
    EXPECT_EQ(bin->notImplemented(), static_cast<std::int32_t>(0x80000001u));
}

TEST(ImgCrop, TakesTheRectangleClippedToTheImage) {
    Img g = grayRamp(4, 3);
    Img c(g->crop(1, 1, 2, 2));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->width(), 2);
    EXPECT_EQ(c->height(), 2);
    EXPECT_EQ(c->getPixel(0, 0), 11u);
    EXPECT_EQ(c->getPixel(1, 0), 12u);
    EXPECT_EQ(c->getPixel(0, 1), 21u);
    EXPECT_EQ(c->getPixel(1, 1), 22u);
    // The 5 x 5 request is cut to the single pixel left at (3, 2), value 2 * 10 + 3.
    Img corner(g->crop(3, 2, 5, 5));
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->width(), 1);
    EXPECT_EQ(corner->getPixel(0, 0), 23u);
    // Columns -2 to 0 and rows -1 to 0 are asked for. The part before the origin shortens the
    // result rather than shifting it, so pixel (0, 0) remains.
    Img neg(g->crop(-2, -1, 3, 2));
    ASSERT_NE(neg, nullptr);
    EXPECT_EQ(neg->width(), 1);
    EXPECT_EQ(neg->height(), 1);
    EXPECT_EQ(neg->getPixel(0, 0), 0u);
    EXPECT_EQ(Img(g->crop(4, 0, 1, 1)), nullptr);
    EXPECT_EQ(Img(g->crop(0, 0, 0, 1)), nullptr);
    Img huge(g->crop(1, 1, std::numeric_limits<LONG>::max(), 1));  // x + w would overflow
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->width(), 3);

    // The source bits 7 and 8 lie in different bytes. Cropped from column 6 they become bits 1 and
    // 2, 0x40 + 0x20, so bits have to be moved across the byte boundary.
    Img b(CImg::createCopy(desc(nullptr, 12, 1, 0, 1)));
    b->setPixel(7, 0, 1);
    b->setPixel(8, 0, 1);
    Img bc(b->crop(6, 0, 4, 1));
    ASSERT_NE(bc, nullptr);
    EXPECT_EQ(bc->data()[0], 0x60);  // bits 1 and 2 of the new line

    Img p(CImg::createCopy(desc(nullptr, 3, 1, 0, 24, 1)));
    p->setPixel(2, 0, 0x0A0B0C);
    Img pc(p->crop(2, 0, 1, 1));
    ASSERT_NE(dynamic_cast<CColorImg2*>(pc.get()), nullptr);
    EXPECT_EQ(pc->getPixel(0, 0), 0x0A0B0Cu);
}

TEST(ImgInvert, ComplementsEveryByteOfGrayAndColourButNotBinary) {
    std::vector<BYTE> buf = {0x00, 0x0F, 0xF0};  // 2 pixels, sync 3: padding too
    Img g(CImg::createCopy(desc(buf.data(), 2, 1, 3, 8)));
    g->invert();
    EXPECT_EQ(g->data()[0], 0xFF);
    EXPECT_EQ(g->data()[1], 0xF0);
    EXPECT_EQ(g->data()[2], 0x0F);
    // The bytes become FF, F0, 0F, and with sample 0 lowest they read as 0x0FF0FF.
    Img c(CImg::createCopy(desc(buf.data(), 1, 1, 3, 24)));
    c->invert();
    EXPECT_EQ(c->getPixel(0, 0), 0x0FF0FFu);
    Img b(CImg::createCopy(desc(buf.data(), 8, 1, 3, 1)));
    b->invert();
    EXPECT_EQ(b->data()[1], 0x0F);
}

TEST(ImgAppend, CopiesConvertedLinesUntilTheImageIsFull) {
    Img target(CImg::createCopy(desc(nullptr, 3, 4, 0, 8)));
    Img src(CImg::createCopy(desc(nullptr, 3, 3, 0, 24)));
    // The shift by 8 puts the value in the second sample, the one a gray target receives.
    for (LONG y = 0; y < 3; ++y)
        for (LONG x = 0; x < 3; ++x) src->setPixel(x, y, static_cast<Zel::DWORD>((10 * y + x) << 8));
    target->appendLines(*src);
    EXPECT_EQ(target->appendCursor(), 3);
    EXPECT_EQ(target->appendedLines(), 3);
    EXPECT_EQ(target->getPixel(2, 1), 12u);
    target->appendLines(*src);  // one line free
    EXPECT_EQ(target->appendedLines(), 4);
    EXPECT_EQ(target->getPixel(1, 3), 1u);
    target->appendLines(*src);  // full: nothing
    EXPECT_EQ(target->appendedLines(), 4);

    // A narrower source: only its own sync is copied.
    Img wide(CImg::createCopy(desc(nullptr, 4, 1, 0, 8)));
    for (LONG x = 0; x < 4; ++x) wide->setPixel(x, 0, 9);
    Img narrow = grayRamp(2, 1);
    wide->appendLines(*narrow);
    EXPECT_EQ(wide->getPixel(1, 0), 1u);
    EXPECT_EQ(wide->getPixel(2, 0), 9u);

    // Colour targets take the colour form; a binary source has none.
    Img col(CImg::createCopy(desc(nullptr, 2, 2, 0, 24)));
    col->appendLines(*narrow);
    EXPECT_EQ(col->getPixel(1, 0), 0x010101u);
    Img bin(CImg::createCopy(desc(nullptr, 2, 1, 0, 1)));
    // The binary source has no colour form, so nothing is copied and the count stays at 1.
    col->appendLines(*bin);
    EXPECT_EQ(col->appendedLines(), 1);
    bin->appendLines(*narrow);
    EXPECT_EQ(bin->appendedLines(), 0);
}

TEST(ImgResolution, HigherAxisIsResampledToTheLowerResolution) {
    // 6 * 100 / 200 = 3 columns, taken from source columns 0, 2 and 4 without averaging: (1, 1) is
    // source (2, 1), value 12.
    Img g = grayRamp(6, 2, 200, 100);
    Img e(g->toEqualResolution());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->width(), 3);
    EXPECT_EQ(e->height(), 2);
    EXPECT_EQ(e->xdpi(), 100);
    EXPECT_EQ(e->ydpi(), 100);
    EXPECT_EQ(e->getPixel(1, 1), 12u);
    EXPECT_EQ(e->getPixel(2, 0), 4u);

    Img t = grayRamp(2, 5, 100, 300);  // 5 x 100 / 300 = 1 line, from line 0
    Img te(t->toEqualResolution());
    ASSERT_NE(te, nullptr);
    EXPECT_EQ(te->height(), 1);
    EXPECT_EQ(te->getPixel(1, 0), 1u);
    // Target line y comes from source line y * 300 / 200, truncated: 0, 1.5, 3 and 4.5 give 0, 1,
    // 3, 4.
    Img u = grayRamp(2, 7, 200, 300);  // 7 x 200 / 300 = 4 lines: 0, 1, 3, 4
    Img ue(u->toEqualResolution());
    ASSERT_EQ(ue->height(), 4);
    EXPECT_EQ(ue->getPixel(0, 2), 30u);
    EXPECT_EQ(ue->getPixel(0, 3), 40u);

    Img same = grayRamp(2, 2);
    Img se(same->toEqualResolution());
    EXPECT_EQ(se->getPixel(1, 1), 11u);
    // A resolution of 0 does not stop the image from being made, but no ratio can be formed from
    // it, so the result is null.
    Img bad = grayRamp(2, 2, 0, 100);
    EXPECT_EQ(Img(bad->toEqualResolution()), nullptr);
}

TEST(ImgExtremes, FindsTheFourDarkExtremesInScanOrder) {
    Img g(CImg::createCopy(desc(nullptr, 5, 4, 0, 8)));
    // A new gray image is all zero, which counts as dark, so it is filled with white before the
    // dark pixels are placed.
    for (LONG y = 0; y < 4; ++y)
        for (LONG x = 0; x < 5; ++x) g->setPixel(x, y, 255);
    g->setPixel(3, 0, 10);
    g->setPixel(0, 2, 10);
    g->setPixel(4, 2, 127);
    g->setPixel(4, 3, 128);  // not dark at 128
    g->setPixel(1, 3, 0);
    g->setPixel(2, 3, 0);
    CImg::tagSCANSTATE st{};
    CImg::tagPOINT pt[4];
    EXPECT_EQ(g->findDarkExtremes(&st, pt), 0);
    EXPECT_EQ(pt[0].x, 0);  // leftmost
    EXPECT_EQ(pt[0].y, 2);
    EXPECT_EQ(pt[1].x, 1);  // lowest, first from the left
    EXPECT_EQ(pt[1].y, 3);
    EXPECT_EQ(pt[2].x, 4);  // rightmost
    EXPECT_EQ(pt[2].y, 2);
    EXPECT_EQ(pt[3].x, 3);  // topmost
    EXPECT_EQ(pt[3].y, 0);
    EXPECT_EQ(st.stop[0], 3);
    EXPECT_EQ(st.stop[1], 0);
    EXPECT_EQ(st.stop[2], 4);
    EXPECT_EQ(st.stop[3], 0);

    Img white(CImg::createCopy(desc(nullptr, 2, 2, 0, 1)));
    // A page without dark pixels still returns 0, so a caller must look for -1 in the points. st
    // and pt hold the previous results here, which shows that the scan resets them.
    EXPECT_EQ(white->findDarkExtremes(&st, pt), 0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(pt[k].x, -1);
        EXPECT_EQ(st.stop[k], -1);
    }
}

}  // namespace

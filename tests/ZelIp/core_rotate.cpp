// CImageInfoPtr and RotateImage: ownership of the handle, quarter and half
// turns of 1-bit, gray, interleaved and line-sequential colour images.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ZelIp/CImgInfPtr.h"

namespace {

using Zel::BYTE;
using Zel::LONG;

// A 1-bit image with random pixels (and random padding bits).
CImageInfo* RandomBits(LONG w, LONG h, std::mt19937& rng)
{
    // The five-argument constructor works out the line length itself; the six-argument form used
    // further down takes it as the second argument.
    CImageInfo* img = new CImageInfo(w, h, 1, 1, 0);
    // Fills whole lines, padding included, so a turn that pulled padding bits into the picture
    // would fail the pixel comparison.
    for (Zel::DWORD i = 0; i < img->GetImageSize(); ++i)
        img->GetImagePtr()[i] = static_cast<BYTE>(rng());
    return img;
}

// Reduces whatever nonzero value GetBit may give to true, so two bits compare equal by being set
// and not by their numeric value.
bool Bit(const CImageInfo* img, LONG x, LONG y) { return img->GetBit(x, y) != 0; }

// Pixel sample p of an 8-bit image, in either colour layout.
BYTE Sample(const CImageInfo* img, LONG x, LONG y, int p)
{
    // GetLineBytes steps over a whole picture line. With order 1 that covers three planes of lSync
    // bytes each, so with lSync 8 sample 2 of pixel 5 sits at byte 2 * 8 + 5 = 21 of the line.
    // Interleaved, the same sample is at 3 * 5 + 2 = 17.
    const ZELIMAGEINFO* i = img->GetInfo();
    const BYTE* line = i->lpImage + y * img->GetLineBytes();
    if (i->lSpp == 1)
        return line[x];
    if (i->dwRGBOrder == 1)
        return line[p * i->lSync + x];
    return line[3 * x + p];
}

// Create has no order argument: one sample gives order 1 and three samples give order 0. The
// second argument is the line length in bytes, so the sizes are 12 * 3 = 36 and 32 * 3 = 96,
// independent of the width.
TEST(CImageInfoPtrHandle, CreatePicksTheOrderFromTheSampleCount)
{
    CImageInfoPtr gray;
    ASSERT_TRUE(gray.Create(10, 12, 3, 8, 1, 300, 200));
    EXPECT_EQ(gray.GetImage()->GetRGBOrder(), 1u);
    EXPECT_EQ(gray.Width(), 10);
    EXPECT_EQ(gray.Height(), 3);
    EXPECT_EQ(gray.Sync(), 12);
    EXPECT_EQ(gray.XResolution(), 300);
    EXPECT_EQ(gray.YResolution(), 200);
    EXPECT_EQ(gray.GetSize(), 36u);
    CImageInfoPtr rgb;
    ASSERT_TRUE(rgb.Create(10, 32, 3, 8, 3, 300, 300));
    EXPECT_EQ(rgb.GetImage()->GetRGBOrder(), 0u);
    EXPECT_EQ(rgb.GetSize(), 96u);
}

TEST(CImageInfoPtrHandle, AttachDetachCopyAndRelease)
{
    // A handle starts out null, and copying from a null handle reports false instead of throwing.
    CImageInfoPtr a;
    EXPECT_TRUE(a.IsNull());
    CImageInfoPtr empty;
    EXPECT_FALSE(a.Copy(empty));
    EXPECT_FALSE(a.CopySize(empty));
    a.Attach(new CImageInfo(4, 4, 2, 8, 1, 0));
    // Two lines of 4 bytes, so the 8 bytes fill the whole image and byte 5 lies in the second
    // line.
    std::memset(a.GetPtr(), 7, 8);
    CImageInfoPtr b;
    // Copy makes a second image with its own pixels; the differing pointers and the equal byte
    // show both halves of that.
    ASSERT_TRUE(b.Copy(a));
    EXPECT_NE(b.GetPtr(), a.GetPtr());
    EXPECT_EQ(b.GetPtr()[5], 7);
    ASSERT_TRUE(b.CopySize(a));  // replaces (and frees) the clone
    EXPECT_EQ(b.GetSize(), 8u);
    // Detach passes ownership to the caller, so raw has to go back into a handle or it would leak.
    CImageInfo* raw = a.Detach();
    EXPECT_TRUE(a.IsNull());
    a.Attach(raw);
    a.Attach(raw);  // the same image again is kept, not freed
    EXPECT_EQ(a.GetImage(), raw);
    a.Release();
    EXPECT_TRUE(a.IsNull());
}

// The smallest case worked by hand: width and height change places, and the new 3-bit lines are
// padded to 4 bytes, which makes 10 * 4 = 40 bytes.
TEST(RotateQuarter, OneBitTenByThreeTurnsClockwise)
{
    CImageInfoPtr h;
    h.Attach(new CImageInfo(10, 3, 1, 1, 0));
    std::memset(h.GetPtr(), 0, h.GetSize());
    // Two opposite corners are enough to tell the direction. A clockwise turn sends (x, y) to (H -
    // 1 - y, x), so (0, 0) lands at (2, 0) and (9, 2) at (0, 9); a counter-clockwise turn would
    // put them at (0, 9) and (2, 0).
    h->SetBit(0, 0, 1);
    h->SetBit(9, 2, 1);
    h->SetResolution(300, 200);
    ASSERT_TRUE(h.Rotate90());
    EXPECT_EQ(h.Width(), 3);
    EXPECT_EQ(h.Height(), 10);
    EXPECT_EQ(h.Sync(), 4);
    EXPECT_EQ(h.GetSize(), 40u);
    EXPECT_EQ(h.XResolution(), 300);  // not exchanged
    EXPECT_EQ(h.YResolution(), 200);
    for (LONG y = 0; y < 10; ++y)
        for (LONG x = 0; x < 3; ++x)
            EXPECT_EQ(Bit(h.GetImage(), x, y), (x == 2 && y == 0) || (x == 0 && y == 9))
                << x << "," << y;
}

struct BitsCase {
    LONG w, h;
};

class RotateBits : public ::testing::TestWithParam<BitsCase> {};

TEST_P(RotateBits, QuarterAndHalfTurnsMapEveryPixel)
{
    const LONG W = GetParam().w;
    const LONG H = GetParam().h;
    // The seed comes from the size alone, so a failing case shows the same pixels on each run; 10
    // x 3 gives 10 * 131 + 3 = 1313.
    std::mt19937 rng(static_cast<unsigned>(W * 131 + H));
    CImageInfoPtr orig;
    orig.Attach(RandomBits(W, H, rng));

    CImageInfoPtr r90;
    ASSERT_TRUE(r90.Copy(orig));
    ASSERT_TRUE(r90.Rotate90());
    ASSERT_EQ(r90.Width(), H);
    ASSERT_EQ(r90.Height(), W);
    CImageInfoPtr r270;
    ASSERT_TRUE(r270.Copy(orig));
    ASSERT_TRUE(r270.Rotate270());
    ASSERT_EQ(r270.Width(), H);
    ASSERT_EQ(r270.Height(), W);
    CImageInfoPtr r180;
    // The half turn goes through RotateImage directly, which needs a destination made beforehand;
    // width and height stay as they are.
    r180.Attach(new CImageInfo(W, H, 1, 1, 0));
    RotateImage(r180.GetImage(), orig.GetImage(), 180);
    for (LONG y = 0; y < H; ++y)
        for (LONG x = 0; x < W; ++x) {
            const bool v = Bit(orig.GetImage(), x, y);
            // In the 10 x 3 case, pixel (4, 1) is expected at (1, 4) after 90 degrees, at (1, 5)
            // after 270 and at (5, 1) after 180.
            ASSERT_EQ(Bit(r90.GetImage(), H - 1 - y, x), v) << x << "," << y;
            ASSERT_EQ(Bit(r270.GetImage(), y, W - 1 - x), v) << x << "," << y;
            ASSERT_EQ(Bit(r180.GetImage(), W - 1 - x, H - 1 - y), v) << x << "," << y;
        }

    // A clockwise and a counter-clockwise turn give the pixels back.
    ASSERT_TRUE(r90.Rotate270());
    ASSERT_EQ(r90.Width(), W);
    ASSERT_EQ(r90.Height(), H);
    for (LONG y = 0; y < H; ++y)
        for (LONG x = 0; x < W; ++x)
            ASSERT_EQ(Bit(r90.GetImage(), x, y), Bit(orig.GetImage(), x, y)) << x << "," << y;
}

// The sizes put both the source and the turned lines on and off byte and 32-bit boundaries: 8 and
// 64 fill their bytes exactly, 7 and 9 miss by one bit, and 33 spills a single pixel into a second
// 4-byte unit.
INSTANTIATE_TEST_SUITE_P(Widths, RotateBits,
                         ::testing::Values(BitsCase{1, 1}, BitsCase{10, 3}, BitsCase{7, 9},
                                           BitsCase{8, 8}, BitsCase{9, 17}, BitsCase{33, 5},
                                           BitsCase{64, 40}, BitsCase{3, 70}, BitsCase{101, 13}));

TEST(RotateAngles, AnglesAreTakenModulo360AndOthersFail)
{
    // One line with pixels 10 and 20 and two padding bytes. Turned clockwise it reads 10 above 20,
    // counter-clockwise 20 above 10, so two bytes identify the turn.
    BYTE px[8] = {10, 20, 0, 0};
    CImageInfo src(2, 4, 1, 8, 1, 0, px, 4);
    struct Case {
        long angle;
        BYTE top, bottom;
    } cases[] = {{90, 10, 20}, {-270, 10, 20}, {450, 10, 20}, {270, 20, 10}, {-90, 20, 10}};
    // Negative and large angles are reduced first: -270 and 450 both act as 90, and -90 acts as
    // 270. The destination's one-pixel lines take 4 bytes each, which is why the lower pixel is at
    // byte 4.
    for (const Case& c : cases) {
        CImageInfo dst(1, 2, 8, 1, 0);
        RotateImage(&dst, &src, c.angle);
        EXPECT_EQ(dst.GetImagePtr()[0], c.top) << c.angle;
        EXPECT_EQ(dst.GetImagePtr()[4], c.bottom) << c.angle;
    }
    // Whole turns are errors too, not copies: 0, 360 and -720 all reduce to 0 and throw the long
    // value 8, just as 45 does.
    for (long bad : {0L, 360L, 45L, -720L}) {
        CImageInfo dst(1, 2, 8, 1, 0);
        try {
            RotateImage(&dst, &src, bad);
            ADD_FAILURE() << bad;
        } catch (long code) {
            EXPECT_EQ(code, 8);
        }
    }
}

// The turned image holds 8 bytes but only 2 lines, as each one-pixel line is padded to 4 bytes.
// Turning back must restore the 2 x 1 size and the pixel order.
TEST(RotateQuarter, GrayTurnGetsTheTrueHeight)
{
    CImageInfoPtr h;
    ASSERT_TRUE(h.Create(2, 4, 1, 8, 1, 300, 300));
    h.GetPtr()[0] = 10;
    h.GetPtr()[1] = 20;
    ASSERT_TRUE(h.Rotate90());
    EXPECT_EQ(h.Width(), 1);
    EXPECT_EQ(h.Height(), 2);  // not 8
    EXPECT_EQ(h.GetSize(), 8u);
    EXPECT_EQ(h.GetPtr()[0], 10);
    EXPECT_EQ(h.GetPtr()[4], 20);
    ASSERT_TRUE(h.Rotate270());
    EXPECT_EQ(h.Width(), 2);
    EXPECT_EQ(h.Height(), 1);
    EXPECT_EQ(h.GetPtr()[0], 10);
    EXPECT_EQ(h.GetPtr()[1], 20);
}

struct ColourCase {
    LONG spp;
    Zel::DWORD order;
    LONG w, h;
};

class RotateColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(RotateColour, EverySampleLandsWhereTheTurnPutsIt)
{
    const ColourCase c = GetParam();
    // Lines are rounded up to 4 bytes. For width 5, a plane needs 40 bits and gets 8 bytes, while
    // an interleaved line needs 120 bits and gets 16.
    const LONG sync = c.order == 1 || c.spp == 1 ? ((c.w * 8 + 31) / 32) * 4 : ((c.w * 24 + 31) / 32) * 4;
    CImageInfoPtr orig;
    orig.Attach(new CImageInfo(c.w, sync, c.h, 8, c.spp, c.order));
    // As 7 is odd, the values repeat only after 256 bytes. The largest case has 3 * 8 * 5 = 120
    // bytes, so each byte of an image is unique and a misplaced sample cannot match by chance.
    for (Zel::DWORD i = 0; i < orig.GetSize(); ++i)
        orig.GetPtr()[i] = static_cast<BYTE>(i * 7 + 3);

    for (long angle : {90L, 270L, 180L}) {
        CImageInfoPtr t;
        if (angle == 180) {
            t.Attach(orig.GetImage()->CreateSameSize());
            RotateImage(t.GetImage(), orig.GetImage(), 180);
        } else {
            ASSERT_TRUE(t.Copy(orig));
            ASSERT_TRUE(angle == 90 ? t.Rotate90() : t.Rotate270());
            ASSERT_EQ(t.Width(), c.h);
            ASSERT_EQ(t.Height(), c.w);  // the true height
            // Colour keeps its layout through a quarter turn, but gray comes out with order 1 even
            // though these originals were made with order 0.
            ASSERT_EQ(t.GetImage()->GetRGBOrder(), c.spp == 3 ? c.order : 1u);
            ASSERT_EQ(t.GetSize(), static_cast<Zel::DWORD>(t.GetImage()->GetLineBytes() * c.w));
        }
        for (LONG y = 0; y < c.h; ++y)
            for (LONG x = 0; x < c.w; ++x)
                for (int p = 0; p < c.spp; ++p) {
                    // For a 5 x 3 image, pixel (4, 0) goes to (2, 4) at 90 degrees, to (0, 0) at
                    // 270 and to (0, 2) at 180. The plane index p is the same on both sides, so
                    // swapped channels fail as well.
                    LONG dx, dy;
                    if (angle == 90) {
                        dx = c.h - 1 - y;
                        dy = x;
                    } else if (angle == 270) {
                        dx = y;
                        dy = c.w - 1 - x;
                    } else {
                        dx = c.w - 1 - x;
                        dy = c.h - 1 - y;
                    }
                    ASSERT_EQ(Sample(t.GetImage(), dx, dy, p), Sample(orig.GetImage(), x, y, p))
                        << angle << ": " << x << "," << y << " plane " << p;
                }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RotateColour,
                         ::testing::Values(ColourCase{1, 0, 5, 3}, ColourCase{1, 0, 1, 9},
                                           ColourCase{3, 0, 2, 2}, ColourCase{3, 0, 5, 3},
                                           ColourCase{3, 1, 3, 2}, ColourCase{3, 1, 7, 5},
                                           ColourCase{3, 1, 1, 1}));

TEST(RotateFailures, SixteenBitQuarterTurnFailsAndTheHandleKeepsItsImage)
{
    CImageInfoPtr h;
    ASSERT_TRUE(h.Create(4, 8, 2, 16, 1, 300, 300));
    // Keeping the old pointer shows that a failed turn neither replaces nor frees the image the
    // handle owns.
    CImageInfo* before = h.GetImage();
    EXPECT_THROW(h.Rotate90(), long);
    EXPECT_EQ(h.GetImage(), before);
    EXPECT_EQ(h.Width(), 4);
    EXPECT_THROW(h.Rotate270(), long);
    EXPECT_EQ(h.GetImage(), before);
}

TEST(RotateFailures, DestinationsThatCannotHoldTheTurnAreRefused)
{
    CImageInfo src(8, 4, 8, 1, 0);
    CImageInfo tooFew(4, 4, 8, 1, 0);  // needs 8 lines
    EXPECT_THROW(RotateImage(&tooFew, &src, 90), long);
    // The check looks at the bytes a line can hold, not at the stated width: the turn needs 4
    // pixels a line, and 2 pixels padded to 4 bytes leave room for them.
    CImageInfo narrow(2, 8, 8, 1, 0);  // lines of 4 bytes hold 4 pixels, fine
    RotateImage(&narrow, &src, 270);
    CImageInfo rgb(4, 8, 8, 3, 0);  // wrong kind for a gray source
    EXPECT_THROW(RotateImage(&rgb, &src, 90), long);
    CImageInfo odd(4, 16, 4, 8, 3, 2);  // neither order
    CImageInfo oddDst(4, 16, 4, 8, 3, 2);
    EXPECT_THROW(RotateImage(&oddDst, &odd, 90), long);
}

TEST(RotateHalf, FormatsWithoutATurnAreRefusedAtEveryAngle)
{
    // 16 bits, 4 bits, two samples, three samples in neither order: error
    // 8 for the half turn as for the quarter turns, the destination left as
    // it was.
    struct Case {
        LONG bps, spp;
        Zel::DWORD order;
    } cases[] = {{16, 1, 0}, {4, 1, 0}, {8, 2, 0}, {8, 3, 2}};
    for (const Case& c : cases)
        for (long angle : {180L, 90L, 270L}) {
            // A line length of 16 bytes has room for 4 pixels in each of these formats (the
            // largest needs 12), so the refusal comes from the format and not from the size.
            CImageInfo src(4, 16, 4, c.bps, c.spp, c.order);
            CImageInfo dst(4, 16, 4, c.bps, c.spp, c.order);
            // Source and destination get different fills, so even one byte written before the
            // error would show in the loop below.
            std::memset(src.GetImagePtr(), 0x5A, src.GetImageSize());
            std::memset(dst.GetImagePtr(), 0x33, dst.GetImageSize());
            try {
                RotateImage(&dst, &src, angle);
                ADD_FAILURE() << c.bps << " " << c.spp << " " << angle;
            } catch (long code) {
                EXPECT_EQ(code, 8);
            }
            for (Zel::DWORD i = 0; i < dst.GetImageSize(); ++i)
                ASSERT_EQ(dst.GetImagePtr()[i], 0x33) << c.bps << " " << c.spp << " " << angle;
        }
}

}  // namespace

// Rotation by multiples of 90 degrees: the pixel kernels against a plain
// per-pixel form, hand-worked small pages, and the filter itself.
#include "filters/Rotate90x.h"

#include <string>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace Zel::Pixam::RotateKernels;

namespace {

// Pixel 0 is the top bit of a byte. x must lie inside the line, since nothing here checks it.
bool getBit(const std::vector<uint8_t>& buf, long sync, long x, long y) {
    return (buf[y * sync + x / 8] >> (7 - x % 8)) & 1;
}

// Changes one pixel and leaves its neighbours and the padding as they are.
void setBit(std::vector<uint8_t>& buf, long sync, long x, long y, bool v) {
    uint8_t& b = buf[y * sync + x / 8];
    const uint8_t m = static_cast<uint8_t>(0x80 >> (x % 8));
    b = v ? (b | m) : (b & ~m);
}

// The fixed seed makes a failing case repeat with the same bytes.
std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Plain forms: one pixel at a time from the turn's definition.
std::vector<uint8_t> plainQuarter8(const std::vector<uint8_t>& src, long sync, long w, long h, int bpp,
                                   bool cw, long dsync) {
    // The turned page has w lines. The buffer starts at zero and only pixels are written, so
    // padding stays zero and can be compared together with the pixels.
    std::vector<uint8_t> d(dsync * w, 0);
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x)
            for (int k = 0; k < bpp; ++k) {
                // Clockwise, the bottom source line becomes the left column. In a page 3 wide and
                // 2 high, the pixel at (0, 1) goes to (2 - 1 - 1, 0) = (0, 0). The index k stays
                // the same on both sides, so the bytes within a pixel keep their order.
                const long dx = cw ? h - 1 - y : y;
                const long dy = cw ? x : w - 1 - x;
                d[dy * dsync + dx * bpp + k] = src[y * sync + x * bpp + k];
            }
    return d;
}

std::vector<uint8_t> plainQuarter1(const std::vector<uint8_t>& src, long sync, long w, long h, bool cw,
                                   long dsync) {
    // Same mapping as the 8-bit form, for single bits; bits behind pixel h - 1 of a turned line
    // stay zero.
    std::vector<uint8_t> d(dsync * w, 0);
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            const long dx = cw ? h - 1 - y : y;
            const long dy = cw ? x : w - 1 - x;
            setBit(d, dsync, dx, dy, getBit(src, sync, x, y));
        }
    return d;
}

std::vector<uint8_t> plainHalf1(const std::vector<uint8_t>& src, long sync, long w, long h, long dsync) {
    // A half turn keeps width and height, so the result has h lines and both coordinates are
    // mirrored.
    std::vector<uint8_t> d(dsync * h, 0);
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) setBit(d, dsync, w - 1 - x, h - 1 - y, getBit(src, sync, x, y));
    return d;
}

}  // namespace

// 0xA5 reads the same from both ends, while 0x1E, 00011110, becomes 01111000. The second catches a
// version that only swaps the two halves of the byte.
TEST(RotateKernels, BitReversalReversesAllEightBits) {
    EXPECT_EQ(reverseBits(0x01), 0x80);
    EXPECT_EQ(reverseBits(0xC0), 0x03);
    EXPECT_EQ(reverseBits(0xA5), 0xA5);
    EXPECT_EQ(reverseBits(0x1E), 0x78);
}

TEST(RotateKernels, GrayThreeByTwoTurnsAsWorkedOut) {
    // [a b c / d e f]
    const std::vector<uint8_t> src = {'a', 'b', 'c', 'd', 'e', 'f'};
    std::vector<uint8_t> d(6, 0);
    // The arguments are target, its line length, source, its line length, then the source width
    // and height. The quarter turn makes lines of 2 bytes, so the target length is 2, and the
    // result reads as the lines da, eb, fc.
    rotate8Quarter(d.data(), 2, src.data(), 3, 3, 2, 1, true);
    EXPECT_EQ(std::string(d.begin(), d.end()), "daebfc");
    rotate8Quarter(d.data(), 2, src.data(), 3, 3, 2, 1, false);
    EXPECT_EQ(std::string(d.begin(), d.end()), "cfbead");
    // The half turn keeps lines of 3 pixels, so the target length goes back to 3.
    rotate8Half(d.data(), 3, src.data(), 3, 3, 2, 1);
    EXPECT_EQ(std::string(d.begin(), d.end()), "fedcba");
}

TEST(RotateKernels, ColourPixelsKeepTheirByteOrder) {
    // 2 x 1 colour page: (1,2,3) (4,5,6).
    const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> d(6, 0);
    // The one line of two pixels becomes two lines of one pixel, 3 bytes each. Clockwise the left
    // pixel ends on top, so the bytes look unchanged; counterclockwise the pixels swap as units of
    // three.
    rotate8Quarter(d.data(), 3, src.data(), 6, 2, 1, 3, true);
    EXPECT_EQ(d, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    rotate8Quarter(d.data(), 3, src.data(), 6, 2, 1, 3, false);
    EXPECT_EQ(d, (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));
    rotate8Half(d.data(), 6, src.data(), 6, 2, 1, 3);
    EXPECT_EQ(d, (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));
}

// Source width and height in pixels, before the turn.
struct Size { long w, h; };

// Runs the parameterised tests below once per listed size; it needs no set-up of its own.
class RotateKernelSizes : public ::testing::TestWithParam<Size> {};

TEST_P(RotateKernelSizes, TiledQuarterTurnsMatchPlainForm) {
    const auto [w, h] = GetParam();
    for (int bpp : {1, 3}) {
        const long sync = w * bpp + 5;  // padded source lines
        const auto src = randomBytes(sync * h, static_cast<unsigned>(w * 131 + h));
        // The target has padding as well, and a different amount than the source, so mixing up the
        // two line lengths shows.
        const long dsync = h * bpp + 3;
        for (bool cw : {true, false}) {
            // The buffer starts at zero, as the plain form's does, so padding bytes must come back
            // zero.
            std::vector<uint8_t> d(dsync * w, 0);
            rotate8Quarter(d.data(), dsync, src.data(), sync, w, h, bpp, cw);
            EXPECT_EQ(d, plainQuarter8(src, sync, w, h, bpp, cw, dsync)) << "bpp " << bpp << " cw " << cw;
        }
    }
}

// The source padding is random and the target is filled with 0xEE beforehand. The kernels
// therefore have to write zeros behind the last pixel and into the spare bytes; leaving them alone
// is not enough here, unlike in the 8-bit test above.
TEST_P(RotateKernelSizes, OneBitQuarterAndHalfTurnsMatchPlainFormWithZeroPadding) {
    const auto [w, h] = GetParam();
    const long sync = (w + 7) / 8 + 2;  // padding bytes full of noise
    const auto src = randomBytes(sync * h, static_cast<unsigned>(w * 7 + h * 3));
    const long dsync = (h + 7) / 8 + 1;
    for (bool cw : {true, false}) {
        std::vector<uint8_t> d(dsync * w, 0xEE);
        rotate1Quarter(d.data(), dsync, src.data(), sync, w, h, cw);
        EXPECT_EQ(d, plainQuarter1(src, sync, w, h, cw, dsync)) << "cw " << cw;
    }
    // The half turn keeps the width, so its line length comes from w, not from h as for the
    // quarter turns.
    const long hsync = (w + 7) / 8 + 1;
    std::vector<uint8_t> d(hsync * h, 0xEE);
    rotate1Half(d.data(), hsync, src.data(), sync, w, h);
    EXPECT_EQ(d, plainHalf1(src, sync, w, h, hsync));
}

// The sizes lie on and around multiples of 8, such as 7, 8, 9, 17, 33, 65 and 129, where partial
// bytes and leftover rows or columns arise. Most are not square, so exchanging w and h shows.
INSTANTIATE_TEST_SUITE_P(Sizes, RotateKernelSizes,
                         ::testing::Values(Size{1, 1}, Size{10, 3}, Size{7, 9}, Size{8, 8}, Size{17, 33},
                                           Size{100, 65}, Size{129, 70}, Size{64, 200}));

TEST(RotateKernels, MirrorLinesReversesPixelsAndZeroesTheRest) {
    // Width 10: pixels 1100000001 -> reversed 1000000011; padding noise.
    std::vector<uint8_t> line = {0xC0, 0x7F, 0xAB};  // pixels 11000000 01, noise bits, a pad byte
    // The line is mirrored in place. Reversing its first 16 bits gives 0xFE 0x03, with the six
    // noise bits now in front; moving them out to the left leaves 0x80 0xC0.
    mirrorLines1Bit(line.data(), 3, 10, 1);
    // 1100000001 reversed is 1000000011: bytes 0x80 0xC0, the rest zero.
    EXPECT_EQ(line, (std::vector<uint8_t>{0x80, 0xC0, 0x00}));
}

TEST(RotateKernels, TwoQuarterTurnsOfOneBitPageEqualHalfTurn) {
    const long w = 10, h = 13;
    const long sync = 2;
    auto src = randomBytes(sync * h, 99);
    // After the first turn the page is 13 wide and 10 high: (13 + 7) / 8 = 2 bytes per line, 20
    // bytes in all.
    std::vector<uint8_t> q1((h + 7) / 8 * w), q2(sync * h), half(sync * h);
    rotate1Quarter(q1.data(), (h + 7) / 8, src.data(), sync, w, h, true);
    // The second call takes the turned page as its source, so h is now the width and w the height.
    rotate1Quarter(q2.data(), sync, q1.data(), (h + 7) / 8, h, w, true);
    rotate1Half(half.data(), sync, src.data(), sync, w, h);
    // Whole buffers are compared although the source has noise in the six bits behind pixel 9, so
    // both ways must leave zeros there.
    EXPECT_EQ(q2, half);
}

// ---- the filter -----------------------------------------------------------

using Zel::BYTE;
using Zel::LONG;
using Zel::Pixam::CImg;
using Zel::Pixam::CRotate90x;
using Zel::Pixam::ROTATE90XINFO;

namespace {

// Runs the filter on a whole page and returns the first code that is not RTN_OK, so a refused
// record and a refused image reach the caller the same way.
RTN rotate(CImg& img, LONG degree) {
    CRotate90x f;
    const ROTATE90XINFO info{16, degree};
    const RTN r = f.setInfo(img, &info);
    return r != RTN_OK ? r : f.filter(img);
}

CImg grayImage(LONG w, LONG h, const std::string& px) {
    CImg img;
    // Position 3, 4 and resolution 200 by 300 are all different, so a quarter turn that exchanged
    // a pair of them would be noticed. The line length equals the width, so the text has no
    // padding in it.
    EXPECT_TRUE(img.createImage(3, 4, w, h, w, 8, 1, 0, 200, 300));
    std::memcpy(img.getImage(), px.data(), px.size());
    return img;
}

// Returns the whole buffer, padding included.
std::string text(const CImg& img) {
    return std::string(reinterpret_cast<const char*>(img.getImage()), img.getImageSize());
}

}  // namespace

// Positive angles turn clockwise. Negative ones are brought into the same range: -270 + 360 = 90
// and -90 + 360 = 270, while 450 - 360 = 90 and 540 - 360 = 180.
TEST(Rotate90xFilter, AnglesAreReducedModuloFullTurns) {
    const struct { LONG degree; const char* expect; } cases[] = {
        {90, "daebfc"}, {450, "daebfc"}, {-270, "daebfc"}, {270, "cfbead"},
        {-90, "cfbead"}, {180, "fedcba"}, {-180, "fedcba"}, {540, "fedcba"},
    };
    for (const auto& c : cases) {
        CImg img = grayImage(3, 2, "abcdef");
        ASSERT_EQ(rotate(img, c.degree), RTN_OK) << c.degree;
        EXPECT_EQ(text(img), c.expect) << c.degree;
        // Only the quarter turns exchange width and height; the expected text tells which kind a
        // case is.
        const bool quarter = std::string(c.expect) != "fedcba";
        EXPECT_EQ(img.getWidth(), quarter ? 2 : 3);
        EXPECT_EQ(img.getHeight(), quarter ? 3 : 2);
        // Position and resolutions are taken over unchanged.
        EXPECT_EQ(img.getInfo()->lXpos, 3);
        EXPECT_EQ(img.getInfo()->lYpos, 4);
        EXPECT_EQ(img.getInfo()->lXResolution, 200);
        EXPECT_EQ(img.getInfo()->lYResolution, 300);
    }
    for (LONG degree : {0L, 360L, 720L, -360L}) {
        CImg img = grayImage(3, 2, "abcdef");
        // A turn by nothing must neither allocate nor copy, so pointers a caller took from the
        // image remain valid.
        const BYTE* before = img.getImage();
        ASSERT_EQ(rotate(img, degree), RTN_OK);
        EXPECT_EQ(img.getImage(), before) << degree;  // same buffer, untouched
        EXPECT_EQ(text(img), "abcdef");
    }
}

TEST(Rotate90xFilter, OneBitQuarterTurnHasExactHeightAndShortLines) {
    CImg img;
    ASSERT_TRUE(img.createImage(1700, 2200, 1, 1, 0));
    // A black pixel at (0, 0) and at (1699, 2199).
    img.getImage()[0] = 0x80;
    // 1699 = 212 * 8 + 3, so the last pixel is bit 3 of byte 212, mask 0x10.
    img.getImage()[2199 * img.getSync() + 1699 / 8] = static_cast<BYTE>(0x80 >> (1699 % 8));
    ASSERT_EQ(rotate(img, 90), RTN_OK);
    EXPECT_EQ(img.getWidth(), 2200);
    // The new height is the old width, 1700, which is not a multiple of 8. It must not be rounded
    // up to 1704, as a turn that works in blocks of 8 pixels might do.
    EXPECT_EQ(img.getHeight(), 1700);
    // 2200 / 8 = 275 exactly, with no further alignment.
    EXPECT_EQ(img.getSync(), 275);
    EXPECT_EQ(img.getImageSize(), 275u * 1700u);
    // Clockwise: source (x, y) goes to (h - 1 - y, x).
    EXPECT_EQ(img.getImage()[0 * 275 + 2199 / 8], 0x80 >> (2199 % 8));  // (0,0) -> (2199, 0)
    // The last pixel lands in column 0 of the last line, so it is the top bit of that line's first
    // byte.
    EXPECT_EQ(img.getImage()[1699 * 275 + 0], 0x80);                   // (1699,2199) -> (0, 1699)
}

TEST(Rotate90xFilter, OneBitTwoQuarterTurnsEqualAHalfTurn) {
    CImg a;
    ASSERT_TRUE(a.createImage(10, 7, 1, 1, 0));
    // The noise also fills the six bits behind each line's tenth pixel.
    const auto noise = randomBytes(a.getImageSize(), 3);
    std::memcpy(a.getImage(), noise.data(), noise.size());
    CImg b(a);
    ASSERT_EQ(rotate(a, 90), RTN_OK);
    // The page is 7 wide and 10 high between the two turns; this one brings back width 10 and the
    // line length of 2 used below.
    ASSERT_EQ(rotate(a, 90), RTN_OK);
    ASSERT_EQ(rotate(b, 180), RTN_OK);
    ASSERT_EQ(a.getWidth(), 10);
    ASSERT_EQ(a.getSync(), b.getSync());
    for (LONG y = 0; y < 7; ++y)
        for (LONG x = 0; x < 10; ++x) {
            const std::vector<uint8_t> va(a.getImage(), a.getImage() + a.getImageSize());
            const std::vector<uint8_t> vb(b.getImage(), b.getImage() + b.getImageSize());
            // Compares pixels and not whole bytes, so this check says nothing about padding.
            ASSERT_EQ(getBit(va, 2, x, y), getBit(vb, 2, x, y)) << x << "," << y;
        }
    // The bits a mirror leaves behind the last pixel are zero.
    for (LONG y = 0; y < 7; ++y) EXPECT_EQ(b.getImage()[y * 2 + 1] & 0x3F, 0);
}

TEST(Rotate90xFilter, ColourPixelsTurnWithTheirBytesInOrder) {
    // 2 x 2 colour: P(0,0)=1,2,3 P(1,0)=4,5,6 / P(0,1)=7,8,9 P(1,1)=10,11,12
    CImg img;
    ASSERT_TRUE(img.createImage(2, 2, 8, 3, 0));
    // Two pixels of 3 bytes give lines of 6 bytes without padding, so the 12 bytes can be numbered
    // straight through.
    for (int i = 0; i < 12; ++i) img.getImage()[i] = static_cast<BYTE>(i + 1);
    ASSERT_EQ(rotate(img, 90), RTN_OK);
    // Clockwise: line 0 = P(0,1) P(0,0), line 1 = P(1,1) P(1,0).
    EXPECT_EQ(std::vector<BYTE>(img.getImage(), img.getImage() + 12),
              (std::vector<BYTE>{7, 8, 9, 1, 2, 3, 10, 11, 12, 4, 5, 6}));
}

TEST(Rotate90xFilter, LineSequentialColourOnlyTurnsByHalf) {
    // 2 x 2, planes R G B per line; the last line is addressed as three planes.
    CImg img;
    ASSERT_TRUE(img.createImage(2, 2, 8, 3, 1));
    // 2 lines * 3 planes * 2 samples, with no padding between the planes.
    ASSERT_EQ(img.getImageSize(), 12u);
    const BYTE px[] = {1, 2, 11, 12, 21, 22, /* line 1 */ 3, 4, 13, 14, 23, 24};
    std::memcpy(img.getImage(), px, 12);
    EXPECT_EQ(rotate(img, 90), RTN_NOTSUPPORT);
    EXPECT_EQ(rotate(img, 270), RTN_NOTSUPPORT);
    // The refused quarter turns must leave the page as it was, since the half turn below starts
    // from the same bytes.
    EXPECT_EQ(std::vector<BYTE>(img.getImage(), img.getImage() + 12), std::vector<BYTE>(px, px + 12));
    // The lines change places and each plane is mirrored by itself, so the planes keep the order
    // R, G, B. Reversing the whole buffer would put B first.
    ASSERT_EQ(rotate(img, 180), RTN_OK);
    EXPECT_EQ(std::vector<BYTE>(img.getImage(), img.getImage() + 12),
              (std::vector<BYTE>{4, 3, 14, 13, 24, 23, 2, 1, 12, 11, 22, 21}));
}

TEST(Rotate90xFilter, RefusesFormatsWithoutAPathRecordsAndBandCalls) {
    CImg bitColour;
    ASSERT_TRUE(bitColour.createImage(8, 2, 1, 3, 0));
    // One-bit colour is refused for both kinds of turn, unlike line-sequential colour, which has
    // the half turn.
    EXPECT_EQ(rotate(bitColour, 90), RTN_NOTSUPPORT);
    EXPECT_EQ(rotate(bitColour, 180), RTN_NOTSUPPORT);
    CImg sixteen;
    ASSERT_TRUE(sixteen.createImage(2, 2, 16, 1, 0));
    EXPECT_EQ(rotate(sixteen, 90), RTN_NOTSUPPORT);

    CImg img = grayImage(3, 2, "abcdef");
    CRotate90x f;
    // 45 is not a multiple of 90, and 15 is one below the record size that rotate() passes.
    const ROTATE90XINFO odd{16, 45}, small{15, 90};
    EXPECT_EQ(f.setInfo(img, &odd), RTN_PAR);
    EXPECT_EQ(f.setInfo(img, &small), RTN_PAR);
    EXPECT_EQ(f.setInfo(img, nullptr), RTN_PAR);
    // A turn needs the whole page: the first output line of a clockwise turn already takes a pixel
    // from the bottom source line. The calls for single bands are therefore refused.
    EXPECT_EQ(f.filterFirst(img), RTN_NOTSUPPORT);
    EXPECT_EQ(f.filterMiddle(img), RTN_NOTSUPPORT);
    EXPECT_EQ(f.filterLast(img), RTN_NOTSUPPORT);
    // In contrast to setInfo, this call accepts a null record.
    EXPECT_EQ(f.setInfoMiddle(img, nullptr), RTN_OK);
    EXPECT_EQ(std::string(f.getName()), "Rotate90x");
}

TEST(Rotate90xFilter, DescriptionLargerThanItsBufferIsRefused) {
    CImg img = grayImage(3, 2, "abcdef");
    // Three lines of 3 bytes need 9 bytes and the buffer has 6. Both kinds of turn must compare
    // the description with the buffer size before they read any pixels.
    img.getInfo()->lHeight = 3;  // claims a line the buffer does not hold
    EXPECT_EQ(rotate(img, 90), RTN_PAR);
    EXPECT_EQ(rotate(img, 180), RTN_PAR);
    // The true height is put back, and the text must still be the original, so neither refused
    // call moved a pixel.
    img.getInfo()->lHeight = 2;
    EXPECT_EQ(text(img), "abcdef");
}

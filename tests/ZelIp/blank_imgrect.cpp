// CBuffer<T>, the bit-row helpers, CopyImageRect and CropImage.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "ZelIp/CImgInf.h"
#include "ZelIp/detect/CBuffer.h"
#include "ZelIp/detect/ImgRect.h"
#include "tests/ZelIp/blank_support.h"

using namespace blanktest;

namespace {
// Two LONGs per element, so the tests that use it would notice a buffer that counted or moved
// bytes instead of whole elements.
struct Pt {
    Zel::LONG x, y;
};
}  // namespace

TEST(CBuffer, SetSizeZeroLeavesTheBufferEmptyAndSucceeds) {
    CBuffer<unsigned char> b;
    EXPECT_TRUE(b.SetSize(4));
    EXPECT_TRUE(b.SetSize(0));
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.GetSize(), 0);
}

TEST(CBuffer, SetSizeFillsWithZeroOrTheGivenValue) {
    CBuffer<unsigned long> b;
    // The fill value goes into elements, not bytes: a bytewise fill with 9 would give 0x09090909
    // or longer here, not 9.
    ASSERT_TRUE(b.SetSize(3, 9ul));
    EXPECT_EQ(b[0], 9ul);
    EXPECT_EQ(b[2], 9ul);
    CBuffer<unsigned char> z;
    ASSERT_TRUE(z.SetSize(5));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(z[i], 0);
}

TEST(CBuffer, ResizeSmallerKeepsTheBufferAndLargerMovesTheElements) {
    CBuffer<Pt> b;
    ASSERT_TRUE(b.SetSize(4));
    for (int i = 0; i < 4; ++i) b[i] = Pt{i, 10 * i};
    // The address is kept to prove that shrinking stays in the same memory; pointers into the
    // buffer survive Resize(2).
    Pt* before = b.GetBuffer();
    ASSERT_TRUE(b.Resize(2));
    EXPECT_EQ(b.GetBuffer(), before);
    EXPECT_EQ(b.GetSize(), 2);
    EXPECT_EQ(b[1].y, 10);
    // Growing may move the memory, so from here the elements are checked through b and no longer
    // through the old pointer.
    ASSERT_TRUE(b.Resize(5));
    EXPECT_EQ(b.GetSize(), 5);
    EXPECT_EQ(b[1].x, 1);
    EXPECT_EQ(b[4].x, 0);  // new elements are zero
}

TEST(CBuffer, DeleteTwoFromThreeOfSevenPointsKeepsTheRestInOrder) {
    CBuffer<Pt> b;
    ASSERT_TRUE(b.SetSize(7));
    for (int i = 0; i < 7; ++i) b[i] = Pt{i, 0};
    // The arguments are first index and count: 2, 3 and 4 go, and the old 5 and 6 slide down to 2
    // and 3.
    EXPECT_TRUE(b.Delete(2, 3));
    ASSERT_EQ(b.GetSize(), 4);
    EXPECT_EQ(b[0].x, 0);
    EXPECT_EQ(b[1].x, 1);
    EXPECT_EQ(b[2].x, 5);
    EXPECT_EQ(b[3].x, 6);
}

TEST(CBuffer, InvertComplementsEveryByte) {
    CBuffer<unsigned char> b;
    ASSERT_TRUE(b.SetSize(2));
    b[1] = 0xF0;
    b.Invert();
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0x0F);
}

TEST(CBuffer, AttachAndDetachMoveOwnership) {
    CBuffer<Pt> a, b;
    ASSERT_TRUE(a.SetSize(3));
    Pt* p = a.GetBuffer();
    // Attach hands over the pointer without copying and empties the source, so two buffers never
    // free the same memory.
    b.Attach(a);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(b.GetBuffer(), p);
    EXPECT_EQ(b.GetSize(), 3);
    // After Detach the memory has no owner. It has to be attached again or freed, and the element
    // count must be passed along because the bare pointer does not carry it.
    Pt* d = b.Detach();
    EXPECT_EQ(d, p);
    EXPECT_TRUE(b.IsEmpty());
    a.Attach(d, 3);  // a owns it again and frees it
    EXPECT_EQ(a.GetSize(), 3);
}

TEST(BitRows, SetBitRangeSetsAndClearsExactlyTheRange) {
    Zel::BYTE one = 0;
    // The arguments are row, first bit, value and count. Bit 0 is the high bit of byte 0, so bits
    // 2, 3 and 4 give 0x20 + 0x10 + 0x08 = 0x38.
    SetBitRange(&one, 2, 1, 3);
    EXPECT_EQ(one, 0x38);
    Zel::BYTE three[3] = {0, 0, 0};
    // Covers the three cases of a long range: the last 3 bits of byte 0, the whole of byte 1 and
    // the first 3 bits of byte 2, 3 + 8 + 3 = 14.
    SetBitRange(three, 5, 1, 14);  // bits 5 .. 18
    EXPECT_EQ(three[0], 0x07);
    EXPECT_EQ(three[1], 0xFF);
    EXPECT_EQ(three[2], 0xE0);
    Zel::BYTE full[3] = {0xFF, 0xFF, 0xFF};
    SetBitRange(full, 5, 0, 14);
    EXPECT_EQ(full[0], 0xF8);
    EXPECT_EQ(full[1], 0x00);
    EXPECT_EQ(full[2], 0x1F);
}

TEST(CopyImageRect, TenByTenIntoFiveByFiveCopiesFiveByFive) {
    TestImage src, dst;
    describe(src, 10, 10, 12, 8, 1, 0, 0);
    describe(dst, 5, 5, 8, 8, 1, 0, 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) src.data[y * 12 + x] = static_cast<Zel::BYTE>(10 * y + x);
    std::memset(dst.data.data(), 0xEE, dst.data.size());
    // After the leading 56 come destination x and y, source x and y, then width and height.
    tagCOPYRECTINFO r{56, 0, 0, 0, 0, 10, 10};
    // A stale error is planted so that the 0 checked below shows the successful call clearing it.
    IpSetLastError(3);
    EXPECT_EQ(CopyImageRect(&dst.info, &src.info, &r), 1);
    EXPECT_EQ(IpGetLastError(), 0);
    // The clipped size is written back into the record: 10 by 10 was asked for and 5 by 5 fits.
    // Callers that reuse the record must set the size again.
    EXPECT_EQ(r.width, 5);
    EXPECT_EQ(r.height, 5);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) EXPECT_EQ(dst.data[y * 8 + x], 10 * y + x);
        EXPECT_EQ(dst.data[y * 8 + 5], 0xEE);  // padding untouched
    }
}

TEST(CopyImageRect, UnalignedBitRectangleMatchesBitByBitCopy) {
    // The fixed seed gives the same pixels on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    TestImage src, dst;
    describe(src, 40, 6, 8, 1, 1, 0, 0);
    describe(dst, 30, 6, 4, 1, 1, 0, 0);
    for (auto& b : src.data) b = static_cast<Zel::BYTE>(rng());
    for (auto& b : dst.data) b = static_cast<Zel::BYTE>(rng());
    std::vector<Zel::BYTE> before = dst.data;
    // The source starts at bit 5 and the destination at bit 3, so bits must be shifted within
    // bytes, and the 13 columns end exactly at a byte boundary, 3 + 13 = 16.
    tagCOPYRECTINFO r{56, 3, 1, 5, 2, 13, 3};
    ASSERT_EQ(CopyImageRect(&dst.info, &src.info, &r), 1);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 30; ++x) {
            const bool inside = x >= 3 && x < 16 && y >= 1 && y < 4;
            // Inside the rectangle the source pixel is expected, outside it the old destination
            // bit. This catches a copy that overwrites neighbouring bits sharing a byte.
            const int want = inside ? bitAt(src, x - 3 + 5, y - 1 + 2) : ((before[y * 4 + x / 8] >> (7 - x % 8)) & 1);
            EXPECT_EQ(bitAt(dst, x, y), want) << x << "," << y;
        }
}

TEST(CopyImageRect, LineSequentialColourCopiesAllThreePlanes) {
    TestImage src, dst;
    describe(src, 4, 2, 4, 8, 3, 1, 0);
    describe(dst, 4, 2, 4, 8, 3, 1, 0);
    for (std::size_t i = 0; i < src.data.size(); ++i) src.data[i] = static_cast<Zel::BYTE>(i + 1);
    tagCOPYRECTINFO r{56, 0, 0, 1, 1, 2, 5};
    ASSERT_EQ(CopyImageRect(&dst.info, &src.info, &r), 1);
    EXPECT_EQ(r.height, 1);
    // Line 1 of the source starts at byte 12: planes at 12, 16, 20.
    for (int pl = 0; pl < 3; ++pl) {
        EXPECT_EQ(dst.data[pl * 4 + 0], src.data[12 + pl * 4 + 1]);
        EXPECT_EQ(dst.data[pl * 4 + 1], src.data[12 + pl * 4 + 2]);
        EXPECT_EQ(dst.data[pl * 4 + 2], 0);
    }
}

TEST(CopyImageRect, RefusesMismatchedFormatsAndRectanglesOutsideTheImages) {
    TestImage g, c, g2;
    describe(g, 4, 4, 4, 8, 1, 0, 0);
    describe(g2, 4, 4, 4, 8, 1, 0, 0);
    describe(c, 4, 4, 12, 8, 3, 0, 0);
    tagCOPYRECTINFO r{56, 0, 0, 0, 0, 4, 4};
    EXPECT_EQ(CopyImageRect(&c.info, &g.info, &r), 0);
    tagCOPYRECTINFO neg{56, 0, 0, -2, 0, 4, 4};  // source origin before the image
    EXPECT_EQ(CopyImageRect(&g2.info, &g.info, &neg), 0);
    tagCOPYRECTINFO past{56, 0, 0, 4, 0, 4, 4};  // nothing left after clipping
    EXPECT_EQ(CopyImageRect(&g2.info, &g.info, &past), 0);
    // A negative destination origin is refused, not clipped.
    tagCOPYRECTINFO dneg{56, -1, 0, 0, 0, 4, 4};
    EXPECT_EQ(CopyImageRect(&g2.info, &g.info, &dneg), 0);
    TestImage d16;
    describe(d16, 4, 4, 8, 16, 1, 0, 0);
    TestImage e16;
    describe(e16, 4, 4, 8, 16, 1, 0, 0);
    // Both images have the same 16-bit format, so it is the depth that is refused here and not a
    // mismatch.
    EXPECT_EQ(CopyImageRect(&e16.info, &d16.info, &r), 0);
    EXPECT_EQ(CopyImageRect(&g2.info, &g.info, nullptr), 0);
}

TEST(CopyRectFrom, CopiesTheSourceRectangleToTheOrigin) {
    TestImage s, d;
    describe(s, 4, 4, 4, 8, 1, 0, 0);
    describe(d, 2, 2, 4, 8, 1, 0, 0);
    for (int i = 0; i < 16; ++i) s.data[i] = static_cast<Zel::BYTE>(i);
    CImageInfo src(&s.info), dst(&d.info);
    // The last two members of the rectangle are taken as width and height, not as right and
    // bottom: read as edges, {1, 2, 2, 2} would be empty. The first pixel is 2 * 4 + 1 = 9.
    EXPECT_EQ(CopyRectFrom(&dst, src, Zel::tagRECT{1, 2, 2, 2}), 1);
    EXPECT_EQ(d.data[0], 9);
    EXPECT_EQ(d.data[1], 10);
    EXPECT_EQ(d.data[4], 13);
    EXPECT_EQ(d.data[5], 14);
}

TEST(CropImage, MovesTheRectangleToTheStartWithThirtyTwoBitLines) {
    TestImage t;
    describe(t, 6, 4, 8, 8, 1, 0, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) t.data[y * 8 + x] = static_cast<Zel::BYTE>(10 * y + x);
    tagCOPYRECTINFO r{56, 0, 0, 1, 1, 3, 9};
    // Success is 0 here and failure -1, while CopyImageRect returns 1 and 0.
    ASSERT_EQ(CropImage(&t.info, &r), 0);
    EXPECT_EQ(r.height, 3);
    EXPECT_EQ(t.info.lWidth, 3);
    EXPECT_EQ(t.info.lHeight, 3);
    // Three 8-bit pixels are 24 bits, rounded up to 32, so a line takes 4 bytes and three lines
    // take 12.
    EXPECT_EQ(t.info.lSync, 4);
    EXPECT_EQ(t.info.tImageSize, 12u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(t.data[y * 4 + x], 10 * (y + 1) + x + 1);
}

TEST(CropImage, RefusesWhatItCannotCropInPlace) {
    TestImage t, bits, planes;
    describe(t, 6, 4, 8, 8, 1, 0, 0);
    describe(bits, 16, 4, 4, 1, 1, 0, 0);
    describe(planes, 4, 2, 4, 8, 3, 1, 0);
    // A destination other than the origin is refused, since the crop moves the rectangle to the
    // start of the same buffer.
    tagCOPYRECTINFO moved{56, 1, 0, 0, 0, 3, 3};
    EXPECT_EQ(CropImage(&t.info, &moved), -1);
    tagCOPYRECTINFO r{56, 0, 0, 0, 0, 3, 3};
    EXPECT_EQ(CropImage(&bits.info, &r), -1);
    EXPECT_EQ(CropImage(&planes.info, &r), -1);
    EXPECT_EQ(CropImage(nullptr, &r), -1);
    // Column 6 is the first one past a page 6 wide, so nothing is left to keep.
    tagCOPYRECTINFO outside{56, 0, 0, 6, 0, 3, 3};
    EXPECT_EQ(CropImage(&t.info, &outside), -1);
    // The refused calls leave the header as it was.
    EXPECT_EQ(t.info.lWidth, 6);
}

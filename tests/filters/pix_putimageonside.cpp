// Joining two sides side by side: the bit-range helpers and the filter.
#include "filters/PutImageOnSide.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Zel::Pixam::SideBits;

namespace {
// Bit 0 is the top bit of byte 0, the order in which one-bit pixels lie in a line.
bool bitAt(const std::vector<uint8_t>& v, long i) { return (v[i / 8] >> (7 - i % 8)) & 1; }
// Changes a single bit and keeps the other seven of its byte, which makes it the reference for the
// range helpers.
void putBit(std::vector<uint8_t>& v, long i, bool b) {
    const uint8_t m = static_cast<uint8_t>(0x80 >> (i % 8));
    v[i / 8] = static_cast<uint8_t>(b ? v[i / 8] | m : v[i / 8] & ~m);
}
}  // namespace

// Offsets up to 16 give each position within a byte, also behind whole bytes, and lengths up to 39
// give empty, partial and several whole bytes. The source is read from its bit 0; only the target
// start moves. The longest case ends at bit 16 + 39 = 55, inside both buffers.
TEST(SideBits, CopyBitsMatchesBitByBitCopyAtEveryOffset) {
    std::mt19937 rng(5);
    for (long off = 0; off < 17; ++off)
        for (long n = 0; n < 40; ++n) {
            std::vector<uint8_t> src(8), dst(10), ref;
            for (auto& b : src) b = static_cast<uint8_t>(rng());
            // The target starts with random bits and is compared whole, so a bit changed before or
            // after the range makes the test fail. With n = 0 nothing may change.
            for (auto& b : dst) b = static_cast<uint8_t>(rng());
            ref = dst;
            for (long i = 0; i < n; ++i) putBit(ref, off + i, bitAt(src, i));
            CopyBits(dst.data(), off, src.data(), n);
            ASSERT_EQ(dst, ref) << "offset " << off << " bits " << n;
        }
}

TEST(SideBits, SetAndClearTouchOnlyTheirRange) {
    for (long off = 0; off < 17; ++off)
        for (long n = 0; n < 30; ++n) {
            // SetBits works on zeros and ClearBits on ones, so a bit touched outside the range
            // differs from its surroundings and shows up in the comparison.
            std::vector<uint8_t> a(8, 0x00), b(8, 0xFF), ra(8, 0x00), rb(8, 0xFF);
            for (long i = 0; i < n; ++i) {
                putBit(ra, off + i, true);
                putBit(rb, off + i, false);
            }
            SetBits(a.data(), off, n);
            ClearBits(b.data(), off, n);
            ASSERT_EQ(a, ra) << off << " " << n;
            ASSERT_EQ(b, rb) << off << " " << n;
        }
}

// ---- the filter -----------------------------------------------------------

#include <cstring>

using Zel::BYTE;
using Zel::LONG;
using Zel::Pixam::CImg;
using Zel::Pixam::CPutImageOnSide;
using Zel::Pixam::PUTIMAGEONSIDEINFO;

namespace {

// An 8-bit gray side whose line i is filled with the byte base + i.
CImg graySide(LONG w, LONG h, int base, LONG res = 300) {
    // The line number in the pixels lets a test tell where a joined line came from. The fill steps
    // by w, so it relies on 8-bit lines being packed without padding. Values wrap at 256: base 280
    // starts at 24.
    CImg img;
    EXPECT_TRUE(img.createImage(w, h, 8, 1, 0, res, res));
    for (LONG y = 0; y < h; ++y) std::memset(img.getImage() + y * w, (base + y) & 0xFF, static_cast<size_t>(w));
    return img;
}

// Fills the record for one call. The pointer is not const because the filter takes the lines out
// of the other image. imageIsLeft says on which side the image passed to the filter goes; the
// other image gets the remaining side.
PUTIMAGEONSIDEINFO sideInfo(CImg* other, bool imageIsLeft, int align = 1, bool black = false) {
    return PUTIMAGEONSIDEINFO{32, align, static_cast<BYTE>(black), other, imageIsLeft};
}

// Reads through getSync, so it also works on lines with alignment padding, but only for one byte
// per pixel.
BYTE at(const CImg& img, LONG x, LONG y) { return img.getImage()[y * img.getSync() + x]; }

}  // namespace

TEST(PutImageOnSideFilter, JoinsTwoGrayPagesOfOneBand) {
    CImg left = graySide(2000, 3000, 0), right = graySide(1800, 3000, 100);
    CPutImageOnSide f;
    const auto info = sideInfo(&right, true);
    ASSERT_EQ(f.setInfo(left, &info), RTN_OK);
    ASSERT_EQ(f.filter(left), RTN_OK);
    EXPECT_EQ(left.getWidth(), 3800);
    EXPECT_EQ(left.getHeight(), 3000);
    EXPECT_EQ(left.getSync(), 3800);
    EXPECT_EQ(at(left, 1999, 7), 7);
    EXPECT_EQ(at(left, 2000, 7), 107);
    EXPECT_EQ(at(left, 3799, 2999), (100 + 2999) & 0xFF);
    EXPECT_TRUE(right.isNull());
}

TEST(PutImageOnSideFilter, CarriesTheLongerSideAndFillsAtThePageEnd) {
    // Both passes feed the same left and right lines and expect the same output; they differ in
    // which side is the filtered image and which comes through the record.
    for (bool imageIsLeft : {true, false}) {
        CPutImageOnSide f;
        // Band 1: 100 left lines, 80 right lines -> 80 joined, 20 left carried.
        CImg l1 = graySide(4, 100, 0), r1 = graySide(3, 80, 200);
        // run is the image handed to the filter and receives the joined lines, whichever side it
        // stands for.
        CImg& run1 = imageIsLeft ? l1 : r1;
        CImg& other1 = imageIsLeft ? r1 : l1;
        const auto info1 = sideInfo(&other1, imageIsLeft);
        ASSERT_EQ(f.setInfoFirst(run1, &info1), RTN_OK);
        ASSERT_EQ(f.filterFirst(run1), RTN_OK);
        ASSERT_EQ(run1.getHeight(), 80);
        EXPECT_EQ(run1.getWidth(), 7);
        EXPECT_EQ(at(run1, 0, 79), 79);
        // Columns 0 to 3 belong to the left side and 4 to 6 to the right. 279 wraps to 23.
        EXPECT_EQ(at(run1, 4, 79), (200 + 79) & 0xFF);
        EXPECT_EQ(f.carryLeft().getHeight(), 20);
        // Only the side with lines left over keeps a carry; the shorter right side was used up.
        EXPECT_TRUE(f.carryRight().isNull());

        // Band 2: 10 left lines (from 100), 40 right lines (from 80). The 20
        // carried left lines come first: 30 left lines against 40 right.
        CImg l2 = graySide(4, 10, 100), r2 = graySide(3, 40, 280);
        CImg& run2 = imageIsLeft ? l2 : r2;
        CImg& other2 = imageIsLeft ? r2 : l2;
        const auto info2 = sideInfo(&other2, imageIsLeft);
        ASSERT_EQ(f.setInfoMiddle(run2, &info2), RTN_OK);
        ASSERT_EQ(f.filterMiddle(run2), RTN_OK);
        ASSERT_EQ(run2.getHeight(), 30);
        for (LONG y = 0; y < 30; ++y) {
            // The joined lines are left 80 to 109 beside right 280 to 309. The first 20 left lines
            // come from the carry and the last 10 from the new band.
            EXPECT_EQ(at(run2, 0, y), 80 + y) << y;
            EXPECT_EQ(at(run2, 6, y), (280 + y) & 0xFF) << y;
        }
        EXPECT_EQ(f.carryRight().getHeight(), 10);

        // Last call with empty bands: the 10 carried right lines come out
        // beside white.
        CImg l3, r3;
        CImg& run3 = imageIsLeft ? l3 : r3;
        CImg& other3 = imageIsLeft ? r3 : l3;
        const auto info3 = sideInfo(&other3, imageIsLeft);
        ASSERT_EQ(f.setInfoLast(run3, &info3), RTN_OK);
        ASSERT_EQ(f.filterLast(run3), RTN_OK);
        ASSERT_EQ(run3.getHeight(), 10);
        for (LONG y = 0; y < 10; ++y) {
            // Column 3 is the last of the filled left side, and 255 is white in 8-bit gray. The
            // right lines resume at 310, which wraps to 54.
            EXPECT_EQ(at(run3, 3, y), 255) << y;
            EXPECT_EQ(at(run3, 4, y), (310 + y) & 0xFF) << y;
        }
        // 80 + 30 + 10 = the longer side's 120 lines.
        EXPECT_TRUE(f.carryLeft().isNull());
        EXPECT_TRUE(f.carryRight().isNull());
    }
}

// A single call to filter is a whole page, so the two lines missing on the right are filled at
// once and not carried. In 8-bit gray black is 0.
TEST(PutImageOnSideFilter, FillsBlackWhenAsked) {
    CImg left = graySide(2, 3, 10), right = graySide(2, 1, 50);
    CPutImageOnSide f;
    const auto info = sideInfo(&right, true, 1, true);
    ASSERT_EQ(f.setInfo(left, &info), RTN_OK);
    ASSERT_EQ(f.filter(left), RTN_OK);
    ASSERT_EQ(left.getHeight(), 3);
    EXPECT_EQ(at(left, 2, 0), 50);
    EXPECT_EQ(at(left, 2, 1), 0);
    EXPECT_EQ(at(left, 3, 2), 0);
}

TEST(PutImageOnSideFilter, AlignmentPadsJoinedLinesToBytesOrWords) {
    // The joined width is 5 bytes. Alignment 1 leaves it at 5, while 0 and 2 both round it up to
    // 8. The width stays 5, so readers must step by getSync and not by the width.
    const struct { int align; LONG sync; } cases[] = {{1, 5}, {0, 8}, {2, 8}};
    for (const auto& c : cases) {
        CImg left = graySide(2, 1, 1), right = graySide(3, 1, 2);
        CPutImageOnSide f;
        const auto info = sideInfo(&right, true, c.align);
        ASSERT_EQ(f.setInfo(left, &info), RTN_OK);
        ASSERT_EQ(f.filter(left), RTN_OK);
        EXPECT_EQ(left.getWidth(), 5);
        EXPECT_EQ(left.getSync(), c.sync) << c.align;
    }
}

TEST(PutImageOnSideFilter, JoinsOneBitSidesAtBitPositions) {
    // Left width 10, all black; right width 7: pixels 1011001.
    CImg left, right;
    ASSERT_TRUE(left.createImage(10, 2, 1, 1, 0, 300, 300));
    ASSERT_TRUE(right.createImage(7, 2, 1, 1, 0, 300, 300));
    for (LONG y = 0; y < 2; ++y) {
        left.getImage()[y * 2] = 0xFF;
        left.getImage()[y * 2 + 1] = 0xFF;  // bits 10..15 are padding noise
        right.getImage()[y] = 0xB3;         // 1011001 and a noise bit
    }
    CPutImageOnSide f;
    for (bool black : {false, true}) {
        // The filter empties the other image and rewrites the first, so each pass works on copies.
        // With no line missing, the fill colour must make no difference.
        CImg l(left), r(right);
        const auto info = sideInfo(&r, true, 0, black);
        ASSERT_EQ(f.setInfo(l, &info), RTN_OK);
        ASSERT_EQ(f.filter(l), RTN_OK);
        EXPECT_EQ(l.getWidth(), 17);
        EXPECT_EQ(l.getSync(), 4);
        // 1111111111 1011001 then zero: 0xFF, 0xED (11 101100), 0x80 (1 then 0), 0x00
        for (LONG y = 0; y < 2; ++y) {
            EXPECT_EQ(l.getImage()[y * 4 + 0], 0xFF);
            EXPECT_EQ(l.getImage()[y * 4 + 1], 0xEC);
            EXPECT_EQ(l.getImage()[y * 4 + 2], 0x80);
            EXPECT_EQ(l.getImage()[y * 4 + 3], 0x00);
        }
    }
    // Missing right lines at the page end: cleared bits (white) or set bits.
    for (bool black : {false, true}) {
        CImg l(left), r;
        ASSERT_TRUE(r.createImage(7, 1, 1, 1, 0, 300, 300));
        r.getImage()[0] = 0xB2;
        const auto info = sideInfo(&r, true, 1, black);
        ASSERT_EQ(f.setInfo(l, &info), RTN_OK);
        ASSERT_EQ(f.filter(l), RTN_OK);
        ASSERT_EQ(l.getHeight(), 2);
        // 17 pixels need three bytes, and alignment 1 adds nothing to them; alignment 0 gave four
        // above.
        EXPECT_EQ(l.getSync(), 3);
        EXPECT_EQ(l.getImage()[3], 0xFF);
        EXPECT_EQ(l.getImage()[4], black ? 0xFF : 0xC0);
        EXPECT_EQ(l.getImage()[5], black ? 0x80 : 0x00);
    }
}

TEST(PutImageOnSideFilter, JoinsColourSidesInBothOrders) {
    // Order 0 stores whole pixels, order 1 stores each line as an R, a G and a B plane. With
    // planes the join has to be made three times per line, because appending the whole right line
    // would put its R samples behind the left B plane.
    for (Zel::DWORD order : {0ul, 1ul}) {
        CImg left, right;
        ASSERT_TRUE(left.createImage(1, 1, 8, 3, order, 300, 300));
        ASSERT_TRUE(right.createImage(2, 1, 8, 3, order, 300, 300));
        const BYTE l[] = {1, 2, 3}, r[] = {4, 5, 6, 7, 8, 9};  // as stored
        std::memcpy(left.getImage(), l, 3);
        std::memcpy(right.getImage(), r, 6);
        CPutImageOnSide f;
        const auto info = sideInfo(&right, true);
        ASSERT_EQ(f.setInfo(left, &info), RTN_OK);
        ASSERT_EQ(f.filter(left), RTN_OK);
        ASSERT_EQ(left.getWidth(), 3);
        const std::vector<BYTE> got(left.getImage(), left.getImage() + left.getImageSize());
        if (order == 0)  // pixels side by side
            EXPECT_EQ(got, (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
        else  // planes: right R plane is 4 5, G 6 7, B 8 9
            EXPECT_EQ(got, (std::vector<BYTE>{1, 4, 5, 2, 6, 7, 3, 8, 9}));
    }
}

TEST(PutImageOnSideFilter, SideWithoutLinesWaitsAndComesOutAloneAtThePageEnd) {
    CPutImageOnSide f;
    // The left side (the image) has no lines yet: the right band is kept.
    CImg left, right = graySide(3, 5, 40);
    const auto info = sideInfo(&right, true);
    // A null image is accepted here: it means that its side has no lines in this band, not that
    // the call is wrong.
    ASSERT_EQ(f.setInfoFirst(left, &info), RTN_OK);
    ASSERT_EQ(f.filterFirst(left), RTN_OK);
    EXPECT_TRUE(left.isNull());
    // The right lines have moved into the carry, so the caller's image is empty although nothing
    // was put out yet.
    EXPECT_TRUE(right.isNull());
    EXPECT_EQ(f.carryRight().getHeight(), 5);
    // The page ends without a left line: the right side comes out alone.
    CImg l2, r2 = graySide(3, 2, 45);
    const auto info2 = sideInfo(&r2, true);
    ASSERT_EQ(f.setInfoLast(l2, &info2), RTN_OK);
    ASSERT_EQ(f.filterLast(l2), RTN_OK);
    // The five carried lines come before the two new ones, and base 45 continues their count. No
    // left width was ever seen, so there is nothing to fill and the page stays 3 wide.
    ASSERT_EQ(l2.getHeight(), 7);
    EXPECT_EQ(l2.getWidth(), 3);
    for (LONG y = 0; y < 7; ++y) EXPECT_EQ(at(l2, 2, y), 40 + y);
    EXPECT_TRUE(f.carryRight().isNull());
}

TEST(PutImageOnSideFilter, RefusesMismatchedSidesAndRecords) {
    CPutImageOnSide f;
    {
        CImg left = graySide(2, 2, 0, 300), right = graySide(2, 2, 0, 200);
        const auto info = sideInfo(&right, true);
        ASSERT_EQ(f.setInfo(left, &info), RTN_OK);
        // The sides are compared in filter, not in setInfo, which accepts this record. After the
        // refusal both images must still hold their pages, so the caller can go on using them.
        EXPECT_EQ(f.filter(left), RTN_PAR);
        EXPECT_EQ(left.getWidth(), 2);
        EXPECT_FALSE(right.isNull());
    }
    {
        CImg left = graySide(8, 2, 0), right;
        ASSERT_TRUE(right.createImage(8, 2, 1, 1, 0, 300, 300));
        const auto info = sideInfo(&right, true);
        ASSERT_EQ(f.setInfo(left, &info), RTN_OK);
        // Here the resolutions agree and the depths differ, 8 bits against 1.
        EXPECT_EQ(f.filter(left), RTN_PAR);
    }
    {
        CImg left, right;
        ASSERT_TRUE(left.createImage(2, 2, 16, 1, 0, 300, 300));
        ASSERT_TRUE(right.createImage(2, 2, 16, 1, 0, 300, 300));
        const auto info = sideInfo(&right, true);
        ASSERT_EQ(f.setInfo(left, &info), RTN_OK);
        // Both sides match, so this is not a mismatch; the depth of 16 itself is turned down, with
        // a different code.
        EXPECT_EQ(f.filter(left), RTN_ERR);
    }
    CImg img = graySide(1, 1, 0);
    PUTIMAGEONSIDEINFO bad = sideInfo(nullptr, true);
    // One less than the size sideInfo writes.
    bad.ulSize = 31;
    EXPECT_EQ(f.setInfo(img, &bad), RTN_PAR);
    EXPECT_EQ(f.setInfo(img, nullptr), RTN_PAR);
    EXPECT_EQ(std::string(f.getName()), "PutImageOnSide");
}

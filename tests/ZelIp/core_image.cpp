// CImageInfo: line and size rules, ownership, bit access, inversion, RectAve,
// the setters and the utilities.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZelIp/CImgInf.h"

namespace {

// Checks CImageInfo on small buffers whose bytes and sizes can be worked out by hand. Most images
// are built either around a caller's buffer, which the test then inspects directly, or with a
// buffer of their own, which is read back through GetImagePtr. The helper builds a bare record for
// the tests that start from a ZELIMAGEINFO, and passing that record by pointer or by value selects
// wrapping or copying. Guard bytes and exact size checks show writes that stray outside the image.
// Each test builds its own images, so the order of the tests does not matter.
ZELIMAGEINFO Record(Zel::BYTE* data, Zel::LONG width, Zel::LONG sync, Zel::LONG height,
                    Zel::LONG bps, Zel::LONG spp, Zel::DWORD order, Zel::DWORD size)
{
    ZELIMAGEINFO r;
    // Positions and resolutions have no parameter here and would otherwise hold indeterminate
    // values. Some tests read those fields or compare whole records with memcmp, so every field
    // needs a known start.
    std::memset(&r, 0, sizeof(r));
    r.cbSize = sizeof(r);
    r.lpImage = data;
    r.lWidth = width;
    r.lSync = sync;
    r.lHeight = height;
    r.lBps = bps;
    r.lSpp = spp;
    r.dwRGBOrder = order;
    r.tImageSize = size;
    return r;
}

// With order 1 a line holds one run of sync bytes per sample: 100 * 3 = 300 bytes, times 10 lines
// gives 3000.
TEST(CImageInfoLines, LineSequentialColourCountsEveryPlane)
{
    std::vector<Zel::BYTE> buf(3000);
    ZELIMAGEINFO r = Record(buf.data(), 90, 100, 10, 8, 3, 1, 3000);
    CImageInfo img(&r);
    EXPECT_EQ(img.GetLineBytes(), 300);
    EXPECT_EQ(r.tImageSize, 3000u);
    // An image built from a pointer works on the caller's record itself, so the effect of each
    // setter is read from r. Halving the height gives 300 * 5 = 1500.
    img.SetHeight(5);
    EXPECT_EQ(r.tImageSize, 1500u);
    EXPECT_EQ(r.lHeight, 5);
    img.SetSync(120);  // 120 * 3 * 5
    EXPECT_EQ(r.tImageSize, 1800u);
}

// For interleaved data the sync already spans all samples: 10 pixels of 3 bytes need 30 of the 32.
// The size is therefore 32 * 10 = 320, with no further factor of 3.
TEST(CImageInfoLines, InterleavedAndGrayUseSync)
{
    std::vector<Zel::BYTE> buf(400);
    ZELIMAGEINFO rgb = Record(buf.data(), 10, 32, 10, 8, 3, 0, 400);
    // The temporary is gone after this statement, yet the corrected size stays behind because the
    // constructor wrote it into the caller's record.
    EXPECT_EQ(CImageInfo(&rgb).GetLineBytes(), 32);
    EXPECT_EQ(rgb.tImageSize, 320u);
    // With one sample both orders describe the same buffer.
    ZELIMAGEINFO gray = Record(buf.data(), 10, 12, 10, 8, 1, 1, 400);
    EXPECT_EQ(CImageInfo(&gray).GetLineBytes(), 12);
    EXPECT_EQ(gray.tImageSize, 120u);
}

// The record claims 100 bytes, but 12 * 5 = 60 describe the image. GetInfo has to return the
// caller's own record, not a copy of it.
TEST(CImageInfoWrap, LargerSizeIsRewrittenToLinesTimesHeight)
{
    std::vector<Zel::BYTE> buf(100);
    ZELIMAGEINFO r = Record(buf.data(), 10, 12, 5, 8, 1, 0, 100);
    CImageInfo img(&r);
    EXPECT_EQ(r.tImageSize, 60u);
    EXPECT_EQ(img.GetInfo(), &r);
    EXPECT_FALSE(img.OwnsBuffer());
}

// The constructor must finish its checks before it writes to the record, since a refused record
// has to come back unchanged, byte for byte.
TEST(CImageInfoWrap, RecordsThatDoNotFitTheirBufferAreRefused)
{
    std::vector<Zel::BYTE> buf(64, 0x5A);
    struct Case {
        Zel::LONG width, sync, height, bps, spp;
        Zel::DWORD order, size;
    } cases[] = {
        {10, 12, 6, 8, 1, 0, 64},    // 72 bytes claimed, 64 there
        {10, 8, 2, 8, 1, 0, 64},     // line shorter than its 10 pixels
        {30, 10, 2, 1, 1, 0, 20},    // control: 30 bits in 10-byte lines fit
        {4, 4, 2, 8, 3, 0, 64},      // 4 interleaved pixels need 12 bytes per line
        {8, 8, 3, 8, 3, 1, 64},      // 3 planes of 8 * 3 lines = 72
        {-1, 4, 2, 8, 1, 0, 64},
        {4, 4, -2, 8, 1, 0, 64},
    };
    for (const Case& c : cases) {
        ZELIMAGEINFO r = Record(buf.data(), c.width, c.sync, c.height, c.bps, c.spp, c.order, c.size);
        const ZELIMAGEINFO before = r;
        bool refused = false;
        try {
            CImageInfo img(&r);
        } catch (long code) {
            // The constructor reports failure by throwing a long. The handler matches that exact
            // type, so an exception of another type would escape and fail the test.
            refused = true;
            EXPECT_EQ(code, 8);
        }
        // Width 30 picks out the control row. Its 30 one-bit pixels take 4 bytes, although the
        // sync of 10 is smaller than the width, so a check that compared pixels with bytes would
        // refuse it wrongly.
        if (c.width == 30) {
            EXPECT_FALSE(refused);  // the control case fits
            continue;
        }
        EXPECT_TRUE(refused) << c.width << "x" << c.height << " sync " << c.sync;
        EXPECT_EQ(std::memcmp(&before, &r, sizeof(r)), 0);
    }
    ZELIMAGEINFO* none = nullptr;
    // The object needs a name: the statement CImageInfo(none); would declare a new variable called
    // none instead of passing the pointer.
    EXPECT_THROW(CImageInfo img(none), long);
}

// Invert works on whole lines, so the 2 padding bytes after each 6-pixel line flip as well: 8 * 3
// = 24 bytes turn from 0x0F to 0xF0. The last 8 bytes must not change.
TEST(CImageInfoWrap, InvertAndCloneStayInsideTheCallersBuffer)
{
    // Line bytes * height = 24 in a 24-byte buffer followed by a guard.
    std::vector<Zel::BYTE> buf(32, 0x0F);
    ZELIMAGEINFO r = Record(buf.data(), 6, 8, 3, 8, 1, 0, 24);
    CImageInfo img(&r);
    img.Invert();
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(buf[i], 0xF0);
    for (int i = 24; i < 32; ++i)
        EXPECT_EQ(buf[i], 0x0F);
    // Clone allocates a new image that the caller has to delete.
    CImageInfo* copy = img.Clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetImageSize(), 24u);
    EXPECT_EQ(std::memcmp(copy->GetImagePtr(), buf.data(), 24), 0);
    delete copy;
}

// The line is rounded up to whole 32-bit units: 33 bits become 64, or 8 bytes, while exactly 32
// bits stay at 4. Likewise 5 pixels of 16 bits are 80 bits, which become 96, or 12 bytes.
TEST(CImageInfoCreate, FiveValueConstructorAlignsLinesToFourBytes)
{
    struct Case {
        Zel::LONG width, bps, sync;
    } cases[] = {{10, 1, 4}, {10, 8, 12}, {32, 1, 4}, {33, 1, 8}, {1, 8, 4}, {4, 8, 4}, {5, 16, 12}};
    for (const Case& c : cases) {
        CImageInfo img(c.width, 3, c.bps, 1, 0);
        ASSERT_NE(img.GetImagePtr(), nullptr);
        EXPECT_EQ(img.GetSync(), c.sync) << c.width << " x " << c.bps;
        EXPECT_EQ(img.GetImageSize(), static_cast<Zel::DWORD>(c.sync * 3));
        EXPECT_TRUE(img.OwnsBuffer());
        EXPECT_EQ(img.GetInfo()->cbSize, 104u);
    }
}

TEST(CImageInfoCreate, FiveValueConstructorSizesInterleavedLinesForAllSamples)
{
    // Interleaved: bits = width * bps * spp; line-sequential: width * bps
    // per plane line, size = sync * height * spp.
    struct Case {
        Zel::LONG width, bps, spp;
        Zel::DWORD order;
        Zel::LONG sync;
        Zel::DWORD size;  // 3 lines
    } cases[] = {
        {10, 8, 3, 0, 32, 96},   // 240 bits -> 256 -> 32 bytes
        {5, 8, 2, 0, 12, 36},    // 80 bits -> 96 -> 12
        {3, 16, 3, 0, 20, 60},   // 144 bits -> 160 -> 20
        {10, 8, 3, 1, 12, 108},  // planes of 80 bits -> 12, three per line
        {10, 8, 1, 0, 12, 36},
    };
    for (const Case& c : cases) {
        CImageInfo img(c.width, 3, c.bps, c.spp, c.order);
        ASSERT_NE(img.GetImagePtr(), nullptr);
        EXPECT_EQ(img.GetSync(), c.sync) << c.width << " x " << c.bps << " x " << c.spp;
        EXPECT_EQ(img.GetImageSize(), c.size) << c.width << " x " << c.bps << " x " << c.spp;
        // Every sample of the last line lies inside the buffer (ASan).
        const Zel::LONG lineBits = c.order == 1 ? c.width * c.bps : c.width * c.bps * c.spp;
        // For the first row the write starts at 2 * 32 = 64 and covers 240 / 8 = 30 bytes, ending
        // at 94 of 96. A sync computed for one sample would make the buffer too short for it.
        std::memset(img.GetImagePtr() + 2 * img.GetLineBytes(), 7, static_cast<size_t>(lineBits / 8));
    }
    // The caller-buffer constructor computes a sync of 0 by the same rule.
    std::vector<Zel::BYTE> buf(96);
    CImageInfo wrap(10, 0, 3, 8, 3, 0, buf.data(), 96);
    EXPECT_EQ(wrap.GetSync(), 32);
}

// This constructor takes the sync as given. Three planes of 12 bytes over 4 lines make 144, while
// interleaved lines of 32 bytes make 128.
TEST(CImageInfoCreate, SizeIsSyncTimesHeightTimesPlanesWhenLineSequential)
{
    CImageInfo planes(10, 12, 4, 8, 3, 1);
    EXPECT_EQ(planes.GetImageSize(), 144u);
    CImageInfo inter(10, 32, 4, 8, 3, 0);
    EXPECT_EQ(inter.GetImageSize(), 128u);
    EXPECT_EQ(inter.GetInfo()->lXResolution, 0);
}

TEST(CImageInfoCreate, CreateOnAnImageWithABufferReleasesTheOldOne)
{
    // LeakSanitizer fails the run if the first buffer is lost.
    CImageInfo img(100, 100, 8, 1, 0);
    img.SetResolution(300, 200);
    // The sync is passed explicitly, so the new size is 20 * 4 = 80. Create replaces geometry and
    // buffer but leaves the resolution set above.
    ASSERT_NE(img.Create(20, 20, 4, 8, 1, 0), nullptr);
    EXPECT_EQ(img.GetImageSize(), 80u);
    EXPECT_EQ(img.GetWidth(), 20);
    EXPECT_TRUE(img.OwnsBuffer());
    EXPECT_EQ(img.GetInfo()->lXResolution, 300);  // untouched by Create
    // A buffer the image does not own is left to its owner.
    std::vector<Zel::BYTE> mine(16);
    CImageInfo wrap(4, 4, 4, 8, 1, 0, mine.data(), 16);
    ASSERT_NE(wrap.Create(8, 8, 2, 8, 1, 0), nullptr);
    // The vector is still alive here, so a new allocation cannot reuse its address and unequal
    // pointers prove that a new buffer was made.
    EXPECT_NE(wrap.GetImagePtr(), mine.data());
}

TEST(CImageInfoCreate, RecordByValueCopiesPixelsButNotPositions)
{
    Zel::BYTE px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ZELIMAGEINFO r = Record(px, 4, 4, 2, 8, 1, 0, 8);
    r.lXpos = 5;
    r.lYpos = 6;
    r.lXResolution = 300;
    // Passing the record itself, not its address, selects the constructor that allocates a buffer
    // and copies the pixels. Positions and resolution start again at 0 in the new record.
    CImageInfo img(r);
    ASSERT_NE(img.GetImagePtr(), nullptr);
    EXPECT_NE(img.GetImagePtr(), px);
    EXPECT_EQ(std::memcmp(img.GetImagePtr(), px, 8), 0);
    EXPECT_EQ(img.GetInfo()->lXpos, 0);
    EXPECT_EQ(img.GetInfo()->lYpos, 0);
    EXPECT_EQ(img.GetInfo()->lXResolution, 0);
    // A record whose buffer is shorter than its geometry gives only what it
    // has (ASan would flag a read past px).
    ZELIMAGEINFO shortRec = Record(px, 4, 4, 4, 8, 1, 0, 8);
    // The geometry asks for 4 * 4 = 16 bytes and sets the new size, while the record has 8 to
    // give. Only those 8 are compared.
    CImageInfo partial(shortRec);
    EXPECT_EQ(partial.GetImageSize(), 16u);
    EXPECT_EQ(std::memcmp(partial.GetImagePtr(), px, 8), 0);
}

// The copy gets its own record but points at the same pixels, so it must not be used once the
// first image has freed them. The records match byte for byte while OwnsBuffer differs, so
// ownership is kept outside the record.
TEST(CImageInfoCreate, CopyConstructorSharesTheBufferWithoutOwningIt)
{
    CImageInfo a(8, 2, 8, 1, 0);
    a.SetInverted(1);
    CImageInfo b(a);
    EXPECT_NE(b.GetInfo(), a.GetInfo());
    EXPECT_EQ(b.GetImagePtr(), a.GetImagePtr());
    EXPECT_FALSE(b.OwnsBuffer());
    EXPECT_TRUE(b.IsInverted());
    EXPECT_EQ(std::memcmp(b.GetInfo(), a.GetInfo(), sizeof(ZELIMAGEINFO)), 0);
}

TEST(CImageInfoCreate, CallerBufferConstructorComputesSyncZero)
{
    std::vector<Zel::BYTE> buf(32);
    // A sync of 0 asks for a computed one: 10 bits round up to 4 bytes. The size stays at the 32
    // passed in, although 4 * 3 = 12 would do; the constructor taking a record pointer rewrites it
    // instead.
    CImageInfo img(10, 0, 3, 1, 1, 0, buf.data(), 32);
    EXPECT_EQ(img.GetSync(), 4);
    EXPECT_EQ(img.GetImageSize(), 32u);
    EXPECT_FALSE(img.OwnsBuffer());
}

TEST(CImageInfoBuffer, AttachIsRefusedWhileOwningAndDetachHandsOver)
{
    CImageInfo img(8, 2, 8, 1, 0);
    Zel::BYTE* owned = img.GetImagePtr();
    Zel::BYTE other[4];
    // Accepting another buffer now would lose the only pointer to the owned one, so the call
    // returns null and changes nothing.
    EXPECT_EQ(img.AttachImageBuffer(other), nullptr);
    EXPECT_EQ(img.GetImagePtr(), owned);
    // Detaching passes the duty to free the buffer to the caller, hence the delete at the end. The
    // address stays in the record, but a second detach returns null because nothing is owned any
    // more.
    Zel::BYTE* taken = img.DetachImageBuffer();
    EXPECT_EQ(taken, owned);
    EXPECT_EQ(img.GetImagePtr(), owned);  // stays in the record
    EXPECT_EQ(img.DetachImageBuffer(), nullptr);
    EXPECT_EQ(img.AttachImageBuffer(other), other);
    ::operator delete[](taken);
}

// The new sync is width * bits * samples per line, rounded up to whole bytes but not to 4: 10
// one-bit pixels give 2. Scaling the old sync would carry its padding along, turning 4 bytes into
// 32 for 10 pixels where 10 are enough.
TEST(CImageInfoSetters, SetBpsTakesTheNewLineFromTheWidthRoundedUp)
{
    struct Case {
        Zel::LONG width, sync, oldBps, newBps, wantSync;
    } cases[] = {
        {32, 4, 1, 8, 32},   // a full 32-pixel line
        {10, 4, 1, 8, 10},
        {10, 12, 8, 1, 2},   // 10 bits need 2 bytes, not 10 / 8 = 1
        {10, 10, 8, 16, 20},
        {10, 0, 0, 8, 10},   // no old depth to divide by
    };
    for (const Case& c : cases) {
        std::vector<Zel::BYTE> buf(64);
        CImageInfo img(c.width, c.sync, 2, c.oldBps, 1, 0, buf.data(), 64);
        EXPECT_EQ(img.SetBps(c.newBps), c.newBps);
        EXPECT_EQ(img.GetSync(), c.wantSync) << c.width << " " << c.oldBps << "->" << c.newBps;
        EXPECT_EQ(img.GetImageSize(), static_cast<Zel::DWORD>(c.wantSync * 2));
    }
    std::vector<Zel::BYTE> buf(64);
    CImageInfo same(10, 4, 2, 1, 1, 0, buf.data(), 64);
    // Setting the depth it already has must change nothing. A recalculation would shrink the sync
    // from 4 to 2 and the size from 64 to 4.
    same.SetBps(1);
    EXPECT_EQ(same.GetSync(), 4);
    EXPECT_EQ(same.GetImageSize(), 64u);
    // Interleaved colour: three samples per pixel.
    CImageInfo rgb(10, 30, 2, 8, 3, 0, buf.data(), 64);
    // Ten pixels of three one-bit samples are 30 bits, so 4 bytes; leaving out the samples would
    // give 2.
    rgb.SetBps(1);
    EXPECT_EQ(rgb.GetSync(), 4);
}

TEST(CImageInfoSetters, ResolutionKeepsYWhenNotPositive)
{
    CImageInfo img(4, 4, 8, 1, 0);
    img.SetResolution(200, 400);
    // A y value of 0 means "keep the old one", so only x changes and y stays at 400.
    img.SetResolution(300, 0);
    EXPECT_EQ(img.GetInfo()->lXResolution, 300);
    EXPECT_EQ(img.GetInfo()->lYResolution, 400);
    // Narrowing the image leaves the sync alone, and the fourth byte of each line becomes padding.
    // The setters return the value now in force.
    EXPECT_EQ(img.SetWidth(3), 3);
    EXPECT_EQ(img.GetSync(), 4);
    EXPECT_EQ(img.SetRGBOrder(1), 1u);
    EXPECT_EQ(img.SetImageSize(7), 7u);
}

TEST(CImageInfoBits, GetAndSetBitMostSignificantFirstAndIgnoreOutside)
{
    Zel::BYTE px[8] = {0};
    CImageInfo img(10, 4, 2, 1, 1, 0, px, 8);
    img.SetBit(0, 0, 1);
    img.SetBit(9, 0, 1);
    img.SetBit(3, 1, 1);
    EXPECT_EQ(px[0], 0x80);
    EXPECT_EQ(px[1], 0x40);
    EXPECT_EQ(px[4], 0x10);
    EXPECT_NE(img.GetBit(9, 0), 0);
    EXPECT_EQ(img.GetBit(8, 0), 0);
    img.SetBit(-1, 0, 1);
    img.SetBit(10, 0, 1);
    img.SetBit(0, 2, 1);
    EXPECT_EQ(img.GetBit(-1, 0), 0);
    EXPECT_EQ(img.GetBit(0, 2), 0);
    EXPECT_EQ(px[1], 0x40);
    EXPECT_EQ(px[2] | px[3] | px[5] | px[6] | px[7], 0);
    img.SetBit(9, 0, 0);
    EXPECT_EQ(px[1], 0x00);
}

class CImageInfoInvert : public ::testing::TestWithParam<int> {};

// The image is one line of n bytes followed by 4 guard bytes. Since 37 is odd, the fill pattern
// gives every byte in these short buffers a different value, so a skipped or misplaced byte shows.
TEST_P(CImageInfoInvert, ComplementsExactlyTheImageBytes)
{
    const int n = GetParam();
    std::vector<Zel::BYTE> buf(static_cast<size_t>(n) + 4);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<Zel::BYTE>(i * 37 + 1);
    const std::vector<Zel::BYTE> before = buf;
    CImageInfo img(n, n, 1, 8, 1, 0, buf.data(), static_cast<Zel::DWORD>(n));
    img.Invert();
    // The operator ~ works on int and gives a negative number, so the result is cast back to a
    // byte before comparing.
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(buf[i], static_cast<Zel::BYTE>(~before[i]));
    for (size_t i = n; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], before[i]);
    EXPECT_FALSE(img.IsInverted());  // Invert alone does not change the flag
}

// The lengths lie on and around multiples of 4 and 8, where word-wise code hands over to a byte
// tail: 13 is 8 + 4 + 1. Length 0 must leave even the guard bytes alone.
INSTANTIATE_TEST_SUITE_P(WordsAndTails, CImageInfoInvert, ::testing::Values(0, 1, 3, 4, 5, 7, 8, 9, 13));

// The pixels are complemented only when the requested state differs from the current flag. That is
// why the second SetInverted(1) leaves 0xFF and 0xED as they are.
TEST(CImageInfoInverted, SetInvertedTwiceInvertsOnceAndSetPositiveIsItsMirror)
{
    Zel::BYTE px[4] = {0x00, 0xFF, 0x0F, 0x12};
    CImageInfo img(4, 4, 1, 8, 1, 0, px, 4);
    EXPECT_EQ(img.SetInverted(1), 1);
    EXPECT_EQ(img.SetInverted(1), 1);
    EXPECT_EQ(px[0], 0xFF);
    EXPECT_EQ(px[3], 0xED);
    EXPECT_EQ(img.SetPositive(1), 1);  // back to positive
    EXPECT_EQ(px[0], 0x00);
    EXPECT_FALSE(img.IsInverted());
    // SetPositive(0) has the same effect as SetInverted(1): 0xFF becomes 0x00 and the flag is set.
    // The return value is the state asked for.
    EXPECT_EQ(img.SetPositive(0), 0);  // turn the bit sense around
    EXPECT_EQ(px[1], 0x00);
    EXPECT_TRUE(img.IsInverted());
}

// Half the pixel count is added before the integer division, so 42.5 becomes (510 + 6) / 12 = 43.
TEST(CImageInfoRectAve, RoundsHalfUpAndClipsToTheImage)
{
    // 4 x 3, 8-bit:
    //  1  2  3  4
    // 10 20 30 40
    // 100 100 100 100
    Zel::BYTE px[12] = {1, 2, 3, 4, 10, 20, 30, 40, 100, 100, 100, 100};
    CImageInfo img(4, 4, 3, 8, 1, 0, px, 12);
    Zel::tagRECT pair = {0, 0, 2, 1};
    EXPECT_EQ(img.RectAve(&pair), 2);  // (1 + 2 + 1) / 2
    Zel::tagRECT past = {2, 1, 10, 10};  // 30 40 100 100 -> 270 / 4
    EXPECT_EQ(img.RectAve(&past), 68);   // (270 + 2) / 4
    Zel::tagRECT before = {-2, -1, 3, 2};  // only (0, 0): 1
    EXPECT_EQ(img.RectAve(&before), 1);
    Zel::tagRECT all = {0, 0, 4, 3};  // 510 / 12 = 42.5 -> 43
    EXPECT_EQ(img.RectAve(&all), 43);
}

// For one-bit images the average runs over the packed bytes, not the pixels: 10 + 20 + 30 + 41 =
// 101, divided by the 4 bytes covered.
TEST(CImageInfoRectAve, OneBitLinesAreReadWithinTheirBytes)
{
    // 16 pixels = 2 bytes per line; a width of 16 "columns" must not read
    // 16 bytes.
    Zel::BYTE px[4] = {10, 20, 30, 41};
    CImageInfo img(16, 2, 2, 1, 1, 0, px, 4);
    Zel::tagRECT rc = {0, 0, 16, 2};
    EXPECT_EQ(img.RectAve(&rc), 25);  // (101 + 2) / 4
}

TEST(CImageInfoCopies, CreateSameSizeAndCloneKeepGeometry)
{
    CImageInfo img(5, 8, 3, 8, 1, 0);
    img.SetResolution(300, 300);
    for (Zel::LONG i = 0; i < 24; ++i)
        img.GetImagePtr()[i] = static_cast<Zel::BYTE>(i);
    // Both calls return a new image that the caller deletes. CreateSameSize takes over the
    // geometry but not the resolution, and Clone also copies all 24 bytes, padding included.
    CImageInfo* same = img.CreateSameSize();
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->GetSync(), 8);
    EXPECT_EQ(same->GetImageSize(), 24u);
    EXPECT_EQ(same->GetInfo()->lXResolution, 0);
    CImageInfo* clone = img.Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(std::memcmp(clone->GetImagePtr(), img.GetImagePtr(), 24), 0);
    EXPECT_NE(clone->GetImagePtr(), img.GetImagePtr());
    delete same;
    delete clone;
}

TEST(CImageInfoUtilities, ByteWordAndColourAccessStayInside)
{
    CImageInfo img(4, 8, 2, 8, 1, 0);
    std::memset(img.GetImagePtr(), 0, 16);
    img.SetByte(7, 1, 9);
    img.SetByte(8, 1, 9);  // outside the line
    EXPECT_EQ(img.GetByte(7, 1), 9);
    EXPECT_EQ(img.GetByte(8, 1), 0);
    img.SetWord(3, 0, 0x1234);
    EXPECT_EQ(img.GetWord(3, 0), 0x1234);
    img.SetWord(4, 0, 0x1234);
    EXPECT_EQ(img.GetWord(4, 0), 0);

    CImageInfo rgb(2, 8, 1, 8, 3, 0);
    std::memset(rgb.GetImagePtr(), 0, 8);
    // The lowest byte of the colour goes to the first sample, so pixel 1 receives 1, 2, 3 at
    // offsets 3 to 5.
    rgb.SetRGB(1, 0, 0x030201);
    EXPECT_EQ(rgb.GetImagePtr()[3], 1);
    EXPECT_EQ(rgb.GetImagePtr()[4], 2);
    EXPECT_EQ(rgb.GetImagePtr()[5], 3);
    CImageInfo planes(2, 4, 2, 8, 3, 1);
    std::memset(planes.GetImagePtr(), 0, 24);
    planes.SetRGB(1, 1, 0x030201);
    EXPECT_EQ(planes.GetImagePtr()[12 + 1], 1);
    EXPECT_EQ(planes.GetImagePtr()[12 + 4 + 1], 2);
    EXPECT_EQ(planes.GetImagePtr()[12 + 8 + 1], 3);
    // FillColumn takes the colour the other way round from SetRGB: the highest byte, 0x0A, goes to
    // the first plane.
    planes.FillColumn(0, 0, 5, 0x0A0B0C);  // clipped to 2 lines
    EXPECT_EQ(planes.GetImagePtr()[0], 0x0A);
    EXPECT_EQ(planes.GetImagePtr()[4], 0x0B);
    EXPECT_EQ(planes.GetImagePtr()[8], 0x0C);
    EXPECT_EQ(planes.GetImagePtr()[12], 0x0A);
    // Each plane line has its own padding, here bytes 2 and 3 of every 4, so the fill must run per
    // plane and not once per line.
    planes.FillPadding(0xEE);
    EXPECT_EQ(planes.GetImagePtr()[2], 0xEE);
    EXPECT_EQ(planes.GetImagePtr()[23], 0xEE);
    EXPECT_EQ(planes.GetImagePtr()[21], 3);  // pixels keep their values
}

TEST(CImageInfoUtilities, PackAlignAndDeleteLines)
{
    CImageInfo img(3, 4, 3, 8, 1, 0);
    const Zel::BYTE src[12] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    std::memcpy(img.GetImagePtr(), src, 12);
    // Packing closes the gaps within the same buffer: the sync drops from 4 to 3 and the size to
    // 9. The steps below each start from what the one before left.
    img.PackLines(0);
    EXPECT_EQ(img.GetSync(), 3);
    EXPECT_EQ(img.GetImageSize(), 9u);
    const Zel::BYTE packed[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(std::memcmp(img.GetImagePtr(), packed, 9), 0);
    img.AlignLines(4, 0);  // grows into a new owned buffer, zero fill
    EXPECT_EQ(img.GetSync(), 4);
    EXPECT_EQ(std::memcmp(img.GetImagePtr(), src, 12), 0);
    img.DeleteLines(1, 5);  // clipped to lines 1 and 2
    EXPECT_EQ(img.GetHeight(), 1);
    EXPECT_EQ(img.GetImageSize(), 4u);
    EXPECT_EQ(img.GetImagePtr()[2], 3);
}

TEST(CImageInfoUtilities, CropPasteCopyAndCompare)
{
    Zel::BYTE px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CImageInfo img(4, 4, 2, 8, 1, 0, px, 8);
    // The pixels move left within their lines while the line distance stays 4, so the second line
    // still begins at px[4].
    img.CropLeft(1);
    EXPECT_EQ(img.GetWidth(), 3);
    EXPECT_EQ(px[0], 2);
    EXPECT_EQ(px[4], 6);

    CImageInfo dst(4, 4, 3, 8, 1, 0);
    std::memset(dst.GetImagePtr(), 0, 12);
    Zel::BYTE s[4] = {9, 9, 9, 9};
    CImageInfo small(2, 2, 2, 8, 1, 0, s, 4);
    // Pixel (3, 2) is offset 2 * 4 + 3 = 11. The neighbours to the left, 10, and above, 7, must
    // stay 0.
    dst.Paste(3, 2, &small);  // only (3, 2) inside
    EXPECT_EQ(dst.GetImagePtr()[11], 9);
    EXPECT_EQ(dst.GetImagePtr()[10], 0);
    EXPECT_EQ(dst.GetImagePtr()[7], 0);

    Zel::BYTE block[8] = {0};
    dst.CopyBlock(block, 2, 2, 4, 3);  // clipped: 2 bytes of 1 line
    EXPECT_EQ(block[1], 9);
    // GetColumn writes one byte per line, so the target needs as many bytes as the image has
    // lines. Starting from 7 shows that the 0 was really written.
    Zel::BYTE column[3] = {7, 7, 7};
    dst.GetColumn(column, 3);
    EXPECT_EQ(column[0], 0);
    EXPECT_EQ(column[2], 9);

    // Bits past the width do not count.
    Zel::BYTE a[2] = {0xA0, 0xC3};
    Zel::BYTE b[2] = {0xA0, 0xC0};
    CImageInfo ia(10, 2, 1, 1, 1, 0, a, 2);
    CImageInfo ib(10, 2, 1, 1, 1, 0, b, 2);
    EXPECT_TRUE(ia.IsEqual(ib));
    // The wrapped image sees the change at once because it reads this array directly. Now pixel 9
    // differs.
    b[1] = 0x80;
    EXPECT_TRUE(ia.IsNotEqual(ib));
}

TEST(CImageInfoUtilities, CropCenterMovesTheOriginOfAWrappedImage)
{
    std::vector<Zel::BYTE> buf(100);
    CImageInfo img(10, 10, 10, 8, 1, 0, buf.data(), 100);
    // The new origin is 2 lines of 10 bytes plus 2 pixels, offset 22. The sync stays 10, so 6
    // lines make 60 bytes.
    img.CropCenter(0.5);  // margins of 2 (2.5 truncated) on each side
    EXPECT_EQ(img.GetWidth(), 6);
    EXPECT_EQ(img.GetHeight(), 6);
    EXPECT_EQ(img.GetImagePtr(), buf.data() + 22);
    EXPECT_EQ(img.GetImageSize(), 60u);
}

TEST(CImageInfoUtilities, CropCenterOfAnOwnedImageMovesTheOrigin)
{
    // 10 x 10 gray, lines of 12 bytes, pixel (x, y) = 10 y + x. Ratio 0.5:
    // margins of 2, so pixel (x, y) of the result is the old (x + 2, y + 2).
    CImageInfo img(10, 10, 8, 1, 0);
    ASSERT_NE(img.GetImagePtr(), nullptr);
    Zel::BYTE* const start = img.GetImagePtr();
    for (Zel::LONG y = 0; y < 10; ++y)
        for (Zel::LONG x = 0; x < 10; ++x)
            img.SetByte(x, y, static_cast<Zel::BYTE>(10 * y + x));
    // An owned image must keep the pointer it will free, so the cropped pixels are moved to the
    // start of the buffer, whereas a wrapped image just advances its pointer. The sync stays 12,
    // giving 12 * 6 = 72.
    img.CropCenter(0.5);
    EXPECT_EQ(img.GetWidth(), 6);
    EXPECT_EQ(img.GetHeight(), 6);
    EXPECT_EQ(img.GetSync(), 12);
    EXPECT_EQ(img.GetImageSize(), 72u);
    EXPECT_EQ(img.GetImagePtr(), start);  // still the buffer it frees
    for (Zel::LONG y = 0; y < 6; ++y)
        for (Zel::LONG x = 0; x < 6; ++x)
            ASSERT_EQ(img.GetByte(x, y), 10 * (y + 2) + (x + 2)) << x << "," << y;

    // Line-sequential colour, 8 x 4 with planes of 8 bytes: ratio 0.5 drops
    // 2 columns and 1 line each side; plane p of pixel (x, y) was 100 p + 10 y + x.
    CImageInfo planes(8, 8, 4, 8, 3, 1);
    ASSERT_NE(planes.GetImagePtr(), nullptr);
    // The largest value is 200 + 30 + 7 = 237, so every sample fits in a byte and names its own
    // plane, line and column.
    for (Zel::LONG y = 0; y < 4; ++y)
        for (Zel::LONG p = 0; p < 3; ++p)
            for (Zel::LONG x = 0; x < 8; ++x)
                planes.GetImagePtr()[(3 * y + p) * 8 + x] = static_cast<Zel::BYTE>(100 * p + 10 * y + x);
    planes.CropCenter(0.5);
    EXPECT_EQ(planes.GetWidth(), 4);
    EXPECT_EQ(planes.GetHeight(), 2);
    for (Zel::LONG y = 0; y < 2; ++y)
        for (Zel::LONG p = 0; p < 3; ++p)
            for (Zel::LONG x = 0; x < 4; ++x)
                ASSERT_EQ(planes.GetImagePtr()[(3 * y + p) * 8 + x], 100 * p + 10 * (y + 1) + (x + 2))
                    << x << "," << y << " plane " << p;
}

TEST(LibraryState, LastErrorAndCpuQueries)
{
    IpSetLastError(14);
    EXPECT_EQ(IpGetLastError(), 14);
    // The error code outlives the call that set it, so it is put back to 0 for whatever runs next.
    IpSetLastError(0);
    EXPECT_EQ(IpGetLastError(), 0);
    // These are fixed expectations, not readings of the machine: x86-64 processors have SSE2, yet
    // the query has to answer false.
    EXPECT_FALSE(IsMMXAvailable());
    EXPECT_FALSE(IsSSE2Available());
    EXPECT_FALSE(IsCpuFeaturePresent(0x4000000));
}

}  // namespace

namespace {

TEST(CImageInfoUtilities, PackLinesStartsOffsetPixelsIn)
{
    // 2 pixels per line kept, taken from pixel 1 on: 2 3 | 6 7.
    Zel::BYTE px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CImageInfo img(2, 4, 2, 8, 1, 0, px, 8);
    // The source starts 1 byte into each line: bytes 1 and 2 go to 0 and 1, then 5 and 6 go to 2
    // and 3. Working in place is possible because, going front to back, each target lies before
    // its source.
    img.PackLines(1);
    EXPECT_EQ(img.GetSync(), 2);
    EXPECT_EQ(px[0], 2);
    EXPECT_EQ(px[1], 3);
    EXPECT_EQ(px[2], 6);
    EXPECT_EQ(px[3], 7);
}

}  // namespace

// The filter image (descriptions it accepts, ownership moves, joining) and its
// raw and BMP files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "filters/CImg.h"
#include "filters/CImgFile.h"

// Allocations too big for the machine must come back as null here, as they
// do without the sanitizer, so that the out-of-memory paths can be tested.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

using Zel::IMAGEINFO;
using Zel::Pixam::CImg;
using Zel::Pixam::CImgFile;

namespace {

// Builds a record by hand from a zeroed one, so the pixel pointer stays null and nothing is
// calculated. The size and sync are whatever the caller states, which lets the table describe
// records that contradict themselves.
IMAGEINFO desc(long w, long h, long sync, long bps, long spp, unsigned long order, unsigned long size) {
    IMAGEINFO i{};
    i.cbSize = 104;
    i.lWidth = w;
    i.lHeight = h;
    i.lSync = sync;
    i.lBps = bps;
    i.lSpp = spp;
    i.dwRGBOrder = order;
    i.tImageSize = size;
    i.lXResolution = i.lYResolution = 300;
    return i;
}

// Byte i becomes seed + i modulo 256, counted over the whole buffer and not per row, so a test can
// work out the expected value at any offset. With seed 1, offset 79 holds 80.
void fill(CImg& img, unsigned char seed) {
    for (unsigned long i = 0; i < img.getImageSize(); ++i) img.getImage()[i] = static_cast<unsigned char>(seed + i);
}

// Compares the whole record, so a leftover pixel pointer or cbSize makes it false just as a
// leftover width does.
bool allZero(const IMAGEINFO& i) {
    IMAGEINFO z{};
    return std::memcmp(&i, &z, sizeof z) == 0;
}

// mkstemp writes the chosen characters into buf, which is why buf is an array and not a pointer to
// a literal. The file it creates is removed at once because only the name is wanted. Callers
// append their own suffix and must unlink what they create.
std::string tempPath(const char* stem) {
    char buf[] = "/tmp/filt_cimg_XXXXXX";
    int fd = mkstemp(buf);
    close(fd);
    unlink(buf);
    return std::string(buf) + stem;
}

}  // namespace

struct CheckCase {
    const char* what;
    IMAGEINFO info;
    bool accepted;
};

class CImgCheckInfo : public ::testing::TestWithParam<CheckCase> {};

// Every record in the table has a null pixel pointer, so the accepted cases also show that
// checkInfo judges the description alone.
TEST_P(CImgCheckInfo, AcceptsOnlyConsistentDescriptions) {
    EXPECT_EQ(CImg::checkInfo(GetParam().info), GetParam().accepted) << GetParam().what;
}

// A row needs width * bps bits, rounded up to bytes: 1-bit width 10 needs 2, so sync 1 is refused.
// With order 0 the sync covers all samples of a pixel (8 * 4 = 32). With order 1 it covers one
// plane, giving 100 * 10 * 3 = 3000. The two overflow cases would pass if the arithmetic wrapped:
// 2^62 lines of 8 bytes wrap to size 0, and 2^62 pixels of 24 bits wrap to a row of 0 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, CImgCheckInfo,
    ::testing::Values(CheckCase{"width 0", desc(0, 10, 1, 8, 1, 0, 10), false},
                      CheckCase{"height 0", desc(10, 0, 10, 8, 1, 0, 0), false},
                      CheckCase{"spp 1 bps 2 is not tested", desc(8, 1, 2, 2, 1, 0, 2), true},
                      CheckCase{"spp 4 bps 2 refused", desc(8, 1, 8, 2, 4, 0, 8), false},
                      CheckCase{"spp 4 bps 8 accepted", desc(8, 1, 32, 8, 4, 0, 32), true},
                      CheckCase{"gray 100 shortest sync", desc(100, 3, 100, 8, 1, 0, 300), true},
                      CheckCase{"gray 100 padded sync", desc(100, 3, 104, 8, 1, 0, 312), true},
                      CheckCase{"gray 100 sync too short", desc(100, 3, 99, 8, 1, 0, 297), false},
                      CheckCase{"1-bit width 10 sync 2", desc(10, 1, 2, 1, 1, 0, 2), true},
                      CheckCase{"1-bit width 10 sync 1", desc(10, 1, 1, 1, 1, 0, 1), false},
                      CheckCase{"line-sequential colour", desc(100, 10, 100, 8, 3, 1, 3000), true},
                      CheckCase{"size one byte more", desc(100, 3, 100, 8, 1, 0, 301), false},
                      CheckCase{"unknown order with bytes", desc(10, 1, 10, 8, 1, 2, 10), false},
                      CheckCase{"unknown order without bytes", desc(10, 1, 10, 8, 1, 2, 0), true},
                      CheckCase{"size overflowing 64 bits", desc(1, 0x4000000000000000L, 8, 8, 1, 0, 0), false},
                      CheckCase{"sync overflowing", desc(0x4000000000000000L, 1, 1, 8, 3, 0, 0), false}));

TEST(CImg, NewImageIsEmptyWithAllFieldsZero) {
    CImg img;
    EXPECT_TRUE(img.isNull());
    EXPECT_TRUE(allZero(*img.getInfo()));
}

TEST(CImg, CreateAllocatesZeroFilledBufferOfCalculatedSize) {
    CImg img;
    ASSERT_TRUE(img.createImage(100, 10, 8, 3, 1, 200, 300));
    // Order 1 keeps the sync at one plane's row, 100 bytes, so the buffer is 100 * 10 lines * 3
    // planes = 3000.
    EXPECT_EQ(img.getSync(), 100);
    EXPECT_EQ(img.getImageSize(), 3000u);
    ASSERT_FALSE(img.isNull());
    for (unsigned long i = 0; i < img.getImageSize(); ++i) ASSERT_EQ(img.getImage()[i], 0);
    EXPECT_EQ(img.getInfo()->lXResolution, 200);
    EXPECT_EQ(CImg::calcSync(10, 1, 1, 0), 2);
    // An unknown order is reported differently by the two helpers: -1 as a sync, but 0 as an image
    // size.
    EXPECT_EQ(CImg::calcSync(10, 8, 3, 2), -1);
    EXPECT_EQ(CImg::calcImageSize(10, 5, 3, 7), 0u);
}

TEST(CImg, RefusedCreationLeavesImageUnchanged) {
    CImg img;
    ASSERT_TRUE(img.createImage(4, 2, 8, 1, 0));
    fill(img, 1);
    unsigned char* before = img.getImage();
    // Width 0 must be refused before the old buffer is released. The pointer and width checked
    // below would change if the image were cleared first.
    EXPECT_FALSE(img.createImage(0, 2, 8, 1, 0));
    EXPECT_EQ(img.getImage(), before);
    EXPECT_EQ(img.getWidth(), 4);
}

TEST(CImg, AttachMovesBufferAndEmptiesSource) {
    CImg a, b;
    ASSERT_TRUE(a.createImage(4, 2, 8, 1, 0));
    unsigned char* buf = a.getImage();
    b.attach(a);
    // The same address shows that the buffer was handed over and not copied. The source must then
    // be zeroed, or both images would refer to one buffer.
    EXPECT_EQ(b.getImage(), buf);
    EXPECT_TRUE(allZero(*a.getInfo()));
}

TEST(CImg, CopyDuplicatesPixelsAndCopyOfEmptyIsAllZero) {
    CImg a;
    ASSERT_TRUE(a.createImage(4, 2, 8, 1, 0));
    fill(a, 7);
    CImg b(a);
    ASSERT_FALSE(b.isNull());
    EXPECT_NE(b.getImage(), a.getImage());
    EXPECT_EQ(0, std::memcmp(a.getImage(), b.getImage(), 8));

    CImg described;
    described.getInfo()->lWidth = 5;  // a description without pixels
    described.getInfo()->lHeight = 3;
    CImg c(described);
    EXPECT_TRUE(allZero(*c.getInfo()));
    // Here the destination already owns 8 bytes of pixels, unlike the newly constructed copy
    // above. Assigning an image without pixels must drop them along with the old description.
    a = described;
    EXPECT_TRUE(allZero(*a.getInfo()));
}

TEST(CImg, AppendPutsOtherBelowAndPadsNarrowerRows) {
    CImg top, bottom;
    ASSERT_TRUE(top.createImage(4, 20, 8, 1, 0));
    ASSERT_TRUE(bottom.createImage(2, 10, 8, 1, 0));
    fill(top, 1);
    fill(bottom, 100);
    ASSERT_TRUE(top.append(bottom));
    EXPECT_EQ(top.getHeight(), 30);
    EXPECT_EQ(top.getWidth(), 4);
    EXPECT_EQ(top.getSync(), 4);
    const unsigned char* p = top.getImage();
    EXPECT_EQ(p[0], 1);
    // The last byte of the top image lies at offset 19 * 4 + 3 = 79, so it holds 1 + 79 = 80. This
    // shows that the top part is complete up to the seam.
    EXPECT_EQ(p[19 * 4 + 3], static_cast<unsigned char>(1 + 79));
    // Row 20 is the other's first row (2 bytes), padded with zeros.
    EXPECT_EQ(p[20 * 4 + 0], 100);
    EXPECT_EQ(p[20 * 4 + 1], 101);
    EXPECT_EQ(p[20 * 4 + 2], 0);
    EXPECT_EQ(p[20 * 4 + 3], 0);
}

TEST(CImg, AppendOfLineSequentialColourCopiesAllPlanes) {
    CImg a, b;
    ASSERT_TRUE(a.createImage(2, 1, 8, 3, 1));
    ASSERT_TRUE(b.createImage(2, 1, 8, 3, 1));
    fill(a, 10);
    fill(b, 50);
    ASSERT_TRUE(a.append(b));
    // Each image takes 2 bytes * 3 planes * 1 line = 6 bytes. The second must therefore start at
    // offset 6; an offset of height * sync alone would be 2 and would overwrite planes of the
    // first.
    ASSERT_EQ(a.getImageSize(), 12u);
    const unsigned char want[12] = {10, 11, 12, 13, 14, 15, 50, 51, 52, 53, 54, 55};
    EXPECT_EQ(0, std::memcmp(a.getImage(), want, 12));
}

TEST(CImg, AppendRefusesOtherFormatOrPositionAndKeepsImage) {
    CImg a, b, c;
    ASSERT_TRUE(a.createImage(4, 2, 8, 1, 0));
    ASSERT_TRUE(b.createImage(0, 0, 4, 2, 4, 8, 1, 0, 0, 0));
    // Size, depth and order match those of the first image, so the horizontal position is what
    // sets this one apart.
    b.getInfo()->lXpos = 5;
    ASSERT_TRUE(c.createImage(4, 2, 1, 1, 0));
    unsigned char* buf = a.getImage();
    EXPECT_FALSE(a.append(b));
    EXPECT_FALSE(a.append(c));
    EXPECT_EQ(a.getImage(), buf);
    EXPECT_EQ(a.getHeight(), 2);
    CImg empty;
    // Joining with an empty image succeeds from either side: an empty argument is no error, and an
    // empty destination ends up with the other's height.
    EXPECT_TRUE(a.append(empty));
    EXPECT_TRUE(empty.append(a));
    EXPECT_EQ(empty.getHeight(), 2);
}

TEST(CImg, AppendWithoutMemoryKeepsImageAndReturnsFalse) {
    CImg a, b;
    ASSERT_TRUE(a.createImage(4, 2, 8, 1, 0));
    fill(a, 3);
    // A bottom image that claims a huge height: its joined buffer cannot be
    // had. Only the description is faked; its own buffer is small.
    ASSERT_TRUE(b.createImage(4, 1, 8, 1, 0));
    // About 2^47 lines of 4 bytes come to roughly 2^49 bytes. That still fits in 64 bits, so the
    // join gets as far as the allocation and fails there, not in the size arithmetic.
    b.getInfo()->lHeight = 0x7fffffffffffL;
    unsigned char* buf = a.getImage();
    EXPECT_FALSE(a.append(b));
    EXPECT_EQ(a.getImage(), buf);
    EXPECT_EQ(a.getHeight(), 2);
    EXPECT_EQ(a.getImage()[7], 10);
    // Makes the description agree with the 4-byte buffer again before the image is destroyed.
    b.getInfo()->lHeight = 1;
}

// The streaming copy against a plain byte loop, on random bytes: below and
// from its threshold, with every alignment of either end of the destination
// and source, and lengths that leave a head and a tail outside whole lines.
TEST(CImg, StreamingCopyCopiesExactlyTheBytesAskedAtAnyAlignment) {
    const std::size_t k = CImg::kStreamBytes;
    const std::size_t lengths[] = {0, 1, 63, 4096, k - 1, k, k + 1, k + 63, 3 * k + 17};
    // The spare bytes leave room for the offsets. The furthest write ends at 33 + 3 * k + 17,
    // which leaves 95 bytes behind it to reveal an overrun.
    std::vector<unsigned char> src(3 * k + 17 + 64), dst(src.size() + 64);
    unsigned seed = 12345;
    // The fixed seed makes a failure repeatable. The shift skips the low bits of the generator,
    // which repeat after short periods.
    for (auto& b : src) b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
    for (std::size_t n : lengths)
        for (std::size_t dOff : {0, 1, 7, 15, 16, 33})
            for (std::size_t sOff : {0, 3, 16}) {
                // Refilled before every copy, so that bytes left from an earlier length or offset
                // cannot hide a missing or stray write.
                std::fill(dst.begin(), dst.end(), 0xA5);
                CImg::copyStreaming(dst.data() + dOff, src.data() + sOff, n);
                // The size of the destination stands for "no mismatch". The loop stops at the
                // first wrong byte, so a failure prints its offset.
                std::size_t bad = dst.size();
                for (std::size_t i = 0; i < dst.size() && bad == dst.size(); ++i) {
                    const bool inside = i >= dOff && i < dOff + n;
                    const unsigned char want = inside ? src[sOff + i - dOff] : 0xA5;
                    if (dst[i] != want) bad = i;
                }
                EXPECT_EQ(bad, dst.size()) << "n=" << n << " dst+" << dOff << " src+" << sOff;
            }
}

TEST(CImgFile, RawDumpRoundTripsRecordAndBytes) {
    CImgFile img;
    ASSERT_TRUE(img.createImage(0, 0, 10, 3, 2, 1, 1, 0, 400, 600));
    fill(img, 9);
    const std::string path = tempPath(".zel");
    ASSERT_TRUE(img.saveRaw(path.c_str()));
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    // The stream was opened at its end, so tellg gives the file size: a 52-byte header plus 3
    // lines of 2 bytes, as 10 one-bit pixels need 2 bytes.
    EXPECT_EQ(static_cast<long>(f.tellg()), 52 + 6);
    CImgFile back;
    ASSERT_TRUE(back.loadRaw(path.c_str()));
    IMAGEINFO a = *img.getInfo(), b = *back.getInfo();
    // The two images own different buffers, so the pointers must be blanked before the records can
    // be compared as bytes.
    a.lpImage = b.lpImage = nullptr;
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    EXPECT_EQ(0, std::memcmp(img.getImage(), back.getImage(), 6));
    EXPECT_TRUE(CImgFile::compare(img, path.c_str()));
    // A single flipped pixel bit leaves the record equal, so compare has to look at the pixels
    // too.
    img.getImage()[0] ^= 1;
    EXPECT_FALSE(CImgFile::compare(img, path.c_str()));
    unlink(path.c_str());
}

TEST(CImgFile, RawLoadRejectsHeaderThatDisagreesWithFile) {
    CImgFile img;
    ASSERT_TRUE(img.createImage(8, 4, 8, 1, 0));
    const std::string path = tempPath(".zel");
    ASSERT_TRUE(img.saveRaw(path.c_str()));
    // Claim a far bigger image than the file holds.
    {
        // Opening for both reading and writing keeps the existing content, so only the two patched
        // header fields change.
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        const unsigned char h[4] = {0xff, 0xff, 0xff, 0x0f};
        f.seekp(20);
        f.write(reinterpret_cast<const char*>(h), 4);
        f.seekp(28);
        f.write(reinterpret_cast<const char*>(h), 4);
    }
    CImgFile back;
    EXPECT_FALSE(back.loadRaw(path.c_str()));
    EXPECT_TRUE(back.isNull());
    // Truncated pixels.
    ASSERT_TRUE(img.saveRaw(path.c_str()));
    // The save just before replaced the patched header with a valid one. Only the length is wrong
    // now: 62 bytes remain of 52 + 32 = 84.
    ASSERT_EQ(0, truncate(path.c_str(), 52 + 10));
    EXPECT_FALSE(back.loadRaw(path.c_str()));
    EXPECT_FALSE(back.loadRaw("/nonexistent/dir/x.zel"));
    unlink(path.c_str());
}

TEST(CImgFile, NumberedDumpTakesFirstFreeNameAndNeverOverwrites) {
    CImgFile img;
    ASSERT_TRUE(img.createImage(8, 1, 8, 1, 0));
    const std::string prefix = tempPath("_dump");
    const std::string n0 = prefix + "000.zel", n1 = prefix + "001.zel";
    { std::ofstream(n0) << "keep"; }
    ASSERT_TRUE(img.saveRawNumbered(prefix.c_str()));
    std::ifstream f0(n0);
    std::string s;
    f0 >> s;
    EXPECT_EQ(s, "keep");
    CImgFile back;
    EXPECT_TRUE(back.loadRaw(n1.c_str()));
    // A symbolic link planted under the next name is not followed.
    const std::string n2 = prefix + "002.zel", target = prefix + "target";
    { std::ofstream(target) << "victim"; }
    ASSERT_EQ(0, symlink(target.c_str(), n2.c_str()));
    // The link makes 002 count as taken, so this dump has to land in 003.
    ASSERT_TRUE(img.saveRawNumbered(prefix.c_str()));
    std::ifstream ft(target);
    ft >> s;
    EXPECT_EQ(s, "victim");
    EXPECT_TRUE(back.loadRaw((prefix + "003.zel").c_str()));
    // Unlinking the symbolic link removes the link and not the file it points to, so the target is
    // listed separately.
    for (const std::string& p : {n0, n1, n2, target, prefix + "003.zel"}) unlink(p.c_str());
}

TEST(CImgFile, GrayBmpRoundTripsPixelsAndResolution) {
    CImgFile img;
    ASSERT_TRUE(img.createImage(5, 3, 8, 1, 0, 240, 150));
    fill(img, 20);
    const std::string path = tempPath(".bmp");
    ASSERT_TRUE(img.saveBmp(path.c_str()));
    CImg back;
    ASSERT_TRUE(CImgFile::loadBmp(back, path.c_str()));
    EXPECT_EQ(back.getWidth(), 5);
    EXPECT_EQ(back.getHeight(), 3);
    // The source rows are 5 bytes long, but BMP rows are padded to a multiple of 4 and the loaded
    // image keeps that padding. The pixel loop below therefore steps by 8 on one side and 5 on the
    // other, and leaves the padding out.
    EXPECT_EQ(back.getSync(), 8);
    // 240 dpi -> 2400000 / 254 = 9448 px/m -> 9448 / 39.37 = 239.98 -> 240;
    // 150 dpi -> 5905 px/m -> 149.99 -> 150.
    EXPECT_EQ(back.getInfo()->lXResolution, 240);
    EXPECT_EQ(back.getInfo()->lYResolution, 150);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(back.getImage()[y * 8 + x], img.getImage()[y * 5 + x]);
    unlink(path.c_str());
}

TEST(CImgFile, BmpResolutionIsRoundedToTheNearestDpi) {
    // Pixels per metre written into the header by hand: 5905 (150 dpi
    // saved), 5900 -> 149.86 -> 150, 5885 -> 149.48 -> 149, 11811 (300 dpi
    // saved) -> 300.00, 0 -> 0.
    CImgFile img;
    ASSERT_TRUE(img.createImage(4, 2, 8, 1, 0, 300, 300));
    fill(img, 3);
    const std::string path = tempPath(".bmp");
    struct Case {
        std::uint32_t ppm;
        long dpi;
    };
    for (const Case& c : {Case{5905, 150}, Case{5900, 150}, Case{5885, 149}, Case{11811, 300}, Case{0, 0}}) {
        ASSERT_TRUE(img.saveBmp(path.c_str()));
        {
            std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
            const char le[4] = {static_cast<char>(c.ppm & 0xFF), static_cast<char>((c.ppm >> 8) & 0xFF),
                                static_cast<char>((c.ppm >> 16) & 0xFF), static_cast<char>(c.ppm >> 24)};
            // Offset 38 holds the horizontal pixels per metre, low byte first. The vertical value
            // is left as saved, so it must still come back as 300 in every round.
            f.seekp(38);
            f.write(le, 4);
        }
        CImg back;
        ASSERT_TRUE(CImgFile::loadBmp(back, path.c_str()));
        EXPECT_EQ(back.getInfo()->lXResolution, c.dpi) << c.ppm;
        EXPECT_EQ(back.getInfo()->lYResolution, 300) << c.ppm;
    }
    // Every resolution the module meets comes back as it was saved.
    for (long dpi = 50; dpi <= 1200; ++dpi) {
        // Saving cuts the fraction off the pixels per metre, so the value read back is often
        // slightly below the true one. Cutting again on load would turn 240 into 239; rounding
        // recovers it.
        CImgFile page;
        ASSERT_TRUE(page.createImage(4, 1, 8, 1, 0, dpi, dpi));
        fill(page, 1);
        ASSERT_TRUE(page.saveBmp(path.c_str()));
        CImg back;
        ASSERT_TRUE(CImgFile::loadBmp(back, path.c_str()));
        ASSERT_EQ(back.getInfo()->lXResolution, dpi);
        ASSERT_EQ(back.getInfo()->lYResolution, dpi);
    }
    unlink(path.c_str());
}

TEST(CImgFile, ColourBmpKeepsRgbOrderAndOneBitKeepsBlack) {
    CImgFile img;
    ASSERT_TRUE(img.createImage(2, 2, 8, 3, 1));  // line-sequential planes
    fill(img, 1);
    const std::string path = tempPath(".bmp");
    ASSERT_TRUE(img.saveBmp(path.c_str()));
    CImg back;
    ASSERT_TRUE(CImgFile::loadBmp(back, path.c_str()));
    EXPECT_EQ(back.getSpp(), 3);
    // Line 0 planes: R = 1,2  G = 3,4  B = 5,6 -> pixel 0 = (1, 3, 5).
    EXPECT_EQ(back.getImage()[0], 1);
    EXPECT_EQ(back.getImage()[1], 3);
    EXPECT_EQ(back.getImage()[2], 5);
    // The fourth byte is the red of pixel 1, which shows that the planes came back interleaved by
    // pixel. BMP files store blue, green, red, so the order has to be swapped on the way out and
    // back.
    EXPECT_EQ(back.getImage()[3], 2);

    CImgFile bits;
    ASSERT_TRUE(bits.createImage(10, 1, 1, 1, 0));
    bits.getImage()[0] = 0xA5;
    ASSERT_TRUE(bits.saveBmp(path.c_str()));
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // 54 header bytes and two palette entries of 4 bytes put the pixels at offset 62. The 2-byte
    // row is padded to 4, which gives 66. The pixel byte is stored unchanged, so the palette alone
    // makes a set bit black.
    ASSERT_GE(bytes.size(), 66u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[54]), 255);  // entry 0 white
    EXPECT_EQ(static_cast<unsigned char>(bytes[58]), 0);    // entry 1 black
    EXPECT_EQ(static_cast<unsigned char>(bytes[62]), 0xA5);
    unlink(path.c_str());
}

TEST(CImgFile, BmpLoadRefusesSixteenBitsAndShortFiles) {
    CImgFile img;
    ASSERT_TRUE(img.createImage(4, 4, 8, 1, 0));
    const std::string path = tempPath(".bmp");
    ASSERT_TRUE(img.saveBmp(path.c_str()));
    {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        // Offset 28 is the bits-per-pixel field of the BMP header, changed here from 8 to 16 while
        // the rest of the file stays as saved.
        f.seekp(28);
        const char bpp16[2] = {16, 0};
        f.write(bpp16, 2);
    }
    CImg back;
    EXPECT_FALSE(CImgFile::loadBmp(back, path.c_str()));
    ASSERT_TRUE(img.saveBmp(path.c_str()));
    // Keeps the header, the whole palette of 256 * 4 = 1024 bytes and 5 of the 16 pixel bytes, so
    // the load gets past the headers and runs short in the pixels.
    ASSERT_EQ(0, truncate(path.c_str(), 54 + 1024 + 5));
    EXPECT_FALSE(CImgFile::loadBmp(back, path.c_str()));
    // Neither failed load may leave a partly filled image behind.
    EXPECT_TRUE(back.isNull());
    unlink(path.c_str());
}

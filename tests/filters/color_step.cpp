// Colour-or-gray detection step: the tone tables by sensitivity level, the
// step's records and result, and the decision through the model filter and
// the flat interface (colour stays colour, gray leaves black and white).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "filters/DetectColorOrGray.h"
#include "filters/Steps.h"
#include "filters/model/PixamC_VK3300M.h"

namespace Lib = Zel::Pixam;

namespace {

// An RGB page in a filter image: white, with a block of the given colour.
void makePage(Lib::CImg& img, long w, long h, unsigned char r, unsigned char g, unsigned char b) {
    ASSERT_TRUE(img.createImage(w, h, 8, 3, 0, 300, 300));
    ASSERT_FALSE(img.isNull());
    unsigned char* p = img.getImage();
    // The whole buffer is whitened first, padding included, so the margin that the loops below
    // leave alone is paper.
    std::memset(p, 255, static_cast<size_t>(img.getSync() * h));
    // The block leaves a tenth of the page free on each side: at 200 by 200 it covers lines and
    // columns 20 to 179. Later checks depend on these bounds when they pick a point in the block
    // or on the paper.
    for (long y = h / 10; y < h - h / 10; ++y)
        for (long x = w / 10; x < w - w / 10; ++x) {
            // Lines are getSync() bytes apart, while the three colour bytes of a pixel lie next to
            // each other.
            unsigned char* q = p + y * img.getSync() + 3 * x;
            q[0] = r;
            q[1] = g;
            q[2] = b;
        }
}

// Builds a record that setInfo accepts. The memset matters because the fields not set here,
// bIsColor among them, must start at zero: the decision can be read straight from what the record
// carried in.
tagDETECTCOLORINFO stepRecord(long w, long h, long sensitivity, unsigned long intensity) {
    tagDETECTCOLORINFO r;
    std::memset(&r, 0, sizeof r);
    r.cbSize = 432;
    r.width = w;
    r.height = h;
    r.xres = r.yres = 300;
    r.mode = 2;
    r.sensitivity = sensitivity;
    r.intensity = intensity;
    r.reserved384 = 1;
    return r;
}

}  // namespace

// ---- tone tables -------------------------------------------------------------------

TEST(ColorOrGrayThreshold, CoefficientByLevel) {
    Lib::CColorOrGrayThreshold t(3);
    double k = -1;
    // Levels below 0 and above 7 are refused with two different codes, and k must still hold its
    // -1 afterwards, so a refused call writes nothing.
    EXPECT_EQ(t.getCoefficient(&k, -1), 87);
    EXPECT_EQ(t.getCoefficient(&k, 8), 259);
    EXPECT_EQ(k, -1);
    // Level 0 is accepted although it has no entry of its own in the list below. It yields 0.069,
    // the value of level 3, which is also the level this object was built with.
    EXPECT_EQ(t.getCoefficient(&k, 0), 0);
    EXPECT_DOUBLE_EQ(k, 0.069);
    const double want[7] = {0.001, 0.028, 0.069, 0.11, 0.16, 0.21, 0.26};
    for (int level = 1; level <= 7; ++level) {
        EXPECT_EQ(t.getCoefficient(&k, level), 0);
        EXPECT_DOUBLE_EQ(k, want[level - 1]);
    }
    // The output pointer may be null: the call still reports success for a level in range.
    EXPECT_EQ(t.getCoefficient(nullptr, 5), 0);
}

// Pins single entries at the lowest, middle and highest level, then checks the shape of the table
// at levels 1 to 7. The entries grow with the level: entry 255 is 10 at level 1, 57 at level 4 and
// 114 at level 7.
TEST(ColorOrGrayThreshold, TableValuesByLevel) {
    const struct {
        int level, i, v;
    } cases[] = {{1, 128, 7}, {1, 255, 10}, {4, 64, 16}, {4, 128, 29}, {4, 255, 57}, {7, 128, 56}, {7, 255, 114}};
    for (const auto& c : cases) {
        unsigned char t[256];
        Lib::CColorOrGrayThreshold th(c.level);
        ASSERT_TRUE(th.makeTable(t, 256));
        EXPECT_EQ(t[c.i], c.v) << "level " << c.level << " entry " << c.i;
    }
    for (int level = 1; level <= 7; ++level) {
        unsigned char t[256];
        Lib::CColorOrGrayThreshold th(level);
        ASSERT_TRUE(th.makeTable(t, 256));
        // The first 19 entries equal their index at these levels, so the level has an effect only
        // from entry 19 upwards.
        for (int i = 0; i <= 18; ++i) ASSERT_EQ(t[i], i) << level;
        // No entry may exceed its index. A change to the curve that breaks this bound fails here
        // even if the pinned entries still match.
        for (int i = 0; i < 256; ++i) ASSERT_LE(t[i], i);
    }
}

TEST(ColorOrGrayThreshold, WrongSizeOrLevelLeavesTheTable) {
    unsigned char t[256];
    // The fill pattern makes a partial write visible: a makeTable that fails, whether for a size
    // other than 256 or for a level outside 1 to 7, must leave the 256 bytes as they were.
    std::memset(t, 0xAB, sizeof t);
    Lib::CColorOrGrayThreshold four(4), zero(0), eight(8);
    EXPECT_FALSE(four.makeTable(t, 255));
    EXPECT_FALSE(zero.makeTable(t, 256));
    EXPECT_FALSE(eight.makeTable(t, 256));
    for (unsigned char v : t) ASSERT_EQ(v, 0xAB);
}

// ---- the step filter ------------------------------------------------------------------

TEST(DetectColorOrGray, SetInfoRefusesAWrongRecord) {
    Lib::CDetectColorOrGray f;
    Lib::CImg img;
    makePage(img, 40, 40, 200, 40, 40);
    EXPECT_STREQ(f.getName(), "DetectColorOrGray");
    EXPECT_EQ(f.setInfo(img, nullptr), RTN_PAR);
    tagDETECTCOLORINFO r = stepRecord(40, 40, 2, 2);
    // Everything else in the record is right, so the refusal can come from the size field alone.
    // No detector may exist after either refusal.
    r.cbSize = 384;
    EXPECT_EQ(f.setInfo(img, &r), RTN_PAR);
    EXPECT_EQ(f.engine().handle, nullptr);
}

TEST(DetectColorOrGray, SensitivityChoosesTableAndMode) {
    Lib::CImg img;
    makePage(img, 40, 40, 255, 255, 255);
    // Levels 0 and 8 lie just outside the table's range of 1 to 7. The last value has 4 in its low
    // half and a bit above it, and must behave exactly like level 4.
    for (long level : {0L, 4L, 8L, (1L << 32) + 4}) {
        Lib::CDetectColorOrGray f;
        tagDETECTCOLORINFO r = stepRecord(40, 40, level, 2);
        ASSERT_EQ(f.setInfo(img, &r), RTN_OK) << level;
        const bool built = level == 4 || level == (1L << 32) + 4;  // low 32 bits
        // stepRecord sets mode 2. A level with a table raises it to 3, while the others keep the 2
        // and leave the table at zero.
        EXPECT_EQ(f.settings().mode, built ? 3 : 2) << level;
        EXPECT_EQ(f.settings().table[128], built ? 29 : 0) << level;
        EXPECT_EQ(f.settings().table[64], built ? 16 : 0) << level;
        ASSERT_NE(f.engine().handle, nullptr);
        // The detector's threshold follows the same choice: 2 when a table was built, 8 when not.
        EXPECT_EQ(f.engine().handle->threshold(), built ? 2u : 8u) << level;
        // No filter call ends this page, so release() has to destroy the detector and clear the
        // handle.
        f.release();
        EXPECT_EQ(f.engine().handle, nullptr);
    }
}

// Judges two coloured and two neutral blocks with the whole-page call. Black counts as neutral
// just like mid gray, because its three channels are equal.
TEST(DetectColorOrGray, WholePageDecisionAndDetectorGone) {
    struct {
        unsigned char r, g, b;
        bool colour;
    } cases[] = {{200, 40, 40, true}, {40, 160, 60, true}, {128, 128, 128, false}, {0, 0, 0, false}};
    for (const auto& c : cases) {
        Lib::CDetectColorOrGray f;
        Lib::CImg img;
        makePage(img, 200, 200, c.r, c.g, c.b);
        tagDETECTCOLORINFO r = stepRecord(200, 200, 2, 2);
        ASSERT_EQ(f.setInfo(img, &r), RTN_OK);
        ASSERT_EQ(f.filter(img), RTN_OK);
        // The whole-page call destroys its own detector, without a release(). The result below
        // must therefore live in the step and stay readable afterwards.
        EXPECT_EQ(f.engine().handle, nullptr);
        // Starts as the opposite of the expected answer, and count as 99, so a getResult that
        // returns 0 without writing its outputs is caught.
        bool colour = !c.colour;
        unsigned long count = 99;
        EXPECT_EQ(f.getResult(&colour, &count), 0);
        EXPECT_EQ(colour, c.colour) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(getDetectColorDecision(f), c.colour);
        // The count is pinned for neutral pages alone; for coloured ones no particular number is
        // promised here.
        if (!c.colour) {
            EXPECT_EQ(count, 0u);
        }
        // The image is judged, not changed.
        EXPECT_EQ(img.getImage()[(100 * 200 + 100) * 3], c.r);
    }
}

// Feeds one page as three bands through the first, middle and last calls. The record describes the
// full 200 lines from the start, not the height of the band at hand.
TEST(DetectColorOrGray, BandCallsGiveTheWholePageResult) {
    Lib::CImg page;
    makePage(page, 200, 200, 200, 40, 40);
    Lib::CDetectColorOrGray f;
    tagDETECTCOLORINFO r = stepRecord(200, 200, 0, 1);
    const long cuts[3][2] = {{0, 70}, {70, 70}, {140, 60}};
    for (int i = 0; i < 3; ++i) {
        Lib::CImg band;
        ASSERT_TRUE(band.createImage(200, cuts[i][1], 8, 3, 0, 300, 300));
        // One copy per band works because band and page have the same width and format, and so the
        // same line length.
        std::memcpy(band.getImage(), page.getImage() + cuts[i][0] * page.getSync(),
                    static_cast<size_t>(cuts[i][1] * page.getSync()));
        if (i == 0) {
            ASSERT_EQ(f.setInfoFirst(band, &r), RTN_OK);
            ASSERT_EQ(f.filterFirst(band), RTN_OK);
        } else if (i == 1) {
            ASSERT_EQ(f.setInfoMiddle(band, &r), RTN_OK);
            ASSERT_EQ(f.filterMiddle(band), RTN_OK);
        } else {
            ASSERT_EQ(f.setInfoLast(band, &r), RTN_OK);
            ASSERT_EQ(f.filterLast(band), RTN_OK);
        }
    }
    // The last band ends the detector, as the whole-page call does, and the decision outlives it.
    EXPECT_EQ(f.engine().handle, nullptr);
    EXPECT_TRUE(getDetectColorDecision(f));
}

TEST(DetectColorOrGray, DetectorErrorsMapToResults) {
    Lib::CImg img;
    makePage(img, 40, 40, 200, 40, 40);
    {
        Lib::CDetectColorOrGray f;
        tagDETECTCOLORINFO r = stepRecord(0, 40, 2, 2);  // no width: no memory to give
        EXPECT_EQ(f.setInfo(img, &r), RTN_NOMEM);
        EXPECT_EQ(f.engine().handle, nullptr);
    }
    {
        Lib::CDetectColorOrGray f;
        tagDETECTCOLORINFO r = stepRecord(40, 40, 2, 2);
        // A missing resolution is reported as a bad parameter, unlike the missing width above,
        // which is reported as lack of memory.
        r.xres = 0;  // no resolution
        EXPECT_EQ(f.setInfo(img, &r), RTN_PAR);
    }
    {
        // A gray image cannot be judged: the whole-page call fails and the
        // detector is still gone.
        Lib::CDetectColorOrGray f;
        Lib::CImg gray;
        ASSERT_TRUE(gray.createImage(40, 40, 8, 1, 0, 300, 300));
        tagDETECTCOLORINFO r = stepRecord(40, 40, 2, 2);
        // setInfo accepts the gray image, so the mismatch surfaces only when filter looks at the
        // pixels.
        ASSERT_EQ(f.setInfo(gray, &r), RTN_OK);
        EXPECT_EQ(f.filter(gray), RTN_PAR);
        EXPECT_EQ(f.engine().handle, nullptr);
    }
}

TEST(DetectColorOrGray, OnlyOneCountsAsColour) {
    // The engine record starts as a copy of the settings: a bIsColor of 2
    // carried in reads as not colour, 1 as colour.
    Lib::CImg img;
    makePage(img, 40, 40, 255, 255, 255);
    for (int v : {1, 2}) {
        Lib::CDetectColorOrGray f;
        tagDETECTCOLORINFO r = stepRecord(40, 40, 2, 2);
        r.bIsColor = v;
        ASSERT_EQ(f.setInfo(img, &r), RTN_OK);
        // No filter call has run yet, so the answer comes from the bIsColor that the record
        // brought in.
        EXPECT_EQ(getDetectColorDecision(f), v == 1);
    }
}

TEST(DetectColorOrGray, NewPageDestroysTheDetectorLeftFromTheLast) {
    Lib::CImg img;
    makePage(img, 40, 40, 255, 255, 255);
    Lib::CDetectColorOrGray f;
    tagDETECTCOLORINFO r = stepRecord(40, 40, 2, 2);
    ASSERT_EQ(f.setInfo(img, &r), RTN_OK);
    // Kept only for the null check. The second setInfo destroys this object, so the pointer must
    // not be followed after that.
    const CDetectColor* first = f.engine().handle;
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(f.setInfo(img, &r), RTN_OK);  // LeakSanitizer reports a kept first detector
    EXPECT_NE(f.engine().handle, nullptr);
}

// ---- through the flat interface -------------------------------------------------------------

namespace {

// Holds a page together with the records that describe it. info points at dcg and g2b inside this
// same object, and band() hands out pointers into px, so a copy would still point into the
// original. Use it in place and keep it alive until the last filter call.
struct FlatPage {
    FILTERSIMPLEXINFO info;
    DETECTCOLORORGRAYINFO dcg{24, 2, 2};
    GRAYTOBINARYINFO g2b{32, 0, 128, 128};
    std::vector<unsigned char> px;
    long w, h;

    FlatPage(long width, long height, unsigned char r, unsigned char g, unsigned char b) : w(width), h(height) {
        // Lines are packed at 3 * w bytes without padding, which is why lSync is set to the same
        // value below.
        px.assign(static_cast<size_t>(3 * w * h), 255);
        for (long y = h / 10; y < h - h / 10; ++y)
            for (long x = w / 10; x < w - w / 10; ++x) {
                unsigned char* q = px.data() + (y * w + x) * 3;
                q[0] = r;
                q[1] = g;
                q[2] = b;
            }
        std::memset(&info, 0, sizeof info);
        info.ulSize = 360;
        init_IMAGEINFO(&info.ImageInfo[0], 0);
        init_IMAGEINFO(&info.ImageInfo[1], 0);
        for (IMAGEINFO* i : {&info.ImageInfo[0], &info.ImageInfo[1]}) {
            i->lWidth = w;
            i->lHeight = h;
            i->lBps = 8;
            i->lSpp = 3;
            i->lSync = 3 * w;
            i->lXResolution = i->lYResolution = 300;
        }
        init_NORMALFILTERINFO(&info.NormalFilterInfo);
        init_SPECIALFILTERINFO(&info.SpecialFilterInfo);
        // Both records are attached: the first asks for the decision, the second is needed to turn
        // a gray page into black and white.
        info.NormalFilterInfo.pDetectColorOrGrayInfo = &dcg;
        info.NormalFilterInfo.pGrayToBinaryInfo = &g2b;
    }
    // Describes part of the page without copying pixels, and stores the same description in info,
    // so call it before each filter call. band(80, 120) on a 200 pixel wide page starts at byte
    // 48000 and is 72000 bytes long. Zero lines give a null image, height 0 and size 0.
    IMAGEINFO band(long first, long lines) {
        IMAGEINFO b = info.ImageInfo[0];
        b.lpImage = lines ? px.data() + first * 3 * w : nullptr;
        b.lHeight = lines;
        b.tImageSize = static_cast<unsigned long>(lines * 3 * w);
        info.ImageInfo[0] = b;
        return b;
    }
};

// Owns the image that a flat call returns: its memory is released with std::free. Do not copy an
// Out, or the same block would be freed twice.
struct Out {
    IMAGEINFO img;
    Out() { init_IMAGEINFO(&img, 0); }
    ~Out() { std::free(img.lpImage); }
};

// Eight pixels share a byte, the leftmost in the highest bit, and a set bit is black. Pixel x =
// 100 is found in byte 12 of its line, shifted right by 3.
bool bitAt(const IMAGEINFO& i, long x, long y) { return (i.lpImage[y * i.lSync + x / 8] >> (7 - x % 8)) & 1; }

}  // namespace

TEST(DetectColorOrGrayFlat, ColourPageStaysColour) {
    // A black-and-white record is attached here too. The colour decision must override it and hand
    // back the pixels byte for byte.
    FlatPage p(200, 200, 200, 40, 40);
    IMAGEINFO src = p.band(0, 200);
    Out out;
    ASSERT_EQ(FilterSimplex(&out.img, &src, &p.info), RTN_OK);
    EXPECT_EQ(out.img.lSpp, 3);
    EXPECT_EQ(out.img.lBps, 8);
    EXPECT_EQ(out.img.lHeight, 200);
    ASSERT_EQ(out.img.tImageSize, 200u * 600u);
    EXPECT_EQ(0, std::memcmp(out.img.lpImage, p.px.data(), p.px.size()));
    // The decision changes the chain's copy only.
    EXPECT_EQ(p.info.NormalFilterInfo.pGrayToBinaryInfo, &p.g2b);
}

TEST(DetectColorOrGrayFlat, GrayPageLeavesBlackAndWhite) {
    FlatPage p(200, 200, 30, 30, 30);
    IMAGEINFO src = p.band(0, 200);
    Out out;
    ASSERT_EQ(FilterSimplex(&out.img, &src, &p.info), RTN_OK);
    EXPECT_EQ(out.img.lSpp, 1);
    EXPECT_EQ(out.img.lBps, 1);
    EXPECT_EQ(out.img.lHeight, 200);
    // 200 pixels at one bit each make 25 bytes per line.
    EXPECT_EQ(out.img.lSync, 25);
    ASSERT_NE(out.img.lpImage, nullptr);
    EXPECT_TRUE(bitAt(out.img, 100, 100));  // the dark block is black
    EXPECT_FALSE(bitAt(out.img, 5, 5));     // the paper is white
}

// Runs a coloured and a gray page in bands. The output format depends on the whole page, so the
// first two calls must return no pixels and the last returns the joined page.
TEST(DetectColorOrGrayFlat, BandsAreCollectedAndJudgedAtTheLastCall) {
    for (bool colour : {true, false}) {
        FlatPage p(200, 200, colour ? 40 : 30, colour ? 60 : 30, colour ? 200 : 30);
        IMAGEINFO b1 = p.band(0, 80);
        Out r1;
        ASSERT_EQ(FilterSimplexFirst(&r1.img, &b1, &p.info), RTN_OK);
        EXPECT_EQ(r1.img.lpImage, nullptr);  // collected
        IMAGEINFO b2 = p.band(80, 120);
        Out r2;
        ASSERT_EQ(FilterSimplexMiddle(&r2.img, &b2, &p.info), RTN_OK);
        EXPECT_EQ(r2.img.lpImage, nullptr);
        // The last call describes an empty band: the page height comes from
        // the joined page.
        IMAGEINFO end = p.band(0, 0);
        Out r3;
        ASSERT_EQ(FilterSimplexLast(&r3.img, &end, &p.info), RTN_OK);
        ASSERT_NE(r3.img.lpImage, nullptr);
        EXPECT_EQ(r3.img.lHeight, 200);
        EXPECT_EQ(r3.img.lSpp, colour ? 3 : 1) << colour;
        EXPECT_EQ(r3.img.lBps, colour ? 8 : 1) << colour;
        if (!colour) {
            EXPECT_TRUE(bitAt(r3.img, 100, 150));
            EXPECT_FALSE(bitAt(r3.img, 100, 195));
        }
    }
}

// Breaks one record at a time. The second half restores the size and removes the black-and-white
// record: even a coloured page is then refused, though it would not be converted.
TEST(DetectColorOrGrayFlat, ColourDetectionNeedsItsRecordsRight) {
    FlatPage p(40, 40, 200, 40, 40);
    p.dcg.ulSize = 23;
    IMAGEINFO src = p.band(0, 40);
    Out out;
    EXPECT_EQ(FilterSimplex(&out.img, &src, &p.info), RTN_PAR);
    p.dcg.ulSize = 24;
    p.info.NormalFilterInfo.pGrayToBinaryInfo = nullptr;
    src = p.band(0, 40);
    EXPECT_EQ(FilterSimplex(&out.img, &src, &p.info), RTN_PAR);
    EXPECT_EQ(out.img.lpImage, nullptr);
}

// Colour steps (erase back page, drop-out colour, emphasis colour, colour to
// gray) on small bands, with values worked out by hand from their formulas.
#include "filters/ColorToGray.h"
#include "filters/DropOutColor.h"
#include "filters/EmphasisColor.h"
#include "filters/EraseBackPage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Zel::Pixam;
using Zel::BYTE;
using Zel::LONG;

namespace {

// A colour band of the given pixels (R, G, B each), one line per 'perLine'
// pixels, lines padded to 'sync' bytes (interleaved) or planes of 'sync'
// bytes (line-sequential).
CImg colourBand(const std::vector<BYTE>& rgb, LONG perLine, bool planes, LONG sync = 0) {
    // Integer division throughout: a list that doesn't fill its final line loses the leftover
    // pixels, so callers pass whole lines. Six pixels with perLine 3 give 18 / 3 / 3 = 2 lines.
    const LONG lines = static_cast<LONG>(rgb.size() / 3) / perLine;
    // A sync of 0 means no padding: two pixels take 2 bytes per plane line, or 6 bytes per
    // interleaved line.
    if (sync == 0) sync = planes ? perLine : perLine * 3;
    CImg img;
    EXPECT_TRUE(img.createImage(perLine, lines, sync, 8, 3, planes ? 1 : 0, 300, 300));
    for (LONG y = 0; y < lines; ++y)
        for (LONG x = 0; x < perLine; ++x)
            for (int s = 0; s < 3; ++s) {
                const BYTE v = rgb[(y * perLine + x) * 3 + s];
                if (planes)
                    img.getImage()[(y * 3 + s) * sync + x] = v;
                else
                    img.getImage()[y * sync + x * 3 + s] = v;
            }
    return img;
}

// Reads the band back as R, G, B triples whichever order it is stored in and skips line padding,
// so one expected list serves both layouts.
std::vector<BYTE> pixels(const CImg& img) {
    std::vector<BYTE> out;
    const bool planes = img.getRGBOrder() == 1;
    for (LONG y = 0; y < img.getHeight(); ++y)
        for (LONG x = 0; x < img.getWidth(); ++x)
            for (int s = 0; s < 3; ++s)
                out.push_back(planes ? img.getImage()[(y * 3 + s) * img.getSync() + x]
                                     : img.getImage()[y * img.getSync() + x * 3 + s]);
    return out;
}

// 24 is the record size the step accepts; a record with 23 is refused below.
ERASEBACKPAGEINFO erase(Zel::DWORD coefficient, Zel::DWORD threshold) { return {24, coefficient, threshold}; }
// The null pointers and zero counts leave the colour list empty. The same record type is passed to
// the drop-out and the emphasis step.
DROPOUTCOLORINFO colour(int c) { return {40, c, nullptr, nullptr, 0, 0}; }

}  // namespace

// Both lists hold R, G, B triples for one line of two pixels, the line length the test builds; in
// and out must be equally long.
struct EraseCase {
    Zel::DWORD coefficient, threshold;
    std::vector<BYTE> in, out;
};

class EraseBackPageCases : public ::testing::TestWithParam<EraseCase> {};

TEST_P(EraseBackPageCases, PushesLightColoursTowardWhiteInBothOrders) {
    const auto& c = GetParam();
    for (bool planes : {false, true}) {
        // Two pixels need 2 bytes per plane line or 6 interleaved, so syncs of 3 and 8 leave 1 and
        // 2 bytes of padding. A step that walked the buffer by width instead of sync would
        // misplace pixels from the second plane on.
        CImg img = colourBand(c.in, 2, planes, planes ? 3 : 8);  // padded lines
        CEraseBackPage f;
        const auto info = erase(c.coefficient, c.threshold);
        ASSERT_EQ(f.setInfoFirst(img, &info), RTN_OK);
        ASSERT_EQ(f.filterFirst(img), RTN_OK);
        EXPECT_EQ(pixels(img), c.out) << (planes ? "line-sequential" : "interleaved");
    }
}

// In the worked numbers, p = R * G * B >> 12, the gain is 32 << coefficient, and e = p * gain >>
// 12 is added to the three channels, capped at 255, when e reaches the threshold. The dark pixel
// (10, 20, 30) gives p = 6000 >> 12 = 1 and e = 256 >> 12 = 0, so it keeps its values even with
// threshold 0.
INSTANTIATE_TEST_SUITE_P(
    HandWorked, EraseBackPageCases,
    ::testing::Values(
        // gain 4096: p = 200^3 >> 12 = 1953, e = 1953 -> white.
        EraseCase{7, 0, {200, 200, 200, 0, 0, 0}, {255, 255, 255, 0, 0, 0}},
        // gain 64: (200,200,200) e = 30 < 40 stays; white e = 63 stays white.
        EraseCase{1, 40, {200, 200, 200, 255, 255, 255}, {200, 200, 200, 255, 255, 255}},
        // gain 256: p = 3000000 >> 12 = 732, e = 187392 >> 12 = 45.
        EraseCase{3, 0, {100, 150, 200, 10, 20, 30}, {145, 195, 245, 10, 20, 30}},
        // e = 45 against threshold 45 (applied) and 46 (left).
        EraseCase{3, 45, {100, 150, 200, 100, 150, 200}, {145, 195, 245, 145, 195, 245}},
        EraseCase{3, 46, {100, 150, 200, 0, 0, 0}, {100, 150, 200, 0, 0, 0}},
        // Pure red: p = 0, e = 0 >= threshold 0, unchanged values.
        EraseCase{7, 0, {255, 0, 0, 0, 255, 0}, {255, 0, 0, 0, 255, 0}}));

TEST(EraseBackPage, RefusesBadRecordsAndFormats) {
    CImg img = colourBand({1, 2, 3}, 1, false);
    CEraseBackPage f;
    // The values just outside the accepted coefficients; the cases above use 1 and 7 successfully.
    for (Zel::DWORD c : {0ul, 8ul}) {
        const auto info = erase(c, 0);
        EXPECT_EQ(f.setInfo(img, &info), RTN_PAR) << c;
    }
    ERASEBACKPAGEINFO bad = erase(3, 0);
    bad.ulSize = 23;
    EXPECT_EQ(f.setInfo(img, &bad), RTN_PAR);
    EXPECT_EQ(f.setInfo(img, nullptr), RTN_PAR);
    EXPECT_EQ(std::string(f.getName()), "EraseBackPage");

    CImg gray;
    ASSERT_TRUE(gray.createImage(4, 2, 8, 1, 0));
    std::memset(gray.getImage(), 200, gray.getImageSize());
    // The record itself is valid, so set-info accepts the gray band and the refusal comes from the
    // filter call, before a pixel is changed.
    const auto ok = erase(7, 0);
    ASSERT_EQ(f.setInfo(gray, &ok), RTN_OK);
    EXPECT_EQ(f.filterMiddle(gray), RTN_PAR);
    EXPECT_EQ(gray.getImage()[0], 200);
}

TEST(DropOutAndEmphasisColour, EachChannelAsWorkedOut) {
    const struct { int color; BYTE drop, emph; } cases[] = {
        {1, 200, 35},   // drop red: R; emphasis red: (G + B) >> 1
        {2, 30, 120},   // green: G; (B + R) >> 1 = 240 >> 1
        {3, 40, 115},   // blue: B; (G + R) >> 1 = 230 >> 1
    };
    for (const auto& c : cases) {
        const auto info = colour(c.color);
        // Two pixels fill 6 bytes, so sync 7 leaves byte 6 as padding. colourBand doesn't write
        // it, so the check for 0 below counts on createImage returning a cleared buffer.
        CImg a = colourBand({200, 30, 40, 255, 255, 255}, 2, false, 7);
        CDropOutColor drop;
        ASSERT_EQ(drop.setInfoFirst(a, &info), RTN_OK);
        ASSERT_EQ(drop.filterFirst(a), RTN_OK);
        EXPECT_EQ(pixels(a), (std::vector<BYTE>{c.drop, c.drop, c.drop, 255, 255, 255})) << c.color;
        // The padding byte of the line is not touched.
        EXPECT_EQ(a.getImage()[6], 0);

        // Black is the second pixel because the mean of two zero channels stays 0, as white stays
        // white under drop-out.
        CImg b = colourBand({200, 30, 40, 0, 0, 0}, 2, false);
        CEmphasisColor emph;
        ASSERT_EQ(emph.setInfoFirst(b, &info), RTN_OK);
        ASSERT_EQ(emph.filterFirst(b), RTN_OK);
        EXPECT_EQ(pixels(b), (std::vector<BYTE>{c.emph, c.emph, c.emph, 0, 0, 0})) << c.color;
    }
}

TEST(DropOutAndEmphasisColour, ColourNoneLeavesBandAndListOrPlanesAreNotSupported) {
    const std::vector<BYTE> px = {200, 30, 40};
    // Both steps must give the same answers here, so one body runs them through the base class.
    for (int kind = 0; kind < 2; ++kind) {
        std::unique_ptr<CIPBase> f(kind == 0 ? static_cast<CIPBase*>(new CDropOutColor)
                                             : static_cast<CIPBase*>(new CEmphasisColor));
        CImg img = colourBand(px, 1, false);
        // Set-info accepts these three values, even the unknown 9; the colour is judged in the
        // filter call, which tells an unsupported list (4) from an invalid value (9).
        const auto none = colour(0), list = colour(4), wild = colour(9);
        ASSERT_EQ(f->setInfo(img, &none), RTN_OK);
        EXPECT_EQ(f->filter(img), RTN_OK);
        EXPECT_EQ(pixels(img), px);
        ASSERT_EQ(f->setInfo(img, &list), RTN_OK);
        EXPECT_EQ(f->filter(img), RTN_NOTSUPPORT);
        ASSERT_EQ(f->setInfo(img, &wild), RTN_OK);
        EXPECT_EQ(f->filter(img), RTN_PAR);
        EXPECT_EQ(pixels(img), px);

        // Red is a valid colour, so the refusal below comes from the line-sequential order alone.
        CImg planes = colourBand(px, 1, true);
        const auto red = colour(1);
        ASSERT_EQ(f->setInfo(planes, &red), RTN_OK);
        EXPECT_EQ(f->filter(planes), RTN_NOTSUPPORT);
        EXPECT_EQ(pixels(planes), px);

        // 24 is the right size for an erase back page record but too small for this one, which
        // needs 40.
        DROPOUTCOLORINFO bad = red;
        bad.ulSize = 24;
        EXPECT_EQ(f->setInfo(img, &bad), RTN_PAR);
        EXPECT_EQ(f->setInfo(img, nullptr), RTN_PAR);
    }
}

TEST(DropOutAndEmphasisColour, DepthIsCheckedPerBandByDropOutAndAtSetInfoByEmphasis) {
    CImg gray;
    ASSERT_TRUE(gray.createImage(6, 1, 8, 1, 0));
    const auto red = colour(1);
    CDropOutColor drop;
    ASSERT_EQ(drop.setInfo(gray, &red), RTN_OK);
    EXPECT_EQ(drop.filterMiddle(gray), RTN_PAR);
    CEmphasisColor emph;
    EXPECT_EQ(emph.setInfo(gray, &red), RTN_PAR);
    // A later gray band after a colour first band is refused, not overrun.
    CImg first = colourBand({1, 2, 3}, 1, false);
    // The depth check at set-info passes on the colour band and isn't repeated for the middle
    // band, so the filter call must check again. Treated as colour, the 6-pixel gray line would
    // need 18 bytes but has 6.
    ASSERT_EQ(emph.setInfoFirst(first, &red), RTN_OK);
    ASSERT_EQ(emph.setInfoMiddle(gray, &red), RTN_OK);
    EXPECT_EQ(emph.filterMiddle(gray), RTN_PAR);
    EXPECT_EQ(std::string(drop.getName()), "DropOutColor");
    EXPECT_EQ(std::string(emph.getName()), "EmphasisColor");
}

TEST(ColorToGray, WeightedSumAsWorkedOut) {
    // (299 R + 587 G + 114 B) / 1000
    CImg img = colourBand({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 100, 150, 200, 0, 0, 0}, 3, false, 10);
    // The result has a different format, so a position set here shows that the description is
    // carried over to it.
    img.getInfo()->lXpos = 5;
    CColorToGray f;
    // This step takes no parameters, so a null record is accepted, unlike in the other colour
    // steps.
    ASSERT_EQ(f.setInfoFirst(img, nullptr), RTN_OK);
    ASSERT_EQ(f.filterFirst(img), RTN_OK);
    EXPECT_EQ(img.getBps(), 8);
    EXPECT_EQ(img.getSpp(), 1);
    // The input's padding byte is gone: the gray lines are packed, which lets the check below read
    // both as 6 consecutive bytes.
    EXPECT_EQ(img.getSync(), 3);
    EXPECT_EQ(img.getHeight(), 2);
    EXPECT_EQ(img.getInfo()->lXpos, 5);
    EXPECT_EQ(img.getInfo()->lXResolution, 300);
    // The division truncates: blue gives 29070 / 1000 = 29, and (100, 150, 200) gives (29900 +
    // 88050 + 22800) / 1000 = 140.
    const std::vector<BYTE> got(img.getImage(), img.getImage() + 6);
    EXPECT_EQ(got, (std::vector<BYTE>{76, 149, 29, 255, 140, 0}));
}

TEST(ColorToGray, RefusesGrayAndLineSequentialInput) {
    CColorToGray f;
    CImg gray;
    ASSERT_TRUE(gray.createImage(2, 2, 8, 1, 0));
    EXPECT_EQ(f.setInfo(gray, nullptr), RTN_PAR);
    // Depth is checked at set-info but pixel order in the filter call, so this band passes the
    // first and fails the second, still with three samples per pixel.
    CImg planes = colourBand({1, 2, 3}, 1, true);
    ASSERT_EQ(f.setInfo(planes, nullptr), RTN_OK);
    EXPECT_EQ(f.filter(planes), RTN_NOTSUPPORT);
    EXPECT_EQ(planes.getSpp(), 3);
    EXPECT_EQ(std::string(f.getName()), "ColorToGray");
}

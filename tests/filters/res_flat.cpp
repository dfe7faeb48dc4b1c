// The moire-reducing resolution conversion through the flat interface and
// the model's chain: band by band (the held lines come out at the last call,
// filtered with zero lines below the page), a whole page, and refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../ZelIp/moire_support.h"
#include "filters/model/PixamC_VK3300M.h"

using moire_test::Bytes;

namespace {

::IMAGEINFO describe(std::int64_t w, std::int64_t h, std::int64_t spp, std::int64_t res) {
    ::IMAGEINFO d{};
    d.cbSize = 104;
    d.lWidth = w;
    d.lHeight = h;
    d.lSync = w * spp;
    d.tImageSize = static_cast<std::uint64_t>(w * spp * h);
    d.lBps = 8;
    d.lSpp = spp;
    d.lXResolution = d.lYResolution = res;
    return d;
}

FILTERSIMPLEXINFO simplex(const ::IMAGEINFO& in, const ::IMAGEINFO& out) {
    FILTERSIMPLEXINFO f{};
    f.ulSize = 360;
    f.ImageInfo[0] = in;
    f.ImageInfo[1] = out;
    init_NORMALFILTERINFO(&f.NormalFilterInfo);
    init_SPECIALFILTERINFO(&f.SpecialFilterInfo);
    f.NormalFilterInfo.bReduceMoire = 1;
    return f;
}

struct FlatResult {
    RTN rtn;
    std::int64_t width, height;
    Bytes pixels;
};

FlatResult flat(int call, ::IMAGEINFO desc, Bytes px, FILTERSIMPLEXINFO& info) {
    desc.lHeight = px.empty() ? 0 : static_cast<std::int64_t>(px.size()) / desc.lSync;
    desc.tImageSize = px.size();
    desc.lpImage = px.empty() ? nullptr : px.data();
    ::IMAGEINFO dst{};
    RTN r = call == 0   ? FilterSimplex(&dst, &desc, &info)
            : call == 1 ? FilterSimplexFirst(&dst, &desc, &info)
            : call == 2 ? FilterSimplexMiddle(&dst, &desc, &info)
                        : FilterSimplexLast(&dst, &desc, &info);
    FlatResult out{r, dst.lWidth, dst.lHeight, {}};
    if (dst.lpImage) out.pixels.assign(dst.lpImage, dst.lpImage + dst.tImageSize);
    std::free(dst.lpImage);
    return out;
}

struct FlatCase {
    std::int64_t w, h, spp, sres, dw, dh, dres;
    moire_test::Kernel kernel;
    std::vector<std::int64_t> bands;       // the last entry is the last call's band
    std::vector<std::int64_t> outHeights;  // lines out of each call, worked by hand
};

class ResolutionConvertFlat : public ::testing::TestWithParam<FlatCase> {};

TEST_P(ResolutionConvertFlat, BandByBandGivesTheHeldLinesAtTheLastCall) {
    const FlatCase& c = GetParam();
    const ::IMAGEINFO in = describe(c.w, c.h, c.spp, c.sres);
    const ::IMAGEINFO out = describe(c.dw, c.dh, c.spp, c.dres);
    FILTERSIMPLEXINFO info = simplex(in, out);
    const Bytes px = moire_test::randomBytes(static_cast<std::size_t>(c.w * c.h * c.spp), 21);
    const std::int64_t line = c.w * c.spp;
    Bytes joined;
    std::int64_t first = 0;
    for (std::size_t k = 0; k < c.bands.size(); ++k) {
        const int call = k == 0 ? 1 : k + 1 < c.bands.size() ? 2 : 3;
        const Bytes b(px.begin() + first * line, px.begin() + (first + c.bands[k]) * line);
        first += c.bands[k];
        const FlatResult r = flat(call, in, b, info);
        ASSERT_EQ(r.rtn, RTN_OK) << k;
        EXPECT_EQ(r.height, c.outHeights[k]) << k;
        if (r.height > 0) {
            EXPECT_EQ(r.width, c.dw);
        }
        joined.insert(joined.end(), r.pixels.begin(), r.pixels.end());
    }
    EXPECT_EQ(joined, moire_test::referenceConvert(px, c.w, c.h, c.spp, c.dw, c.dh, c.kernel, true));

    const FlatResult whole = flat(0, in, px, info);
    ASSERT_EQ(whole.rtn, RTN_OK);
    EXPECT_EQ(whole.height, c.dh);
    EXPECT_EQ(whole.pixels, moire_test::referenceConvert(px, c.w, c.h, c.spp, c.dw, c.dh, c.kernel, false));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ResolutionConvertFlat,
    ::testing::Values(
        // 600 -> 300 keeps the odd lines and needs one line below the
        // centre: lines 0 .. 28 decided by the first band (14 odd ones),
        // 29 .. 58 and 59 .. 88 by the next two (15 each), line 89 at the
        // last call.
        FlatCase{40, 90, 1, 600, 20, 45, 300, moire_test::kernel600to300(), {30, 30, 30, 0}, {14, 15, 15, 1}},
        // Colour, 600 -> 200: lines 2, 5, .., 26 kept, then 30, 33, .., 57
        // and 59 (final rule); two lines below the centre. Lines 0 .. 17
        // give 2, 5, .., 17 (6), 18 .. 47 give 20, 23, 26, 30, .., 45 (9),
        // 48 .. 57 give 48, .., 57 (4), the last call line 59.
        FlatCase{10, 60, 3, 600, 4, 20, 200, moire_test::kernel600to200(), {20, 30, 10, 0}, {6, 9, 4, 1}},
        // A last band with pixels: its lines and the held ones at once.
        FlatCase{40, 90, 1, 600, 20, 45, 300, moire_test::kernel600to300(), {45, 45}, {22, 23}}));

TEST(ResolutionConvertFlat, FourHundredDpiPageIsRefused) {
    const ::IMAGEINFO in = describe(8, 8, 1, 400);
    FILTERSIMPLEXINFO info = simplex(in, describe(4, 4, 1, 200));
    EXPECT_EQ(flat(0, in, Bytes(64, 1), info).rtn, RTN_PAR);
    EXPECT_EQ(flat(1, in, Bytes(64, 1), info).rtn, RTN_PAR);
}

TEST(ResolutionConvertFlat, PageAtTheOutputResolutionPassesUnchanged) {
    const ::IMAGEINFO in = describe(8, 8, 1, 300);
    FILTERSIMPLEXINFO info = simplex(in, describe(8, 8, 1, 300));
    const Bytes px = moire_test::randomBytes(64, 4);
    const FlatResult r = flat(0, in, px, info);
    ASSERT_EQ(r.rtn, RTN_OK);
    EXPECT_EQ(r.pixels, px);
}

}  // namespace

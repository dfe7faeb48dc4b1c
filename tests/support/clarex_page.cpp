/*
 * Builds a repeatable synthetic gray page and runs it through one whole-page Binarize call, so a
 * test can compare another path's output with it byte for byte.
 */
#include "tests/support/clarex_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ZelIp/BFunc.h"
#include "filters/CImg.h"

namespace testsupport {

std::vector<unsigned char> strokePage(long w, long h, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> p(static_cast<std::size_t>(w * h));
    for (auto& b : p) b = static_cast<unsigned char>(200 + rng() % 40);
    // The bounds keep each 4 x 12 stroke wholly on the page; with h = 22 the first row fails 10 +
    // 12 < 22, so nothing is drawn.
    for (long y = 10; y + 12 < h; y += 30)
        for (long x = 10; x + 4 < w; x += 23)
            for (long dy = 0; dy < 12; ++dy)
                for (long dx = 0; dx < 4; ++dx) p[static_cast<std::size_t>((y + dy) * w + x + dx)] = 20;
    return p;
}

std::vector<unsigned char> bareBinarized(const std::vector<unsigned char>& page, long w, long h, long dpi) {
    Zel::Pixam::CImg src, dst;
    src.createImage(w, h, 8, 1, 0, dpi, dpi);
    std::memcpy(src.getImage(), page.data(), page.size());
    dst.createImage(w, h, 1, 1, 0, dpi, dpi);
    BFUNCINFO bf;
    std::memset(&bf, 0, sizeof bf);
    bf.ulSize = 40;
    bf.Method = 8;
    bf.nFirstThreshold = GetAdaptRegionThreshold(128);
    bf.nNextThreshold = 128;
    EXPECT_EQ(Binarize(dst.getInfo(), src.getInfo(), &bf), 0);
    DeleteBFunc(&bf);
    // Copied out because dst and its pixels end with this function.
    return std::vector<unsigned char>(dst.getImage(), dst.getImage() + dst.getImageSize());
}

}  // namespace testsupport

// Small images for the detection tests, built from rows written as text.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "ZelIp/ZelTypes.h"

namespace blanktest {

// Pixels and the record that describes them.
struct TestImage {
    std::vector<Zel::BYTE> data;
    ZELIMAGEINFO info;
    TestImage() { std::memset(&info, 0, sizeof info); }
    // Copying is disabled because info.lpImage points into this object's own data; a member-wise
    // copy would still point at the original's pixels.
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;
    // Run this again after anything that resizes data, since the buffer may move and the record
    // would keep the old address and size.
    void bind() {
        info.lpImage = data.empty() ? nullptr : data.data();
        info.tImageSize = data.size();
    }
};

inline void describe(TestImage& t, Zel::LONG w, Zel::LONG h, Zel::LONG sync, Zel::LONG bps, Zel::LONG spp,
                     Zel::DWORD order, Zel::LONG res) {
    t.info.cbSize = sizeof(ZELIMAGEINFO);
    t.info.lWidth = w;
    t.info.lHeight = h;
    t.info.lSync = sync;
    t.info.lBps = bps;
    t.info.lSpp = spp;
    t.info.dwRGBOrder = order;
    t.info.lXResolution = res;
    t.info.lYResolution = res;
    // With order 1 each sample has its own plane of sync * h bytes; otherwise sync already spans
    // all the samples of a line. The zero fill matters to bitImage, which only ORs in the black
    // bits.
    t.data.assign(static_cast<std::size_t>(sync * h * (order == 1 ? spp : 1)), 0);
    t.bind();
}

// 1-bit image from rows of '1' (black) and '0' (white); lines padded to 4 bytes.
inline void bitImage(TestImage& t, const std::vector<std::string>& rows, Zel::LONG res = 0) {
    // The first row sets the width, so no later row may be longer. Without rows the buffer is
    // empty and lpImage becomes null.
    const Zel::LONG w = rows.empty() ? 0 : static_cast<Zel::LONG>(rows[0].size());
    // Rounds up to whole 32-bit words: 32 pixels take 4 bytes, 33 take 8.
    const Zel::LONG sync = ((w + 31) / 32) * 4;
    describe(t, w, static_cast<Zel::LONG>(rows.size()), sync, 1, 1, 0, res);
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x)
            if (rows[y][x] == '1') t.data[y * sync + x / 8] |= static_cast<Zel::BYTE>(0x80u >> (x % 8));
}

// 1-bit image of w x h pixels, all black or all white.
inline void flatBits(TestImage& t, Zel::LONG w, Zel::LONG h, bool black, Zel::LONG res = 0) {
    const Zel::LONG sync = ((w + 31) / 32) * 4;
    describe(t, w, h, sync, 1, 1, 0, res);
    // The padding bits past the width are filled too, so a black image has ones there, unlike one
    // from bitImage.
    std::memset(t.data.data(), black ? 0xFF : 0x00, t.data.size());
}

// The leftmost pixel is the top bit: x = 10 gives byte 1, mask 0x20. Coordinates are not checked
// and must lie inside the image.
inline void setBit(TestImage& t, Zel::LONG x, Zel::LONG y, bool black) {
    Zel::BYTE& b = t.data[static_cast<std::size_t>(y * t.info.lSync + x / 8)];
    const Zel::BYTE m = static_cast<Zel::BYTE>(0x80u >> (x % 8));
    b = black ? static_cast<Zel::BYTE>(b | m) : static_cast<Zel::BYTE>(b & ~m);
}

inline int bitAt(const TestImage& t, Zel::LONG x, Zel::LONG y) {
    return (t.data[static_cast<std::size_t>(y * t.info.lSync + x / 8)] >> (7 - x % 8)) & 1;
}

// 8-bit gray image: '1' rows -> dark, '0' -> light.
inline void grayImage(TestImage& t, const std::vector<std::string>& rows, Zel::BYTE dark, Zel::BYTE light,
                      Zel::LONG res = 0) {
    // At least one row is required here, as rows[0] is read unconditionally.
    const Zel::LONG w = static_cast<Zel::LONG>(rows[0].size());
    // Padding bytes stay 0 whatever light is.
    const Zel::LONG sync = ((w + 3) / 4) * 4;
    describe(t, w, static_cast<Zel::LONG>(rows.size()), sync, 8, 1, 0, res);
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x) t.data[y * sync + x] = rows[y][x] == '1' ? dark : light;
}

// 24-bit interleaved colour image: '1' -> black, '0' -> white.
inline void colourImage(TestImage& t, const std::vector<std::string>& rows, Zel::LONG res = 0) {
    const Zel::LONG w = static_cast<Zel::LONG>(rows[0].size());
    // Five pixels need 15 bytes, padded to 16.
    const Zel::LONG sync = ((w * 3 + 3) / 4) * 4;
    describe(t, w, static_cast<Zel::LONG>(rows.size()), sync, 8, 3, 0, res);
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x)
            for (int c = 0; c < 3; ++c) t.data[y * sync + 3 * x + c] = rows[y][x] == '1' ? 0 : 255;
}

}  // namespace blanktest

// A plain form of the moire-reducing resolution conversion, written straight
// from its formulas, for the tests of the engine and of the filter step: the
// horizontal pass on every line (edge pixels repeated), then the vertical
// pass on every kept line (the first line repeated above the page, and below
// it either the last line repeated or zero-valued lines).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace moire_test {

using Bytes = std::vector<unsigned char>;

inline Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> d(0, 255);
    Bytes b(n);
    for (auto& v : b) v = static_cast<unsigned char>(d(gen));
    return b;
}

// Kept inputs of the spread rule for vAxis outputs over n inputs (vAxis < n).
inline std::vector<long> keptInputs(long vAxis, long n) {
    std::vector<int> t(static_cast<std::size_t>(n), 0);
    if (n == vAxis) {
        t.assign(static_cast<std::size_t>(n), 1);
    } else {
        long long acc = 0, used = 0;
        for (long i = 0; i < n; ++i) {
            acc += vAxis - 1;
            if (acc - used >= n - vAxis) {
                ++t[static_cast<std::size_t>(i)];
                used += n - 1;
            }
        }
        if (n >= 2 * vAxis) ++t[static_cast<std::size_t>(n - 1)];
    }
    std::vector<long> kept;
    for (long i = 0; i < n; ++i)
        if (t[static_cast<std::size_t>(i)]) kept.push_back(i);
    return kept;
}

inline unsigned char scaled(long long s, long long scale) {
    const long long v = s * scale / 16384;
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

struct Kernel {
    std::vector<int> taps;
    int scale;
};

inline Kernel kernel600to300() { return {{32, 64, 32}, 128}; }
inline Kernel kernel600to200() { return {{15, 30, 37, 30, 15}, 129}; }
inline Kernel kernel600to100() { return {{8, 11, 15, 18, 21, 18, 15, 11, 8}, 131}; }
inline Kernel kernel300to200() { return {{31, 61, 73, 61, 31}, 64}; }
inline Kernel kernel300to100() { return {{-4, 15, 35, 53, 59, 53, 35, 15, -4}, 64}; }

// The converted page, lines of dstW * spp bytes, top line first.
inline Bytes referenceConvert(const Bytes& src, long w, long h, long spp, long dstW, long dstH, const Kernel& k,
                              bool zeroBelow) {
    const long K = static_cast<long>(k.taps.size());
    const long m = K / 2;
    const std::vector<long> keepX = keptInputs(dstW, w);
    const std::vector<long> keepY = keptInputs(dstH, h);
    const long ow = static_cast<long>(keepX.size());
    // Horizontal pass.
    Bytes hp(static_cast<std::size_t>(h * ow * spp));
    for (long y = 0; y < h; ++y)
        for (long j = 0; j < ow; ++j)
            for (long c = 0; c < spp; ++c) {
                long long s = 0;
                for (long i = 0; i < K; ++i) {
                    long x = keepX[static_cast<std::size_t>(j)] + i - m;
                    x = x < 0 ? 0 : x >= w ? w - 1 : x;
                    s += static_cast<long long>(k.taps[static_cast<std::size_t>(i)]) *
                         src[static_cast<std::size_t>((y * w + x) * spp + c)];
                }
                hp[static_cast<std::size_t>((y * ow + j) * spp + c)] = scaled(s, k.scale);
            }
    // Vertical pass.
    Bytes out;
    for (long y : keepY)
        for (long j = 0; j < ow; ++j)
            for (long c = 0; c < spp; ++c) {
                long long s = 0;
                for (long i = 0; i < K; ++i) {
                    long r = y + i - m;
                    if (r < 0) r = 0;
                    int v;
                    if (r >= h)
                        v = zeroBelow ? 0 : hp[static_cast<std::size_t>(((h - 1) * ow + j) * spp + c)];
                    else
                        v = hp[static_cast<std::size_t>((r * ow + j) * spp + c)];
                    s += static_cast<long long>(k.taps[static_cast<std::size_t>(i)]) * v;
                }
                out.push_back(scaled(s, k.scale));
            }
    return out;
}

}  // namespace moire_test

#include "filters/Rotate90x.h"

#include "filters/Steps.h"

#include <algorithm>
#include <cstring>

namespace Zel {
namespace Pixam {
namespace RotateKernels {

namespace {

struct BitReverseTable {
    uint8_t v[256];
    BitReverseTable() {
        for (int b = 0; b < 256; ++b) {
            int r = 0;
            for (int i = 0; i < 8; ++i)
                if (b & (1 << i)) r |= 0x80 >> i;
            v[b] = static_cast<uint8_t>(r);
        }
    }
};

const BitReverseTable& bitReverse() {
    static const BitReverseTable table;
    return table;
}

// Transpose an 8 x 8 bit block held in one word: row r is byte 7 - r (row 0 the
// most significant byte), column c is bit 7 - c of its row byte. Afterwards
// byte 7 - c holds column c with row 0 in its most significant bit.
inline uint64_t transpose8x8(uint64_t x) {
    uint64_t t;
    t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    x = x ^ t ^ (t << 28);
    return x;
}

// One line of w 1-bit pixels mirrored from src into dst (which must not
// overlap src): reversed bytes, each bit-reversed, then shifted left by the
// unused bits of the last byte so that the first pixel lands in bit 7.
inline void mirrorLine1(uint8_t* dst, const uint8_t* src, long w) {
    const uint8_t* rev = bitReverse().v;
    const long n = (w + 7) / 8;
    const int p = static_cast<int>(n * 8 - w);
    if (p == 0) {
        for (long i = 0; i < n; ++i) dst[i] = rev[src[n - 1 - i]];
        return;
    }
    for (long i = 0; i + 1 < n; ++i)
        dst[i] = static_cast<uint8_t>((rev[src[n - 1 - i]] << p) | (rev[src[n - 2 - i]] >> (8 - p)));
    dst[n - 1] = static_cast<uint8_t>(rev[src[0]] << p);
}

template <int BPP>
void quarterTiled(uint8_t* dst, ptrdiff_t dstSync, const uint8_t* src, ptrdiff_t srcSync,
                  long w, long h, bool clockwise) {
    // Tiles small enough that a tile's source lines and destination lines both
    // stay in the first-level cache while the tile is turned.
    constexpr long T = 64;
    // Destination of source pixel (x, y): line x (clockwise) or w - 1 - x,
    // column h - 1 - y (clockwise) or y.
    const ptrdiff_t lineStep = clockwise ? dstSync : -dstSync;
    const ptrdiff_t colStep = clockwise ? -BPP : BPP;
    uint8_t* const origin = clockwise ? dst + (h - 1) * BPP : dst + (w - 1) * dstSync;
    for (long y0 = 0; y0 < h; y0 += T) {
        const long y1 = std::min(h, y0 + T);
        for (long x0 = 0; x0 < w; x0 += T) {
            const long x1 = std::min(w, x0 + T);
            // Each destination line of the tile is written in one run; the
            // tile's source lines are read down a column.
            for (long x = x0; x < x1; ++x) {
                const uint8_t* s = src + y0 * srcSync + x * BPP;
                uint8_t* d = origin + y0 * colStep + x * lineStep;
                for (long y = y0; y < y1; ++y, s += srcSync, d += colStep)
                    for (int k = 0; k < BPP; ++k) d[k] = s[k];
            }
        }
    }
}

}  // namespace

uint8_t reverseBits(uint8_t b) { return bitReverse().v[b]; }

void rotate8Quarter(uint8_t* dst, ptrdiff_t dstSync, const uint8_t* src, ptrdiff_t srcSync,
                    long w, long h, int bytesPerPixel, bool clockwise) {
    if (w <= 0 || h <= 0) return;
    if (bytesPerPixel == 3)
        quarterTiled<3>(dst, dstSync, src, srcSync, w, h, clockwise);
    else
        quarterTiled<1>(dst, dstSync, src, srcSync, w, h, clockwise);
}

void rotate8Half(uint8_t* dst, ptrdiff_t dstSync, const uint8_t* src, ptrdiff_t srcSync,
                 long w, long h, int bytesPerPixel) {
    for (long y = 0; y < h; ++y) {
        const uint8_t* s = src + y * srcSync;
        uint8_t* d = dst + (h - 1 - y) * dstSync;
        if (bytesPerPixel == 3) {
            for (long x = 0; x < w; ++x) {
                const uint8_t* sp = s + x * 3;
                uint8_t* dp = d + (w - 1 - x) * 3;
                dp[0] = sp[0];
                dp[1] = sp[1];
                dp[2] = sp[2];
            }
        } else {
            for (long x = 0; x < w; ++x) d[w - 1 - x] = s[x];
        }
    }
}

void rotate1Quarter(uint8_t* dst, ptrdiff_t dstSync, const uint8_t* src, ptrdiff_t srcSync,
                    long w, long h, bool clockwise) {
    if (w <= 0 || h <= 0) return;
    const long srcBytes = (w + 7) / 8;
    const long dstBytes = (h + 7) / 8;
    // Destination line padding (bytes after the last pixel byte) is zero.
    if (dstSync > dstBytes)
        for (long y = 0; y < w; ++y) std::memset(dst + y * dstSync + dstBytes, 0, dstSync - dstBytes);
    // Destination pixel k of every line comes from one source line: h - 1 - k
    // for a clockwise turn, k for a counter-clockwise one. Eight such lines
    // form one destination byte column b.
    for (long b = 0; b < dstBytes; ++b) {
        const int n = static_cast<int>(std::min<long>(8, h - 8 * b));
        const uint8_t* lines[8];
        for (int j = 0; j < n; ++j) {
            const long k = 8 * b + j;
            lines[j] = src + (clockwise ? h - 1 - k : k) * srcSync;
        }
        for (long c = 0; c < srcBytes; ++c) {
            uint64_t x = 0;
            for (int j = 0; j < n; ++j) x |= static_cast<uint64_t>(lines[j][c]) << (8 * (7 - j));
            x = transpose8x8(x);
            const long col0 = 8 * c;
            const int m1 = static_cast<int>(std::min<long>(8, w - col0));
            for (int m = 0; m < m1; ++m) {
                const long col = col0 + m;
                const long line = clockwise ? col : w - 1 - col;
                dst[line * dstSync + b] = static_cast<uint8_t>(x >> (8 * (7 - m)));
            }
        }
    }
}

void rotate1Half(uint8_t* dst, ptrdiff_t dstSync, const uint8_t* src, ptrdiff_t srcSync,
                 long w, long h) {
    if (w <= 0 || h <= 0) return;
    const long n = (w + 7) / 8;
    for (long y = 0; y < h; ++y) {
        uint8_t* d = dst + (h - 1 - y) * dstSync;
        mirrorLine1(d, src + y * srcSync, w);
        if (dstSync > n) std::memset(d + n, 0, dstSync - n);
    }
}

void mirrorLines1Bit(uint8_t* buf, ptrdiff_t sync, long w, long h) {
    if (w <= 0 || h <= 0) return;
    const uint8_t* rev = bitReverse().v;
    const long n = (w + 7) / 8;
    const int p = static_cast<int>(n * 8 - w);
    for (long y = 0; y < h; ++y) {
        uint8_t* line = buf + y * sync;
        // Reverse the pixel bytes, each bit-reversed.
        for (long i = 0, j = n - 1; i < j; ++i, --j) {
            const uint8_t t = rev[line[i]];
            line[i] = rev[line[j]];
            line[j] = t;
        }
        if (n % 2 == 1) line[n / 2] = rev[line[n / 2]];
        // Shift the line left by the unused bits of its last byte; the bits
        // that the shift vacates, and the padding bytes, become zero.
        if (p != 0) {
            for (long i = 0; i + 1 < n; ++i)
                line[i] = static_cast<uint8_t>((line[i] << p) | (line[i + 1] >> (8 - p)));
            line[n - 1] = static_cast<uint8_t>(line[n - 1] << p);
        }
        if (sync > n) std::memset(line + n, 0, sync - n);
    }
}

}  // namespace RotateKernels

CRotate90x::CRotate90x() : m_Info{kRotate90xInfoSize, 0} {}
CRotate90x::~CRotate90x() = default;

const char* CRotate90x::getName() { return "Rotate90x"; }

RTN CRotate90x::filter(CImg& image) { return Rotate(image); }
RTN CRotate90x::filterFirst(CImg&) { return RTN_NOTSUPPORT; }
RTN CRotate90x::filterMiddle(CImg&) { return RTN_NOTSUPPORT; }
RTN CRotate90x::filterLast(CImg&) { return RTN_NOTSUPPORT; }

RTN CRotate90x::setInfo(CImg&, const void* info) {
    if (!info) return RTN_PAR;
    const auto* in = static_cast<const ROTATE90XINFO*>(info);
    if (in->ulSize != kRotate90xInfoSize || in->lDegree % 90 != 0) return RTN_PAR;
    m_Info.ulSize = in->ulSize;
    m_Info.lDegree = in->lDegree;
    return RTN_OK;
}

RTN CRotate90x::setInfoFirst(CImg& image, const void* info) { return setInfo(image, info); }
RTN CRotate90x::setInfoMiddle(CImg&, const void*) { return RTN_OK; }
RTN CRotate90x::setInfoLast(CImg&, const void*) { return RTN_OK; }

RTN CRotate90x::Rotate(CImg& image) {
    LONG a = m_Info.lDegree % 360;
    if (a < 0) a += 360;
    if (a == 0) return RTN_OK;

    const IMAGEINFO& in = *image.getInfo();
    // The formats with a path: 1-bit gray, 8-bit gray, 8-bit colour in
    // either order (line-sequential at 180 degrees only). 1-bit colour and
    // anything else would be walked with the wrong line length.
    enum Kind { kBit, kGray, kColour, kPlanes } kind;
    if (in.dwRGBOrder > 1) return RTN_NOTSUPPORT;
    if (in.lBps == 1 && in.lSpp == 1)
        kind = kBit;
    else if (in.lBps == 8 && in.lSpp == 1)
        kind = kGray;
    else if (in.lBps == 8 && in.lSpp == 3)
        kind = in.dwRGBOrder == 0 ? kColour : kPlanes;
    else
        return RTN_NOTSUPPORT;
    if (kind == kPlanes && a != 180) return RTN_NOTSUPPORT;
    if (image.isNull()) return RTN_OK;
    if (in.tImageSize < CImg::calcImageSize(in.lSync, in.lHeight, in.lSpp, in.dwRGBOrder) ||
        in.lSync < CImg::calcSync(in.lWidth, in.lBps, in.lSpp, in.dwRGBOrder))
        return RTN_PAR;

    const LONG w = in.lWidth, h = in.lHeight;
    CImg out;
    if (a == 180) {
        if (!out.createImage(in.lXpos, in.lYpos, w, h, in.lSync, in.lBps, in.lSpp, in.dwRGBOrder, in.lXResolution,
                             in.lYResolution))
            return RTN_PAR;
    } else {
        // The turned page is exactly h pixels wide and w lines high (also at
        // 1 bit: no rounding of the line count).
        const LONG sync = CImg::calcSync(h, in.lBps, in.lSpp, in.dwRGBOrder);
        if (sync <= 0 || !out.createImage(in.lXpos, in.lYpos, h, w, sync, in.lBps, in.lSpp, in.dwRGBOrder,
                                          in.lXResolution, in.lYResolution))
            return RTN_PAR;
    }
    if (out.isNull()) return RTN_NOMEM;

    const BYTE* src = in.lpImage;
    BYTE* dst = out.getImage();
    const LONG dsync = out.getSync();
    switch (kind) {
    case kBit:
        if (a == 180)
            RotateKernels::rotate1Half(dst, dsync, src, in.lSync, w, h);
        else
            RotateKernels::rotate1Quarter(dst, dsync, src, in.lSync, w, h, a == 90);
        break;
    case kGray:
    case kColour: {
        const int bpp = kind == kGray ? 1 : 3;
        if (a == 180)
            RotateKernels::rotate8Half(dst, dsync, src, in.lSync, w, h, bpp);
        else
            RotateKernels::rotate8Quarter(dst, dsync, src, in.lSync, w, h, bpp, a == 90);
        break;
    }
    case kPlanes:
        // A line is three planes of lSync bytes: each plane of line y goes,
        // mirrored, to the same plane of line h - 1 - y.
        for (int p = 0; p < 3; ++p)
            RotateKernels::rotate8Half(dst + p * dsync, 3 * dsync, src + p * in.lSync, 3 * in.lSync, w, h, 1);
        break;
    }
    image.attach(out);
    return RTN_OK;
}

std::unique_ptr<CIPBase> makeRotate90x() { return std::unique_ptr<CIPBase>(new CRotate90x()); }

}  // namespace Pixam
}  // namespace Zel

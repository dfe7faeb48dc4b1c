#include "ZelIp/CImgInfPtr.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>

namespace {

using Zel::BYTE;
using Zel::DWORD;
using Zel::LONG;

LONG LineBytesOf(const ZELIMAGEINFO* info)
{
    return info->dwRGBOrder == 1 ? info->lSync * info->lSpp : info->lSync;
}

[[noreturn]] void Fail() { throw Zel::kErrImage; }

// True when the buffer of info holds `lines` lines and each plane line holds
// `bits` bits.
bool Holds(const ZELIMAGEINFO* info, LONG lines, LONG bits)
{
    if (info->lpImage == nullptr || info->lSync < 0 || lines < 0)
        return lines == 0;
    LONG need = 0;
    if (__builtin_mul_overflow(LineBytesOf(info), lines, &need))
        return false;
    return info->lSync * 8 >= bits && static_cast<DWORD>(need) <= info->tImageSize;
}

// Bit-reversal of a byte.
struct BitReverseTable {
    BYTE v[256];
    BitReverseTable()
    {
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                if (i & (1 << b))
                    r |= 0x80 >> b;
            v[i] = static_cast<BYTE>(r);
        }
    }
};

// Spreads the four bits of a nibble into the lowest bit of four bytes: the
// bit of value 8 into byte 0 (least significant), 4 into byte 1, 2 into
// byte 2, 1 into byte 3.
struct NibbleSpreadTable {
    Zel::UINT v[16];
    NibbleSpreadTable()
    {
        for (int n = 0; n < 16; ++n)
            v[n] = ((n & 8) ? 1u : 0u) | ((n & 4) ? 1u << 8 : 0u) | ((n & 2) ? 1u << 16 : 0u) |
                   ((n & 1) ? 1u << 24 : 0u);
    }
};

const BitReverseTable kBitReverse;
const NibbleSpreadTable kNibbleSpread;

// Horizontal mirror of a 1-bit image in place, on every line of lSync bytes
// in its tImageSize. Bits beyond the width end up as padding of no defined
// value.
void MirrorBits(ZELIMAGEINFO* info)
{
    const LONG sync = info->lSync;
    if (sync <= 0 || info->lpImage == nullptr)
        return;
    const LONG lines = static_cast<LONG>(info->tImageSize / static_cast<DWORD>(sync));
    const LONG d = sync * 8 - info->lWidth;
    const LONG dBytes = d > 0 ? d / 8 : 0;
    const int dBits = d > 0 ? static_cast<int>(d % 8) : 0;
    for (LONG l = 0; l < lines; ++l) {
        BYTE* line = info->lpImage + l * sync;
        std::reverse(line, line + sync);
        for (LONG i = 0; i < sync; ++i)
            line[i] = kBitReverse.v[line[i]];
        if (dBytes > 0) {
            // The tail bytes are left as they were.
            std::memmove(line, line + dBytes, static_cast<size_t>(sync - dBytes));
        }
        if (dBits > 0) {
            for (LONG i = 0; i + 1 < sync; ++i)
                line[i] = static_cast<BYTE>((line[i] << dBits) | (line[i + 1] >> (8 - dBits)));
            line[sync - 1] = static_cast<BYTE>(line[sync - 1] << dBits);
        }
    }
}

// 8 x 8 bit-block transposition: destination pixel (x', y') = source pixel
// (y', x'). Writes destination lines 0 .. W - 1 only.
void TransposeBits(ZELIMAGEINFO* dst, const ZELIMAGEINFO* src)
{
    const LONG W = src->lWidth;
    const LONG H = src->lHeight;
    const LONG groups = (W + 7) / 8;
    const LONG strips = (H + 7) / 8;
    const LONG sSync = src->lSync;
    const LONG dSync = dst->lSync;
    for (LONG s = 0; s < strips; ++s) {
        const BYTE* rows[8];
        for (int r = 0; r < 8; ++r)
            rows[r] = (8 * s + r < H) ? src->lpImage + (8 * s + r) * sSync : nullptr;
        for (LONG g = 0; g < groups; ++g) {
            Zel::UINT hi = 0;
            Zel::UINT lo = 0;
            for (int r = 0; r < 8; ++r) {
                const BYTE b = rows[r] != nullptr ? rows[r][g] : 0;  // missing lines are white
                hi = (hi << 1) + kNibbleSpread.v[b >> 4];
                lo = (lo << 1) + kNibbleSpread.v[b & 15];
            }
            for (int k = 0; k < 8; ++k) {
                const LONG line = 8 * g + k;
                if (line >= W)
                    break;
                const Zel::UINT acc = k < 4 ? hi : lo;
                dst->lpImage[line * dSync + s] = static_cast<BYTE>(acc >> (8 * (k & 3)));
            }
        }
    }
}

// Quarter or half turn of 8-bit samples in groups of bpp bytes (1 gray, 3
// interleaved colour), with explicit line steps so that a plane of a
// line-sequential image can be turned on its own.
void Turn8(BYTE* dst, LONG dStep, const BYTE* src, LONG sStep, LONG W, LONG H, int bpp, long angle)
{
    if (angle == 90) {
        // Source line y becomes destination column H-1-y, top to bottom.
        for (LONG y = 0; y < H; ++y) {
            const BYTE* s = src + y * sStep;
            BYTE* d = dst + (H - 1 - y) * bpp;
            for (LONG x = 0; x < W; ++x)
                std::memcpy(d + x * dStep, s + x * bpp, static_cast<size_t>(bpp));
        }
    } else if (angle == 270) {
        // Source line y becomes destination column y, bottom to top.
        for (LONG y = 0; y < H; ++y) {
            const BYTE* s = src + y * sStep;
            BYTE* d = dst + y * bpp;
            for (LONG x = 0; x < W; ++x)
                std::memcpy(d + (W - 1 - x) * dStep, s + x * bpp, static_cast<size_t>(bpp));
        }
    } else {
        for (LONG y = 0; y < H; ++y) {
            const BYTE* s = src + y * sStep;
            BYTE* d = dst + (H - 1 - y) * dStep;
            for (LONG x = 0; x < W; ++x)
                std::memcpy(d + (W - 1 - x) * bpp, s + x * bpp, static_cast<size_t>(bpp));
        }
    }
}

}  // namespace

void RotateImage(CImageInfo* dst, CImageInfo* src, long angle)
{
    if (dst == nullptr || src == nullptr || dst->m_pInfo == nullptr || src->m_pInfo == nullptr)
        Fail();
    long a = angle % 360;
    if (a < 0)
        a += 360;
    if (a != 90 && a != 180 && a != 270)
        Fail();
    ZELIMAGEINFO* s = src->m_pInfo;
    ZELIMAGEINFO* d = dst->m_pInfo;
    const LONG W = s->lWidth;
    const LONG H = s->lHeight;
    if (W < 0 || H < 0)
        Fail();
    const bool quarter = a != 180;
    enum { kBits, kGray, kRGB, kPlanes } form;
    if (s->lSpp == 1 && s->lBps == 1)
        form = kBits;
    else if (s->lSpp == 1 && s->lBps == 8)
        form = kGray;
    else if (s->lSpp == 3 && s->lBps == 8 && s->dwRGBOrder == 0)
        form = kRGB;
    else if (s->lSpp == 3 && s->lBps == 8 && s->dwRGBOrder == 1)
        form = kPlanes;
    else
        Fail();  // no turn of any angle for other depths, sample counts or orders

    const LONG sampleBits = form == kRGB ? 24 : (form == kBits ? 1 : 8);
    const LONG srcLineBits = form == kBits ? ((W + 7) / 8) * 8 : W * sampleBits;
    if (!Holds(s, H, srcLineBits))
        Fail();
    // The destination must be of the same kind and hold the turned image.
    if (d->lSpp != s->lSpp || (form != kBits && d->lBps != s->lBps) ||
        (form == kPlanes && d->dwRGBOrder != 1) || (form == kRGB && d->dwRGBOrder == 1))
        Fail();
    const LONG dW = quarter ? H : W;
    const LONG dH = quarter ? W : H;
    const LONG dstLineBits = form == kBits ? ((dW + 7) / 8) * 8 : dW * sampleBits;
    if (!Holds(d, dH, dstLineBits))
        Fail();
    if (W == 0 || H == 0) {
        if (quarter && form == kBits)
            dst->SetHeight(W);
        return;
    }

    switch (form) {
    case kBits:
        if (quarter) {
            // The 270 turn mirrors the source in place first: the source is
            // changed, which its callers accept.
            if (a == 270)
                MirrorBits(s);
            TransposeBits(d, s);
            dst->SetHeight(W);
            if (a == 90)
                MirrorBits(d);
        } else {
            const LONG n = (W + 7) / 8;
            for (LONG y = 0; y < H; ++y)
                std::memcpy(d->lpImage + (H - 1 - y) * d->lSync, s->lpImage + y * s->lSync,
                            static_cast<size_t>(n));
            MirrorBits(d);
        }
        break;
    case kGray:
        Turn8(d->lpImage, d->lSync, s->lpImage, s->lSync, W, H, 1, a);
        break;
    case kRGB:
        Turn8(d->lpImage, d->lSync, s->lpImage, s->lSync, W, H, 3, a);
        break;
    case kPlanes:
        // Each plane is turned as a gray image into the same plane of the
        // line-sequential destination.
        for (LONG p = 0; p < 3; ++p)
            Turn8(d->lpImage + p * d->lSync, 3 * d->lSync, s->lpImage + p * s->lSync, 3 * s->lSync,
                  W, H, 1, a);
        break;
    }
}

CImageInfoPtr::~CImageInfoPtr() { Release(); }

Zel::BOOL CImageInfoPtr::Create(LONG width, LONG sync, LONG height, LONG bps, LONG spp, LONG xres,
                                LONG yres)
{
    std::unique_ptr<CImageInfo> img(
        new CImageInfo(width, sync, height, bps, spp, spp == 3 ? 0 : 1));
    if (img->m_pInfo == nullptr || img->m_pInfo->lpImage == nullptr)
        return 0;
    img->SetResolution(xres, yres);
    Attach(img.release());
    return 1;
}

void CImageInfoPtr::Release()
{
    delete m_pImg;
    m_pImg = nullptr;
}

void CImageInfoPtr::Attach(CImageInfo* img)
{
    if (img == m_pImg)
        return;
    Release();
    m_pImg = img;
}

CImageInfo* CImageInfoPtr::Detach()
{
    CImageInfo* img = m_pImg;
    m_pImg = nullptr;
    return img;
}

Zel::BOOL CImageInfoPtr::Copy(const CImageInfoPtr& other)
{
    if (other.m_pImg == nullptr)
        return 0;
    CImageInfo* img = other.m_pImg->Clone();
    if (img == nullptr)
        return 0;
    Attach(img);
    return 1;
}

Zel::BOOL CImageInfoPtr::CopySize(const CImageInfoPtr& other)
{
    if (other.m_pImg == nullptr)
        return 0;
    CImageInfo* img = other.m_pImg->CreateSameSize();
    if (img == nullptr)
        return 0;
    Attach(img);
    return 1;
}

CImageInfo* CImageInfoPtr::operator->() const
{
    assert(m_pImg);
    return m_pImg;
}

LONG CImageInfoPtr::Width() const { assert(m_pImg); return m_pImg->m_pInfo->lWidth; }
LONG CImageInfoPtr::Height() const { assert(m_pImg); return m_pImg->m_pInfo->lHeight; }
LONG CImageInfoPtr::Bps() const { assert(m_pImg); return m_pImg->m_pInfo->lBps; }
LONG CImageInfoPtr::Spp() const { assert(m_pImg); return m_pImg->m_pInfo->lSpp; }
LONG CImageInfoPtr::XResolution() const { assert(m_pImg); return m_pImg->m_pInfo->lXResolution; }
LONG CImageInfoPtr::YResolution() const { assert(m_pImg); return m_pImg->m_pInfo->lYResolution; }
LONG CImageInfoPtr::Sync() const { assert(m_pImg); return m_pImg->m_pInfo->lSync; }
BYTE* CImageInfoPtr::GetPtr() const { assert(m_pImg); return m_pImg->m_pInfo->lpImage; }
DWORD CImageInfoPtr::GetSize() const { assert(m_pImg); return m_pImg->m_pInfo->tImageSize; }

Zel::BOOL CImageInfoPtr::Rotate90() { return Rotate(90); }

Zel::BOOL CImageInfoPtr::Rotate270() { return Rotate(270); }

Zel::BOOL CImageInfoPtr::Rotate(long angle)
{
    assert(m_pImg);
    const ZELIMAGEINFO* s = m_pImg->m_pInfo;
    const LONG W = s->lWidth;
    const LONG H = s->lHeight;
    const LONG b = s->lBps;
    const LONG spp = s->lSpp;
    // A line-sequential colour image turns into a line-sequential one, so
    // its planes keep their layout; otherwise lines hold every sample.
    const bool planes = spp == 3 && s->dwRGBOrder == 1;
    const LONG lineBits = planes ? H * b : H * b * spp;
    const LONG sync = ((lineBits + 31) & ~static_cast<LONG>(31)) / 8;
    // Room for whole groups of eight lines, which the 1-bit transposition
    // writes; the true height is set after the turn.
    const LONG height = (W + 7) & ~static_cast<LONG>(7);
    CImageInfoPtr turned;
    turned.Attach(new CImageInfo(W < 0 || H < 0 ? 0 : H, sync, height < 0 ? 0 : height, b, spp,
                                 planes ? 1 : (spp == 3 ? 0 : 1)));
    if (turned.m_pImg->m_pInfo == nullptr || turned.m_pImg->m_pInfo->lpImage == nullptr)
        return 0;
    RotateImage(turned.m_pImg, m_pImg, angle);
    turned.m_pImg->SetHeight(W);
    turned.m_pImg->m_pInfo->lXResolution = s->lXResolution;
    turned.m_pImg->m_pInfo->lYResolution = s->lYResolution;
    Attach(turned.Detach());
    return 1;
}

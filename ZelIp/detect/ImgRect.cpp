// Rectangle copy and in-place crop. Both are flat entry points: the records
// come from callers, so every rectangle is clipped to the images and checked
// against their buffers before a byte moves.
#include "ZelIp/detect/ImgRect.h"

#include <cstring>

using Zel::BYTE;
using Zel::DWORD;
using Zel::LONG;

namespace {

const BYTE kLeadMask[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};

LONG lineBytesOf(const ZELIMAGEINFO& in) { return in.dwRGBOrder == 1 ? in.lSync * in.lSpp : in.lSync; }

// A record whose pixels can be addressed: a buffer, sane geometry and a
// buffer that holds every line the geometry describes.
bool usable(const ZELIMAGEINFO* in) {
    if (in == nullptr || in->lpImage == nullptr) return false;
    if (in->lWidth < 0 || in->lHeight < 0 || in->lSync < 0 || in->lSpp < 1 || in->lBps < 1) return false;
    const LONG lb = lineBytesOf(*in);
    if (lb < 0) return false;
    if (in->lHeight > 0 && static_cast<DWORD>(lb) > in->tImageSize / static_cast<DWORD>(in->lHeight)) return false;
    // The pixels of a line must fit its plane line.
    if ((in->lWidth * in->lBps * (in->dwRGBOrder == 1 ? 1 : in->lSpp) + 7) / 8 > in->lSync) return false;
    return true;
}

}  // namespace

int GetRowBit(const BYTE* row, LONG bit) { return (row[bit >> 3] >> (7 - (bit & 7))) & 1; }

void SetRowBit(BYTE* row, LONG bit, int set) {
    const BYTE m = static_cast<BYTE>(0x80u >> (bit & 7));
    if (set)
        row[bit >> 3] |= m;
    else
        row[bit >> 3] &= static_cast<BYTE>(~m);
}

void SetBitRange(BYTE* row, LONG first, int set, LONG count) {
    if (count <= 0 || first < 0) return;
    const LONG last = first + count - 1;
    LONG b0 = first >> 3;
    const LONG b1 = last >> 3;
    // Bits first%8 .. 7 of the first byte, bits 0 .. last%8 of the last.
    const BYTE headMask = static_cast<BYTE>(~kLeadMask[first & 7]);
    const BYTE tailMask = (last & 7) == 7 ? 0xFF : kLeadMask[(last & 7) + 1];
    if (b0 == b1) {
        const BYTE m = static_cast<BYTE>(headMask & tailMask);
        row[b0] = set ? static_cast<BYTE>(row[b0] | m) : static_cast<BYTE>(row[b0] & ~m);
        return;
    }
    row[b0] = set ? static_cast<BYTE>(row[b0] | headMask) : static_cast<BYTE>(row[b0] & ~headMask);
    for (++b0; b0 < b1; ++b0) row[b0] = set ? 0xFF : 0x00;
    row[b1] = set ? static_cast<BYTE>(row[b1] | tailMask) : static_cast<BYTE>(row[b1] & ~tailMask);
}

void CopyRows(BYTE* dst, const BYTE* src, LONG rowBytes, LONG rows, LONG dstStride, LONG srcStride) {
    if (rowBytes <= 0 || rows <= 0) return;
    if (dstStride == rowBytes && srcStride == rowBytes) {
        std::memmove(dst, src, static_cast<std::size_t>(rowBytes * rows));
        return;
    }
    for (LONG i = 0; i < rows; ++i, dst += dstStride, src += srcStride)
        std::memmove(dst, src, static_cast<std::size_t>(rowBytes));
}

void CopyBitRect(BYTE* dst, LONG dstBit, const BYTE* src, LONG srcBit, LONG width, LONG height, LONG dstStride,
                 LONG srcStride) {
    if (width <= 0 || height <= 0) return;
    if (dstBit % 8 == 0 && srcBit % 8 == 0 && width % 8 == 0) {
        CopyRows(dst + dstBit / 8, src + srcBit / 8, width / 8, height, dstStride, srcStride);
        return;
    }
    for (LONG y = 0; y < height; ++y, dst += dstStride, src += srcStride) {
        SetBitRange(dst, dstBit, 0, width);
        for (LONG i = 0; i < width; ++i)
            if (GetRowBit(src, srcBit + i)) SetRowBit(dst, dstBit + i, 1);
    }
}

int CopyImageRect(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagCOPYRECTINFO* info) {
    IpSetLastError(0);
    if (info == nullptr || !usable(dst) || !usable(src)) return 0;
    if (dst->lBps != src->lBps || dst->lSpp != src->lSpp) return 0;
    // Every origin must lie in its image: a negative one would address
    // bytes before the buffer.
    if (info->dstX < 0 || info->dstY < 0 || info->srcX < 0 || info->srcY < 0) return 0;
    if (info->width > dst->lWidth - info->dstX) info->width = dst->lWidth - info->dstX;
    if (info->height > dst->lHeight - info->dstY) info->height = dst->lHeight - info->dstY;
    if (info->width > src->lWidth - info->srcX) info->width = src->lWidth - info->srcX;
    if (info->height > src->lHeight - info->srcY) info->height = src->lHeight - info->srcY;
    if (info->width <= 0 || info->height <= 0) return 0;

    const LONG w = info->width;
    const LONG h = info->height;
    if (src->lBps == 1) {
        if (src->lSpp != 1) return 0;
        CopyBitRect(dst->lpImage + info->dstY * dst->lSync, info->dstX, src->lpImage + info->srcY * src->lSync,
                    info->srcX, w, h, dst->lSync, src->lSync);
        return 1;
    }
    if (src->lBps != 8) return 0;
    const bool planes = src->lSpp == 3 && src->dwRGBOrder == 1;
    if (planes != (dst->lSpp == 3 && dst->dwRGBOrder == 1)) return 0;
    const LONG pix = planes ? 1 : src->lSpp;  // bytes per pixel within one plane line
    BYTE* d = dst->lpImage + info->dstY * lineBytesOf(*dst) + info->dstX * pix;
    const BYTE* s = src->lpImage + info->srcY * lineBytesOf(*src) + info->srcX * pix;
    CopyRows(d, s, w * pix, planes ? 3 * h : h, dst->lSync, src->lSync);
    return 1;
}

int CropImage(ZELIMAGEINFO* image, tagCOPYRECTINFO* info) {
    if (image == nullptr || info == nullptr || !usable(image)) return -1;
    if (image->lSpp == 3 && image->dwRGBOrder == 1) return -1;
    if (info->dstX != 0 || info->dstY != 0 || info->srcX < 0 || info->srcY < 0) return -1;
    if (image->lBps != 8) return -1;
    if (info->width > image->lWidth - info->srcX) info->width = image->lWidth - info->srcX;
    if (info->height > image->lHeight - info->srcY) info->height = image->lHeight - info->srcY;
    if (info->width <= 0 || info->height <= 0) return -1;
    const LONG w = info->width + info->dstX;
    const LONG h = info->height + info->dstY;
    const LONG L = ((w * image->lBps * image->lSpp + 31) / 32) * 4;
    if (L > image->lSync) return -1;
    // Rows move towards the buffer start (L <= lSync), so each row's source
    // lies at or after its destination; memmove covers the overlap. Only the
    // pixel bytes are read, the new padding is cleared, so the last row never
    // reads past the buffer.
    const LONG pixelBytes = w * image->lSpp;
    BYTE* base = image->lpImage;
    for (LONG i = 0; i < h; ++i) {
        BYTE* d = base + i * L;
        const BYTE* s = base + (info->srcY + i) * image->lSync + info->srcX * image->lSpp;
        std::memmove(d, s, static_cast<std::size_t>(pixelBytes));
        std::memset(d + pixelBytes, 0, static_cast<std::size_t>(L - pixelBytes));
    }
    try {
        CImageInfo img(image);
        img.SetWidth(w);
        img.SetSync(L);
        img.SetHeight(h);
    } catch (long) {
        return -1;
    }
    return 0;
}

int CopyRectFrom(CImageInfo* dst, const CImageInfo& src, const Zel::tagRECT& rc) {
    if (dst == nullptr) return 0;
    tagCOPYRECTINFO info{56, 0, 0, rc.left, rc.top, rc.right, rc.bottom};
    return CopyImageRect(dst->GetInfo(), src.GetInfo(), &info);
}

#include "filters/PutImageOnSide.h"

#include <algorithm>
#include <cstring>

#include "filters/Steps.h"

namespace Zel {
namespace Pixam {
namespace SideBits {

namespace {

// Write the bits of 'value' selected by 'mask' into byte b.
inline void merge(uint8_t& b, uint8_t value, uint8_t mask) {
    b = static_cast<uint8_t>((b & ~mask) | (value & mask));
}

// Mask of the bits from position 'from' (0 = most significant) to 'to'
// (exclusive) inside one byte.
inline uint8_t rangeMask(int from, int to) {
    return static_cast<uint8_t>((0xFF >> from) & (0xFF << (8 - to)));
}

void fill(uint8_t* dst, long dstBit, long n, uint8_t value) {
    if (n <= 0) return;
    uint8_t* p = dst + dstBit / 8;
    int off = static_cast<int>(dstBit % 8);
    if (off + n <= 8) {
        merge(*p, value, rangeMask(off, static_cast<int>(off + n)));
        return;
    }
    if (off != 0) {
        merge(*p++, value, rangeMask(off, 8));
        n -= 8 - off;
    }
    const long whole = n / 8;
    std::memset(p, value, static_cast<size_t>(whole));
    p += whole;
    n -= whole * 8;
    if (n > 0) merge(*p, value, rangeMask(0, static_cast<int>(n)));
}

}  // namespace

void CopyBits(uint8_t* dst, long dstBit, const uint8_t* src, long n) {
    if (n <= 0) return;
    uint8_t* p = dst + dstBit / 8;
    const int off = static_cast<int>(dstBit % 8);
    if (off == 0) {
        const long whole = n / 8;
        std::memcpy(p, src, static_cast<size_t>(whole));
        const int rest = static_cast<int>(n % 8);
        if (rest) merge(p[whole], src[whole], rangeMask(0, rest));
        return;
    }
    // Source byte k lands in the low 8 - off bits of p[k] and the high off
    // bits of p[k + 1].
    long done = 0;
    long k = 0;
    while (done < n) {
        const uint8_t s = src[k];
        const long left = n - done;  // bits still to copy, from bit 7 of s on
        const int inByte = left >= 8 ? 8 : static_cast<int>(left);
        // First part: bits 0 .. 8 - off of s into positions off .. 8 of p[k].
        const int first = inByte < 8 - off ? inByte : 8 - off;
        merge(p[k], static_cast<uint8_t>(s >> off), rangeMask(off, off + first));
        if (inByte > first)
            merge(p[k + 1], static_cast<uint8_t>(s << (8 - off)), rangeMask(0, inByte - first));
        done += inByte;
        ++k;
    }
}

void SetBits(uint8_t* dst, long dstBit, long n) { fill(dst, dstBit, n, 0xFF); }
void ClearBits(uint8_t* dst, long dstBit, long n) { fill(dst, dstBit, n, 0x00); }

}  // namespace SideBits

namespace {

bool sameFormat(const IMAGEINFO& a, const IMAGEINFO& b) {
    return a.lBps == b.lBps && a.lSpp == b.lSpp && a.dwRGBOrder == b.dwRGBOrder &&
           a.lXResolution == b.lXResolution && a.lYResolution == b.lYResolution;
}

bool holdsDescription(const CImg& img) {
    const IMAGEINFO& i = *img.getInfo();
    return i.tImageSize >= CImg::calcImageSize(i.lSync, i.lHeight, i.lSpp, i.dwRGBOrder) &&
           i.lSync >= CImg::calcSync(i.lWidth, i.lBps, i.lSpp, i.dwRGBOrder);
}

// One side: its carried lines, then the lines of its image.
struct Side {
    const CImg* carry;
    const CImg* image;
    LONG carryLines;
    LONG imageLines;
    const IMAGEINFO* format;  // the image's when it has pixels, else the carry's

    Side(const CImg& c, const CImg& i)
        : carry(&c),
          image(&i),
          carryLines(c.isNull() ? 0 : c.getHeight()),
          imageLines(i.isNull() ? 0 : i.getHeight()),
          format(!i.isNull() ? i.getInfo() : c.getInfo()) {}

    LONG lines() const { return carryLines + imageLines; }
    LONG planes() const { return format->dwRGBOrder == 1 ? format->lSpp : 1; }
    // Plane p of line i of the side (carry first).
    const BYTE* row(LONG i, LONG p) const {
        const CImg& src = i < carryLines ? *carry : *image;
        const LONG line = i < carryLines ? i : i - carryLines;
        return src.getImage() + (line * planes() + p) * src.getSync();
    }
    // Bits of one plane line.
    LONG bits() const { return format->lWidth * format->lBps * (format->dwRGBOrder == 1 ? 1 : format->lSpp); }
};

// The lines first .. first + count - 1 of a side in a new image of the
// side's format; count 0 gives an empty image. RTN_ERR when the description
// is refused, RTN_NOMEM without memory.
RTN copyLines(const Side& side, LONG first, LONG count, CImg& out) {
    out.deleteImage();
    if (count <= 0) return RTN_OK;
    const IMAGEINFO& f = *side.format;
    if (!out.createImage(0, 0, f.lWidth, count, f.lSync, f.lBps, f.lSpp, f.dwRGBOrder, f.lXResolution,
                         f.lYResolution))
        return RTN_ERR;
    if (out.isNull()) return RTN_NOMEM;
    const LONG planes = side.planes();
    for (LONG i = 0; i < count; ++i)
        for (LONG p = 0; p < planes; ++p)
            std::memcpy(out.getImage() + (i * planes + p) * f.lSync, side.row(first + i, p),
                        static_cast<size_t>(f.lSync));
    return RTN_OK;
}

}  // namespace

CPutImageOnSide::CPutImageOnSide() : m_Info{32, 1, 0, nullptr, true}, m_SeenLeft(), m_SeenRight() {}
CPutImageOnSide::~CPutImageOnSide() = default;

void CPutImageOnSide::resetPage() {
    m_CarryLeft.deleteImage();
    m_CarryRight.deleteImage();
    m_SeenLeft = IMAGEINFO();
    m_SeenRight = IMAGEINFO();
}

const char* CPutImageOnSide::getName() { return "PutImageOnSide"; }

RTN CPutImageOnSide::filter(CImg& image) {
    const RTN r = PutImageOnSide(image, true);
    resetPage();
    return r;
}
RTN CPutImageOnSide::filterFirst(CImg& image) { return PutImageOnSide(image, false); }
RTN CPutImageOnSide::filterMiddle(CImg& image) { return PutImageOnSide(image, false); }
RTN CPutImageOnSide::filterLast(CImg& image) { return filter(image); }

RTN CPutImageOnSide::setInfoMiddle(CImg&, const void* info) {
    if (!info) return RTN_PAR;
    const auto* in = static_cast<const PUTIMAGEONSIDEINFO*>(info);
    if (in->ulSize != 32) return RTN_PAR;
    m_Info.ulSize = in->ulSize;
    m_Info.lAlign = in->lAlign;
    m_Info.bFillBlack = in->bFillBlack;
    m_Info.pOtherImage = in->pOtherImage;
    m_Info.bImageIsLeft = in->bImageIsLeft;
    return RTN_OK;
}

RTN CPutImageOnSide::setInfo(CImg& image, const void* info) {
    resetPage();
    return setInfoMiddle(image, info);
}
RTN CPutImageOnSide::setInfoFirst(CImg& image, const void* info) { return setInfo(image, info); }
RTN CPutImageOnSide::setInfoLast(CImg& image, const void* info) { return setInfoMiddle(image, info); }

RTN CPutImageOnSide::PutImageOnSide(CImg& image, bool pageEnd) {
    CImg none;
    CImg& other = m_Info.pOtherImage ? *m_Info.pOtherImage : none;
    if (&other == &image) return RTN_PAR;
    CImg& leftImage = m_Info.bImageIsLeft ? image : other;
    CImg& rightImage = m_Info.bImageIsLeft ? other : image;

    // Each side's image and carry must be one format, and hold what their
    // descriptions say.
    for (const CImg* img : {&leftImage, &rightImage, &m_CarryLeft, &m_CarryRight})
        if (!img->isNull() && !holdsDescription(*img)) return RTN_PAR;
    for (int s = 0; s < 2; ++s) {
        const CImg& img = s == 0 ? leftImage : rightImage;
        const CImg& carry = s == 0 ? m_CarryLeft : m_CarryRight;
        if (img.isNull() || carry.isNull()) continue;
        const IMAGEINFO& a = *img.getInfo();
        const IMAGEINFO& b = *carry.getInfo();
        if (a.lWidth != b.lWidth || a.lSync != b.lSync || !sameFormat(a, b)) return RTN_PAR;
    }

    Side left(m_CarryLeft, leftImage), right(m_CarryRight, rightImage);
    if (left.lines() > 0) {
        m_SeenLeft = *left.format;
        m_SeenLeft.lpImage = nullptr;  // a format only
    }
    if (right.lines() > 0) {
        m_SeenRight = *right.format;
        m_SeenRight.lpImage = nullptr;
    }
    // A side whose lines ran out keeps the format it had in this page.
    if (left.lines() == 0 && m_SeenLeft.lWidth > 0) left.format = &m_SeenLeft;
    if (right.lines() == 0 && m_SeenRight.lWidth > 0) right.format = &m_SeenRight;
    const bool fillMissing = pageEnd && (left.lines() > 0 || right.lines() > 0) && m_SeenLeft.lWidth > 0 &&
                             m_SeenRight.lWidth > 0;

    // One side without lines: nothing can be joined yet. Within the page the
    // other side's lines wait in its carry. At the page's end they are
    // joined beside fill when the missing side had lines earlier in the
    // page, and come out alone when it had none at all.
    if ((left.lines() == 0 || right.lines() == 0) && !fillMissing) {
        const bool leftHas = left.lines() > 0;
        const Side& has = leftHas ? left : right;
        CImg& hasImage = leftHas ? leftImage : rightImage;
        CImg& hasCarry = leftHas ? m_CarryLeft : m_CarryRight;
        if (has.lines() == 0) return RTN_OK;
        if (has.format->lBps != 1 && has.format->lBps != 8) return RTN_ERR;
        // Without carried lines the image itself moves over, without a copy.
        CImg all;
        if (hasCarry.isNull()) {
            all.attach(hasImage);
        } else {
            const RTN r = copyLines(has, 0, has.lines(), all);
            if (r != RTN_OK) return r;
            hasImage.deleteImage();
        }
        if (pageEnd) {
            hasCarry.deleteImage();
            image.attach(all);
        } else {
            hasCarry.attach(all);
        }
        other.deleteImage();
        return RTN_OK;
    }

    const IMAGEINFO& lf = *left.format;
    const IMAGEINFO& rf = *right.format;
    if (!sameFormat(lf, rf)) return RTN_PAR;
    if (lf.lBps != 1 && lf.lBps != 8) return RTN_ERR;

    // The joined page.
    const LONG width = lf.lWidth + rf.lWidth;
    const bool planar = lf.dwRGBOrder == 1;
    const LONG planes = left.planes();
    const LONG lineBits = width * lf.lBps * (planar ? 1 : lf.lSpp);
    const LONG align = m_Info.lAlign == 1 ? 8 : 32;
    const LONG sync = (lineBits + align - 1) / align * align / 8;
    const LONG lines = pageEnd ? std::max(left.lines(), right.lines()) : std::min(left.lines(), right.lines());
    CImg joined;
    if (!joined.createImage(0, 0, width, lines, sync, lf.lBps, lf.lSpp, lf.dwRGBOrder, lf.lXResolution,
                            lf.lYResolution))
        return RTN_PAR;
    if (joined.isNull()) return RTN_NOMEM;

    // What stays for the next call.
    CImg nextLeft, nextRight;
    RTN r = copyLines(left, std::min(lines, left.lines()), left.lines() - std::min(lines, left.lines()), nextLeft);
    if (r == RTN_OK)
        r = copyLines(right, std::min(lines, right.lines()), right.lines() - std::min(lines, right.lines()),
                      nextRight);
    if (r != RTN_OK) return r;

    const LONG leftBits = left.bits(), rightBits = right.bits();
    const bool black = m_Info.bFillBlack != 0;
    for (LONG i = 0; i < lines; ++i)
        for (LONG p = 0; p < planes; ++p) {
            BYTE* out = joined.getImage() + (i * planes + p) * sync;
            const bool hasLeft = i < left.lines(), hasRight = i < right.lines();
            if (lf.lBps == 8) {
                const LONG lb = leftBits / 8, rb = rightBits / 8;
                if (hasLeft)
                    std::memcpy(out, left.row(i, p), static_cast<size_t>(lb));
                else
                    std::memset(out, black ? 0 : 255, static_cast<size_t>(lb));
                if (hasRight)
                    std::memcpy(out + lb, right.row(i, p), static_cast<size_t>(rb));
                else
                    std::memset(out + lb, black ? 0 : 255, static_cast<size_t>(rb));
            } else {
                if (hasLeft)
                    std::memcpy(out, left.row(i, p), static_cast<size_t>((leftBits + 7) / 8));
                else if (black)
                    SideBits::SetBits(out, 0, leftBits);
                else
                    SideBits::ClearBits(out, 0, leftBits);
                if (hasRight)
                    SideBits::CopyBits(out, leftBits, right.row(i, p), rightBits);
                else if (black)
                    SideBits::SetBits(out, leftBits, rightBits);
                else
                    SideBits::ClearBits(out, leftBits, rightBits);
                // Bits after the last pixel carry nothing (the left line's
                // padding may have come along with its last byte).
                SideBits::ClearBits(out, lineBits, sync * 8 - lineBits);
            }
        }

    m_CarryLeft.attach(nextLeft);
    m_CarryRight.attach(nextRight);
    other.deleteImage();
    image.attach(joined);
    return RTN_OK;
}

std::unique_ptr<CIPBase> makePutImageOnSide() { return std::unique_ptr<CIPBase>(new CPutImageOnSide()); }

}  // namespace Pixam
}  // namespace Zel

// The detection library's image classes (see Img.h).
#include "ZelIp/detect/Img.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

using Zel::BYTE;
using Zel::DWORD;
using Zel::LONG;

namespace {

// Creates images through one factory that checks a description, picks the subclass and either
// allocates a buffer or borrows the caller's. Cropping and resampling allocate a zeroed result of
// the same depth and pixel order, then move pixels through the virtual getPixel and setPixel, so
// neither needs to know the storage layout. The two colour layouts differ in how sample finds a
// byte, which lets them share the other pixel code. Appending is the exception: it converts the
// source and then copies whole lines.
constexpr LONG kMaxLong = std::numeric_limits<LONG>::max();

// Bytes one line needs at a depth, or -1 when it overflows.
LONG lineBytes(LONG width, LONG bpp) {
    // Rounds up without adding 7 to the width first, which could overflow: 9 pixels give 1 + 1 = 2
    // bytes.
    if (bpp == 1) return width / 8 + (width % 8 != 0 ? 1 : 0);
    if (bpp == 8) return width;
    if (width > kMaxLong / 3) return -1;
    return 3 * width;
}

}  // namespace

CImg::~CImg() {
    // A view leaves its buffer to the caller, who must keep it alive as long as the view is used.
    if (m_owned) delete[] m_data;
}

std::int32_t CImg::notImplemented() const { return static_cast<std::int32_t>(0x80000001u); }

CImg* CImg::make(const tagIMGSET& desc, bool copy) {
    if (desc.bpp != 1 && desc.bpp != 8 && desc.bpp != 24) return nullptr;
    if (desc.width <= 0 || desc.height <= 0) return nullptr;
    const LONG need = lineBytes(desc.width, desc.bpp);
    if (need < 0) return nullptr;
    LONG sync = desc.sync;
    // A view cannot derive its line distance; the caller has to state it along with the pixels.
    if (!copy && (desc.data == nullptr || sync == 0)) return nullptr;
    // A copy without a stated sync gets tightly packed lines, and any source data is then read as
    // packed too.
    if (sync == 0) sync = need;
    // A shorter sync would make every line run into the next one, and past
    // the end of the buffer on the last line.
    if (sync < need) return nullptr;
    // Dividing keeps the check itself from overflowing. Once it passes, sync times height fits a
    // LONG, which later loops over the whole buffer rely on.
    if (sync > kMaxLong / desc.height) return nullptr;
    const LONG total = sync * desc.height;

    CImg* img = nullptr;
    // The pixel order matters only at 24 bits; the other depths ignore it.
    if (desc.bpp == 1)
        img = new (std::nothrow) CBinaryImg();
    else if (desc.bpp == 8)
        img = new (std::nothrow) CGrayImg();
    else if (desc.pixelorder == 1)
        img = new (std::nothrow) CColorImg2();
    else
        img = new (std::nothrow) CColorImg();
    if (!img) return nullptr;
    img->m_width = desc.width;
    img->m_height = desc.height;
    img->m_sync = sync;
    img->m_xdpi = desc.xdpi;
    img->m_ydpi = desc.ydpi;
    img->m_bpp = desc.bpp;
    if (copy) {
        img->m_data = new (std::nothrow) BYTE[static_cast<std::size_t>(total)];
        if (!img->m_data) {
            // m_owned is still 0 here, so the destructor does not touch the buffer.
            delete img;
            return nullptr;
        }
        img->m_owned = 1;
        if (desc.data)
            std::memcpy(img->m_data, desc.data, static_cast<std::size_t>(total));
        else
            std::memset(img->m_data, 0, static_cast<std::size_t>(total));
    } else {
        img->m_data = desc.data;
        img->m_owned = 0;
    }
    return img;
}

CImg* CImg::createCopy(const tagIMGSET& desc) { return make(desc, true); }
CImg* CImg::createView(const tagIMGSET& desc) { return make(desc, false); }
// The whole sync is copied, padding included, so the clone keeps the line layout. It owns its
// buffer even when this image is a view, and its append cursor starts at 0.
CImg* CImg::clone() const { return createCopy(describe()); }

CImg::tagIMGSET CImg::describe() const {
    tagIMGSET d{};
    d.data = m_data;
    d.width = m_width;
    d.height = m_height;
    d.sync = m_sync;
    d.xdpi = m_xdpi;
    d.ydpi = m_ydpi;
    d.bpp = m_bpp;
    d.pixelorder = pixelOrder();
    return d;
}

bool CImg::setBuffer(BYTE* data) {
    // Replacing an owned buffer would leak it and make the destructor free memory that belongs to
    // the caller.
    if (m_owned || !data) return false;
    m_data = data;
    return true;
}

// Leaves data null and sync 0, so the result is zeroed and packed. It takes over the resolution,
// which callers may overwrite afterwards.
CImg* CImg::blankLike(LONG w, LONG h, LONG bpp, LONG pixelorder) const {
    tagIMGSET d{};
    d.width = w;
    d.height = h;
    d.xdpi = m_xdpi;
    d.ydpi = m_ydpi;
    d.bpp = bpp;
    d.pixelorder = pixelorder;
    return createCopy(d);
}

CImg* CImg::cropPixels(LONG x, LONG y, LONG w, LONG h) const {
    // Only the part of the rectangle inside the image is taken.
    if (w <= 0 || h <= 0) return nullptr;
    const LONG x0 = std::max<LONG>(x, 0), y0 = std::max<LONG>(y, 0);
    // Comparing with m_width - w avoids overflow in x + w for a large x. With width 100, x 90 and
    // w 20, 90 > 80 holds, so the right end is 100.
    const LONG x1 = x > m_width - w ? m_width : x + w;
    const LONG y1 = y > m_height - h ? m_height : y + h;
    // Also catches a rectangle that lies wholly outside the image.
    if (x0 >= x1 || y0 >= y1) return nullptr;
    CImg* out = blankLike(x1 - x0, y1 - y0, m_bpp, pixelOrder());
    if (!out) return nullptr;
    for (LONG j = y0; j < y1; ++j)
        for (LONG i = x0; i < x1; ++i) out->setPixel(i - x0, j - y0, getPixel(i, j));
    return out;
}

CImg* CImg::toEqualResolution() const {
    if (m_xdpi == m_ydpi) return clone();
    if (m_xdpi <= 0 || m_ydpi <= 0) return nullptr;
    const bool xHigher = m_xdpi > m_ydpi;
    const LONG lower = xHigher ? m_ydpi : m_xdpi, higher = xHigher ? m_xdpi : m_ydpi;
    const LONG size = xHigher ? m_width : m_height;
    // The 128-bit product cannot overflow. A width of 1000 at 600 by 300 dpi becomes 1000 * 300 /
    // 600 = 500; a result of 0 is refused when the image is created.
    const LONG n = static_cast<LONG>(static_cast<__int128>(size) * lower / higher);
    const LONG w = xHigher ? n : m_width, h = xHigher ? m_height : n;
    CImg* out = blankLike(w, h, m_bpp, pixelOrder());
    if (!out) return nullptr;
    out->m_xdpi = lower;
    out->m_ydpi = lower;
    for (LONG j = 0; j < h; ++j) {
        const LONG sj = xHigher ? j : static_cast<LONG>(static_cast<__int128>(j) * higher / lower);
        for (LONG i = 0; i < w; ++i) {
            // Maps back to the source by truncation. In the same example the last column 499 reads
            // source column 998, so the index stays below the source width.
            const LONG si = xHigher ? static_cast<LONG>(static_cast<__int128>(i) * higher / lower) : i;
            out->setPixel(i, j, getPixel(si, sj));
        }
    }
    return out;
}

// Runs four independent scans, one from each side, each ending at its first dark pixel. When
// several pixels share the extreme row the leftmost is reported; when they share the extreme
// column, the topmost. Either output pointer may be null.
std::int32_t CImg::findDarkExtremes(tagSCANSTATE* state, tagPOINT points[4]) const {
    constexpr DWORD kThreshold = 128;
    tagPOINT lowest{-1, -1}, left{-1, -1}, right{-1, -1}, top{-1, -1};
    LONG stop[4] = {-1, -1, -1, -1};
    for (LONG y = m_height - 1; y >= 0 && stop[0] < 0; --y)
        for (LONG x = 0; x < m_width; ++x)
            if (isDark(x, y, kThreshold)) {
                lowest = {x, y};
                stop[0] = y;
                break;
            }
    for (LONG x = 0; x < m_width && stop[1] < 0; ++x)
        for (LONG y = 0; y < m_height; ++y)
            if (isDark(x, y, kThreshold)) {
                left = {x, y};
                stop[1] = x;
                break;
            }
    for (LONG x = m_width - 1; x >= 0 && stop[2] < 0; --x)
        for (LONG y = 0; y < m_height; ++y)
            if (isDark(x, y, kThreshold)) {
                right = {x, y};
                stop[2] = x;
                break;
            }
    for (LONG y = 0; y < m_height && stop[3] < 0; ++y)
        for (LONG x = 0; x < m_width; ++x)
            if (isDark(x, y, kThreshold)) {
                top = {x, y};
                stop[3] = y;
                break;
            }
    if (state)
        for (int k = 0; k < 4; ++k) state->stop[k] = stop[k];
    // The order here differs from the stop array, which starts with the lowest row.
    if (points) {
        points[0] = left;
        points[1] = lowest;
        points[2] = right;
        points[3] = top;
    }
    return 0;
}

void CImg::invert() {
    BYTE* p = m_data;
    if (!p) return;
    // Works on raw bytes, so padding at the end of each line is flipped too.
    for (LONG i = 0; i < m_height * m_sync; ++i) p[i] = static_cast<BYTE>(~p[i]);
}

void CImg::appendSame(const CImg* src) {
    if (!src || !m_data || !src->m_data) return;
    // Source lines beyond the free space are dropped. With height 100 and cursor 90, a 20-line
    // source adds 10 lines, and further calls add nothing.
    const LONG free = m_height - m_cursor;
    const LONG n = std::min(src->m_height, free);
    if (n <= 0) return;
    // The shorter line distance limits the copy, so neither buffer is overrun on its last line.
    const LONG bytes = std::min(m_sync, src->m_sync);
    for (LONG j = 0; j < n; ++j)
        std::memcpy(m_data + (m_cursor + j) * m_sync, src->m_data + j * src->m_sync, static_cast<std::size_t>(bytes));
    m_cursor += n;
    m_appended += n;
}

void CImg::appendLines(const CImg& source) {
    // Gray images take the gray form of the source, colour ones its
    // interleaved colour form.
    CImg* conv = m_bpp == 8 ? source.toGray() : source.toColor();
    // A failed or unsupported conversion yields null, which appendSame ignores, leaving the cursor
    // where it was.
    appendSame(conv);
    delete conv;
}

// ---- CBinaryImg ----

void CBinaryImg::setPixel(LONG x, LONG y, DWORD value) {
    if (!inside(x, y)) return;
    BYTE& b = m_data[y * m_sync + x / 8];
    // Pixel 10 lies in byte 1 with mask 0x80 >> 2 = 0x20. Any nonzero value sets the bit.
    const BYTE mask = static_cast<BYTE>(0x80u >> (x % 8));
    if (value)
        b = static_cast<BYTE>(b | mask);
    else
        b = static_cast<BYTE>(b & ~mask);
}

DWORD CBinaryImg::getPixel(LONG x, LONG y) const {
    if (!inside(x, y)) return 0;
    return (m_data[y * m_sync + x / 8] >> (7 - x % 8)) & 1u;
}

CImg* CBinaryImg::toBinary(DWORD) const { return clone(); }
// One bit has no brightness to compare, so the threshold is ignored.
bool CBinaryImg::isDark(LONG x, LONG y, DWORD) const { return getPixel(x, y) != 0; }
CImg* CBinaryImg::crop(LONG x, LONG y, LONG w, LONG h) const { return cropPixels(x, y, w, h); }

// ---- CGrayImg ----

void CGrayImg::setPixel(LONG x, LONG y, DWORD value) {
    if (inside(x, y)) m_data[y * m_sync + x] = static_cast<BYTE>(value & 0xFF);
}

DWORD CGrayImg::getPixel(LONG x, LONG y) const { return inside(x, y) ? m_data[y * m_sync + x] : 0; }

CImg* CGrayImg::toColor() const {
    CImg* out = blankLike(m_width, m_height, 24, 0);
    if (!out) return nullptr;
    for (LONG y = 0; y < m_height; ++y)
        for (LONG x = 0; x < m_width; ++x) {
            const DWORD g = m_data[y * m_sync + x];
            // The gray value goes into all three samples: 0x40 becomes 0x404040.
            out->setPixel(x, y, g | g << 8 | g << 16);
        }
    return out;
}

bool CGrayImg::isDark(LONG x, LONG y, DWORD threshold) const {
    // The position test comes first because the read itself is unchecked.
    return inside(x, y) && m_data[y * m_sync + x] < threshold;
}

CImg* CGrayImg::crop(LONG x, LONG y, LONG w, LONG h) const { return cropPixels(x, y, w, h); }

// ---- CColorImg and CColorImg2 ----

void CColorImg::setPixel(LONG x, LONG y, DWORD value) {
    if (!inside(x, y)) return;
    // Goes through the virtual sample, so the same loop writes interleaved and planar pixels. The
    // lowest byte of value is sample 0.
    for (int k = 0; k < 3; ++k) *const_cast<BYTE*>(sample(x, y, k)) = static_cast<BYTE>(value >> (8 * k));
}

DWORD CColorImg::getPixel(LONG x, LONG y) const {
    if (!inside(x, y)) return 0;
    return DWORD{*sample(x, y, 0)} | DWORD{*sample(x, y, 1)} << 8 | DWORD{*sample(x, y, 2)} << 16;
}

// Sample 1 alone stands for the brightness; toBinary and toGray use it too, so the three agree.
bool CColorImg::isDark(LONG x, LONG y, DWORD threshold) const { return inside(x, y) && *sample(x, y, 1) < threshold; }

CImg* CColorImg::toBinary(DWORD threshold) const {
    // The new image starts with every bit clear, so only dark pixels need writing.
    CImg* out = blankLike(m_width, m_height, 1, 0);
    if (!out) return nullptr;
    for (LONG y = 0; y < m_height; ++y)
        for (LONG x = 0; x < m_width; ++x)
            if (*sample(x, y, 1) < threshold) out->setPixel(x, y, 1);
    return out;
}

CImg* CColorImg::toGray() const {
    CImg* out = blankLike(m_width, m_height, 8, 0);
    if (!out) return nullptr;
    for (LONG y = 0; y < m_height; ++y)
        for (LONG x = 0; x < m_width; ++x) out->setPixel(x, y, *sample(x, y, 1));
    return out;
}

CImg* CColorImg::toColor() const { return clone(); }
CImg* CColorImg::crop(LONG x, LONG y, LONG w, LONG h) const { return cropPixels(x, y, w, h); }

// A clone would stay planar; copying pixel by pixel into an image of pixel order 0 interleaves the
// samples.
CImg* CColorImg2::toColor() const {
    CImg* out = blankLike(m_width, m_height, 24, 0);
    if (!out) return nullptr;
    for (LONG y = 0; y < m_height; ++y)
        for (LONG x = 0; x < m_width; ++x) out->setPixel(x, y, getPixel(x, y));
    return out;
}

// The filter image: creation, copies, transfer of ownership and joining.
#include "filters/CImg.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Zel {
namespace Pixam {

namespace {

void zeroInfo(IMAGEINFO& info) { std::memset(&info, 0, sizeof info); }

// a * b into out; false when either is negative or the product overflows.
bool mulChecked(LONG a, LONG b, LONG& out) {
    if (a < 0 || b < 0) return false;
    if (a != 0 && b > std::numeric_limits<LONG>::max() / a) return false;
    out = a * b;
    return true;
}

// The store in use on this thread, if any.
thread_local CImgBufferStore* t_Store = nullptr;
// The buffer this thread's images borrow, if any: never freed by them.
thread_local const BYTE* t_Borrowed = nullptr;
// The result scope in use on this thread, if any.
thread_local CImgResultScope* t_Result = nullptr;

void* mallocResult(std::size_t n) { return std::malloc(n); }

}  // namespace

// ---- buffer store -------------------------------------------------------------

BYTE* CImgBufferStore::take(DWORD n, DWORD* size, bool anyLarger) {
    std::size_t best = m_Count;
    for (std::size_t i = 0; i < m_Count; ++i) {
        const DWORD have = m_Spares[i].size;
        // Closest fit, and never a spare more than a quarter larger than
        // asked, so that a small request does not take the page buffer.
        if (have < n || (!anyLarger && have - n > have / 5)) continue;
        if (best == m_Count || have < m_Spares[best].size) best = i;
    }
    if (best == m_Count) return nullptr;
    BYTE* p = m_Spares[best].p;
    if (size) *size = m_Spares[best].size;
    m_Spares[best] = m_Spares[--m_Count];
    return p;
}

bool CImgBufferStore::keep(BYTE* p, DWORD size) {
    if (!p || m_Count == kMaxSpares) return false;
    m_Spares[m_Count++] = Spare{p, size};
    return true;
}

void CImgBufferStore::release() {
    for (std::size_t i = 0; i < m_Count; ++i) delete[] m_Spares[i].p;
    m_Count = 0;
}

DWORD CImgBufferStore::spareBytes() const {
    DWORD total = 0;
    for (std::size_t i = 0; i < m_Count; ++i) total += m_Spares[i].size;
    return total;
}

CImgBorrowScope::CImgBorrowScope(const BYTE* borrowed) : m_Previous(t_Borrowed) { t_Borrowed = borrowed; }

CImgBorrowScope::~CImgBorrowScope() { t_Borrowed = m_Previous; }

void* (*CImgResultScope::s_Allocate)(std::size_t) = mallocResult;

CImgResultScope::CImgResultScope(BYTE** spare, DWORD* spareSize)
    : m_Spare(spare), m_SpareSize(spareSize), m_Previous(t_Result) {
    t_Result = this;
}

CImgResultScope::~CImgResultScope() {
    t_Result = m_Previous;
    // Every image of the call is gone by now, and each gave the buffer back
    // through release; one still out would be an image outliving its call.
    if (m_Buffer) std::free(m_Buffer);
}

BYTE* CImgResultScope::allocate(DWORD n, bool* busy) {
    *busy = m_Buffer != nullptr;
    if (*busy || n == 0) return nullptr;
    if (*m_Spare && *m_SpareSize >= n) {
        m_Buffer = *m_Spare;
        m_Size = *m_SpareSize;
        *m_Spare = nullptr;
        *m_SpareSize = 0;
    } else {
        m_Buffer = static_cast<BYTE*>(s_Allocate(n));
        m_Size = m_Buffer ? n : 0;
    }
    return m_Buffer;
}

bool CImgResultScope::release(BYTE* p) {
    if (!p || p != m_Buffer) return false;
    // Kept as the given-back buffer when there is none (or a smaller one),
    // so that a call that failed leaves the next one its buffer.
    if (!*m_Spare || *m_SpareSize < m_Size) {
        std::free(*m_Spare);
        *m_Spare = m_Buffer;
        *m_SpareSize = m_Size;
    } else {
        std::free(m_Buffer);
    }
    m_Buffer = nullptr;
    m_Size = 0;
    return true;
}

bool CImgResultScope::holds(const CImg& image) const { return m_Buffer && image.getImage() == m_Buffer; }

BYTE* CImgResultScope::takeResult(CImg& image) {
    if (!holds(image)) return nullptr;
    BYTE* p = m_Buffer;
    m_Buffer = nullptr;
    m_Size = 0;
    zeroInfo(image.m_Info);
    return p;
}

CImgBufferScope::CImgBufferScope(CImgBufferStore& store) : m_Previous(t_Store) { t_Store = &store; }

CImgBufferScope::~CImgBufferScope() { t_Store = m_Previous; }

BYTE* CImg::newBuffer(DWORD n) {
    if (n == 0) return nullptr;
    CImgBufferStore* store = t_Store;
    if (store && n >= CImgBufferStore::kMinBytes) {
        if (BYTE* p = store->take(n)) return p;
        store->countFresh();
    }
    return new (std::nothrow) BYTE[n];
}

BYTE* CImg::newGrowingBuffer(DWORD n, DWORD* capacity) {
    *capacity = 0;
    if (n == 0) return nullptr;
    CImgBufferStore* store = t_Store;
    if (store && n >= CImgBufferStore::kMinBytes) {
        if (BYTE* p = store->take(n, capacity, true)) return p;
        store->countFresh();
    }
    BYTE* p = new (std::nothrow) BYTE[n];
    if (p) *capacity = n;
    return p;
}

void CImg::copyStreaming(BYTE* dst, const BYTE* src, std::size_t n) {
#if defined(__SSE2__)
    if (n >= kStreamBytes) {
        // The head up to a 16-byte boundary of the destination, then whole
        // 64-byte lines of streaming stores, then the tail.
        const std::size_t head = (16 - (reinterpret_cast<std::uintptr_t>(dst) & 15)) & 15;
        std::memcpy(dst, src, head);
        std::size_t i = head;
        for (; i + 64 <= n; i += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
        }
        // Streaming stores are weakly ordered: fence them before the buffer
        // is read or handed to another thread.
        _mm_sfence();
        std::memcpy(dst + i, src + i, n - i);
        return;
    }
#endif
    std::memcpy(dst, src, n);
}

void CImg::freeBuffer(BYTE* p, DWORD n) {
    if (!p || p == t_Borrowed) return;
    if (t_Result && t_Result->release(p)) return;
    CImgBufferStore* store = t_Store;
    if (store && n >= CImgBufferStore::kMinBytes && store->keep(p, n)) return;
    delete[] p;
}

// ---- images -------------------------------------------------------------------

CImg::CImg() { zeroInfo(m_Info); }

CImg::CImg(const CImg& other) {
    zeroInfo(m_Info);
    *this = other;
}

CImg& CImg::operator=(const CImg& other) {
    if (&other == this) return *this;
    deleteImage();
    if (other.isNull() || other.m_Info.tImageSize == 0) return *this;
    BYTE* buf = newBuffer(other.m_Info.tImageSize);
    if (!buf) return *this;
    std::memcpy(buf, other.m_Info.lpImage, other.m_Info.tImageSize);
    m_Info = other.m_Info;
    m_Info.lpImage = buf;
    return *this;
}

CImg::~CImg() { deleteImage(); }

LONG CImg::calcSync(LONG width, LONG bps, LONG spp, DWORD rgbOrder) {
    LONG bits = 0;
    if (rgbOrder == 0) {
        LONG t = 0;
        if (!mulChecked(width, bps, t) || !mulChecked(t, spp, bits)) return -1;
    } else if (rgbOrder == 1) {
        if (!mulChecked(width, bps, bits)) return -1;
    } else {
        return -1;
    }
    if (bits > std::numeric_limits<LONG>::max() - 7) return -1;
    return (bits + 7) / 8;
}

DWORD CImg::calcImageSize(LONG sync, LONG height, LONG spp, DWORD rgbOrder) {
    LONG size = 0;
    if (rgbOrder == 0) {
        if (!mulChecked(sync, height, size)) return 0;
    } else if (rgbOrder == 1) {
        LONG t = 0;
        if (!mulChecked(sync, height, t) || !mulChecked(t, spp, size)) return 0;
    } else {
        return 0;
    }
    return static_cast<DWORD>(size);
}

bool CImg::checkInfo(const IMAGEINFO& info) {
    if (info.lWidth <= 0 || info.lHeight <= 0) return false;
    if (info.lSpp != 1 && info.lSpp != 3) {
        if (info.lBps != 1 && info.lBps != 4 && info.lBps != 8 && info.lBps != 16) return false;
    }
    if (info.lSync < 0) return false;
    if (info.dwRGBOrder == 0 || info.dwRGBOrder == 1) {
        LONG minSync = calcSync(info.lWidth, info.lBps, info.lSpp, info.dwRGBOrder);
        if (minSync < 0 || info.lSync < minSync) return false;
        DWORD size = calcImageSize(info.lSync, info.lHeight, info.lSpp, info.dwRGBOrder);
        // A size that overflows (calcImageSize 0 for a non-empty image) is refused.
        if (size == 0 && info.lSync > 0) return false;
        return info.tImageSize == size;
    }
    // Unknown orders pass only without bytes; such an image gets no buffer.
    return info.tImageSize == 0;
}

bool CImg::create(const IMAGEINFO& info, bool zeroFill, bool result) {
    if (!checkInfo(info)) return false;
    deleteImage();
    m_Info = info;
    m_Info.lpImage = nullptr;
    if (!allocBuffer(zeroFill, result)) zeroInfo(m_Info);
    return true;
}

bool CImg::createImage(const IMAGEINFO& info) { return create(info, true); }

bool CImg::createImageForOverwrite(const IMAGEINFO& info) { return create(info, false); }

bool CImg::createResultImage(const IMAGEINFO& info, bool zeroFill) { return create(info, zeroFill, true); }

bool CImg::adoptImage(const IMAGEINFO& info, BYTE* buffer) {
    if (!buffer || !checkInfo(info)) return false;
    deleteImage();
    m_Info = info;
    m_Info.lpImage = buffer;
    return true;
}

bool CImg::createImage(LONG x, LONG y, LONG width, LONG height, LONG sync, LONG bps, LONG spp, DWORD rgbOrder,
                       LONG xres, LONG yres) {
    IMAGEINFO info;
    info.cbSize = 104;
    info.lpImage = nullptr;
    info.lXpos = x;
    info.lYpos = y;
    info.lWidth = width;
    info.lHeight = height;
    info.lSync = sync;
    info.tImageSize = calcImageSize(sync, height, spp, rgbOrder);
    info.lBps = bps;
    info.lSpp = spp;
    info.dwRGBOrder = rgbOrder;
    info.lXResolution = xres;
    info.lYResolution = yres;
    return createImage(info);
}

bool CImg::createImage(LONG width, LONG height, LONG sync, LONG bps, LONG spp, DWORD rgbOrder, LONG xres,
                       LONG yres) {
    return createImage(0, 0, width, height, sync, bps, spp, rgbOrder, xres, yres);
}

bool CImg::createImage(LONG width, LONG height, LONG bps, LONG spp, DWORD rgbOrder, LONG xres, LONG yres) {
    return createImage(0, 0, width, height, calcSync(width, bps, spp, rgbOrder), bps, spp, rgbOrder, xres, yres);
}

bool CImg::createImage(LONG width, LONG height, LONG sync, LONG bps, LONG spp, DWORD rgbOrder) {
    return createImage(0, 0, width, height, sync, bps, spp, rgbOrder, 0, 0);
}

bool CImg::createImage(LONG width, LONG height, LONG bps, LONG spp, DWORD rgbOrder) {
    return createImage(0, 0, width, height, calcSync(width, bps, spp, rgbOrder), bps, spp, rgbOrder, 0, 0);
}

bool CImg::createImage(const CImg& other) {
    IMAGEINFO info = other.m_Info;
    info.lpImage = nullptr;
    return createImage(info);
}

void CImg::deleteImage() {
    freeBuffer(m_Info.lpImage, m_Info.tImageSize);
    zeroInfo(m_Info);
}

bool CImg::allocImage() { return allocBuffer(true); }

bool CImg::allocBuffer(bool zeroFill, bool result) {
    // The size the old buffer was made for is not known here (the fields
    // may already describe the new image), so it is freed, not kept (a
    // borrowed band or a result buffer goes where freeBuffer sends it).
    freeBuffer(m_Info.lpImage, 0);
    m_Info.lpImage = nullptr;
    if (m_Info.tImageSize == 0) return false;
    BYTE* buf = nullptr;
    bool busy = true;
    if (result && t_Result) buf = t_Result->allocate(m_Info.tImageSize, &busy);
    if (busy) buf = newBuffer(m_Info.tImageSize);
    if (!buf) return false;
    if (zeroFill) std::memset(buf, 0, m_Info.tImageSize);
    m_Info.lpImage = buf;
    return true;
}

void CImg::attach(CImg& other) {
    if (&other == this) return;
    deleteImage();
    m_Info = other.m_Info;
    zeroInfo(other.m_Info);
}

LONG CImg::rowCount() const {
    if (m_Info.dwRGBOrder == 1 && m_Info.lSpp > 1) return m_Info.lHeight * m_Info.lSpp;
    return m_Info.lHeight;
}

bool CImg::append(const CImg& other) {
    if (other.isNull()) return true;
    if (isNull()) {
        CImg copy(other);
        if (copy.isNull()) return false;  // no memory: this image stays empty
        attach(copy);
        return true;
    }
    const IMAGEINFO& a = m_Info;
    const IMAGEINFO& b = other.m_Info;
    if (a.lBps != b.lBps || a.lSpp != b.lSpp || a.dwRGBOrder != b.dwRGBOrder || a.lXResolution != b.lXResolution ||
        a.lYResolution != b.lYResolution || b.lXpos != 0 || b.lYpos != 0)
        return false;
    if (a.lHeight > std::numeric_limits<LONG>::max() - b.lHeight) return false;
    CImg joined;
    LONG width = a.lWidth > b.lWidth ? a.lWidth : b.lWidth;
    LONG sync = a.lSync > b.lSync ? a.lSync : b.lSync;
    if (!joined.createImage(0, 0, width, a.lHeight + b.lHeight, sync, a.lBps, a.lSpp, a.dwRGBOrder, a.lXResolution,
                            a.lYResolution))
        return false;
    // Out of memory: this image is kept as it was.
    if (joined.isNull()) return false;
    BYTE* dst = joined.m_Info.lpImage;
    const LONG rowsA = rowCount();
    for (LONG r = 0; r < rowsA; ++r, dst += sync) std::memcpy(dst, a.lpImage + r * a.lSync, a.lSync);
    const LONG rowsB = other.rowCount();
    for (LONG r = 0; r < rowsB; ++r, dst += sync) std::memcpy(dst, b.lpImage + r * b.lSync, b.lSync);
    attach(joined);
    return true;
}

}  // namespace Pixam
}  // namespace Zel

/*
 * Allocates, wraps and edits raster images described by a ZELIMAGEINFO record. An image row takes
 * lSync bytes, or with dwRGBOrder 1 it is lSpp plane lines of lSync bytes one after another; the
 * small helpers at the top turn that layout into the byte and bit counts the methods work with.
 * New pixel buffers come from Create, and the ownership flags decide what the destructor frees.
 * The setters change only the record, so the editing methods move pixels first and then call
 * SetSync, SetWidth or SetHeight to describe the result. Methods that use the record expect one to
 * exist, so a default-constructed image needs Create first.
 */
#include "ZelIp/CImgInf.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <vector>

namespace {

using Zel::BYTE;
using Zel::DWORD;
using Zel::LONG;

// Reading the value does not clear it: a code stays until the next IpSetLastError replaces it.
int g_lastError = 0;

// Distance in bytes from one image row to the next. With lSync 100 and three samples it is 300 for
// line-sequential planes and 100 for interleaved pixels, whose lSync already covers all samples.
LONG LineBytesOf(const ZELIMAGEINFO* info)
{
    return info->dwRGBOrder == 1 ? info->lSync * info->lSpp : info->lSync;
}

// Bits of one plane line: a pixel-interleaved line holds every sample of a
// pixel, a line-sequential plane line one.
LONG PlaneBitsOf(const ZELIMAGEINFO* info)
{
    // For 100 pixels of three 8-bit samples this gives 2400 bits interleaved and 800 bits per
    // plane line.
    const LONG samples = info->dwRGBOrder == 1 ? 1 : info->lSpp;
    return info->lWidth * info->lBps * samples;
}

// Bits of one pixel within a plane line.
LONG PixelBitsOf(const ZELIMAGEINFO* info)
{
    return info->lBps * (info->dwRGBOrder == 1 ? 1 : info->lSpp);
}

// Number of lSync-long lines that make up one image row. Loops that must reach every plane run
// PlanesOf * lHeight times in steps of lSync.
LONG PlanesOf(const ZELIMAGEINFO* info)
{
    return info->dwRGBOrder == 1 ? info->lSpp : 1;
}

// a * b without overflow; false when it does not fit.
bool MulFits(LONG a, LONG b, LONG* out)
{
    // The builtin stores the wrapped product even when it overflows, so out is usable only after a
    // true result.
    return !__builtin_mul_overflow(a, b, out);
}

LONG AlignedSync(LONG width, LONG bps)
{
    // Rounds the bits up to a multiple of 32 before converting to bytes: 10 pixels of 1 bit give
    // 41 & ~31 = 32 bits, so 4 bytes, and 33 pixels give 64 bits, so 8 bytes.
    return ((width * bps + 31) & ~static_cast<LONG>(31)) / 8;
}

// The 4-byte-aligned line of an image: a pixel-interleaved line holds every
// sample of its pixels, a line-sequential plane line one sample of each.
LONG AlignedSync(LONG width, LONG bps, LONG spp, DWORD rgbOrder)
{
    // A sample count below 1 is treated as one sample, so the line length does not collapse to 0
    // or turn negative because of it.
    return AlignedSync(width, rgbOrder == 1 || spp < 1 ? bps : bps * spp);
}

}  // namespace

int IpGetLastError() { return g_lastError; }

void IpSetLastError(int code) { g_lastError = code; }

bool IsCpuFeaturePresent(Zel::DWORD /*mask*/) { return false; }

bool IsMMXAvailable()
{
    static const bool answer = IsCpuFeaturePresent(0x800000);
    return answer;
}

bool IsSSE2Available()
{
    static const bool answer = IsCpuFeaturePresent(0x4000000);
    return answer;
}

CImageInfo::CImageInfo()
    : m_pInfo(nullptr), m_bOwnInfo(0), m_bOwnBuffer(0), m_bAllocTypeVirtualYes(0), m_bInverted(0)
{
}

CImageInfo::CImageInfo(ZELIMAGEINFO* info) : CImageInfo()
{
    // A wrapped record is the caller's: refuse one whose buffer cannot hold
    // the lines it claims, so that Invert and Clone stay inside it.
    if (info == nullptr || info->lWidth < 0 || info->lHeight < 0 || info->lSync < 0 ||
        info->lBps < 0 || info->lSpp < 0)
        throw Zel::kErrImage;
    // Each product is checked, so geometry too large for LONG is refused like a short line. A
    // 10-pixel 1-bit line with lSync 1 fails too, as its 8 bits are fewer than 10.
    LONG planeBits = 0;
    LONG syncBits = 0;
    if (!MulFits(info->lWidth, info->lBps, &planeBits) ||
        (info->dwRGBOrder != 1 && !MulFits(planeBits, info->lSpp, &planeBits)) ||
        !MulFits(info->lSync, 8, &syncBits) || (info->lHeight > 0 && syncBits < planeBits))
        throw Zel::kErrImage;
    LONG need = 0;
    if (!MulFits(LineBytesOf(info), info->lHeight, &need))
        throw Zel::kErrImage;
    // A record without pixels skips the size test, since there is no buffer to compare with; the
    // computed size is still stored in it below.
    if (info->lpImage != nullptr && static_cast<DWORD>(need) > info->tImageSize)
        throw Zel::kErrImage;
    // Set only after all checks. The delegated constructor has already completed, so a throw above
    // runs the destructor, which must find no record and leave the caller's alone.
    m_pInfo = info;
    m_pInfo->tImageSize = static_cast<DWORD>(need);
}

CImageInfo::CImageInfo(ZELIMAGEINFO info) : CImageInfo()
{
    // While a constructor runs, the virtual AllocImageBuffer inside Create resolves to the version
    // of this class, even when the object being built is of a derived class that overrides it.
    Create(info.lWidth, info.lSync, info.lHeight, info.lBps, info.lSpp, info.dwRGBOrder);
    if (m_pInfo != nullptr && m_pInfo->lpImage != nullptr && info.lpImage != nullptr) {
        // Never read past the given record's buffer.
        const DWORD n = std::min(m_pInfo->tImageSize, info.tImageSize);
        if (n > 0)
            std::memcpy(m_pInfo->lpImage, info.lpImage, n);
    }
}

CImageInfo::CImageInfo(const CImageInfo& other) : CImageInfo()
{
    // The new record is owned but m_bOwnBuffer stays 0, so the copy is usable only as long as the
    // shared pixel buffer lives. Copying an image without a record gives a zeroed record rather
    // than none.
    m_pInfo = new ZELIMAGEINFO;
    if (other.m_pInfo != nullptr) {
        *m_pInfo = *other.m_pInfo;
    } else {
        std::memset(m_pInfo, 0, sizeof(*m_pInfo));
        m_pInfo->cbSize = sizeof(ZELIMAGEINFO);
    }
    m_bOwnInfo = 1;
    // Taken over because the flag describes the state of the shared pixels at this moment. A later
    // SetInverted on one of the two images updates only its own flag.
    m_bInverted = other.m_bInverted;
}

CImageInfo::CImageInfo(LONG width, LONG height, LONG bps, LONG spp, DWORD rgbOrder) : CImageInfo()
{
    Create(width, AlignedSync(width, bps, spp, rgbOrder), height, bps, spp, rgbOrder);
}

CImageInfo::CImageInfo(LONG width, LONG sync, LONG height, LONG bps, LONG spp, DWORD rgbOrder)
    : CImageInfo()
{
    Create(width, sync, height, bps, spp, rgbOrder);
}

CImageInfo::CImageInfo(LONG width, LONG sync, LONG height, LONG bps, LONG spp, DWORD rgbOrder,
                       BYTE* data, DWORD size)
    : CImageInfo()
{
    if (sync == 0)
        sync = AlignedSync(width, bps, spp, rgbOrder);
    m_pInfo = new ZELIMAGEINFO;
    std::memset(m_pInfo, 0, sizeof(*m_pInfo));
    m_pInfo->cbSize = sizeof(ZELIMAGEINFO);
    m_bOwnInfo = 1;
    m_pInfo->lWidth = width;
    m_pInfo->lSync = sync;
    m_pInfo->lHeight = height;
    m_pInfo->lBps = bps;
    m_pInfo->lSpp = spp;
    m_pInfo->dwRGBOrder = rgbOrder;
    m_pInfo->lpImage = data;
    m_pInfo->tImageSize = size;
}

CImageInfo::CImageInfo(LONG width, LONG sync, LONG height, LONG bps, LONG spp, DWORD rgbOrder,
                       BYTE* data, DWORD size, Zel::BOOL ownsBuffer, Zel::BOOL allocTypeVirtual)
    : CImageInfo(width, sync, height, bps, spp, rgbOrder, data, size)
{
    // The ownership flags are set last, after the delegated constructor has built the record, so a
    // throw in there leaves the buffer with the caller.
    m_bOwnBuffer = ownsBuffer;
    m_bAllocTypeVirtualYes = allocTypeVirtual;
}

CImageInfo::~CImageInfo()
{
    // The buffer must go first, because its pointer is read from the record that is deleted next.
    // In a destructor the virtual call reaches this class's version, not a derived override.
    ReleaseImageBuffer();
    if (m_bOwnInfo)
        delete m_pInfo;
}

BYTE* CImageInfo::AllocImageBuffer(DWORD size)
{
    // Comes from operator new[], so each place that frees an owned buffer must use operator
    // delete[].
    BYTE* p = static_cast<BYTE*>(::operator new[](size, std::nothrow));
    if (p != nullptr)
        m_bOwnBuffer = 1;
    return p;
}

void CImageInfo::ReleaseImageBuffer()
{
    if (m_bOwnBuffer && m_pInfo != nullptr && m_pInfo->lpImage != nullptr) {
        // A buffer of the other allocator is never ours to free.
        assert(!m_bAllocTypeVirtualYes);
        // Where assert is compiled out, a buffer of the other allocator is left allocated and only
        // its pointer is dropped.
        if (!m_bAllocTypeVirtualYes)
            ::operator delete[](m_pInfo->lpImage);
        m_pInfo->lpImage = nullptr;
    }
    // Cleared even when there was no buffer, so a repeated call does nothing.
    m_bOwnBuffer = 0;
}

BYTE* CImageInfo::DetachImageBuffer()
{
    if (!m_bOwnBuffer || m_pInfo == nullptr)
        return nullptr;
    // The pointer stays in the record and the image can still use the pixels, but freeing them is
    // now up to the caller. The allocator flag is cleared as well, so a caller who needs it must
    // read it beforehand.
    m_bOwnBuffer = 0;
    m_bAllocTypeVirtualYes = 0;
    return m_pInfo->lpImage;
}

BYTE* CImageInfo::AttachImageBuffer(BYTE* p)
{
    if (m_bOwnBuffer || m_pInfo == nullptr)
        return nullptr;
    // Neither the geometry, tImageSize nor the ownership flag changes: the new buffer must fit the
    // record as it stands and remains the caller's to free.
    m_pInfo->lpImage = p;
    return p;
}

LONG CImageInfo::SetWidth(LONG w)
{
    // Line length and image size stay as they are, because rows are found through lSync; columns
    // dropped from the width simply become padding.
    m_pInfo->lWidth = w;
    return w;
}

LONG CImageInfo::SetHeight(LONG h)
{
    m_pInfo->lHeight = h;
    // Uses the new height with the current line length. Only the number changes, the buffer is not
    // resized, so a larger height needs a buffer that already has the room.
    SetImageSize(static_cast<DWORD>(GetLineBytes() * h));
    return h;
}

LONG CImageInfo::SetSync(LONG s)
{
    // Stored before the size is computed, because GetLineBytes reads lSync. The pixels are not
    // re-laid; the caller must have moved them to the new spacing already.
    m_pInfo->lSync = s;
    SetImageSize(static_cast<DWORD>(GetLineBytes() * m_pInfo->lHeight));
    return s;
}

LONG CImageInfo::SetBps(LONG b)
{
    if (b != m_pInfo->lBps) {
        m_pInfo->lBps = b;
        // The new line length comes from the width, rounded up to whole
        // bytes; scaling the old length would round short lines down and
        // divide by zero for a record without depth.
        SetSync((PlaneBitsOf(m_pInfo) + 7) / 8);
    }
    return b;
}

DWORD CImageInfo::SetImageSize(DWORD n)
{
    m_pInfo->tImageSize = n;
    return n;
}

DWORD CImageInfo::SetRGBOrder(DWORD o)
{
    m_pInfo->dwRGBOrder = o;
    return o;
}

void CImageInfo::SetResolution(LONG x, LONG y)
{
    m_pInfo->lXResolution = x;
    if (y > 0)
        m_pInfo->lYResolution = y;
}

ZELIMAGEINFO* CImageInfo::Create(LONG width, LONG sync, LONG height, LONG bps, LONG spp,
                                 DWORD rgbOrder)
{
    // Checked size of the buffer: sync 100, height 50 and three planes give 15000. The value is
    // used only when every test in sane has passed, as an overflow leaves a meaningless product
    // here.
    LONG size = -1;
    const bool sane = width >= 0 && sync >= 0 && height >= 0 && bps >= 0 && spp >= 0 &&
                      MulFits(sync, height, &size) &&
                      (rgbOrder != 1 || MulFits(size, spp, &size));
    // The record comes first: when its allocation throws, no pixel buffer
    // has been made yet that nobody would free.
    const bool fresh = m_pInfo == nullptr;
    if (fresh) {
        m_pInfo = new ZELIMAGEINFO;
        std::memset(m_pInfo, 0, sizeof(*m_pInfo));
        m_pInfo->cbSize = sizeof(ZELIMAGEINFO);
        m_bOwnInfo = 1;
    }
    // AllocImageBuffer sets the ownership flag for the new buffer; remember
    // whether the buffer held until now was ours.
    const Zel::BOOL ownedBefore = m_bOwnBuffer;
    // Cleared so that after the allocation the flag speaks for the new buffer alone.
    m_bOwnBuffer = 0;
    BYTE* buffer = sane ? AllocImageBuffer(static_cast<DWORD>(size)) : nullptr;
    if (buffer == nullptr) {
        // The old buffer is still in the record, so its ownership has to come back or nobody would
        // free it.
        m_bOwnBuffer = ownedBefore;
        if (fresh) {
            // Callers test lpImage for null: give them a record to test.
            m_pInfo->lWidth = width;
            m_pInfo->lSync = sync;
            m_pInfo->lHeight = height;
            m_pInfo->lBps = bps;
            m_pInfo->lSpp = spp;
            m_pInfo->dwRGBOrder = rgbOrder;
        }
        return nullptr;
    }
    // A buffer owned before is released, not leaked.
    if (ownedBefore && m_pInfo->lpImage != nullptr) {
        // The old pixels are freed only here, once the new buffer exists; that is what lets a
        // failed Create leave the image intact.
        assert(!m_bAllocTypeVirtualYes);
        if (!m_bAllocTypeVirtualYes)
            ::operator delete[](m_pInfo->lpImage);
    }
    // The new buffer comes from AllocImageBuffer; with the old flag left set, ReleaseImageBuffer
    // would refuse to free it.
    m_bAllocTypeVirtualYes = 0;
    m_pInfo->lWidth = width;
    m_pInfo->lSync = sync;
    m_pInfo->lHeight = height;
    m_pInfo->lBps = bps;
    m_pInfo->lSpp = spp;
    m_pInfo->dwRGBOrder = rgbOrder;
    // When the record is a caller's, it is updated in place: it now points to a buffer this image
    // owns, and the destructor frees that buffer and clears the pointer.
    m_pInfo->lpImage = buffer;
    m_pInfo->tImageSize = static_cast<DWORD>(size);
    return m_pInfo;
}

LONG CImageInfo::GetLineBytes() const { return LineBytesOf(m_pInfo); }

void CImageInfo::Invert()
{
    BYTE* p = m_pInfo->lpImage;
    if (p == nullptr)
        return;
    const DWORD n = m_pInfo->tImageSize;
    // For 10 bytes this makes two words, and the loop after them handles bytes 8 and 9. Padding is
    // complemented along with the pixels, and m_bInverted is left to SetInverted.
    const DWORD words = n / 4;
    for (DWORD i = 0; i < words; ++i) {
        Zel::UINT w;
        // Copying through memcpy lets the words start at an address of any alignment.
        std::memcpy(&w, p + 4 * i, 4);
        w = ~w;
        std::memcpy(p + 4 * i, &w, 4);
    }
    for (DWORD i = words * 4; i < n; ++i)
        p[i] = static_cast<BYTE>(~p[i]);
}

Zel::BOOL CImageInfo::SetInverted(Zel::BOOL flag)
{
    // Both sides are reduced to true or false first, so a flag of 5 counts the same as 1 and does
    // not invert a second time.
    if ((flag != 0) != (m_bInverted != 0)) {
        Invert();
        m_bInverted = m_bInverted ? 0 : 1;
    }
    return m_bInverted;
}

Zel::BOOL CImageInfo::SetPositive(Zel::BOOL flag)
{
    // Positive is the negation of inverted, on the way in and on the way out: SetPositive(1) asks
    // for SetInverted(0), gets 0 back and returns 1.
    return SetInverted(flag ? 0 : 1) ? 0 : 1;
}

BYTE CImageInfo::RectAve(const Zel::tagRECT* rc) const
{
    const ZELIMAGEINFO* info = m_pInfo;
    // The fields right and bottom hold a width and a height here, not coordinates.
    LONG x = rc->left;
    LONG y = rc->top;
    LONG width = rc->right;
    LONG height = rc->bottom;
    // Clip to the image: a negative origin shortens the rectangle.
    if (x < 0) {
        // An x of -3 with width 10 becomes x 0 with width 7.
        width += x;
        x = 0;
    }
    if (y < 0) {
        height += y;
        y = 0;
    }
    const LONG lineBytes = LineBytesOf(info);
    const LONG startByte = (info->dwRGBOrder == 0 && info->lSpp == 3) ? (x * info->lBps * 3) / 8
                                                                      : (x * info->lBps) / 8;
    // An origin beyond the right or lower edge makes cols or rows zero or negative, which leaves n
    // at 0.
    LONG cols = std::min(width, info->lWidth - x);
    cols = std::min(cols, info->lSync - startByte);  // never past the line
    const LONG rows = std::min(height, info->lHeight - y);
    DWORD sum = 0;
    DWORD n = 0;
    if (cols > 0 && rows > 0 && info->lpImage != nullptr) {
        const BYTE* line = info->lpImage + y * lineBytes + startByte;
        for (LONG r = 0; r < rows; ++r, line += lineBytes) {
            for (LONG c = 0; c < cols; ++c)
                sum += line[c];
        }
        n = static_cast<DWORD>(cols) * static_cast<DWORD>(rows);
    }
    const DWORD dwDot = n;
    assert(dwDot);
    // Reached with 0 only where assert is compiled out; the return avoids a division by zero.
    if (dwDot == 0)
        return 0;
    // Adding half the divisor rounds to nearest: a sum of 7 over 2 bytes gives (7 + 1) / 2 = 4.
    return static_cast<BYTE>((sum + dwDot / 2) / dwDot);
}

int CImageInfo::GetBit(LONG x, LONG y) const
{
    if (x < 0 || y < 0 || x >= m_pInfo->lWidth || y >= m_pInfo->lHeight)
        return 0;
    // The leftmost pixel is the highest bit: x 10 is byte 1, mask 0x20. The result is the masked
    // bit, not 1, so callers should test it against 0.
    return m_pInfo->lpImage[y * m_pInfo->lSync + x / 8] & (0x80 >> (x % 8));
}

void CImageInfo::SetBit(LONG x, LONG y, Zel::BOOL on)
{
    if (x < 0 || y < 0 || x >= m_pInfo->lWidth || y >= m_pInfo->lHeight)
        return;
    BYTE& b = m_pInfo->lpImage[y * m_pInfo->lSync + x / 8];
    const BYTE mask = static_cast<BYTE>(0x80 >> (x % 8));
    if (on)
        b = static_cast<BYTE>(b | mask);
    else
        b = static_cast<BYTE>(b & ~mask);
}

CImageInfo* CImageInfo::CreateSameSize() const
{
    const ZELIMAGEINFO* i = m_pInfo;
    CImageInfo* img =
        new (std::nothrow) CImageInfo(i->lWidth, i->lSync, i->lHeight, i->lBps, i->lSpp, i->dwRGBOrder);
    if (img == nullptr)
        return nullptr;
    // A fresh image whose buffer could not be made still has a record, so the pixel pointer is
    // what tells failure. On success the caller owns the returned object and must delete it.
    if (img->m_pInfo == nullptr || img->m_pInfo->lpImage == nullptr) {
        delete img;
        return nullptr;
    }
    return img;
}

CImageInfo* CImageInfo::Clone() const
{
    CImageInfo* img = CreateSameSize();
    if (img == nullptr)
        return nullptr;
    // The two sizes can differ when the source was given its tImageSize directly, as in the
    // constructors that describe a buffer; the smaller one stays inside both.
    const DWORD n = std::min(img->m_pInfo->tImageSize, m_pInfo->tImageSize);
    if (n > 0 && m_pInfo->lpImage != nullptr)
        std::memcpy(img->m_pInfo->lpImage, m_pInfo->lpImage, n);
    return img;
}

// ---------------------------------------------------------------------------
// Utilities for other users of the library. Every access is clipped to the
// image.

BYTE CImageInfo::GetByte(LONG x, LONG y) const
{
    // Here x counts bytes and is limited by lSync, not by the width, so padding bytes can be
    // reached as well.
    if (x < 0 || y < 0 || x >= m_pInfo->lSync || y >= m_pInfo->lHeight)
        return 0;
    return m_pInfo->lpImage[y * m_pInfo->lSync + x];
}

void CImageInfo::SetByte(LONG x, LONG y, BYTE v)
{
    if (x < 0 || y < 0 || x >= m_pInfo->lSync || y >= m_pInfo->lHeight)
        return;
    m_pInfo->lpImage[y * m_pInfo->lSync + x] = v;
}

Zel::WORD CImageInfo::GetWord(LONG x, LONG y) const
{
    // Here x counts 16-bit words, and both bytes must lie in the line: with lSync 5, x 1 ends at
    // byte 4 and passes, x 2 would end at 6 and returns 0. The value is read in the machine's byte
    // order.
    if (x < 0 || y < 0 || 2 * x + 2 > m_pInfo->lSync || y >= m_pInfo->lHeight)
        return 0;
    Zel::WORD v;
    std::memcpy(&v, m_pInfo->lpImage + y * m_pInfo->lSync + 2 * x, 2);
    return v;
}

void CImageInfo::SetWord(LONG x, LONG y, Zel::WORD v)
{
    if (x < 0 || y < 0 || 2 * x + 2 > m_pInfo->lSync || y >= m_pInfo->lHeight)
        return;
    std::memcpy(m_pInfo->lpImage + y * m_pInfo->lSync + 2 * x, &v, 2);
}

void CImageInfo::SetRGB(LONG x, LONG y, DWORD colour)
{
    ZELIMAGEINFO* i = m_pInfo;
    if (x < 0 || y < 0 || x >= i->lWidth || y >= i->lHeight || i->lSpp != 3 || i->lBps != 8)
        return;
    BYTE* line = i->lpImage + y * LineBytesOf(i);
    // The lowest byte of colour is the first sample: 0x112233 stores 0x33, 0x22, 0x11, whether
    // side by side or in three plane lines.
    const BYTE s0 = static_cast<BYTE>(colour);
    const BYTE s1 = static_cast<BYTE>(colour >> 8);
    const BYTE s2 = static_cast<BYTE>(colour >> 16);
    if (i->dwRGBOrder == 1) {
        line[x] = s0;
        line[i->lSync + x] = s1;
        line[2 * i->lSync + x] = s2;
    } else {
        line[3 * x] = s0;
        line[3 * x + 1] = s1;
        line[3 * x + 2] = s2;
    }
}

void CImageInfo::FillColumn(LONG x, LONG y, LONG count, DWORD colour)
{
    ZELIMAGEINFO* i = m_pInfo;
    if (i->lBps != 8 || x < 0 || x >= i->lWidth || y < 0)
        return;
    // A negative count fills nothing, and the end is cut at the image: y 95 with count 10 in 100
    // lines fills 5.
    const LONG end = std::min(i->lHeight, y + std::max<LONG>(count, 0));
    const LONG lineBytes = LineBytesOf(i);
    for (LONG r = y; r < end; ++r) {
        BYTE* line = i->lpImage + r * lineBytes;
        if (i->lSpp == 3 && i->dwRGBOrder == 1) {
            // The first sample takes bits 16 to 23, so 0x112233 stores 0x11, 0x22, 0x33, the
            // reverse of SetRGB. Images without three samples use the low byte alone.
            line[x] = static_cast<BYTE>(colour >> 16);
            line[i->lSync + x] = static_cast<BYTE>(colour >> 8);
            line[2 * i->lSync + x] = static_cast<BYTE>(colour);
        } else if (i->lSpp == 3) {
            line[3 * x] = static_cast<BYTE>(colour >> 16);
            line[3 * x + 1] = static_cast<BYTE>(colour >> 8);
            line[3 * x + 2] = static_cast<BYTE>(colour);
        } else {
            line[x] = static_cast<BYTE>(colour);
        }
    }
}

namespace {

// Re-lays every plane line of an image into lines of newSync bytes, taking
// each from skipBytes into the old line; bytes past the old line are zero.
// Returns false when the buffer cannot hold the new layout.
bool Relayout(ZELIMAGEINFO* i, LONG newSync, LONG skipBytes)
{
    // The record's lSync must still be the old one here, as it locates the source lines; callers
    // set the new one only after a true result.
    const LONG planes = PlanesOf(i);
    const LONG planeLines = planes * i->lHeight;
    LONG total = 0;
    if (newSync < 0 || !MulFits(newSync, planeLines, &total) ||
        static_cast<DWORD>(total) > i->tImageSize || i->lpImage == nullptr)
        return false;
    // Lines are gathered in a separate buffer because old and new lines overlap at different
    // spacing. If this allocation throws, the image is still unchanged.
    std::vector<BYTE> out(static_cast<size_t>(total), 0);
    const LONG avail = std::max<LONG>(0, i->lSync - skipBytes);
    // With lSync 12, 2 bytes skipped and newSync 8, 10 bytes are available and 8 are copied. A
    // skip as long as the line or longer leaves zeroed lines.
    const LONG n = std::min(avail, newSync);
    for (LONG l = 0; l < planeLines; ++l) {
        if (n > 0)
            std::memcpy(out.data() + l * newSync, i->lpImage + l * i->lSync + skipBytes,
                        static_cast<size_t>(n));
    }
    if (total > 0)
        std::memcpy(i->lpImage, out.data(), static_cast<size_t>(total));
    return true;
}

}  // namespace

void CImageInfo::PackLines(LONG offset)
{
    const LONG newSync = (PlaneBitsOf(m_pInfo) + 7) / 8;
    // The offset is in pixels but only whole bytes are skipped: 10 pixels of 1 bit skip 1 byte, so
    // the line then starts at pixel 8. The width is not reduced.
    const LONG skip = std::max<LONG>(offset, 0) * PixelBitsOf(m_pInfo) / 8;
    if (newSync > m_pInfo->lSync)
        return;  // already shorter than packed: nothing to remove
    // lSync may change only if the pixels were really moved, otherwise every line after the first
    // would be read from the wrong place.
    if (Relayout(m_pInfo, newSync, skip))
        SetSync(newSync);
}

void CImageInfo::AlignLines(LONG alignment, LONG offset)
{
    if (alignment < 1)
        return;
    const LONG packed = (PlaneBitsOf(m_pInfo) + 7) / 8;
    // Rounds up to any multiple, not just powers of two: 13 packed bytes with alignment 4 give 16
    // / 4 * 4 = 16.
    const LONG newSync = (packed + alignment - 1) / alignment * alignment;
    const LONG skip = std::max<LONG>(offset, 0) * PixelBitsOf(m_pInfo) / 8;
    LONG total = 0;
    if (!MulFits(newSync, PlanesOf(m_pInfo) * m_pInfo->lHeight, &total))
        return;
    if (static_cast<DWORD>(total) > m_pInfo->tImageSize) {
        // Growing needs a larger buffer; only an owned one can be replaced.
        if (!m_bOwnBuffer || m_bAllocTypeVirtualYes)
            return;
        // Made with operator new[] to match the operator delete[] that frees owned buffers. Until
        // it succeeds, nothing in the image has changed.
        BYTE* grown = static_cast<BYTE*>(::operator new[](static_cast<size_t>(total), std::nothrow));
        if (grown == nullptr)
            return;
        std::memset(grown, 0, static_cast<size_t>(total));
        const LONG planeLines = PlanesOf(m_pInfo) * m_pInfo->lHeight;
        const LONG n = std::min(std::max<LONG>(0, m_pInfo->lSync - skip), newSync);
        for (LONG l = 0; l < planeLines; ++l)
            if (n > 0)
                std::memcpy(grown + l * newSync, m_pInfo->lpImage + l * m_pInfo->lSync + skip,
                            static_cast<size_t>(n));
        ::operator delete[](m_pInfo->lpImage);
        // The old lines have been copied and freed by now. SetSync then brings lSync and
        // tImageSize in step with the new buffer.
        m_pInfo->lpImage = grown;
        SetSync(newSync);
        return;
    }
    if (Relayout(m_pInfo, newSync, skip))
        SetSync(newSync);
}

void CImageInfo::FillPadding(BYTE v)
{
    ZELIMAGEINFO* i = m_pInfo;
    // With 8-bit samples in separate planes a pixel is one byte of its line, so the padding starts
    // exactly at byte lWidth.
    if (i->lBps != 8 || i->dwRGBOrder != 1 || i->lpImage == nullptr || i->lWidth >= i->lSync)
        return;
    const LONG planeLines = i->lSpp * i->lHeight;
    for (LONG l = 0; l < planeLines; ++l)
        std::memset(i->lpImage + l * i->lSync + i->lWidth, v,
                    static_cast<size_t>(i->lSync - i->lWidth));
}

void CImageInfo::CropLeft(LONG n)
{
    ZELIMAGEINFO* i = m_pInfo;
    if ((i->lBps != 8 && i->lBps != 16) || n < 0 || n > i->lWidth || i->lpImage == nullptr)
        return;
    const DWORD shift = static_cast<DWORD>(n * (i->lBps / 8));
    if (shift > i->tImageSize)
        return;
    // One move shifts the whole buffer instead of each line. With lSync 8 and a shift of 2, byte 2
    // of a line lands on byte 0, and the first two bytes of the next line end up in bytes 6 and 7,
    // beyond the reduced width. lSync and tImageSize stay the same.
    std::memmove(i->lpImage, i->lpImage + shift, i->tImageSize - shift);
    i->lWidth -= n;
}

void CImageInfo::ShiftX(LONG n)
{
    if (n < 0)
        CropLeft(-n);
}

void CImageInfo::TrimColumns(LONG a, LONG b)
{
    if (b < 1)
        return;
    CropLeft(a);
    // Applied to the width CropLeft has left: 100 columns with a 10 and b 5 end at 85. The right
    // side needs no pixel move.
    SetWidth(std::max<LONG>(0, m_pInfo->lWidth - b));
}

void CImageInfo::Paste(LONG x, LONG y, const CImageInfo* src)
{
    ZELIMAGEINFO* d = m_pInfo;
    const ZELIMAGEINFO* s = src->m_pInfo;
    if (d->lBps != s->lBps || d->lSpp != s->lSpp || (x < 0 ? -x : x) > d->lWidth ||
        (y < 0 ? -y : y) > d->lHeight || d->lpImage == nullptr || s->lpImage == nullptr)
        return;
    // Bits per pixel, which selects the copy below. The copies use memcpy, so src must not share
    // this image's pixel buffer.
    const LONG kind = d->lBps * d->lSpp;
    const LONG x0 = std::max<LONG>(x, 0);
    // Clips in destination coordinates: a 10-pixel source at x -2 covers columns 0 to 7 and is
    // read from its column 2 on.
    const LONG x1 = std::min(d->lWidth, x + s->lWidth);
    const LONG y0 = std::max<LONG>(y, 0);
    const LONG y1 = std::min(d->lHeight, y + s->lHeight);
    if (x1 <= x0 || y1 <= y0)
        return;
    const LONG dLine = LineBytesOf(d);
    const LONG sLine = LineBytesOf(s);
    for (LONG r = y0; r < y1; ++r) {
        BYTE* dl = d->lpImage + r * dLine;
        const BYTE* sl = s->lpImage + (r - y) * sLine;
        if (kind == 1) {
            // Bits are not shifted, so 1-bit images can be pasted only at x 0. This and the
            // unsupported depths leave on the first row, before anything is written.
            if (x != 0)
                return;
            const LONG bits = x1;
            const LONG full = bits / 8;
            std::memcpy(dl, sl, static_cast<size_t>(full));
            if (bits % 8) {
                // Keeps the destination's pixels after the pasted ones in a shared byte: 11 bits
                // are one full byte plus mask 0xE0, the top three bits.
                const BYTE mask = static_cast<BYTE>(0xFF00 >> (bits % 8));
                dl[full] = static_cast<BYTE>((dl[full] & ~mask) | (sl[full] & mask));
            }
        } else if (kind == 8 || kind == 16) {
            const LONG bpp = kind / 8;
            std::memcpy(dl + x0 * bpp, sl + (x0 - x) * bpp, static_cast<size_t>((x1 - x0) * bpp));
        } else if (kind == 24 && d->dwRGBOrder == 1 && s->dwRGBOrder == 1) {
            for (LONG p = 0; p < 3; ++p)
                std::memcpy(dl + p * d->lSync + x0, sl + p * s->lSync + (x0 - x),
                            static_cast<size_t>(x1 - x0));
        } else {
            return;
        }
    }
}

void CImageInfo::GetLine(BYTE* dst, LONG y) const
{
    const ZELIMAGEINFO* i = m_pInfo;
    if (y < 0 || y >= i->lHeight || i->lpImage == nullptr)
        return;
    // The three plane lines of a row are adjacent, so one copy takes them all; dst needs 3 * lSync
    // bytes here and lSync bytes in the other case, padding included.
    if (i->lBps * i->lSpp == 24 && i->dwRGBOrder == 1)
        std::memcpy(dst, i->lpImage + y * 3 * i->lSync, static_cast<size_t>(3 * i->lSync));
    else if (i->lBps == 8 || i->lBps == 16)
        std::memcpy(dst, i->lpImage + y * LineBytesOf(i), static_cast<size_t>(i->lSync));
}

void CImageInfo::GetColumn(BYTE* dst, LONG x) const
{
    const ZELIMAGEINFO* i = m_pInfo;
    if ((i->lBps != 8 && i->lBps != 16) || x < 0 || x >= i->lWidth || i->lpImage == nullptr)
        return;
    const LONG bps = i->lBps / 8;
    const LONG lineBytes = LineBytesOf(i);
    // Samples are packed without gaps, so dst needs lHeight * (lBps / 8) bytes.
    for (LONG r = 0; r < i->lHeight; ++r)
        std::memcpy(dst + r * bps, i->lpImage + r * lineBytes + x * bps, static_cast<size_t>(bps));
}

void CImageInfo::CopyBlock(BYTE* dst, LONG x, LONG y, LONG len, LONG count) const
{
    const ZELIMAGEINFO* i = m_pInfo;
    if ((i->lBps != 8 && i->lBps != 16) || x < 0 || y < 0 || i->lpImage == nullptr)
        return;
    const LONG start = x * (i->lBps / 8);
    // Here len is in bytes while x is in samples: with lSync 100, 8 bits, x 90 and len 20, only 10
    // bytes are copied.
    const LONG n = std::min(len, i->lSync - start);
    const LONG rows = std::min(count, i->lHeight - y);
    if (n <= 0)
        return;
    const LONG lineBytes = LineBytesOf(i);
    // Lines in dst are lSync apart, not len, so dst must be sized for that spacing. A y below the
    // last line makes rows zero or negative and copies nothing.
    for (LONG r = 0; r < rows; ++r)
        std::memcpy(dst + r * i->lSync, i->lpImage + (y + r) * lineBytes + start,
                    static_cast<size_t>(n));
}

void CImageInfo::DeleteLines(LONG first, LONG count)
{
    ZELIMAGEINFO* i = m_pInfo;
    if (first < 0) {
        count += first;
        first = 0;
    }
    count = std::min(count, i->lHeight - first);
    if (count <= 0 || i->lpImage == nullptr)
        return;
    const LONG lineBytes = LineBytesOf(i);
    const LONG rest = i->lHeight - first - count;
    std::memmove(i->lpImage + first * lineBytes, i->lpImage + (first + count) * lineBytes,
                 static_cast<size_t>(rest * lineBytes));
    // Comes after the move, which needs the old height. tImageSize shrinks too, while the
    // allocation keeps its size.
    SetHeight(i->lHeight - count);
}

bool CImageInfo::IsEqual(const CImageInfo& other) const
{
    const ZELIMAGEINFO* a = m_pInfo;
    const ZELIMAGEINFO* b = other.m_pInfo;
    if (a->lWidth != b->lWidth || a->lHeight != b->lHeight || a->lBps != b->lBps ||
        a->lSpp != b->lSpp || a->dwRGBOrder != b->dwRGBOrder)
        return false;
    // Every sample of a line counts: for interleaved colour that is all
    // three samples, for line-sequential colour each plane line.
    const LONG bits = PlaneBitsOf(a);
    const LONG full = bits / 8;
    const LONG rest = bits % 8;
    // Only the leading bits of the last byte are pixels: a line of 11 bits compares 1 full byte
    // and then mask 0xE0. Padding is ignored, and lSync may differ between the images.
    const BYTE mask = static_cast<BYTE>(0xFF00 >> rest);
    const LONG planeLines = PlanesOf(a) * a->lHeight;
    for (LONG l = 0; l < planeLines; ++l) {
        const BYTE* la = a->lpImage + l * a->lSync;
        const BYTE* lb = b->lpImage + l * b->lSync;
        if (std::memcmp(la, lb, static_cast<size_t>(full)) != 0)
            return false;
        if (rest && ((la[full] ^ lb[full]) & mask) != 0)
            return false;
    }
    return true;
}

void CImageInfo::CropCenter(double ratio)
{
    // Written as a negated range so that a NaN ratio, for which both comparisons are false, is
    // refused too.
    if (!(ratio >= 0.0 && ratio < 1.0))
        return;
    ZELIMAGEINFO* i = m_pInfo;
    // A ratio of 0.5 on 100 x 60 pixels gives margins of 25 and 15 and keeps 50 x 30.
    const LONG mx = static_cast<LONG>(i->lWidth * (1.0 - ratio) / 2.0);
    const LONG my = static_cast<LONG>(i->lHeight * (1.0 - ratio) / 2.0);
    // Rounded down to a whole byte: a margin of 25 pixels of 1 bit gives 3 bytes, so the kept part
    // starts at pixel 24.
    const LONG offset = (mx * PixelBitsOf(i)) / 8;
    const LONG lineBytes = LineBytesOf(i);
    BYTE* first = i->lpImage + my * lineBytes + offset;
    const LONG height = i->lHeight - 2 * my;
    if (m_bOwnBuffer) {
        // The image must keep the start of its own allocation, which it
        // frees: the kept part moves to the front of the buffer instead,
        // every plane line to the place the new origin gives it. Lines only
        // move towards the start, so each move is done before its source is
        // overwritten.
        if (i->lpImage != nullptr && (offset > 0 || my > 0)) {
            const LONG planes = PlanesOf(i);
            // Shortened by the offset so that each move reads no further than the end of its own
            // line.
            const size_t n = static_cast<size_t>(i->lSync - offset);
            for (LONG l = 0; l < height * planes; ++l)
                std::memmove(i->lpImage + l * i->lSync, first + l * i->lSync, n);
        }
        first = i->lpImage;
    }
    SetWidth(i->lWidth - 2 * mx);
    SetHeight(height);
    // AttachImageBuffer refuses an image that owns its buffer, so the new origin is set only for a
    // buffer that belongs to someone else.
    if (!m_bOwnBuffer)
        AttachImageBuffer(first);
}

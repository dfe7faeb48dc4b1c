// Zel::Pixam::CImg, the image that travels through the page filter module:
// a page or a band, its description (the library's own image record, so an
// engine can be handed getInfo() unchanged) and the pixel buffer it owns.
//
// Ownership: lpImage is owned, allocated with non-throwing new[] and zero-
// filled at creation (the image a flat call hands back holds a malloc'ed
// buffer instead, see CImgResultScope; freeBuffer tells the two apart).
// An image either has a buffer of tImageSize bytes or is
// empty (isNull) with tImageSize 0. Buffers change owner only through attach
// (and what is built on it); copies duplicate the pixels. Nothing throws:
// createImage reports a refused description as false and a failed
// allocation as true with an empty image, so callers test isNull afterwards.
#pragma once

#include <cstddef>

#include "ZelIp/ZelTypes.h"

namespace Zel {
namespace Pixam {

// Page-sized pixel buffers kept from page to page, so that a scan does not
// allocate and fault in fresh memory for every band copy, joined page and
// result. The model filter owns one; while a CImgBufferScope on it is alive,
// every CImg buffer of at least kMinBytes that the calling thread creates is
// taken from it when a spare fits, and every such buffer released goes back
// to it (up to kMaxSpares). Outside a scope buffers are plain new[]/delete[],
// so images may be made and dropped anywhere. A spare is remembered with
// the size its last image held (never more than the buffer has) and serves
// requests of that size down to four fifths of it. Not thread-safe: one
// thread uses a store at a time, as the filter module runs on one thread.
class CImgBufferStore {
public:
    static constexpr DWORD kMinBytes = 64 * 1024;
    static constexpr std::size_t kMaxSpares = 8;

    CImgBufferStore() = default;
    ~CImgBufferStore() { release(); }
    CImgBufferStore(const CImgBufferStore&) = delete;
    CImgBufferStore& operator=(const CImgBufferStore&) = delete;

    // A spare of at least n bytes (the closest fit), or null; *size is set to
    // the spare's size. With anyLarger a spare of any size above n serves.
    BYTE* take(DWORD n, DWORD* size = nullptr, bool anyLarger = false);
    // Keeps a buffer of (at least) size bytes; false when it is not kept and
    // the caller must free it.
    bool keep(BYTE* p, DWORD size);
    // Frees every spare.
    void release();

    std::size_t spareCount() const { return m_Count; }
    DWORD spareBytes() const;
    // Buffers of kMinBytes and up that had to be allocated while the store
    // was in use (none fitted).
    unsigned long freshAllocations() const { return m_Fresh; }
    void countFresh() { ++m_Fresh; }

private:
    struct Spare {
        BYTE* p;
        DWORD size;
    };
    Spare m_Spares[kMaxSpares] = {};
    std::size_t m_Count = 0;
    unsigned long m_Fresh = 0;
};

// Marks a buffer the calling thread's images only borrow (the caller's own
// band, read where it lies) for the scope's life: freeBuffer leaves it
// alone, so an image that ends up holding it never frees it.
class CImgBorrowScope {
public:
    explicit CImgBorrowScope(const BYTE* borrowed);
    ~CImgBorrowScope();
    CImgBorrowScope(const CImgBorrowScope&) = delete;
    CImgBorrowScope& operator=(const CImgBorrowScope&) = delete;

private:
    const BYTE* m_Previous;
};

// Puts a store in use for the calling thread for the scope's life (scopes
// nest; the innermost holds).
class CImgBufferScope {
public:
    explicit CImgBufferScope(CImgBufferStore& store);
    ~CImgBufferScope();
    CImgBufferScope(const CImgBufferScope&) = delete;
    CImgBufferScope& operator=(const CImgBufferScope&) = delete;

private:
    CImgBufferStore* m_Previous;
};

class CImg;

// The buffer of the image a flat call hands back to its caller. The caller
// frees a result with free() (or gives it back for reuse), so that buffer is
// malloc'ed. While a CImgResultScope is alive on a thread, the step that
// makes the image the call hands back (the binarization) takes its buffer
// from the scope (CImg::createResultImage): the buffer the caller gave back
// when it is large enough, else a new one. The images of the call hold it
// like any other buffer; one that frees it during the call hands it back to
// the scope, which keeps it as the given-back buffer (or frees it). At the
// end the call takes it out of its output image (takeResult), so the result
// needs no copy. One result buffer is out at a time; a second request in
// the same call gets an ordinary buffer. The scope must outlive every image
// that may hold its buffer: the images of one call.
class CImgResultScope {
public:
    // spare and spareSize: the given-back buffer (null when there is none),
    // taken over by the scope when it serves and refilled when a result
    // buffer comes back during the call.
    CImgResultScope(BYTE** spare, DWORD* spareSize);
    ~CImgResultScope();
    CImgResultScope(const CImgResultScope&) = delete;
    CImgResultScope& operator=(const CImgResultScope&) = delete;

    // The result buffer when image holds it: the image lets go of it (it
    // ends empty, all fields zero) and the buffer is the caller's, with at
    // least the image's tImageSize bytes. Null, and the image unchanged,
    // otherwise.
    BYTE* takeResult(CImg& image);
    // True when image holds the result buffer.
    bool holds(const CImg& image) const;

    // The allocation of the buffers that leave the module (std::malloc);
    // a test may replace it to make it fail.
    static void* (*s_Allocate)(std::size_t);

private:
    friend class CImg;
    // The scope's buffer for n bytes, or null: the buffer is out already
    // (*busy is set), or memory runs out.
    BYTE* allocate(DWORD n, bool* busy);
    // True when p is the scope's buffer, which is then kept or freed.
    bool release(BYTE* p);

    BYTE** m_Spare;
    DWORD* m_SpareSize;
    BYTE* m_Buffer = nullptr;
    DWORD m_Size = 0;
    CImgResultScope* m_Previous;
};

class CImg {
public:
    CImg();
    CImg(const CImg& other);
    CImg& operator=(const CImg& other);
    virtual ~CImg();

    IMAGEINFO* getInfo() { return &m_Info; }
    const IMAGEINFO* getInfo() const { return &m_Info; }
    LONG getWidth() const { return m_Info.lWidth; }
    LONG getHeight() const { return m_Info.lHeight; }
    LONG getSync() const { return m_Info.lSync; }
    LONG getBps() const { return m_Info.lBps; }
    LONG getSpp() const { return m_Info.lSpp; }
    DWORD getRGBOrder() const { return m_Info.dwRGBOrder; }
    BYTE* getImage() const { return m_Info.lpImage; }
    DWORD getImageSize() const { return m_Info.tImageSize; }

    // Core form: false (image unchanged) when checkInfo refuses the record;
    // otherwise the old buffer is released, the 13 fields taken (the record's
    // lpImage is ignored) and a zero-filled buffer allocated. A failed
    // allocation leaves the image empty and still returns true.
    bool createImage(const IMAGEINFO& info);
    bool createImage(LONG x, LONG y, LONG width, LONG height, LONG sync, LONG bps, LONG spp, DWORD rgbOrder,
                     LONG xres, LONG yres);
    bool createImage(LONG width, LONG height, LONG sync, LONG bps, LONG spp, DWORD rgbOrder, LONG xres, LONG yres);
    bool createImage(LONG width, LONG height, LONG bps, LONG spp, DWORD rgbOrder, LONG xres, LONG yres);
    bool createImage(LONG width, LONG height, LONG sync, LONG bps, LONG spp, DWORD rgbOrder);
    bool createImage(LONG width, LONG height, LONG bps, LONG spp, DWORD rgbOrder);
    // The other image's description with new zero-filled pixels.
    bool createImage(const CImg& other);
    // As the core form, but the new buffer is not zero-filled: only for a
    // caller that writes every byte of it at once (the band copy of the flat
    // interface, the join of collected bands).
    bool createImageForOverwrite(const IMAGEINFO& info);
    // Takes the description (as the core form checks it) and a buffer made
    // by newBuffer that holds at least info.tImageSize bytes; the image owns
    // the buffer afterwards. False, and nothing taken, when checkInfo
    // refuses the description or the buffer is null.
    bool adoptImage(const IMAGEINFO& info, BYTE* buffer);
    // As createImageForOverwrite (zeroFill false) or the core form, for
    // the image that a flat call hands back: inside a CImgResultScope the
    // buffer is the scope's result buffer (see there), else an ordinary one.
    bool createResultImage(const IMAGEINFO& info, bool zeroFill);

    // The allocation of every image buffer: n bytes of non-throwing new[],
    // or a spare of the store in use; null when memory runs out. freeBuffer
    // gives a buffer of (at least) n bytes back.
    static BYTE* newBuffer(DWORD n);
    static void freeBuffer(BYTE* p, DWORD n);
    // As newBuffer, for a buffer that grows: any spare of at least n bytes
    // serves, and *capacity is set to what the buffer holds.
    static BYTE* newGrowingBuffer(DWORD n, DWORD* capacity);
    // memcpy of n bytes into a buffer that is not read again soon (a band
    // into the page being collected): from kStreamBytes on, the bytes go to
    // memory without first reading the destination's lines into the cache,
    // which spares a third of the memory traffic of the copy.
    static constexpr std::size_t kStreamBytes = 1024 * 1024;
    static void copyStreaming(BYTE* dst, const BYTE* src, std::size_t n);

    // Release the buffer and zero all 13 fields.
    void deleteImage();
    bool isNull() const { return m_Info.lpImage == nullptr; }
    // Take over the other image's fields and buffer; the other ends empty
    // with all fields zero. No pixel is copied.
    void attach(CImg& other);
    // Put the other image below this one. True when the other is empty or the
    // two were joined; false, and this image unchanged, when the formats
    // differ, the other has an origin other than 0,0, or memory runs out.
    bool append(const CImg& other);

    // True when the description is one createImage accepts: positive size,
    // a known depth for spp other than 1 and 3, lSync at least calcSync and
    // tImageSize exactly calcImageSize (computed without overflow).
    static bool checkInfo(const IMAGEINFO& info);
    // Shortest line in bytes, or -1 for an unknown order or an overflow.
    static LONG calcSync(LONG width, LONG bps, LONG spp, DWORD rgbOrder);
    // Bytes of a buffer, or 0 for an unknown order, negative values or an
    // overflow.
    static DWORD calcImageSize(LONG sync, LONG height, LONG spp, DWORD rgbOrder);

    // Release any buffer, then a new zero-filled one of tImageSize bytes;
    // false when tImageSize is 0 or the allocation fails.
    bool allocImage();

private:
    friend class CImgResultScope;
    bool allocBuffer(bool zeroFill, bool result = false);
    bool create(const IMAGEINFO& info, bool zeroFill, bool result = false);

public:

    // Rows of a buffer as the module steps them: lHeight, or lHeight x lSpp
    // for line-sequential colour.
    LONG rowCount() const;

protected:
    IMAGEINFO m_Info;
};

}  // namespace Pixam
}  // namespace Zel

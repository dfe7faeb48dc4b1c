// CImageInfo: the image object of the image library, plus the library's
// process-wide last-error value and CPU-feature queries.
//
// An image either wraps a caller's ZELIMAGEINFO (nothing owned) or owns a
// record and a pixel buffer of its own. Everything runs on the filter thread;
// nothing here is locked.
#pragma once

#include "ZelIp/ZelTypes.h"

class CImageInfo {
public:
    // Every constructor starts with no record and all four flags false.
    CImageInfo();

    // Wraps the caller's record; nothing is owned. Writes line bytes *
    // lHeight into the caller's tImageSize. Refuses (throws the long
    // Zel::kErrImage, record untouched) a null record, negative geometry, a
    // line shorter than its pixels, or a record whose buffer is smaller than
    // line bytes * lHeight, so that no later Invert or Clone can run past the
    // caller's buffer.
    explicit CImageInfo(ZELIMAGEINFO* info);

    // Owned copy of a record's pixels: Create with the record's geometry,
    // then copies the pixels (at most the given record's tImageSize bytes).
    // Positions and resolutions of the new record stay 0.
    explicit CImageInfo(ZELIMAGEINFO info);

    // Own copy of the other's record (all 13 fields), pixel buffer shared and
    // not owned; m_bInverted copied.
    CImageInfo(const CImageInfo& other);

    // Create with 4-byte-aligned lines: sync = ((bits + 31) & ~31) / 8 with
    // bits = width * bps * spp for pixel-interleaved samples, width * bps
    // for line-sequential planes (rgbOrder 1).
    CImageInfo(Zel::LONG width, Zel::LONG height, Zel::LONG bps, Zel::LONG spp,
               Zel::DWORD rgbOrder);

    // Create with the given values.
    CImageInfo(Zel::LONG width, Zel::LONG sync, Zel::LONG height, Zel::LONG bps,
               Zel::LONG spp, Zel::DWORD rgbOrder);

    // Describes a caller's buffer (not owned): own record filled as Create
    // does, lpImage = data, tImageSize = size; sync 0 is computed as above.
    CImageInfo(Zel::LONG width, Zel::LONG sync, Zel::LONG height, Zel::LONG bps,
               Zel::LONG spp, Zel::DWORD rgbOrder, Zel::BYTE* data, Zel::DWORD size);

    // As above, then m_bOwnBuffer and m_bAllocTypeVirtualYes from the flags.
    CImageInfo(Zel::LONG width, Zel::LONG sync, Zel::LONG height, Zel::LONG bps,
               Zel::LONG spp, Zel::DWORD rgbOrder, Zel::BYTE* data, Zel::DWORD size,
               Zel::BOOL ownsBuffer, Zel::BOOL allocTypeVirtual);

    CImageInfo& operator=(const CImageInfo&) = delete;

    // Releases the buffer when owned and deletes the record when owned.
    virtual ~CImageInfo();

    // Non-throwing allocation of size bytes (contents undefined); sets
    // m_bOwnBuffer on success; null on failure. Does not touch the record.
    virtual Zel::BYTE* AllocImageBuffer(Zel::DWORD size);
    // Frees an owned buffer; the image then owns none (lpImage cleared).
    virtual void ReleaseImageBuffer();
    // Gives up ownership of the buffer (it stays in the record); null when
    // the buffer was not owned.
    virtual Zel::BYTE* DetachImageBuffer();
    // Refused (null) while the image owns a buffer; else lpImage = p.
    virtual Zel::BYTE* AttachImageBuffer(Zel::BYTE* p);
    virtual Zel::LONG SetWidth(Zel::LONG w);
    virtual Zel::LONG SetHeight(Zel::LONG h);      // also tImageSize
    virtual Zel::LONG SetSync(Zel::LONG s);        // also tImageSize
    virtual Zel::LONG SetBps(Zel::LONG b);         // also lSync, tImageSize
    virtual Zel::DWORD SetImageSize(Zel::DWORD n);
    virtual Zel::DWORD SetRGBOrder(Zel::DWORD o);
    virtual void SetResolution(Zel::LONG x, Zel::LONG y);  // y only when > 0

    // size = sync * height (* spp when rgbOrder is 1). On success the record
    // is made if there is none and its geometry, lpImage and tImageSize are
    // set; an owned buffer held before is released. On failure the image
    // keeps what it had (a fresh image gets a record with lpImage null) and
    // null is returned.
    ZELIMAGEINFO* Create(Zel::LONG width, Zel::LONG sync, Zel::LONG height, Zel::LONG bps,
                         Zel::LONG spp, Zel::DWORD rgbOrder);

    ZELIMAGEINFO* GetInfo() const { return m_pInfo; }
    Zel::LONG GetWidth() const { return m_pInfo->lWidth; }
    Zel::LONG GetHeight() const { return m_pInfo->lHeight; }
    Zel::LONG GetSync() const { return m_pInfo->lSync; }
    Zel::LONG GetSpp() const { return m_pInfo->lSpp; }
    Zel::DWORD GetRGBOrder() const { return m_pInfo->dwRGBOrder; }
    Zel::LONG GetBps() const { return m_pInfo->lBps; }
    Zel::BYTE* GetImagePtr() const { return m_pInfo->lpImage; }
    Zel::DWORD GetImageSize() const { return m_pInfo->tImageSize; }
    Zel::LONG GetLineBytes() const;
    bool IsInverted() const { return m_bInverted != 0; }
    bool OwnsBuffer() const { return m_bOwnBuffer != 0; }

    // Complements all tImageSize bytes (32-bit words first, then 0..3 bytes).
    void Invert();
    // Inverts when the requested state differs; returns m_bInverted.
    Zel::BOOL SetInverted(Zel::BOOL flag);
    Zel::BOOL SetPositive(Zel::BOOL flag);

    // Rounded mean of the bytes of rc = {x, y, width, height}, clipped to the
    // image. An empty rectangle (also one wholly outside) is a programming
    // error.
    Zel::BYTE RectAve(const Zel::tagRECT* rc) const;

    // 1-bit pixel access; 0 / ignored outside the image.
    int GetBit(Zel::LONG x, Zel::LONG y) const;
    void SetBit(Zel::LONG x, Zel::LONG y, Zel::BOOL on);

    // New image of the same geometry (pixels not copied) / with a copy of
    // the pixels; null when the object or its buffer cannot be made.
    CImageInfo* CreateSameSize() const;
    CImageInfo* Clone() const;

    // Utilities for other users of the library.
    Zel::BYTE GetByte(Zel::LONG x, Zel::LONG y) const;
    void SetByte(Zel::LONG x, Zel::LONG y, Zel::BYTE v);
    Zel::WORD GetWord(Zel::LONG x, Zel::LONG y) const;
    void SetWord(Zel::LONG x, Zel::LONG y, Zel::WORD v);
    void SetRGB(Zel::LONG x, Zel::LONG y, Zel::DWORD colour);
    void FillColumn(Zel::LONG x, Zel::LONG y, Zel::LONG count, Zel::DWORD colour);
    void PackLines(Zel::LONG offset);
    void AlignLines(Zel::LONG alignment, Zel::LONG offset);
    void FillPadding(Zel::BYTE v);
    void CropLeft(Zel::LONG n);
    void ShiftX(Zel::LONG n);
    void TrimColumns(Zel::LONG a, Zel::LONG b);
    void Paste(Zel::LONG x, Zel::LONG y, const CImageInfo* src);
    void GetLine(Zel::BYTE* dst, Zel::LONG y) const;
    void GetColumn(Zel::BYTE* dst, Zel::LONG x) const;
    void CopyBlock(Zel::BYTE* dst, Zel::LONG x, Zel::LONG y, Zel::LONG len, Zel::LONG count) const;
    void DeleteLines(Zel::LONG first, Zel::LONG count);
    bool IsEqual(const CImageInfo& other) const;
    bool IsNotEqual(const CImageInfo& other) const { return !IsEqual(other); }
    // 0 <= ratio < 1: drops margins of (1 - ratio) / 2 of the width and
    // height (truncated). A wrapped buffer gets the new first pixel as its
    // origin; an owned buffer keeps its start and the kept part is moved
    // there, lines keeping their lSync.
    void CropCenter(double ratio);

    // The record (owned or wrapped) and the four flags.
    ZELIMAGEINFO* m_pInfo;
    Zel::BOOL m_bOwnInfo;
    Zel::BOOL m_bOwnBuffer;
    Zel::BOOL m_bAllocTypeVirtualYes;
    Zel::BOOL m_bInverted;
};

// The library's last-error value (starts at 0). The binarizer, edge and blank
// entry points clear it on entry; algorithms below them store their code
// (8: no pixels or out of memory, 14: adaptive binarization failed).
int IpGetLastError();
void IpSetLastError(int code);

// CPU-feature queries; asked once and cached. IsCpuFeaturePresent answers
// false, so every caller takes its portable path.
bool IsCpuFeaturePresent(Zel::DWORD mask);
bool IsMMXAvailable();
bool IsSSE2Available();

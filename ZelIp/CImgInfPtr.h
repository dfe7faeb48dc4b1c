// CImageInfoPtr: the owning handle of one CImageInfo, and the quarter and half
// turns of images (RotateImage).
#pragma once

#include "ZelIp/CImgInf.h"

class CImageInfoPtr {
public:
    CImageInfoPtr() : m_pImg(nullptr) {}
    explicit CImageInfoPtr(CImageInfo* img) : m_pImg(img) {}
    CImageInfoPtr(const CImageInfoPtr&) = delete;
    CImageInfoPtr& operator=(const CImageInfoPtr&) = delete;
    virtual ~CImageInfoPtr();

    // A new image (width, sync, height, bps, spp, rgbOrder = spp == 3 ? 0 : 1)
    // with the given resolutions. FALSE when it has no pixel buffer; the
    // handle then keeps what it held.
    Zel::BOOL Create(Zel::LONG width, Zel::LONG sync, Zel::LONG height, Zel::LONG bps,
                     Zel::LONG spp, Zel::LONG xres, Zel::LONG yres);
    void Release();
    void Attach(CImageInfo* img);
    CImageInfo* Detach();
    // Clone / CreateSameSize of the other's image; FALSE when the other is
    // empty or memory runs out (the handle keeps its image).
    Zel::BOOL Copy(const CImageInfoPtr& other);
    Zel::BOOL CopySize(const CImageInfoPtr& other);

    // Geometry of the held image; an empty handle is a programming error.
    Zel::LONG Width() const;
    Zel::LONG Height() const;
    Zel::LONG Bps() const;
    Zel::LONG Spp() const;
    Zel::LONG XResolution() const;
    Zel::LONG YResolution() const;
    Zel::LONG Sync() const;
    Zel::BYTE* GetPtr() const;
    Zel::DWORD GetSize() const;

    // Turn the held image clockwise / counter-clockwise. FALSE when memory
    // runs out; an unsupported format throws the long Zel::kErrImage. In
    // both cases the handle keeps its image.
    Zel::BOOL Rotate90();
    Zel::BOOL Rotate270();

    CImageInfo* GetImage() const { return m_pImg; }
    CImageInfo* operator->() const;
    bool IsNull() const { return m_pImg == nullptr; }

    CImageInfo* m_pImg;

private:
    Zel::BOOL Rotate(long angle);
};

// Writes src turned by angle (90 clockwise, 180, 270 counter-clockwise;
// reduced modulo 360) into dst, whose record and buffer the caller has
// prepared with the turned geometry. Formats: one sample of 1 or 8 bits,
// three 8-bit samples interleaved or line-sequential, for every angle.
// Throws the long Zel::kErrImage for any other angle or format, or a
// destination too small. The 270
// turn of a 1-bit image mirrors the source in place first.
void RotateImage(CImageInfo* dst, CImageInfo* src, long angle);

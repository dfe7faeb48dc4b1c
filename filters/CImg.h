// Zel::Pixam::CImg, the image that travels through the page filter module:
// a page or a band, its description (the library's own image record, so an
// engine can be handed getInfo() unchanged) and the pixel buffer it owns.
//
// Ownership: lpImage is owned, allocated with non-throwing new[] and zero-
// filled at creation. An image either has a buffer of tImageSize bytes or is
// empty (isNull) with tImageSize 0. Buffers change owner only through attach
// (and what is built on it); copies duplicate the pixels. Nothing throws:
// createImage reports a refused description as false and a failed
// allocation as true with an empty image, so callers test isNull afterwards.
#pragma once

#include "ZelIp/ZelTypes.h"

namespace Zel {
namespace Pixam {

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
    bool allocBuffer(bool zeroFill);
    bool create(const IMAGEINFO& info, bool zeroFill);

public:

    // Rows of a buffer as the module steps them: lHeight, or lHeight x lSpp
    // for line-sequential colour.
    LONG rowCount() const;

protected:
    IMAGEINFO m_Info;
};

}  // namespace Pixam
}  // namespace Zel

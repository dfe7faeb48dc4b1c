// The detection library's in-memory image classes: CImg (global namespace,
// distinct from the filter module's Zel::Pixam::CImg) and its kinds
// CBinaryImg (1 bit, MSB first, set bit dark), CGrayImg (1 byte),
// CColorImg (3 bytes interleaved) and CColorImg2 (three planes of sync / 3
// bytes per line). A colour value is s0 | s1 << 8 | s2 << 16.
//
// Images that an operation returns are new and owned by the caller (delete);
// null means the image could not be made. Buffers are allocated without
// throwing. Positions outside the image are ignored by setPixel, read as 0
// by getPixel and are never dark. Nothing here is locked.
#pragma once

#include <cstdint>

#include "ZelIp/ZelTypes.h"

class CImg {
public:
    // A band or image description: the detector works on these alone.
    struct tagIMGSET {
        Zel::BYTE* data;       // first byte of the first line; null: no pixels
        Zel::LONG width;       // pixels per line
        Zel::LONG height;      // lines
        Zel::LONG sync;        // bytes from one line to the next; 0: derive
        Zel::LONG xdpi;
        Zel::LONG ydpi;
        Zel::LONG bpp;         // 8 gray, 24 colour (1 for image classes)
        Zel::LONG pixelorder;  // 0 interleaved, 1 line-planar (sync / 3 per plane)
    };
    struct tagPOINT {
        Zel::LONG x;
        Zel::LONG y;
    };
    // Where each scan of findDarkExtremes stopped (row or column; -1: no
    // dark pixel): lowest row, leftmost column, rightmost column, top row.
    struct tagSCANSTATE {
        Zel::LONG stop[4];
    };

    CImg(const CImg&) = delete;
    CImg& operator=(const CImg&) = delete;
    virtual ~CImg();
    virtual void setPixel(Zel::LONG x, Zel::LONG y, Zel::DWORD value) = 0;
    virtual Zel::DWORD getPixel(Zel::LONG x, Zel::LONG y) const = 0;
    virtual CImg* toBinary(Zel::DWORD threshold) const = 0;
    virtual CImg* toGray() const = 0;
    virtual CImg* toColor() const = 0;
    virtual bool isDark(Zel::LONG x, Zel::LONG y, Zel::DWORD threshold) const = 0;
    virtual std::int32_t notImplemented() const;  // 0x80000001
    // Keeps the lower resolution on both axes (nearest source pixel); null
    // when a resolution is 0 or less or an axis would shrink to nothing.
    virtual CImg* toEqualResolution() const;
    // points: leftmost, lowest, rightmost, topmost; (-1, -1) where the image
    // has no dark pixel. Returns 0.
    virtual std::int32_t findDarkExtremes(tagSCANSTATE* state, tagPOINT points[4]) const;
    // The part of the rectangle inside the image; null when that is empty.
    virtual CImg* crop(Zel::LONG x, Zel::LONG y, Zel::LONG w, Zel::LONG h) const = 0;
    virtual void invert();
    // Copies source lines (converted to this kind) to the append cursor.
    virtual void appendLines(const CImg& source);

    // The subclass that fits desc.bpp (1, 8, 24; 24 with pixelorder 1 gives
    // CColorImg2) with its own zeroed buffer of sync x height bytes, filled
    // from desc.data when given. Null for another depth, a size of 0 or
    // less, a sync shorter than a line, a size that overflows, or no memory.
    static CImg* createCopy(const tagIMGSET& desc);
    // The same subclass on desc.data, not owned. Null also without pixels
    // or with a sync of 0.
    static CImg* createView(const tagIMGSET& desc);
    CImg* clone() const;

    // The description of this image (pixelorder 1 for CColorImg2).
    tagIMGSET describe() const;
    // Points a view at another buffer of the same geometry; false (nothing
    // changes) when the image owns its buffer or data is null.
    bool setBuffer(Zel::BYTE* data);

    Zel::BYTE* data() const { return m_data; }
    Zel::LONG width() const { return m_width; }
    Zel::LONG height() const { return m_height; }
    Zel::LONG sync() const { return m_sync; }
    Zel::LONG xdpi() const { return m_xdpi; }
    Zel::LONG ydpi() const { return m_ydpi; }
    Zel::LONG bpp() const { return m_bpp; }
    bool ownsBuffer() const { return m_owned != 0; }
    Zel::LONG appendCursor() const { return m_cursor; }
    Zel::LONG appendedLines() const { return m_appended; }

protected:
    CImg() = default;
    bool inside(Zel::LONG x, Zel::LONG y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }
    virtual Zel::LONG pixelOrder() const { return 0; }
    // Copies lines of an image of this kind to the append cursor.
    void appendSame(const CImg* src);
    // New zeroed image of this kind (or of the given depth) and geometry.
    CImg* blankLike(Zel::LONG w, Zel::LONG h, Zel::LONG bpp, Zel::LONG pixelorder) const;
    CImg* cropPixels(Zel::LONG x, Zel::LONG y, Zel::LONG w, Zel::LONG h) const;

    Zel::BYTE* m_data = nullptr;
    Zel::LONG m_width = 0;
    Zel::LONG m_height = 0;
    Zel::LONG m_sync = 0;
    Zel::LONG m_xdpi = 0;
    Zel::LONG m_ydpi = 0;
    Zel::LONG m_bpp = 0;
    Zel::BYTE m_owned = 0;
    Zel::LONG m_cursor = 0;
    Zel::LONG m_appended = 0;

private:
    static CImg* make(const tagIMGSET& desc, bool copy);
};
static_assert(sizeof(CImg::tagIMGSET) == 64, "tagIMGSET is eight 64-bit fields");

class CBinaryImg : public CImg {
public:
    void setPixel(Zel::LONG x, Zel::LONG y, Zel::DWORD value) override;
    Zel::DWORD getPixel(Zel::LONG x, Zel::LONG y) const override;
    CImg* toBinary(Zel::DWORD threshold) const override;
    CImg* toGray() const override { return nullptr; }
    CImg* toColor() const override { return nullptr; }
    bool isDark(Zel::LONG x, Zel::LONG y, Zel::DWORD threshold) const override;
    CImg* crop(Zel::LONG x, Zel::LONG y, Zel::LONG w, Zel::LONG h) const override;
    void invert() override {}
    void appendLines(const CImg&) override {}
};

class CGrayImg : public CImg {
public:
    void setPixel(Zel::LONG x, Zel::LONG y, Zel::DWORD value) override;
    Zel::DWORD getPixel(Zel::LONG x, Zel::LONG y) const override;
    CImg* toBinary(Zel::DWORD) const override { return nullptr; }
    CImg* toGray() const override { return clone(); }
    CImg* toColor() const override;
    bool isDark(Zel::LONG x, Zel::LONG y, Zel::DWORD threshold) const override;
    CImg* crop(Zel::LONG x, Zel::LONG y, Zel::LONG w, Zel::LONG h) const override;
};

class CColorImg : public CImg {
public:
    void setPixel(Zel::LONG x, Zel::LONG y, Zel::DWORD value) override;
    Zel::DWORD getPixel(Zel::LONG x, Zel::LONG y) const override;
    CImg* toBinary(Zel::DWORD threshold) const override;
    CImg* toGray() const override;
    CImg* toColor() const override;
    bool isDark(Zel::LONG x, Zel::LONG y, Zel::DWORD threshold) const override;
    CImg* crop(Zel::LONG x, Zel::LONG y, Zel::LONG w, Zel::LONG h) const override;

protected:
    // Byte of sample k of pixel (x, y); (x, y) inside the image.
    virtual const Zel::BYTE* sample(Zel::LONG x, Zel::LONG y, int k) const { return m_data + y * m_sync + x * 3 + k; }
};

class CColorImg2 : public CColorImg {
public:
    CImg* toColor() const override;

protected:
    Zel::LONG pixelOrder() const override { return 1; }
    const Zel::BYTE* sample(Zel::LONG x, Zel::LONG y, int k) const override {
        return m_data + y * m_sync + k * (m_sync / 3) + x;
    }
};

// Edge emphasis: the edge function family CEdgeFunc (3-line sharpening and
// smoothing filters for gray, pixel-interleaved and line-sequential colour
// pages) and the flat entry points
// EdgeFuncCreate, EdgeFuncStart, EdgeFuncCont, EdgeFuncFinish,
// EdgeFuncRelease and EdgeFuncImage, which take the parameter record
// tagEDGEINFO (ZelIp/EdgeInfo.h).
//
// A page is filtered as a sequence of strips of whole lines. Every filtering
// object holds one line back (it needs the line below before it can write a
// line), so the first strip gives out one line less than it takes, later
// strips as many as they take, and the last call gives out the held line.
// Destination and source may be the same buffer: destination line k is
// written only after source line k + 1 has been copied away.
//
// Errors: Start, Cont, Finish and Image clear the last-error value and return
// 0, or -1 for a record of the wrong size, when no edge function can be had,
// when the images cannot hold the strip, or (20-byte record) when the older
// filter refuses the strip or has no page in progress. An exhausted allocation leaves
// them as std::bad_alloc; the record then keeps the object made so far, which
// the caller frees with EdgeFuncRelease. Filter thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ZelIp/CZelIP.h"
#include "ZelIp/EdgeInfo.h"
#include "ZelIp/ZelTypes.h"

// Put a kind code into a record's handle.
void EdgeInfoSetKind(tagEDGEINFO* info, Zel::DWORD kind);

// ---- strip helpers ------------------------------------------------------------

// Bytes from one line to the next by the line rule.
Zel::LONG ImageInfoLineBytes(const ZELIMAGEINFO* info);
// dst = src's fields describing lines first .. first + count - 1 (count cut
// to src lHeight - first), lYpos 0, lpImage advanced by first line bytes,
// tImageSize count line bytes.
void ImageInfoSubStrip(ZELIMAGEINFO* dst, const ZELIMAGEINFO* src, Zel::LONG first, Zel::LONG count);

// ---- the family ---------------------------------------------------------------

class CEdgeFunc : public CZelIP, public tagEDGEINFO {
public:
    CEdgeFunc();
    ~CEdgeFunc() override;

    // The first strip of a page; FALSE when the filter could not start.
    virtual Zel::BOOL first(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info);
    // The last strip (src may be null or hold no lines): the held line, then
    // the strip's lines.
    virtual void last(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info);
    // A further strip: as many lines out as in, one line behind.
    virtual void middle(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info);

    // Checks made by the entry points before a strip reaches the object: true
    // when src (srcLines lines; src may be null when srcLines is 0) and dst
    // (dstLines lines) hold what this object reads and writes, and their
    // widths are the page's. Never touches pixels.
    virtual bool canFilter(const ZELIMAGEINFO* dst, Zel::LONG dstLines, const ZELIMAGEINFO* src,
                           Zel::LONG srcLines) const;
    // Lines this object holds back at the moment (given out by last).
    virtual Zel::LONG pendingLines() const;
};

// Strip driver with pass-through line operations.
class CEdgeFuncGray : public CEdgeFunc {
public:
    CEdgeFuncGray();
    ~CEdgeFuncGray() override;

    Zel::BOOL first(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info) override;
    void last(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info) override;
    void middle(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info) override;
    bool canFilter(const ZELIMAGEINFO* dst, Zel::LONG dstLines, const ZELIMAGEINFO* src,
                   Zel::LONG srcLines) const override;
    Zel::LONG pendingLines() const override;

    virtual void initLineBuffers(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info);
    virtual long getDelayLines();
    virtual long getBufferLines();
    virtual void setInfo(const tagEDGEINFO* info);
    virtual Zel::BOOL makeTable();
    // Line operations on 'pixels' pixels; TRUE when a destination line was
    // written. lastLine gets no source line.
    virtual Zel::BOOL firstLine(Zel::BYTE* dst, const Zel::BYTE* src, Zel::LONG pixels);
    virtual Zel::BOOL secondLine(Zel::BYTE* dst, const Zel::BYTE* src, Zel::LONG pixels);
    virtual Zel::BOOL middleLine(Zel::BYTE* dst, const Zel::BYTE* src, Zel::LONG pixels);
    virtual Zel::BOOL lastLine(Zel::BYTE* dst, const Zel::BYTE* src, Zel::LONG pixels);

    // Bytes one pixel takes in a line this object reads (3 for interleaved
    // colour).
    virtual Zel::LONG pixelBytes() const { return 1; }

protected:
    Zel::BYTE* m_pLineNew;
    Zel::BYTE* m_pLineMid;
    Zel::BYTE* m_pLineOld;
    std::unique_ptr<std::int32_t[]> m_pTableBlock;
    const std::int32_t* m_pTable;  // entry 0 of the gain table
    std::unique_ptr<Zel::BYTE[]> m_pLineBuffer;
    Zel::LONG m_lPixels;  // pixels per line the line buffer was made for; 0 before
};

class CEdgeFuncNone : public CEdgeFuncGray {};

// 4-neighbour kernel: e = k * c - (sum of the k present neighbours), output
// clamp(c + T[e]). Three rotating line buffers.
class CEdgeFuncOn : public CEdgeFuncGray {
public:
    void initLineBuffers(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info) override;
    long getBufferLines() override;
    Zel::BOOL makeTable() override;
    Zel::BOOL firstLine(Zel::BYTE* dst, const Zel::BYTE* src, Zel::LONG pixels) override;
    Zel::BOOL secondLine(Zel::BYTE* dst, const Zel::BYTE* src, Zel::LONG pixels) override;
    Zel::BOOL middleLine(Zel::BYTE* dst, const Zel::BYTE* src, Zel::LONG pixels) override;
    Zel::BOOL lastLine(Zel::BYTE* dst, const Zel::BYTE* src, Zel::LONG pixels) override;

protected:
    // Half range of the gain table: entries for e from -range to range - 1.
    virtual int tableRange() const { return 1024; }
    // The gain curve, before clamping to -255..255.
    virtual int gain(int e) const { return e; }
    // Filter one line (above or below null at the page's top and bottom).
    virtual void filterLine(Zel::BYTE* dst, const Zel::BYTE* above, const Zel::BYTE* line, const Zel::BYTE* below,
                            Zel::LONG pixels) const;
    // Copy the source line into the oldest buffer and rotate the three.
    void pushLine(const Zel::BYTE* src, Zel::LONG pixels);
};

class CEdgeFunc1 : public CEdgeFuncNone {};
class CEdgeFunc2 : public CEdgeFuncOn { protected: int gain(int e) const override; };
class CEdgeFunc3 : public CEdgeFuncOn { protected: int gain(int e) const override; };
class CEdgeFunc4 : public CEdgeFuncOn { protected: int gain(int e) const override; };
class CEdgeFunc5 : public CEdgeFuncOn { protected: int gain(int e) const override; };
class CEdgeFunc6 : public CEdgeFuncOn { protected: int gain(int e) const override; };
class CEdgeFunc7 : public CEdgeFuncOn { protected: int gain(int e) const override; };
class CEdgeFunc8 : public CEdgeFuncOn { protected: int gain(int e) const override; };
class CEdgeFunc9 : public CEdgeFuncOn { protected: int gain(int e) const override; };
class CEdgeFuncA : public CEdgeFuncOn {};

// 5-column kernel on 8-bit gray (lines of at least 4 pixels; narrower lines
// are copied unchanged). Gain MS(m): a = e * m / 8, 0 when |a| <= 30.
class CEdgeFuncMS : public CEdgeFuncOn {
protected:
    explicit CEdgeFuncMS(int m) : m_M(m) {}
    int tableRange() const override { return 4096; }
    int gain(int e) const override;
    void filterLine(Zel::BYTE* dst, const Zel::BYTE* above, const Zel::BYTE* line, const Zel::BYTE* below,
                    Zel::LONG pixels) const override;

private:
    int m_M;
};
class CEdgeFuncMS1 : public CEdgeFuncMS { public: CEdgeFuncMS1() : CEdgeFuncMS(0) {} };
class CEdgeFuncMS2 : public CEdgeFuncMS { public: CEdgeFuncMS2() : CEdgeFuncMS(4) {} };
class CEdgeFuncMS3 : public CEdgeFuncMS { public: CEdgeFuncMS3() : CEdgeFuncMS(8) {} };
class CEdgeFuncMS4 : public CEdgeFuncMS { public: CEdgeFuncMS4() : CEdgeFuncMS(12) {} };
class CEdgeFuncMS5 : public CEdgeFuncMS { public: CEdgeFuncMS5() : CEdgeFuncMS(16) {} };
class CEdgeFuncMSforGray1 : public CEdgeFuncMS { public: CEdgeFuncMSforGray1() : CEdgeFuncMS(0) {} };
class CEdgeFuncMSforGray2 : public CEdgeFuncMS { public: CEdgeFuncMSforGray2() : CEdgeFuncMS(2) {} };
class CEdgeFuncMSforGray3 : public CEdgeFuncMS { public: CEdgeFuncMSforGray3() : CEdgeFuncMS(3) {} };
class CEdgeFuncMSforGray4 : public CEdgeFuncMS { public: CEdgeFuncMSforGray4() : CEdgeFuncMS(5) {} };
class CEdgeFuncMSforGray5 : public CEdgeFuncMS { public: CEdgeFuncMSforGray5() : CEdgeFuncMS(6) {} };

// 4-neighbour kernel per sample on pixel-interleaved RGB (3 bytes a pixel).
class CEdgeFuncColorRGB : public CEdgeFuncOn {
public:
    Zel::LONG pixelBytes() const override { return 3; }

protected:
    void filterLine(Zel::BYTE* dst, const Zel::BYTE* above, const Zel::BYTE* line, const Zel::BYTE* below,
                    Zel::LONG pixels) const override;
};
class CEdgeFuncColorRGB1 : public CEdgeFuncColorRGB { protected: int gain(int e) const override; };
class CEdgeFuncColorRGB2 : public CEdgeFuncColorRGB { protected: int gain(int e) const override; };
class CEdgeFuncColorRGB3 : public CEdgeFuncColorRGB { protected: int gain(int e) const override; };
class CEdgeFuncColorRGB4 : public CEdgeFuncColorRGB { protected: int gain(int e) const override; };
class CEdgeFuncColorRGB5 : public CEdgeFuncColorRGB { protected: int gain(int e) const override; };

// Neighbour average per sample on pixel-interleaved RGB: e = (sum of the
// present neighbours) - k * c, so a positive gain smooths.
class CEdgeFuncColorRGBAve : public CEdgeFuncOn {
public:
    Zel::LONG pixelBytes() const override { return 3; }

protected:
    int gain(int e) const override;
    void filterLine(Zel::BYTE* dst, const Zel::BYTE* above, const Zel::BYTE* line, const Zel::BYTE* below,
                    Zel::LONG pixels) const override;
};
class CEdgeFuncColorRGBAvg_Th1Div8 : public CEdgeFuncColorRGBAve { protected: int gain(int e) const override; };
class CEdgeFuncColorRGBAvg_Th192Div8_Th1Div16 : public CEdgeFuncColorRGBAve {
protected:
    int gain(int e) const override;
};
class CEdgeFuncColorRGBAvg_Th1Div16 : public CEdgeFuncColorRGBAve { protected: int gain(int e) const override; };
class CEdgeFuncColorV2RGB1 : public CEdgeFuncColorRGBAvg_Th1Div8 {};
class CEdgeFuncColorV2RGB2 : public CEdgeFuncColorRGBAvg_Th192Div8_Th1Div16 {};
class CEdgeFuncColorV2RGB3 : public CEdgeFuncColorRGBAvg_Th1Div16 {};
class CEdgeFuncColorV2RGB4 : public CEdgeFuncColorRGB1 {};
class CEdgeFuncColorV2RGB5 : public CEdgeFuncColorRGB3 {};

// Channel filters of the line-sequential colour filter.
class CEdgeFuncR1 : public CEdgeFuncOn { protected: int gain(int e) const override; };
class CEdgeFuncR2 : public CEdgeFuncNone {};
class CEdgeFuncR3 : public CEdgeFuncOn { protected: int gain(int e) const override; };
class CEdgeFuncR4 : public CEdgeFuncOn { protected: int gain(int e) const override; };
class CEdgeFuncR5 : public CEdgeFuncOn { protected: int gain(int e) const override; };
class CEdgeFuncG1 : public CEdgeFuncR1 {};
class CEdgeFuncG2 : public CEdgeFuncR2 {};
class CEdgeFuncG3 : public CEdgeFuncR3 {};
class CEdgeFuncG4 : public CEdgeFuncR4 {};
class CEdgeFuncG5 : public CEdgeFuncR5 {};
class CEdgeFuncB1 : public CEdgeFuncR1 {};
class CEdgeFuncB2 : public CEdgeFuncR2 {};
class CEdgeFuncB3 : public CEdgeFuncR3 {};
class CEdgeFuncB4 : public CEdgeFuncR4 {};
class CEdgeFuncB5 : public CEdgeFuncR5 {};

// Line-sequential RGB: each line holds an R, a G and a B plane of lSync
// bytes; one gray filter per plane, chosen by the level (1 to 5).
class CEdgeFuncColor : public CEdgeFunc {
public:
    CEdgeFuncColor();
    ~CEdgeFuncColor() override;

    Zel::BOOL first(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info) override;
    void last(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info) override;
    void middle(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info) override;
    bool canFilter(const ZELIMAGEINFO* dst, Zel::LONG dstLines, const ZELIMAGEINFO* src,
                   Zel::LONG srcLines) const override;
    Zel::LONG pendingLines() const override;

private:
    std::unique_ptr<CEdgeFuncGray> m_pEdgeR;
    std::unique_ptr<CEdgeFuncGray> m_pEdgeG;
    std::unique_ptr<CEdgeFuncGray> m_pEdgeB;
};

// ---- entry points ---------------------------------------------------------------

// Makes the object for the kind in handle and the level, stores it in handle
// (null when there is none for them) and returns it. An object already in
// handle is returned unchanged. Leaves the last-error value alone.
CEdgeFunc* EdgeFuncCreate(tagEDGEINFO* info);
// Clears the last-error value; with cbSize 32 or more deletes the object in
// handle and sets handle null.
void EdgeFuncRelease(tagEDGEINFO* info);
// The first strip of a page (makes the object from src lSpp when handle is
// null); dst lHeight = lines written.
int EdgeFuncStart(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info);
// A further strip; dst lHeight = src lHeight.
int EdgeFuncCont(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info);
// The last strip (src may be null): writes the held line and the strip's
// lines into dst, which must hold them; dst lHeight is left as given. Deletes
// the object.
int EdgeFuncFinish(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info);
// A whole image in one call; dst lHeight = src lHeight.
int EdgeFuncImage(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info);

// The document edge detector CDetectSize and its line comparator CCalcEdge.
//
// The page arrives in bands of whole lines; the detector never holds the
// page. CCalcEdge compares each line with the line distance - 1 lines before
// it and records, per column, where the brightness changes for good (edge
// arrays 0, 1 and 3). After the last band getResult turns the edge arrays into
// a slant vector, a bounding box and four corners, checks them and falls back
// to a default rectangle built from the caller's margins.
//
// Status values (Zel::HRESULT): 0 success, 0x80000002 out of memory or empty
// page, 0x80000003 bad argument. Growth of the edge arrays and of the working
// lists raises std::bad_alloc. One detector belongs to one caller; nothing
// here is locked.
#pragma once

#include <deque>
#include <vector>

#include "ZelIp/ZelTypes.h"
#include "ZelIp/detect/CBuffer.h"
#include "ZelIp/detect/Img.h"

namespace Zel {
typedef std::int32_t HRESULT;
constexpr HRESULT kHrOk = 0;
constexpr HRESULT kHrNotImpl = static_cast<HRESULT>(0x80000001u);
constexpr HRESULT kHrNoMem = static_cast<HRESULT>(0x80000002u);
constexpr HRESULT kHrBadArg = static_cast<HRESULT>(0x80000003u);
}  // namespace Zel

struct tagDETECTSIZEPARAM {
    Zel::DWORD size;  // 112
    Zel::LONG ref1x, ref1y, ref2x, ref2y;  // used only when all four are >= 0
    Zel::LONG docWidth;   // kept, not used
    Zel::LONG docLength;  // lines; 0 = unknown
    Zel::LONG bottomMargin;  // kept, not used
    Zel::LONG topMargin;
    Zel::LONG leftMargin;
    Zel::LONG rightMargin;
    std::int32_t threshold0;  // negative: 10; else its low 8 bits
    std::int32_t threshold1;  // negative: 50; else its low 8 bits
    Zel::LONG edgeMargin;     // negative: 1 mm at xdpi
    Zel::LONG lineDistance;   // 0 or negative: 1 mm at ydpi
};
static_assert(sizeof(tagDETECTSIZEPARAM) == 112, "tagDETECTSIZEPARAM is 112 bytes");

struct tagDETECTSIZEPOINT {
    Zel::LONG x;
    Zel::LONG y;
};

// Corners p[0..3]: for dx >= dy bottom-left, bottom-right, top-right,
// top-left; for dx < dy top-left, bottom-left, bottom-right, top-right.
struct tagDETECTSIZERESULT {
    Zel::LONG size;  // 120
    tagDETECTSIZEPOINT p[4];
    Zel::LONG dx, dy;
    Zel::LONG left, bottom, right, top;
};
static_assert(sizeof(tagDETECTSIZERESULT) == 120, "tagDETECTSIZERESULT is 120 bytes");

class CCalcEdge {
public:
    CCalcEdge();
    CCalcEdge(const CCalcEdge&) = delete;
    CCalcEdge& operator=(const CCalcEdge&) = delete;

    // 0; 0x80000003 when no line length can be derived; 0x80000002 when the
    // ring storage, slot table or counters cannot be allocated.
    Zel::HRESULT init(const CImg::tagIMGSET& page, Zel::BYTE threshold0, Zel::BYTE threshold1, Zel::LONG distance);
    Zel::HRESULT beginPiece() { return 0; }
    // One line: line.data is its first sampled byte; bpp 24 steps three
    // bytes per pixel, anything else one. edges: arrays 0..3, then the
    // arrays of the last strong change into pure white and of the first
    // strong change.
    void search(const CImg::tagIMGSET& line, Zel::LONG* const* edges);
    // Copies the lines still held (they point into the caller's band) into
    // the ring storage.
    Zel::HRESULT endPiece();

    Zel::LONG count() const { return m_Count; }
    Zel::LONG distance() const { return m_Distance; }

private:
    Zel::BYTE m_Threshold0;
    Zel::BYTE m_Threshold1;
    Zel::LONG m_Distance;
    Zel::LONG m_Count;
    CImg::tagIMGSET m_buffer;  // ring storage: height = distance lines of sync bytes
    std::deque<const Zel::BYTE*> m_Held;  // oldest first
    Zel::LONG m_SlotCapacity;
    Zel::LONG m_SlotNext;
    Zel::LONG m_SlotFill;
    CBuffer<Zel::BYTE*> m_Slots;
    CBuffer<Zel::BYTE> m_Ring;
    CBuffer<Zel::BYTE> m_Counters;
    Zel::LONG m_Width;
    Zel::LONG m_Persistence;
    Zel::LONG m_LineBytes;  // bytes a search reads from a line's first sample
    Zel::LONG m_Step;       // 1 or 3
};

class CDetectSize {
public:
    CDetectSize();
    CDetectSize(const CDetectSize&) = delete;
    CDetectSize& operator=(const CDetectSize&) = delete;
    virtual ~CDetectSize();

    // 0; 0x80000003 for a size other than 112, a resolution of 0 or less or a
    // negative width; 0x80000002 for a width of 0 or comparator storage that
    // cannot be allocated.
    Zel::HRESULT init(const CImg::tagIMGSET& page, tagDETECTSIZEPARAM* param);
    Zel::HRESULT pieceFirst(CImg::tagIMGSET& band) { return piece(band); }
    Zel::HRESULT pieceMiddle(CImg::tagIMGSET& band) { return piece(band); }
    // Searches only a band with pixels and at least one line.
    Zel::HRESULT pieceLast(CImg::tagIMGSET& band);
    // Always 0. Rewrites the edge arrays in place: once per page; bands given
    // after it are not searched.
    virtual Zel::HRESULT getResult(tagDETECTSIZERESULT* out, tagDETECTSIZEPARAM* param);
    // init, one band, the last (empty) band and getResult; 0x80000003 for a
    // result size other than 120.
    virtual Zel::HRESULT detect(const CImg::tagIMGSET& image, tagDETECTSIZERESULT* out, tagDETECTSIZEPARAM* param);

    const CImg::tagIMGSET& page() const { return m_Page; }
    Zel::LONG lineCount() const { return m_CalcEdge.count(); }
    Zel::LONG distance() const { return m_CalcEdge.distance(); }
    Zel::LONG cm() const { return m_cm; }
    Zel::LONG margin() const { return m_m; }
    // The edge arrays (0 and 1 from the comparator, 2 the top edge after
    // getResult, 3 the bottom edge).
    const std::vector<Zel::LONG>& edges(int k) const { return m_EdgePoints[k]; }

protected:
    Zel::HRESULT piece(CImg::tagIMGSET& band);
    void reviseBottomEdge();
    void prepareEdges();
    void normalizeResolution();
    void filterEdges();
    void calcSlant();
    void calcBoundingBox();
    void calcCorners();
    void denormalizeResult();
    void setResult(tagDETECTSIZERESULT* out);
    bool checkResult(const tagDETECTSIZERESULT& r) const;
    void setDefaultResult(tagDETECTSIZERESULT* out) const;

    Zel::LONG m_cm;
    Zel::LONG m_m;
    CImg::tagIMGSET m_Page;
    Zel::LONG m_dx, m_dy;
    Zel::LONG m_left, m_bottom, m_right, m_top;
    tagDETECTSIZEPOINT m_c[4];
    std::vector<Zel::LONG> m_EdgePoints[4];
    // Per column, the last strong change whose newer pixel is pure white
    // (the bottom edge where array 3 holds only the top edge), and the first
    // strong change of any kind.
    std::vector<Zel::LONG> m_BottomWhite;
    std::vector<Zel::LONG> m_FirstChange;
    Zel::LONG* m_EdgeAddr[6];
    tagDETECTSIZEPARAM m_Param;
    CCalcEdge m_CalcEdge;
    tagDETECTSIZEPOINT m_cPre[4];  // c0, c3, c2 before the margin move (index as c)
    bool m_bReady;       // init succeeded
    bool m_bResultDone;  // getResult ran: the arrays no longer match the bands
};

// The filter interface CIPBase, the band list CImgList and the step holder
// CIPHolder of the page filter module.
//
// A page reaches a filter as one whole-page call (type 0) or as a first band
// (1), any number of middle bands (2) and a last band (3). Operations come in
// pairs: a set-info operation checks and keeps the parameters, and only when
// it returns RTN_OK does the matching process operation run on the image in
// place. A filter never throws to its caller except std::bad_alloc, which the
// chain turns into RTN_NOMEM.
#pragma once

#include <memory>

#include "filters/CImg.h"
#include "filters/Rtn.h"

namespace Zel {
namespace Pixam {

enum CallType : int { kCallWhole = 0, kCallFirst = 1, kCallMiddle = 2, kCallLast = 3 };

class CIPBase {
public:
    virtual ~CIPBase() = default;
    virtual const char* getName() = 0;
    virtual RTN filter(CImg& image) = 0;
    virtual RTN filterFirst(CImg& image) = 0;
    virtual RTN filterMiddle(CImg& image) = 0;
    virtual RTN filterLast(CImg& image) = 0;
    virtual RTN setInfo(CImg& image, const void* info) = 0;
    virtual RTN setInfoFirst(CImg& image, const void* info) = 0;
    virtual RTN setInfoMiddle(CImg& image, const void* info) = 0;
    virtual RTN setInfoLast(CImg& image, const void* info) = 0;
};

// The bands a collecting holder gathers for the current page, in arrival
// order, and a description of the page they make. Each band's bytes are
// copied at once into one page buffer, below the bands before, and the band
// is released, so that a page is never held twice; the join hands that
// buffer to the page without another copy. The buffer is reserved for the
// page the record announces (expectLines) and grows when more arrives.
class CImgList {
public:
    CImgList();
    ~CImgList();
    CImgList(const CImgList&) = delete;
    CImgList& operator=(const CImgList&) = delete;

    // Take a band (the caller's image is left empty). A band without pixels
    // is accepted and not stored. False, nothing stored and the band left
    // with the caller, when the band does not match the page collected so
    // far or memory runs out.
    bool push(CImg& band);
    // push with the reason of a refusal: RTN_PAR for a band that does not
    // match, RTN_NOMEM when memory runs out.
    RTN pushBand(CImg& band);
    // Forget every band; the header is reset to zeros with cbSize 104.
    void clear();
    // Build the page in the given image from the collected bands, top band
    // first; the list is empty afterwards. With nothing collected the page is
    // left as it is. False (the page then empty) when the page's buffer
    // cannot be allocated or its size overflows.
    bool join(CImg& page);
    // The lines a page is expected to have: the first band reserves room for
    // that many lines of its own format. 0 (the default) reserves just the
    // band. A hint only: a page may be longer or shorter.
    void expectLines(LONG lines) { m_ExpectedLines = lines > 0 ? lines : 0; }

    const IMAGEINFO& header() const { return m_Header; }
    // Bands collected for the current page.
    std::size_t size() const { return m_BandCount; }
    // Bytes the page buffer can hold without growing (0 when it has none).
    DWORD capacity() const { return m_Capacity; }

private:
    // Room for at least n bytes in the page buffer, the bytes so far kept.
    bool reserve(DWORD n);
    void dropBuffer();

    IMAGEINFO m_Header;
    BYTE* m_Page = nullptr;   // made by CImg::newBuffer
    DWORD m_Capacity = 0;
    DWORD m_Used = 0;
    std::size_t m_BandCount = 0;
    LONG m_ExpectedLines = 0;
};

// Holder modes: how a holder feeds its filter.
enum HolderMode : int {
    kModeBand = 0,         // band by band; empty bands skipped
    kModeBandFlush = 2,    // band by band; the last pair also on an empty last band
    kModeBandFlush3 = 3,   // as 2
    kModeCollect = 4,      // collect the page, run the whole-page pair at the last call
};

// Owns one filter object and its per-page state for one chain step and side.
class CIPHolder {
public:
    CIPHolder();
    ~CIPHolder();
    CIPHolder(const CIPHolder&) = delete;
    CIPHolder& operator=(const CIPHolder&) = delete;

    // Takes ownership of the filter, sets the mode, first = true.
    void setFilter(std::unique_ptr<CIPBase> filter, int mode);
    void setMode(int mode) { m_Mode = mode; }
    int getMode() const { return m_Mode; }
    CIPBase* getFilter() const { return m_Filter.get(); }
    bool isFirst() const { return m_bFirst; }
    CImgList& bands() { return m_Bands; }

    // One call of a page (types 1, 2 and 3); see the holder modes.
    RTN executeFirst(CImg& image, const void* info);
    RTN executeMiddle(CImg& image, const void* info);
    RTN executeLast(CImg& image, const void* info);
    // A whole-page call (type 0): the list is cleared and the whole-page pair
    // runs on the image.
    RTN executeWhole(CImg& image, const void* info);

private:
    bool collects() const { return m_Mode == kModeCollect; }
    // Collect a band; a band the list refuses is an error for the page.
    RTN collect(CImg& image);

    std::unique_ptr<CIPBase> m_Filter;
    int m_Mode;
    bool m_bFirst;
    CImgList m_Bands;
};

// The pairs of operations.
RTN runWholePair(CIPBase& f, CImg& image, const void* info);
RTN runFirstPair(CIPBase& f, CImg& image, const void* info);
RTN runMiddlePair(CIPBase& f, CImg& image, const void* info);
RTN runLastPair(CIPBase& f, CImg& image, const void* info);

}  // namespace Pixam
}  // namespace Zel

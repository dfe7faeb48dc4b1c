// The band list and the step holder: which operations a filter gets at each
// call of a page, and the collection of whole pages for the steps that need
// them.
#include <cstring>
#include <limits>
#include <new>

#include "filters/IPBase.h"

namespace Zel {
namespace Pixam {

namespace {
void resetHeader(IMAGEINFO& h) {
    std::memset(&h, 0, sizeof h);
    h.cbSize = 104;
}
}  // namespace

RTN runWholePair(CIPBase& f, CImg& image, const void* info) {
    RTN r = f.setInfo(image, info);
    return r != RTN_OK ? r : f.filter(image);
}
RTN runFirstPair(CIPBase& f, CImg& image, const void* info) {
    RTN r = f.setInfoFirst(image, info);
    return r != RTN_OK ? r : f.filterFirst(image);
}
RTN runMiddlePair(CIPBase& f, CImg& image, const void* info) {
    RTN r = f.setInfoMiddle(image, info);
    return r != RTN_OK ? r : f.filterMiddle(image);
}
RTN runLastPair(CIPBase& f, CImg& image, const void* info) {
    RTN r = f.setInfoLast(image, info);
    return r != RTN_OK ? r : f.filterLast(image);
}

// ---- CImgList ---------------------------------------------------------------

CImgList::CImgList() { resetHeader(m_Header); }

CImgList::~CImgList() { clear(); }

void CImgList::clear() {
    for (CImg* band : m_Bands) delete band;
    m_Bands.clear();
    resetHeader(m_Header);
}

bool CImgList::push(CImg& band) { return pushBand(band) == RTN_OK; }

RTN CImgList::pushBand(CImg& band) {
    if (band.isNull()) return RTN_OK;
    const IMAGEINFO& b = *band.getInfo();
    if (m_Bands.empty()) {
        IMAGEINFO h;
        resetHeader(h);
        h.lXpos = b.lXpos;
        h.lYpos = b.lYpos;
        h.lWidth = b.lWidth;
        h.lSync = b.lSync;
        h.lBps = b.lBps;
        h.lSpp = b.lSpp;
        h.dwRGBOrder = b.dwRGBOrder;
        h.lXResolution = b.lXResolution;
        h.lYResolution = b.lYResolution;
        // Store the band first so that a refused band leaves the header alone.
        CImg* held = new (std::nothrow) CImg;
        if (!held) return RTN_NOMEM;
        try {
            m_Bands.push_back(held);
        } catch (const std::bad_alloc&) {
            delete held;
            return RTN_NOMEM;
        }
        held->attach(band);
        m_Header = h;
        m_Header.lHeight = held->getHeight();
        return RTN_OK;
    }
    const IMAGEINFO& h = m_Header;
    if (b.lBps != h.lBps || b.lSpp != h.lSpp || b.lWidth != h.lWidth || b.lSync != h.lSync ||
        b.lXResolution != h.lXResolution || b.lYResolution != h.lYResolution ||
        (b.lSpp == 3 && b.dwRGBOrder != h.dwRGBOrder))
        return RTN_PAR;
    if (h.lHeight > std::numeric_limits<LONG>::max() - b.lHeight) return RTN_PAR;
    CImg* held = new (std::nothrow) CImg;
    if (!held) return RTN_NOMEM;
    try {
        m_Bands.push_back(held);
    } catch (const std::bad_alloc&) {
        delete held;
        return RTN_NOMEM;
    }
    held->attach(band);
    m_Header.lHeight += held->getHeight();
    return RTN_OK;
}

bool CImgList::join(CImg& page) {
    // Nothing collected: the page stays what the caller holds (an empty band).
    if (m_Bands.empty()) {
        resetHeader(m_Header);
        return true;
    }
    IMAGEINFO h = m_Header;
    h.tImageSize = CImg::calcImageSize(h.lSync, h.lHeight, h.lSpp, h.dwRGBOrder);
    // Every byte of the page comes from a band, so the buffer is not cleared
    // first; a shortfall (never expected) is cleared below.
    bool ok = page.createImageForOverwrite(h) && !page.isNull();
    if (!ok) page.deleteImage();
    BYTE* dst = ok ? page.getImage() : nullptr;
    DWORD room = ok ? page.getImageSize() : 0;
    while (!m_Bands.empty()) {
        CImg* band = m_Bands.front();
        m_Bands.pop_front();
        if (dst) {
            DWORD n = band->getImageSize();
            if (n > room) n = room;  // bands hold exactly their own lines; guard anyway
            std::memcpy(dst, band->getImage(), n);
            dst += n;
            room -= n;
        }
        delete band;
    }
    if (dst && room) std::memset(dst, 0, room);
    resetHeader(m_Header);
    return ok;
}

// ---- CIPHolder --------------------------------------------------------------

CIPHolder::CIPHolder() : m_Mode(kModeBand), m_bFirst(true) {}

CIPHolder::~CIPHolder() = default;

void CIPHolder::setFilter(std::unique_ptr<CIPBase> filter, int mode) {
    m_Filter = std::move(filter);
    m_Mode = mode;
    m_bFirst = true;
}

RTN CIPHolder::collect(CImg& image) {
    RTN r = m_Bands.pushBand(image);
    m_bFirst = false;
    return r;
}

RTN CIPHolder::executeWhole(CImg& image, const void* info) {
    m_bFirst = true;
    m_Bands.clear();
    if (!m_Filter) return RTN_NOTSUPPORT;
    return runWholePair(*m_Filter, image, info);
}

RTN CIPHolder::executeFirst(CImg& image, const void* info) {
    m_bFirst = true;
    m_Bands.clear();
    if (collects()) return collect(image);
    if (image.isNull()) return RTN_OK;
    if (!m_Filter) return RTN_NOTSUPPORT;
    RTN r = runFirstPair(*m_Filter, image, info);
    m_bFirst = false;
    return r;
}

RTN CIPHolder::executeMiddle(CImg& image, const void* info) {
    if (m_bFirst) m_Bands.clear();
    if (collects()) return collect(image);
    if (image.isNull()) return RTN_OK;
    if (!m_Filter) return RTN_NOTSUPPORT;
    RTN r;
    if (m_bFirst) {
        r = runFirstPair(*m_Filter, image, info);
        m_bFirst = false;
    } else {
        r = runMiddlePair(*m_Filter, image, info);
    }
    return r;
}

RTN CIPHolder::executeLast(CImg& image, const void* info) {
    if (m_bFirst) m_Bands.clear();
    RTN r = RTN_OK;
    if (!m_Filter) {
        r = RTN_NOTSUPPORT;
    } else if (collects()) {
        r = m_Bands.pushBand(image);
        if (r == RTN_OK) {
            if (!m_Bands.join(image))
                r = RTN_NOMEM;
            else
                r = runWholePair(*m_Filter, image, info);
        }
    } else if (m_bFirst) {
        r = runWholePair(*m_Filter, image, info);
    } else if (image.isNull() && m_Mode != kModeBandFlush && m_Mode != kModeBandFlush3) {
        r = RTN_OK;
    } else {
        r = runLastPair(*m_Filter, image, info);
    }
    m_Bands.clear();
    m_bFirst = true;
    return r;
}

}  // namespace Pixam
}  // namespace Zel

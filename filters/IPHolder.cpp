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
// The largest page buffer reserved on the strength of an announcement
// alone; a longer page grows its buffer as its bands arrive.
constexpr DWORD kMaxReservation = DWORD(1) << 30;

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

CImgList::~CImgList() { dropBuffer(); }

void CImgList::dropBuffer() {
    CImg::freeBuffer(m_Page, m_Capacity);
    m_Page = nullptr;
    m_Capacity = 0;
    m_Used = 0;
}

void CImgList::clear() {
    // The page buffer goes back for reuse; the next page takes it again.
    dropBuffer();
    m_BandCount = 0;
    resetHeader(m_Header);
}

bool CImgList::reserve(DWORD n) {
    if (n <= m_Capacity) return true;
    // Grow by half again at least, so that a page longer than announced
    // copies its bytes a bounded number of times; a kept buffer of any size
    // that holds that much serves.
    DWORD want = m_Capacity + m_Capacity / 2;
    if (want < n) want = n;
    DWORD got = 0;
    BYTE* grown = CImg::newGrowingBuffer(want, &got);
    if (!grown && want > n) grown = CImg::newGrowingBuffer(n, &got);
    if (!grown) return false;
    if (m_Used) std::memcpy(grown, m_Page, m_Used);
    // An outgrown buffer is freed, not kept: it would only hold memory.
    delete[] m_Page;
    m_Page = grown;
    m_Capacity = got;
    return true;
}

bool CImgList::push(CImg& band) { return pushBand(band) == RTN_OK; }

RTN CImgList::pushBand(CImg& band) {
    if (band.isNull()) return RTN_OK;
    const IMAGEINFO& b = *band.getInfo();
    IMAGEINFO h = m_Header;
    if (m_BandCount == 0) {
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
    } else {
        if (b.lBps != h.lBps || b.lSpp != h.lSpp || b.lWidth != h.lWidth || b.lSync != h.lSync ||
            b.lXResolution != h.lXResolution || b.lYResolution != h.lYResolution ||
            (b.lSpp == 3 && b.dwRGBOrder != h.dwRGBOrder))
            return RTN_PAR;
        if (h.lHeight > std::numeric_limits<LONG>::max() - b.lHeight) return RTN_PAR;
    }
    // The band's own bytes: a band holds exactly its lines, tImageSize bytes.
    const DWORD n = band.getImageSize();
    if (n > std::numeric_limits<DWORD>::max() - m_Used) return RTN_NOMEM;
    if (m_BandCount == 0 && m_ExpectedLines > 0) {
        // Room for the announced page, when its size can be told and is
        // plausible (a description may announce any number of lines); the
        // reservation is a hint and a failure of it is not an error.
        const DWORD page = CImg::calcImageSize(b.lSync, m_ExpectedLines, b.lSpp, b.dwRGBOrder);
        if (page > n && page <= kMaxReservation) (void)reserve(page);
    }
    if (!reserve(m_Used + n)) return RTN_NOMEM;
    CImg::copyStreaming(m_Page + m_Used, band.getImage(), n);
    m_Used += n;
    h.lHeight = (m_BandCount == 0 ? 0 : h.lHeight) + b.lHeight;
    m_Header = h;
    ++m_BandCount;
    band.deleteImage();
    return RTN_OK;
}

bool CImgList::join(CImg& page) {
    // Nothing collected: the page stays what the caller holds (an empty band).
    if (m_BandCount == 0) {
        clear();
        return true;
    }
    IMAGEINFO h = m_Header;
    h.tImageSize = CImg::calcImageSize(h.lSync, h.lHeight, h.lSpp, h.dwRGBOrder);
    bool ok = CImg::checkInfo(h) && h.tImageSize > 0;
    // The bands hold exactly their lines, so the bytes collected are the
    // page; a shortfall (never expected) is cleared.
    if (ok) ok = reserve(h.tImageSize);
    if (ok) {
        if (m_Used < h.tImageSize) std::memset(m_Page + m_Used, 0, h.tImageSize - m_Used);
        ok = page.adoptImage(h, m_Page);
    }
    if (ok) {
        m_Page = nullptr;
        m_Capacity = 0;
        m_Used = 0;
    } else {
        page.deleteImage();
    }
    clear();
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

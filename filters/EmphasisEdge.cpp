/*
 * Passes a page through the library's edge filter and rebuilds the bands around the lines it holds
 * back. setInfo prepares the library object, and each strip call goes through runEdge, which hands
 * over m_EdgeHandle and m_EdgeLines and stores back what the library leaves in them. m_Remain
 * carries the format and number of the held lines from the start of a page to its finish, where
 * the output band is made large enough for them.
 */
#include "filters/EmphasisEdge.h"

#include <cassert>
#include <cstring>
#include <new>

#include "filters/Steps.h"

namespace Zel {
namespace Pixam {

namespace {

void clearRecord(IMAGEINFO& r) {
    std::memset(&r, 0, sizeof r);
    r.cbSize = sizeof(IMAGEINFO);
}

}  // namespace

CEmphasisEdge::CEmphasisEdge() : m_Info{kEmphasisEdgeInfoSize, 0}, m_EdgeHandle(nullptr), m_EdgeLines(0) {
    clearRecord(m_Remain);
}

CEmphasisEdge::~CEmphasisEdge() { ReleaseEdgeFunc(); }

const char* CEmphasisEdge::getName() { return "EmphasisEdge"; }

RTN CEmphasisEdge::filter(CImg& image) { return EmphasisEdge(image); }
RTN CEmphasisEdge::filterFirst(CImg& image) { return EmphasisEdgeStart(image); }
RTN CEmphasisEdge::filterMiddle(CImg& image) {
    // A zero count means that no band has started the page yet, for instance because the first one
    // was empty; this band then takes the role of the first.
    return m_EdgeLines != 0 ? EmphasisEdgeCont(image) : EmphasisEdgeStart(image);
}
RTN CEmphasisEdge::filterLast(CImg& image) {
    // If nothing has started the page, the last band is the whole page and has to be started and
    // finished in one call.
    return m_EdgeLines != 0 ? EmphasisEdgeFinish(image) : EmphasisEdge(image);
}

RTN CEmphasisEdge::setInfo(CImg& image, const void* info) {
    if (!info) return RTN_PAR;
    const auto* in = static_cast<const EMPHASISEDGEINFO*>(info);
    if (in->ulSize != kEmphasisEdgeInfoSize) return RTN_PAR;
    m_Info = *in;
    // The page state is cleared before the level is tested, so a refused level 0 clears it too.
    m_EdgeLines = 0;
    clearRecord(m_Remain);
    if (m_Info.ulEmphasisLevel == 0) return RTN_PAR;
    return CreateEdgeFunc(image);
}

RTN CEmphasisEdge::setInfoFirst(CImg& image, const void* info) { return setInfo(image, info); }
RTN CEmphasisEdge::setInfoMiddle(CImg&, const void*) { return RTN_OK; }
RTN CEmphasisEdge::setInfoLast(CImg&, const void*) { return RTN_OK; }

RTN CEmphasisEdge::CreateEdgeFunc(CImg& image) {
    ReleaseEdgeFunc();
    DWORD kind = static_cast<DWORD>(image.getSpp());
    // Three samples alone do not settle the kind, as the planes may be interleaved or
    // line-sequential; for other images the sample count itself is the kind.
    if (image.getSpp() == 3) kind = image.getRGBOrder() == 1 ? kEdgeKindLineSequential : kEdgeKindInterleaved;
    tagEDGEINFO e{};
    e.cbSize = kEdgeInfoSize;
    e.level = static_cast<LONG>(m_Info.ulEmphasisLevel);
    e.lines = 0;
    EdgeInfoSetKind(&e, kind);
    try {
        EdgeFuncCreate(&e);
    } catch (const std::bad_alloc&) {
        m_EdgeHandle = nullptr;  // the library leaves no object behind
        return RTN_NOMEM;
    }
    m_EdgeHandle = e.handle;
    return RTN_OK;
}

void CEmphasisEdge::ReleaseEdgeFunc() {
    if (!m_EdgeHandle) return;
    tagEDGEINFO e{};
    e.cbSize = kEdgeInfoSize;
    e.handle = m_EdgeHandle;
    EdgeFuncRelease(&e);
    m_EdgeHandle = e.handle;
}

RTN CEmphasisEdge::runEdge(EdgeCall call, ZELIMAGEINFO* dst, ZELIMAGEINFO* src) {
    tagEDGEINFO e{};
    e.cbSize = kEdgeInfoSize;
    e.level = static_cast<LONG>(m_Info.ulEmphasisLevel);
    e.lines = m_EdgeLines;
    e.handle = m_EdgeHandle;
    RTN r;
    try {
        r = call(dst, src, &e) == 0 ? RTN_OK : RTN_PAR;
    } catch (const std::bad_alloc&) {
        r = RTN_NOMEM;
    }
    // The library may have made or freed its object during the call.
    m_EdgeLines = e.lines;
    m_EdgeHandle = e.handle;
    return r;
}

RTN CEmphasisEdge::EmphasisEdgeStart(CImg& image) {
    // The library is not called, so m_EdgeLines stays as it is and a following band can still
    // start the page.
    if (image.isNull()) {
        m_Remain.lHeight = 0;
        return RTN_OK;
    }
    // Both descriptions point at the same pixels, so the filter works in place. They are separate
    // records because the library reports the lines it gave out in dst.lHeight.
    IMAGEINFO dst = *image.getInfo();
    IMAGEINFO src = dst;
    RTN r = runEdge(EdgeFuncStart, &dst, &src);
    if (r != RTN_OK) return r;
    const LONG bandLines = image.getHeight();
    if (dst.lHeight >= bandLines) {
        m_Remain.lHeight = 0;
        return RTN_OK;
    }
    // The format is taken while the image still has its full band. If 98 of 100 lines came out,
    // lHeight becomes 2. The pixel pointer is cleared because the band's buffer is about to be
    // dropped or replaced.
    m_Remain = *image.getInfo();
    m_Remain.lpImage = nullptr;
    m_Remain.lHeight = bandLines - dst.lHeight;
    m_Remain.tImageSize = CImg::calcImageSize(m_Remain.lSync, m_Remain.lHeight, m_Remain.lSpp, m_Remain.dwRGBOrder);
    if (dst.lHeight <= 0) {
        // Every line of the band is held (a band of one line): the band goes
        // on empty and its line comes out with the next call.
        image.deleteImage();
        return RTN_OK;
    }
    CImg out;
    if (!out.createImage(dst.lXpos, dst.lYpos, dst.lWidth, dst.lHeight, dst.lSync, dst.lBps, dst.lSpp, dst.dwRGBOrder,
                         dst.lXResolution, dst.lYResolution))
        return RTN_PAR;
    if (out.isNull()) return RTN_NOMEM;
    // The new image has the same line length and fewer lines, so its size covers exactly the
    // leading lines of the filtered band, and one copy is enough.
    std::memcpy(out.getImage(), image.getImage(), out.getImageSize());
    image.attach(out);
    return RTN_OK;
}

RTN CEmphasisEdge::EmphasisEdgeCont(CImg& image) {
    if (image.isNull()) return RTN_OK;
    IMAGEINFO dst = *image.getInfo();
    IMAGEINFO src = dst;
    // The band keeps its own description; dst is a local copy, and only the pixels it points at
    // carry the result back.
    return runEdge(EdgeFuncCont, &dst, &src);
}

RTN CEmphasisEdge::EmphasisEdgeFinish(CImg& image) {
    const LONG remain = m_Remain.lHeight;
    const LONG bandLines = image.isNull() ? 0 : image.getHeight();
    RTN r = RTN_OK;
    if (remain > 0) {
        IMAGEINFO desc = m_Remain;
        // With 2 lines held and a last band of 50, the output has 52 lines; with an empty last
        // band it has just the 2.
        desc.lHeight = remain + bandLines;
        // Sized by the line rule, so that line-sequential colour gets its
        // three planes a line.
        desc.tImageSize = CImg::calcImageSize(desc.lSync, desc.lHeight, desc.lSpp, desc.dwRGBOrder);
        CImg out;
        if (!out.createImage(desc)) {
            r = RTN_PAR;
        } else if (out.isNull()) {
            r = RTN_NOMEM;
        } else {
            IMAGEINFO src = *image.getInfo();
            // A null source tells the library that no lines follow, so that it only gives out what
            // it holds.
            r = runEdge(EdgeFuncFinish, out.getInfo(), bandLines > 0 ? &src : nullptr);
            // The band is replaced only on success; after a failure the caller still has the image
            // passed in.
            if (r == RTN_OK) image.attach(out);
        }
    } else if (bandLines > 0) {
        // With nothing held, input and output have the same number of lines and the band can be
        // finished in place.
        IMAGEINFO dst = *image.getInfo();
        IMAGEINFO src = dst;
        r = runEdge(EdgeFuncFinish, &dst, &src);
    }
    // The page is over whatever happened: no object outlives it.
    ReleaseEdgeFunc();
    return r;
}

RTN CEmphasisEdge::EmphasisEdge(CImg& image) {
    RTN r = EmphasisEdgeStart(image);
    if (r != RTN_OK) return r;
    const LONG lRemainHeight = m_Remain.lHeight;
    if (lRemainHeight > 0) {
        // Finishing with an empty image yields the held lines alone. A page of 100 lines that
        // start cut to 98 gets its last 2 from here, and append restores the height.
        CImg imgRemain;
        r = EmphasisEdgeFinish(imgRemain);
        if (r != RTN_OK) return r;
        assert(imgRemain.getHeight() == lRemainHeight);
        // The held lines go below the page; append wants them at the origin.
        imgRemain.getInfo()->lXpos = 0;
        imgRemain.getInfo()->lYpos = 0;
        if (!image.append(imgRemain)) return RTN_NOMEM;
    } else {
        // EmphasisEdgeFinish, which otherwise frees the library object, was not run on this path.
        ReleaseEdgeFunc();
    }
    return RTN_OK;
}

std::unique_ptr<CIPBase> makeEmphasisEdge() { return std::unique_ptr<CIPBase>(new CEmphasisEdge()); }

}  // namespace Pixam
}  // namespace Zel

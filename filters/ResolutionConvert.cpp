#include "filters/ResolutionConvert.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "filters/Steps.h"

namespace Zel {
namespace Pixam {

namespace {

// Output lines of a band: its share of the page's output lines and five
// spare lines for the band's table rounding and held lines. The engine gives
// out at most one line per line it takes plus the few it holds, so the
// estimate never needs to exceed the band's lines plus the spares; a larger
// one would only be an unused buffer (and could overflow).
bool outputLines(LONG bandLines, LONG dstHeight, LONG srcHeight, LONG& lines) {
    if (srcHeight <= 0 || dstHeight <= 0 || bandLines <= 0) return false;
    const LONG spare = 5;
    const LONG cap = bandLines + spare;
    if (bandLines > std::numeric_limits<LONG>::max() / dstHeight) {
        lines = cap;
        return true;
    }
    lines = std::min(bandLines * dstHeight / srcHeight + spare, cap);
    return true;
}

// The widest output line the step builds: as the engine's table bound.
constexpr LONG kMaxWidth = LONG(1) << 24;

}  // namespace

CResolutionConvertWithReduceMoire::CResolutionConvertWithReduceMoire() : m_lSpp(0), m_lBps(0) {
    std::memset(&m_MoireInfo, 0, sizeof m_MoireInfo);
}

CResolutionConvertWithReduceMoire::~CResolutionConvertWithReduceMoire() { ReleaseEngine(); }

const char* CResolutionConvertWithReduceMoire::getName() { return "ResolutionConvert"; }

void CResolutionConvertWithReduceMoire::ReleaseEngine() {
    m_MoireInfo.ulCommand = kMoireDestroy;
    if (m_MoireInfo.ulSize == 0) m_MoireInfo.ulSize = kReduceMoireInfoSize;
    ReduceMoire(nullptr, nullptr, &m_MoireInfo);
}

RTN CResolutionConvertWithReduceMoire::setInfo(CImg&, const void* info) {
    if (!info) return RTN_PAR;
    const auto* in = static_cast<const RESOLUTIONCONVERTINFO*>(info);
    if (in->ulSize != kResolutionConvertInfoSize) return RTN_PAR;
    ReleaseEngine();
    std::memset(&m_MoireInfo, 0, sizeof m_MoireInfo);
    m_MoireInfo.ulSize = kReduceMoireInfoSize;
    m_MoireInfo.ulCommand = kMoireCreate;
    m_MoireInfo.lDstWidth = in->lDstWidth;
    m_MoireInfo.lDstHeight = in->lDstHeight;
    m_MoireInfo.lDstXResolution = in->lDstXResolution;
    m_MoireInfo.lDstYResolution = in->lDstYResolution;
    m_MoireInfo.lSrcWidth = in->lSrcWidth;
    m_MoireInfo.lSrcHeight = in->lSrcHeight;
    m_MoireInfo.lSrcXResolution = in->lSrcXResolution;
    m_MoireInfo.lSrcYResolution = in->lSrcYResolution;
    // A refused record leaves no engine; the bands then fail with RTN_PAR.
    ReduceMoire(nullptr, nullptr, &m_MoireInfo);
    return RTN_OK;
}

RTN CResolutionConvertWithReduceMoire::setInfoFirst(CImg& image, const void* info) { return setInfo(image, info); }
RTN CResolutionConvertWithReduceMoire::setInfoMiddle(CImg&, const void*) { return RTN_OK; }
RTN CResolutionConvertWithReduceMoire::setInfoLast(CImg&, const void*) { return RTN_OK; }

RTN CResolutionConvertWithReduceMoire::filter(CImg& image) {
    m_MoireInfo.ulCommand = kMoireWhole;
    m_lSpp = image.getSpp();
    m_lBps = image.getBps();
    const RTN r = ResolutionConvertWithReduceMoire(image);
    ReleaseEngine();
    return r;
}

RTN CResolutionConvertWithReduceMoire::filterFirst(CImg& image) {
    m_MoireInfo.ulCommand = kMoireFirst;
    m_lSpp = image.getSpp();
    m_lBps = image.getBps();
    return ResolutionConvertWithReduceMoire(image);
}

RTN CResolutionConvertWithReduceMoire::filterMiddle(CImg& image) {
    m_MoireInfo.ulCommand = kMoireNext;
    return ResolutionConvertWithReduceMoire(image);
}

RTN CResolutionConvertWithReduceMoire::filterLast(CImg& image) {
    m_MoireInfo.ulCommand = kMoireNext;
    RTN r = ResolutionConvertWithReduceMoire(image);
    if (r != RTN_OK) {
        ReleaseEngine();
        return r;
    }
    m_MoireInfo.ulCommand = kMoireLast;
    CImg filler;
    if (m_MoireInfo.lHoldLines != 0) {
        // Zero-valued lines below the page push the held lines out.
        if (!filler.createImage(m_MoireInfo.lSrcWidth, m_MoireInfo.lHoldLines, m_lBps, m_lSpp, 0,
                                m_MoireInfo.lSrcXResolution, m_MoireInfo.lSrcYResolution))
            r = RTN_PAR;
        else if (filler.isNull())
            r = RTN_NOMEM;
    }
    if (r == RTN_OK) r = ResolutionConvertWithReduceMoire(filler);
    ReleaseEngine();
    if (r != RTN_OK) return r;
    return image.append(filler) ? RTN_OK : RTN_NOMEM;
}

RTN CResolutionConvertWithReduceMoire::ResolutionConvertWithReduceMoire(CImg& image) {
    if (image.isNull()) return RTN_OK;
    const IMAGEINFO& in = *image.getInfo();
    if (in.lBps != 8 || (in.lSpp != 1 && in.lSpp != 3) || (in.lSpp == 3 && in.dwRGBOrder == 1))
        return RTN_NOTSUPPORT;
    if (in.lXResolution == m_MoireInfo.lDstXResolution && in.lYResolution == m_MoireInfo.lDstYResolution)
        return RTN_OK;
    if (!((in.lXResolution == 300 && in.lYResolution == 300) || (in.lXResolution == 600 && in.lYResolution == 600)))
        return RTN_PAR;

    // The output band.
    const LONG dstWidth = m_MoireInfo.lDstWidth;
    LONG lines = 0;
    if (dstWidth < 1 || dstWidth > kMaxWidth ||
        !outputLines(in.lHeight, m_MoireInfo.lDstHeight, m_MoireInfo.lSrcHeight, lines))
        return RTN_PAR;
    IMAGEINFO desc = in;
    desc.lpImage = nullptr;
    desc.lWidth = dstWidth;
    desc.lSync = (in.lBps * dstWidth * in.lSpp + 7) / 8;
    desc.lXResolution = m_MoireInfo.lDstXResolution;
    desc.lYResolution = m_MoireInfo.lDstYResolution;
    desc.lHeight = lines;
    desc.tImageSize = CImg::calcImageSize(desc.lSync, desc.lHeight, desc.lSpp, desc.dwRGBOrder);
    CImg out;
    if (!out.createImage(desc)) return RTN_PAR;
    if (out.isNull()) return RTN_NOMEM;

    // The engine gets copies of both records: it overwrites the band's
    // pixels and rewrites its description, and reports the lines written in
    // the output's.
    IMAGEINFO dst = *out.getInfo();
    IMAGEINFO src = in;
    int code;
    try {
        code = ReduceMoire(&dst, &src, &m_MoireInfo);
    } catch (const std::bad_alloc&) {
        return RTN_NOMEM;
    }
    if (code == kMoireErrMemory) return RTN_NOMEM;
    if (code != 0) return RTN_PAR;

    const LONG written = dst.lHeight;
    if (written <= 0) {
        image.deleteImage();
        return RTN_OK;
    }
    CImg result;
    if (!result.createImage(0, 0, out.getWidth(), written, out.getSync(), out.getBps(), out.getSpp(),
                            out.getRGBOrder(), out.getInfo()->lXResolution, out.getInfo()->lYResolution))
        return RTN_ERR;
    if (result.isNull()) return RTN_NOMEM;
    std::memcpy(result.getImage(), out.getImage(), std::min(out.getImageSize(), result.getImageSize()));
    image.attach(result);
    return RTN_OK;
}

std::unique_ptr<CIPBase> makeResolutionConvert() {
    return std::unique_ptr<CIPBase>(new CResolutionConvertWithReduceMoire());
}

}  // namespace Pixam
}  // namespace Zel

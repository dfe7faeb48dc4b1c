// The model filter of the VK3300M and the library entry points.
#include "filters/model/SpecialFilter.h"

#include <cstring>
#include <new>

#include "ZelIp/detect/DetectColor.h"
#include "filters/StepRecords.h"
#include "filters/Steps.h"
#include "filters/ZelLogger.h"

namespace Zel {
namespace Pixam {
namespace VK3300M {

// Checks a page record, runs four-point detection and then the filter chain on the image, and
// hands the result over to the caller. An entry point first has setInfo copy the record into
// m_Info and give the chain its part, then starts a filter call that reaches doFilter with its
// call type. The step overrides run inside the chain and read both the chain's records and m_Info.
// The entry points share one instance, so the record, the step filters in their holders and the
// back image carry over between calls. setInfo must come before the filter call, since doFilter
// picks its path from m_Info.ulSize.
CSpecialFilter g_SpecialFilter;

namespace {

// Builds the step's filter on first use and keeps it in the holder, so later bands and pages reuse
// it. The mode takes effect only at that creation. A maker that returns null gives RTN_NOTSUPPORT,
// and running out of memory in either part becomes RTN_NOMEM.
template <class Make>
RTN runModelStep(CIPHolder& holder, int mode, Make make, CImg& image, const void* info, int type) {
    try {
        if (!holder.getFilter()) {
            std::unique_ptr<CIPBase> f = make();
            if (!f) return RTN_NOTSUPPORT;
            holder.setFilter(std::move(f), mode);
        }
        return CNormalFilter::execute(holder, image, info, type);
    } catch (const std::bad_alloc&) {
        return RTN_NOMEM;
    }
}

// True for the calls that complete a page. Steps that need the entire page read or fill their
// results on these.
bool isWholeOrLast(int type) { return type == kCallWhole || type == kCallLast; }

}  // namespace

// A zero ulSize matches neither record size, so a doFilter before any setInfo returns RTN_OK and
// leaves the image alone.
CSpecialFilter::CSpecialFilter() { std::memset(&m_Info, 0, sizeof m_Info); }

CSpecialFilter::~CSpecialFilter() = default;

// The list is exact, not a range: 240 and 300 pass, 250 does not.
bool CSpecialFilter::resolutionAdmitted(LONG dpi) {
    switch (dpi) {
        case 100: case 150: case 200: case 240: case 300: case 400: case 600: return true;
        default: return false;
    }
}

RTN CSpecialFilter::setInfo(CImg& image, const void* info) {
    if (!info) {
        WriteLog("CSpecialFilter::setInfo return RTN_PAR. (lpInfo == 0)");
        return RTN_PAR;
    }
    // Clearing first means that a record refused below for its size or format leaves ulSize at
    // zero, and that side 1 stays empty for a simplex record.
    std::memset(&m_Info, 0, sizeof m_Info);
    // The leading DWORD tells which of the two layouts the pointer has, so it is checked before
    // any cast to a record type.
    const DWORD size = *static_cast<const DWORD*>(info);
    if (size != kFilterSimplexInfoSize && size != kFilterDuplexInfoSize) {
        WriteLog("CSpecialFilter::setInfo return RTN_PAR. (pFilterDuplexInfo ulSize is error) ");
        return RTN_PAR;
    }
    if (size == kFilterSimplexInfoSize)
        DumpFilterSimplexInfo(static_cast<const FILTERSIMPLEXINFO*>(info));
    else
        DumpFilterDuplexInfo(static_cast<const FILTERDUPLEXINFO*>(info));
    DumpImageInfo(image.getInfo());

    // The check is on the image itself, not on the ImageInfo in the record. Each axis is tested
    // alone: 300 x 600 passes, 300 x 250 is refused.
    const IMAGEINFO& im = *image.getInfo();
    if ((im.lBps != 8 && im.lBps != 1) || (im.lSpp != 3 && im.lSpp != 1) || !resolutionAdmitted(im.lXResolution) ||
        !resolutionAdmitted(im.lYResolution))
        return RTN_PAR;

    RTN r;
    if (size == kFilterSimplexInfoSize) {
        const FILTERSIMPLEXINFO* s = static_cast<const FILTERSIMPLEXINFO*>(info);
        // The simplex record is spread into the duplex layout as side 0. Keeping its own ulSize is
        // what makes doFilter take the one-sided path later.
        m_Info.ulSize = s->ulSize;
        m_Info.ImageInfo[0] = s->ImageInfo[0];
        m_Info.ImageInfo[1] = s->ImageInfo[1];
        m_Info.NormalFilterInfo[0] = s->NormalFilterInfo;
        m_Info.SpecialFilterInfo[0] = s->SpecialFilterInfo;
        NORMALFILTERSIMPLEXINFO chain;
        chain.ulSize = kNormalFilterSimplexInfoSize;
        chain.ImageInfo[0] = s->ImageInfo[0];
        chain.ImageInfo[1] = s->ImageInfo[1];
        chain.NormalFilterInfo = s->NormalFilterInfo;
        r = CNormalFilter::setInfo(image, &chain);
    } else {
        // The copy is shallow: pointers such as pDetect4PointsInfo still lead to the caller's
        // data, which must stay valid through the filter call.
        std::memcpy(&m_Info, info, sizeof m_Info);
        NORMALFILTERDUPLEXINFO chain;
        std::memset(&chain, 0, sizeof chain);
        chain.ulSize = kNormalFilterDuplexInfoSize;
        chain.ImageInfo[0] = m_Info.ImageInfo[0];
        chain.ImageInfo[1] = m_Info.ImageInfo[1];
        chain.NormalFilterInfo[0] = m_Info.NormalFilterInfo[0];
        chain.NormalFilterInfo[1] = m_Info.NormalFilterInfo[1];
        chain.bPutImageOnSide = m_Info.bPutImageOnSide;
        r = CNormalFilter::setInfo(image, &chain);
    }
    if (r != RTN_OK) return r;
    // Both checks read m_Info, so they follow the copy. Side 1 is checked for a duplex record
    // alone, as a simplex record has no second side.
    r = checkDetect4PointsInfo(0);
    if (r == RTN_OK && size == kFilterDuplexInfoSize) r = checkDetect4PointsInfo(1);
    return r;
}

// A four-point record alone makes the answer false, since doFilter then runs detection on the
// image ahead of the chain. Otherwise the chain's own test decides.
bool CSpecialFilter::leavesImage(const FILTERSIMPLEXINFO& info, LONG imageSpp) {
    return !info.SpecialFilterInfo.pDetect4PointsInfo &&
           sideLeavesImage(info.NormalFilterInfo, imageSpp, info.ImageInfo[1].lSpp);
}

bool CSpecialFilter::onlyReadsBand(const FILTERSIMPLEXINFO& info, LONG imageSpp) {
    return !info.SpecialFilterInfo.pDetect4PointsInfo &&
           sideOnlyReadsBands(info.NormalFilterInfo, imageSpp, info.ImageInfo[1].lSpp);
}

// Auto size and skew correction work from the four-point record. Refusing its absence here gives
// RTN_PAR before filtering starts, where those steps would stop with RTN_COND in the middle of the
// chain.
RTN CSpecialFilter::checkDetect4PointsInfo(int side) {
    const NORMALFILTERINFO& n = m_Info.NormalFilterInfo[side ? 1 : 0];
    if ((n.bAutoSize || n.bSkewCorrection) && !detect4Points(side)) return RTN_PAR;
    return RTN_OK;
}

// Detection precedes the chain because the skew, auto size and moire steps read the four-point
// record. The first code other than RTN_OK ends the call, and the remaining steps do not run.
RTN CSpecialFilter::doFilter(CImg& image, int type) {
    RTN r;
    if (m_Info.ulSize == kFilterSimplexInfoSize) {
        if ((r = stepDetect4Points(image, 0, type)) != RTN_OK) return r;
        if ((r = specialProcess(image, 0, type)) != RTN_OK) return r;
        return filterSide(image, 0, type);
    }
    // The back side works on the member m_BackImage. Both sides pass detection before the chain
    // starts on either.
    if (m_Info.ulSize == kFilterDuplexInfoSize) {
        if ((r = stepDetect4Points(image, 0, type)) != RTN_OK) return r;
        if ((r = specialProcess(image, 0, type)) != RTN_OK) return r;
        if ((r = stepDetect4Points(m_BackImage, 1, type)) != RTN_OK) return r;
        if ((r = specialProcess(m_BackImage, 1, type)) != RTN_OK) return r;
        return filterDuplex(image, m_BackImage, type);
    }
    return RTN_OK;
}

// Having no four-point record means detection is switched off, which is not an error.
RTN CSpecialFilter::stepDetect4Points(CImg& image, int side, int type) {
    DETECT4POINTSINFO* d4 = detect4Points(side);
    if (!d4) return RTN_OK;
    struct {
        LONG ulSize;
        DETECT4POINTSINFO* pInfo;
        LONG reserved[4];
        LONG lWidth;
        LONG lHeight;
    } param{64, d4, {-1, -1, -1, -1}, convertWidth(inputInfo().lWidth, inputInfo().lXResolution),
            inputInfo().lHeight};
    // The size is 8 + 8 + 32 + 8 + 8 = 64 with eight-byte LONG and pointers. A platform with a
    // four-byte LONG fails to build here instead of passing a shifted record.
    static_assert(sizeof param == 64, "DETECT4POINTSPARAM is 64 bytes");
    // Each side has its own holder, so the state kept between bands of the front does not mix with
    // that of the back.
    return runModelStep(m_Detect4PointsHolder[side ? 1 : 0], kModeBandFlush, makeDetect4Points, image, &param, type);
}

// Decides at the end of the page whether it goes out in colour or in black and white, then
// rewrites the output format and the side's settings to match.
RTN CSpecialFilter::stepDetectColorOrGray(CImg& image, int side, int type) {
    NORMALFILTERINFO& n = sideInfo(side);
    if (!n.pDetectColorOrGrayInfo) return RTN_OK;
    CIPHolder& h = holder(kHolderDetectColorOrGray, side);
    try {
        // The filter is made before the record is checked, so a missing detector is reported as
        // RTN_NOTSUPPORT even when the record is bad too. The decision is later read from this
        // same holder.
        if (!h.getFilter()) {
            std::unique_ptr<CIPBase> f = makeDetectColorOrGray();
            if (!f) return RTN_NOTSUPPORT;
            h.setFilter(std::move(f), kModeCollect);
        }
    } catch (const std::bad_alloc&) {
        return RTN_NOMEM;
    }
    // The binarization record is required up front because a page not judged colour is set to one
    // bit per pixel below.
    if (n.pDetectColorOrGrayInfo->ulSize != kDetectColorOrGrayInfoSize || !n.pGrayToBinaryInfo) return RTN_PAR;
    // The detector's record: the page's geometry, the preset tables and the
    // caller's sensitivity and intensity (a level of 1 to 7 becomes the
    // filter's own tone table).
    tagDETECTCOLORINFO rec;
    std::memset(&rec, 0, sizeof rec);
    rec.cbSize = sizeof rec;
    rec.width = convertWidth(inputInfo().lWidth, inputInfo().lXResolution);
    rec.height = inputInfo().lHeight;
    // With auto size the page is taller than the nominal input. A whole call can take the height
    // from the image; a band cannot show it, so the margins are added: 3300 lines with margins of
    // 50 and 50 give 3400.
    if (n.bAutoSize) {
        if (type == kCallWhole) {
            if (image.getInfo()->lYResolution == 0) return RTN_PAR;
            rec.height = image.getInfo()->lHeight;
        } else if (const DETECT4POINTSINFO* d4 = detect4Points(side)) {
            rec.height = inputInfo().lHeight + d4->lTopMargin + d4->lBottomMargin;
        }
    }
    rec.xres = inputInfo().lXResolution;
    rec.yres = inputInfo().lYResolution;
    rec.mode = 2;
    rec.sensitivity = n.pDetectColorOrGrayInfo->lSensitivityOfAutoColor;
    rec.intensity = n.pDetectColorOrGrayInfo->ulIntensityOfAutoColor;
    rec.reserved384 = 1;
    rec.fillColor = 0;
    RTN r = runModelStep(h, kModeCollect, makeDetectColorOrGray, image, &rec, type);
    // Before the page is complete there is no decision to read, so the output format stays as it
    // was.
    if (r != RTN_OK || !isWholeOrLast(type)) return r;
    bool colour = getDetectColorDecision(*h.getFilter());
    // Two sides placed in one image need one format. The back therefore follows the lSpp that the
    // front's decision left in the output info, which requires the front to be decided first.
    if (side == 1 && record().bPutImageOnSide) colour = outputInfo().lSpp == 3;
    // n refers to the chain's own settings, so clearing the pointer and the flag turns off
    // binarization and inversion for this side. The caller's pointed-to data is not changed.
    if (colour) {
        n.pGrayToBinaryInfo = nullptr;
        n.bInverse = 0;
        outputInfo().lSpp = 3;
        outputInfo().lBps = 8;
    } else {
        outputInfo().lSpp = 1;
        outputInfo().lBps = 1;
        if (n.pGrayToBinaryInfo && n.pGrayToBinaryInfo->Method == 8) {
            n.pEmphasisEdgeInfo = nullptr;
            // The brightness and contrast record is dropped only if both values are non-zero; with
            // brightness 0 and contrast 50 it stays.
            if (n.pGRCInfo && n.pGRCInfo->ucBrightness != 0 && n.pGRCInfo->ucContrast != 0) n.pGRCInfo = nullptr;
        }
    }
    return RTN_OK;
}

// Succeeds without converting anything. Among the model's steps it is the moire-reducing one that
// hands the output resolution to a converter.
RTN CSpecialFilter::stepResolutionConvert(CImg&, int, int) { return RTN_OK; }

RTN CSpecialFilter::stepResolutionConvertWithReduceMoire(CImg& image, int side, int type) {
    const NORMALFILTERINFO& n = sideInfo(side);
    if (!n.bReduceMoire) return RTN_OK;
    // Nine LONGs of eight bytes make the 72 in the first entry. Entries 1 to 4 describe the target
    // and 5 to 8 the source. The source height comes from the input info because the image may
    // hold just one band.
    LONG rec[9] = {72,
                   outputInfo().lWidth,
                   outputInfo().lHeight,
                   outputInfo().lXResolution,
                   outputInfo().lYResolution,
                   image.getWidth(),
                   inputInfo().lHeight,
                   inputInfo().lXResolution,
                   inputInfo().lYResolution};
    if (n.bAutoSize) {
        const DETECT4POINTSINFO* d4 = detect4Points(side);
        if (!d4) return RTN_COND;
        if (inputInfo().lYResolution <= 0) return RTN_PAR;
        rec[5] = convertWidth(inputInfo().lWidth, inputInfo().lXResolution);
        rec[6] = inputInfo().lHeight + d4->lTopMargin + d4->lBottomMargin;
        // Scales the enlarged height to the output resolution, so rec[6] must be set first. For
        // 3400 lines from 300 to 150 dpi: 3400 x 150 / 300 = 1700, rounded down. The check above
        // keeps the divisor positive.
        rec[2] = static_cast<LONG>(static_cast<DWORD>(rec[6]) * static_cast<DWORD>(outputInfo().lYResolution) /
                                   static_cast<DWORD>(inputInfo().lYResolution));
    }
    return runModelStep(holder(kHolderReduceMoire, side), kModeBandFlush3, makeResolutionConvert, image, rec, type);
}

RTN CSpecialFilter::stepSkewCorrection(CImg& image, int side, int type) {
    const NORMALFILTERINFO& n = sideInfo(side);
    if (!n.bSkewCorrection) return RTN_OK;
    const DETECT4POINTSINFO* d4 = detect4Points(side);
    if (!d4) return RTN_COND;
    SKEWCORRECTIONINFO rec;
    std::memset(&rec, 0, sizeof rec);
    // Earlier bands pass a zeroed record; the corners and target size are filled in once the page
    // is complete.
    if (isWholeOrLast(type)) {
        const IMAGEINFO& in = inputInfo();
        const IMAGEINFO& out = outputInfo();
        // The margins are scaled by the input resolutions: refuse a zero.
        if (in.lXResolution == 0 || in.lYResolution == 0) return RTN_PAR;
        rec.LeftTop = {d4->LeftTop[0], d4->LeftTop[1]};
        rec.RightTop = {d4->RightTop[0], d4->RightTop[1]};
        rec.LeftBottom = {d4->LeftBottom[0], d4->LeftBottom[1]};
        rec.RightBottom = {d4->RightBottom[0], d4->RightBottom[1]};
        rec.vectorSlant[0] = d4->vectorSlant[0];
        rec.vectorSlant[1] = d4->vectorSlant[1];
        // The margins are in input pixels and are scaled to output pixels. With an output width of
        // 1275, margins of 60 and 60, and 300 to 150 dpi: 1275 - 120 x 150 / 300 = 1215.
        // Multiplying before dividing matters, as 150 / 300 alone would be 0.
        rec.lTargetWidth = out.lWidth - (d4->lLeftMargin + d4->lRightMargin) * out.lXResolution / in.lXResolution;
        rec.lTargetHeight = out.lHeight - (d4->lTopMargin + d4->lBottomMargin) * out.lYResolution / in.lYResolution;
        rec.lXResolution = in.lXResolution;
        rec.lYResolution = in.lYResolution;
        rec.bAutoSize = n.bAutoSize ? 1 : 0;
        // Applies to the front of a duplex page whose two sides share one image.
        rec.bAlignRight = (side == 0 && m_Info.ulSize == kFilterDuplexInfoSize && record().bPutImageOnSide) ? 1 : 0;
    }
    return runModelStep(holder(kHolderSkewCorrection, side), kModeCollect, [] { return makeSkewCorrection(0); },
                        image, &rec, type);
}

RTN CSpecialFilter::stepAutoSize(CImg& image, int side, int type) {
    const NORMALFILTERINFO& n = sideInfo(side);
    if (!n.bAutoSize) return RTN_OK;
    const DETECT4POINTSINFO* d4 = detect4Points(side);
    if (!d4) return RTN_COND;
    CIPHolder& h = holder(kHolderAutoSize, side);
    try {
        if (!h.getFilter()) {
            std::unique_ptr<CIPBase> f = makeAutoSize();
            if (!f) return RTN_NOTSUPPORT;
            h.setFilter(std::move(f), kModeCollect);
        }
    } catch (const std::bad_alloc&) {
        return RTN_NOMEM;
    }
    // The skew step has already received bAutoSize in its record, so the sizing is left to it and
    // the page is not cut twice. The filter is still created above, so its absence is reported in
    // this case as well.
    if (n.bSkewCorrection) return RTN_OK;
    // Turns the corner coordinates into an origin and an extent: a rectDoc of 40, 60, 2520, 3360
    // gives 2480 x 3300 at 40, 60.
    AUTOSIZEINFO rec{56,
                     d4->rectDoc[0],
                     d4->rectDoc[1],
                     d4->rectDoc[2] - d4->rectDoc[0],
                     d4->rectDoc[3] - d4->rectDoc[1],
                     inputInfo().lXResolution,
                     inputInfo().lYResolution};
    return runModelStep(h, kModeCollect, makeAutoSize, image, &rec, type);
}

// With m_Info zeroed there is no four-point record, so a chain record that asks for auto size or
// skew correction ends in RTN_COND.
RTN CSpecialFilter::filterNormal(CImg& image, const NORMALFILTERSIMPLEXINFO* info) {
    // No model record belongs to this call: the model steps must not read the
    // four-point record of an earlier one.
    std::memset(&m_Info, 0, sizeof m_Info);
    // The qualified call is needed: the override would read the chain's record as a model record.
    RTN r = CNormalFilter::setInfo(image, info);
    if (r != RTN_OK) return r;
    return filterSide(image, 0, kCallWhole);
}

RTN CSpecialFilter::filterNormalDuplex(CImg& image, const NORMALFILTERDUPLEXINFO* info) {
    std::memset(&m_Info, 0, sizeof m_Info);
    RTN r = CNormalFilter::setInfo(image, info);
    if (r != RTN_OK) return r;
    r = filterSide(image, 0, kCallWhole);
    return r != RTN_OK ? r : filterSide(image, 1, kCallWhole);
}

// ---- entry points -----------------------------------------------------------

namespace {

using SetFn = RTN (CSpecialFilter::*)(CImg&, const void*);
using RunFn = RTN (CSpecialFilter::*)(CImg&);

// The member pointers select the whole, first, middle or last variant. The exact size test also
// refuses a duplex record, which setInfo itself would accept.
RTN runSimplex(CImg& out, CImg& in, FILTERSIMPLEXINFO* info, SetFn set, RunFn run) {
    if (!info || info->ulSize != kFilterSimplexInfoSize) return RTN_PAR;
    try {
        RTN r = (g_SpecialFilter.*set)(in, info);
        if (r != RTN_OK) return r;
        r = (g_SpecialFilter.*run)(in);
        if (r != RTN_OK) return r;
    } catch (const std::bad_alloc&) {
        return RTN_NOMEM;
    }
    // Reached only after success, so on an error out keeps what it had, while in may already be
    // partly filtered.
    out.attach(in);
    return RTN_OK;
}

RTN runDuplex(CImg& outFront, CImg& outBack, CImg& in, FILTERDUPLEXINFO* info, SetFn set, RunFn run) {
    if (!info || info->ulSize != kFilterDuplexInfoSize) return RTN_PAR;
    try {
        RTN r = (g_SpecialFilter.*set)(in, info);
        if (r != RTN_OK) return r;
        r = (g_SpecialFilter.*run)(in);
        if (r != RTN_OK) return r;
    } catch (const std::bad_alloc&) {
        return RTN_NOMEM;
    }
    outFront.attach(in);
    // The back image is handed over on each successful call, so in banded use every call delivers
    // its own back part.
    g_SpecialFilter.takeBackImage(outBack);
    return RTN_OK;
}

}  // namespace

RTN FilterSimplex(CImg& out, CImg& in, FILTERSIMPLEXINFO* info) {
    return runSimplex(out, in, info, &CSpecialFilter::setInfo, &CSpecialFilter::filter);
}
// The banded variants all go through the same setInfo, so the full record must be passed, and is
// checked and copied again, with each band.
RTN FilterSimplexFirst(CImg& out, CImg& in, FILTERSIMPLEXINFO* info) {
    return runSimplex(out, in, info, &CSpecialFilter::setInfoFirst, &CSpecialFilter::filterFirst);
}
RTN FilterSimplexMiddle(CImg& out, CImg& in, FILTERSIMPLEXINFO* info) {
    return runSimplex(out, in, info, &CSpecialFilter::setInfoMiddle, &CSpecialFilter::filterMiddle);
}
RTN FilterSimplexLast(CImg& out, CImg& in, FILTERSIMPLEXINFO* info) {
    return runSimplex(out, in, info, &CSpecialFilter::setInfoLast, &CSpecialFilter::filterLast);
}
// Bypasses runSimplex because filterNormal takes the chain's own record type and does both the
// setting and the whole-page run in one call.
RTN FilterSimplexNormal(CImg& out, CImg& in, NORMALFILTERSIMPLEXINFO* info) {
    try {
        RTN r = g_SpecialFilter.filterNormal(in, info);
        if (r != RTN_OK) return r;
    } catch (const std::bad_alloc&) {
        return RTN_NOMEM;
    }
    out.attach(in);
    return RTN_OK;
}
RTN FilterDuplex(CImg& outFront, CImg& outBack, CImg& in, FILTERDUPLEXINFO* info) {
    return runDuplex(outFront, outBack, in, info, &CSpecialFilter::setInfo, &CSpecialFilter::filter);
}
RTN FilterDuplexFirst(CImg& outFront, CImg& outBack, CImg& in, FILTERDUPLEXINFO* info) {
    return runDuplex(outFront, outBack, in, info, &CSpecialFilter::setInfoFirst, &CSpecialFilter::filterFirst);
}
RTN FilterDuplexMiddle(CImg& outFront, CImg& outBack, CImg& in, FILTERDUPLEXINFO* info) {
    return runDuplex(outFront, outBack, in, info, &CSpecialFilter::setInfoMiddle, &CSpecialFilter::filterMiddle);
}
RTN FilterDuplexLast(CImg& outFront, CImg& outBack, CImg& in, FILTERDUPLEXINFO* info) {
    return runDuplex(outFront, outBack, in, info, &CSpecialFilter::setInfoLast, &CSpecialFilter::filterLast);
}
RTN FilterDuplexNormal(CImg& outFront, CImg& outBack, CImg& in, NORMALFILTERDUPLEXINFO* info) {
    try {
        RTN r = g_SpecialFilter.filterNormalDuplex(in, info);
        if (r != RTN_OK) return r;
    } catch (const std::bad_alloc&) {
        return RTN_NOMEM;
    }
    // Both outputs are assigned after the two sides have succeeded, so a failure on either leaves
    // them as they were.
    outFront.attach(in);
    g_SpecialFilter.takeBackImage(outBack);
    return RTN_OK;
}

}  // namespace VK3300M
}  // namespace Pixam
}  // namespace Zel

// The filter chain: combination rules, the fixed order of the sixteen steps
// and the run operation that gives every step's holder its call.
#include "filters/NormalFilter.h"

#include <new>

#include "filters/GrayToBinary.h"
#include "filters/Inverse.h"
#include "filters/StepRecords.h"
#include "filters/Steps.h"
#include "filters/ZelLogger.h"

namespace Zel {
namespace Pixam {

namespace {

// Creates the step's filter on first use (nullptr from the factory: the
// filter is not part of the module, RTN_NOTSUPPORT), then runs the call.
template <class Make>
RTN runStep(CIPHolder& holder, int mode, Make make, CImg& image, const void* info, int type) {
    // The mode is handed over only when the filter is created. Later calls find the filter in the
    // holder and ignore both mode and make, so a step whose mode can change must set it on the
    // holder itself.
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

// The blank-page measure's resolution corrections of this chain.
const double kBlankCorrection[10][2] = {{100, -0.16}, {150, 0.36}, {200, -0.1}, {240, -0.1}, {300, -0.17},
                                        {400, -0.27}, {600, -0.44}, {0, 0},     {0, 0},      {0, 0}};
constexpr std::uint64_t kBlankEdgeFlags = 257;

std::unique_ptr<CIPBase> makeGrayToBinaryFilter() { return std::unique_ptr<CIPBase>(new CGrayToBinary); }
std::unique_ptr<CIPBase> makeInverseFilter() { return std::unique_ptr<CIPBase>(new CInverse); }

}  // namespace

CNormalFilter::CNormalFilter() {
    // With the record zeroed, every parameter pointer is null and every switch is off until
    // setInfo accepts a record.
    std::memset(&m_Record, 0, sizeof m_Record);
    OpenLog(kPixamLogPath);
}

CNormalFilter::~CNormalFilter() = default;

RTN CNormalFilter::execute(CIPHolder& holder, CImg& image, const void* info, int type) {
    RTN r;
    switch (type) {
        case kCallWhole: r = holder.executeWhole(image, info); break;
        case kCallFirst: r = holder.executeFirst(image, info); break;
        case kCallMiddle: r = holder.executeMiddle(image, info); break;
        case kCallLast: r = holder.executeLast(image, info); break;
        // An unknown call type does not reach the holder, but it is still logged with its RTN_ERR.
        default: r = RTN_ERR; break;
    }
    CIPBase* f = holder.getFilter();
    WriteLog("%30s.IP[%d] return %d", f ? f->getName() : "", type, r);
    return r;
}

// ---- parameters -------------------------------------------------------------

void CNormalFilter::announcePage() {
    // The collecting steps reserve their page buffer for the page the record
    // describes (the longer of the two descriptions).
    LONG lines = m_Record.ImageInfo[0].lHeight;
    // With an input of 3000 lines and an output of 3500, every holder is told 3500.
    if (m_Record.ImageInfo[1].lHeight > lines) lines = m_Record.ImageInfo[1].lHeight;
    for (CIPHolder& h : m_Holders) h.bands().expectLines(lines);
}

RTN CNormalFilter::setInfo(CImg&, const void* info) {
    if (!info) return RTN_PAR;
    // The old record is cleared before the new one is examined, so after a refused size the chain
    // holds no parameters rather than those of the previous page.
    std::memset(&m_Record, 0, sizeof m_Record);
    // The first DWORD of either record is its size, and that alone decides whether the pointer is
    // read as the simplex or the duplex form.
    const DWORD size = *static_cast<const DWORD*>(info);
    if (size == kNormalFilterSimplexInfoSize) {
        const NORMALFILTERSIMPLEXINFO* s = static_cast<const NORMALFILTERSIMPLEXINFO*>(info);
        if (s->NormalFilterInfo.ulSize != kNormalFilterInfoSize) return RTN_PAR;
        // The simplex record is laid over the start of the duplex one, so the two must agree in
        // layout that far. The copy is shallow: the step records stay the caller's, must outlive
        // the filter calls, and receive the results that the text direction and blank page steps
        // write.
        std::memcpy(&m_Record, s, sizeof *s);
        m_Record.bPutImageOnSide = 0;
        announcePage();
        return check(0);
    }
    if (size == kNormalFilterDuplexInfoSize) {
        const NORMALFILTERDUPLEXINFO* d = static_cast<const NORMALFILTERDUPLEXINFO*>(info);
        if (d->NormalFilterInfo[0].ulSize != kNormalFilterInfoSize ||
            d->NormalFilterInfo[1].ulSize != kNormalFilterInfoSize)
            return RTN_PAR;
        std::memcpy(&m_Record, d, sizeof *d);
        announcePage();
        // The record is already stored when the rules are checked, so a refused combination stays
        // in m_Record. The back is checked only if the front passes.
        RTN r = check(0);
        return r != RTN_OK ? r : check(1);
    }
    return RTN_PAR;
}

namespace {
// Every step before the binarization is off. Each of them is switched on by
// one of these, but colour to gray, which runs whenever colour is asked for
// as gray.
bool stepsBeforeBinarizationOff(const NORMALFILTERINFO& n, LONG imageSpp, LONG outputSpp) {
    // The last term mirrors the condition in stepColorToGray: a three-sample image with one-sample
    // output is converted even though no parameter asks for it. A new step ahead of the
    // binarization needs its switch added here, or callers would be told that the image passes
    // untouched.
    return !n.bReduceMoire && !n.bAutoSize && !n.bSkewCorrection && !n.pDetectColorOrGrayInfo &&
           !n.pDropOutColorInfo && !n.pEmphasisColorInfo && !n.pEraseBackPageInfo && !n.pGRCInfo &&
           !n.pEmphasisEdgeInfo && !n.pTextImageDirectionInfo && !n.pRotate90xInfo && !n.pBlankPageInfo &&
           !(imageSpp == 3 && outputSpp == 1);
}
}  // namespace

bool CNormalFilter::sideLeavesImage(const NORMALFILTERINFO& n, LONG imageSpp, LONG outputSpp) {
    return stepsBeforeBinarizationOff(n, imageSpp, outputSpp) && !n.pGrayToBinaryInfo && !n.bInverse;
}

bool CNormalFilter::sideOnlyReadsBands(const NORMALFILTERINFO& n, LONG imageSpp, LONG outputSpp) {
    // The binarization that collects the page copies each band into the page
    // and works on that; the inversion after it sees only its result.
    const bool collects = n.pGrayToBinaryInfo && (n.pGrayToBinaryInfo->Method & 0xffffffffu) == 8;
    // An inversion is accepted only together with the collecting binarization. Without that,
    // sideLeavesImage has to hold, and bInverse alone makes it false because the inversion
    // complements the band in place.
    return stepsBeforeBinarizationOff(n, imageSpp, outputSpp) && (collects || sideLeavesImage(n, imageSpp, outputSpp));
}

RTN CNormalFilter::check(int side) {
    const NORMALFILTERINFO& n = sideInfo(side);
    // Method 8 excludes erase back page, and also a GRC record with both brightness and contrast
    // nonzero. One of the two alone passes, for example brightness 10 with contrast 0. When colour
    // detection is requested, the GRC rule is not applied here.
    if (n.pGrayToBinaryInfo && n.pGrayToBinaryInfo->Method == 8) {
        if (n.pEraseBackPageInfo) return RTN_COND;
        if (!n.pDetectColorOrGrayInfo && n.pGRCInfo && n.pGRCInfo->ucBrightness != 0 && n.pGRCInfo->ucContrast != 0)
            return RTN_COND;
    }
    // Drop-out and emphasis colour are accepted only on a side that also has an erase back page
    // record.
    if ((n.pDropOutColorInfo || n.pEmphasisColorInfo) && !n.pEraseBackPageInfo) return RTN_COND;
    return RTN_OK;
}

// ---- the chain --------------------------------------------------------------

RTN CNormalFilter::filterSide(CImg& image, int side, int type) {
    // The order carries data between steps. Text direction stores its angle before the rotation
    // reads it, and the blank page step runs before the binarization because it prepares its own
    // binary copy from the still unconverted image. After a failure the later steps do not get
    // this call at all.
    RTN r;
    if ((r = stepDetectColorOrGray(image, side, type)) != RTN_OK) return r;
    if ((r = stepResolutionConvert(image, side, type)) != RTN_OK) return r;
    if ((r = stepResolutionConvertWithReduceMoire(image, side, type)) != RTN_OK) return r;
    if ((r = stepEraseBackPage(image, side, type)) != RTN_OK) return r;
    if ((r = stepDropOutColor(image, side, type)) != RTN_OK) return r;
    if ((r = stepEmphasisColor(image, side, type)) != RTN_OK) return r;
    if ((r = stepColorToGray(image, side, type)) != RTN_OK) return r;
    if ((r = stepGRC(image, side, type)) != RTN_OK) return r;
    if ((r = stepEmphasisEdge(image, side, type)) != RTN_OK) return r;
    if ((r = stepSkewCorrection(image, side, type)) != RTN_OK) return r;
    if ((r = stepAutoSize(image, side, type)) != RTN_OK) return r;
    if ((r = stepTextImageDirection(image, side, type)) != RTN_OK) return r;
    if ((r = stepRotate90x(image, side, type)) != RTN_OK) return r;
    if ((r = stepIsBlankPage(image, side, type)) != RTN_OK) return r;
    if ((r = stepGrayToBinary(image, side, type)) != RTN_OK) return r;
    return stepInverse(image, side, type);
}

RTN CNormalFilter::filterDuplex(CImg& front, CImg& back, int type) {
    // Without joining, each side runs the full chain on its own, and a failing front keeps the
    // back from running.
    if (!m_Record.bPutImageOnSide) {
        RTN r = filterSide(front, 0, type);
        return r != RTN_OK ? r : filterSide(back, 1, type);
    }
    // For joined output the rotation has to wait until both sides form one image, so the rotation
    // records are hidden while the sides run. The back's text direction is hidden as well; the
    // front's stays and supplies the angle for the joined page.
    ROTATE90XINFO* rotFront = m_Record.NormalFilterInfo[0].pRotate90xInfo;
    ROTATE90XINFO* rotBack = m_Record.NormalFilterInfo[1].pRotate90xInfo;
    TEXTIMAGEDIRECTIONINFO* tidBack = m_Record.NormalFilterInfo[1].pTextImageDirectionInfo;
    m_Record.NormalFilterInfo[0].pRotate90xInfo = nullptr;
    m_Record.NormalFilterInfo[1].pRotate90xInfo = nullptr;
    m_Record.NormalFilterInfo[1].pTextImageDirectionInfo = nullptr;
    RTN r = filterSide(front, 0, type);
    if (r == RTN_OK) r = filterSide(back, 1, type);
    if (r == RTN_OK) r = stepPutImageOnSide(front, back, type);
    // The pointers are put back before the result is examined, so a failed call leaves the record
    // complete for the next one.
    m_Record.NormalFilterInfo[0].pRotate90xInfo = rotFront;
    m_Record.NormalFilterInfo[1].pRotate90xInfo = rotBack;
    m_Record.NormalFilterInfo[1].pTextImageDirectionInfo = tidBack;
    if (r != RTN_OK) return r;
    // rotationAngle refuses to rotate while bPutImageOnSide is set, so the switch is cleared for
    // just this one step and then set again, on failure too. The angle is worked out as for side
    // 0.
    m_Record.bPutImageOnSide = 0;
    r = stepRotate90x(front, 0, type);
    m_Record.bPutImageOnSide = 1;
    if (r != RTN_OK) return r;
    // A blank page record on either side makes a joined call return RTN_PAR, and only at this
    // point, after the steps have run and the sides have been joined.
    if (m_Record.NormalFilterInfo[0].pBlankPageInfo || m_Record.NormalFilterInfo[1].pBlankPageInfo) return RTN_PAR;
    return RTN_OK;
}

// ---- model steps in their base form -----------------------------------------

RTN CNormalFilter::stepDetectColorOrGray(CImg&, int, int) { return RTN_NOTSUPPORT; }

// This and the next step are alternatives selected by bReduceMoire. The one that is not selected
// passes with RTN_OK, and the selected one reports RTN_NOTSUPPORT until a model filter overrides
// it.
RTN CNormalFilter::stepResolutionConvert(CImg&, int side, int) {
    return sideInfo(side).bReduceMoire ? RTN_OK : RTN_NOTSUPPORT;
}

RTN CNormalFilter::stepResolutionConvertWithReduceMoire(CImg&, int side, int) {
    return sideInfo(side).bReduceMoire ? RTN_NOTSUPPORT : RTN_OK;
}

// Skew correction and auto size do not look at the parameters here, so a chain that reaches them
// gets through only with the model's overrides.
RTN CNormalFilter::stepSkewCorrection(CImg&, int, int) { return RTN_NOTSUPPORT; }
RTN CNormalFilter::stepAutoSize(CImg&, int, int) { return RTN_NOTSUPPORT; }

// ---- steps ------------------------------------------------------------------

RTN CNormalFilter::stepEraseBackPage(CImg& image, int side, int type) {
    const NORMALFILTERINFO& n = sideInfo(side);
    if (!n.pEraseBackPageInfo) return RTN_OK;
    return runStep(holder(kHolderEraseBackPage, side), kModeBand, makeEraseBackPage, image, n.pEraseBackPageInfo,
                   type);
}

RTN CNormalFilter::stepDropOutColor(CImg& image, int side, int type) {
    const NORMALFILTERINFO& n = sideInfo(side);
    if (!n.pDropOutColorInfo) return RTN_OK;
    return runStep(holder(kHolderDropOutColor, side), kModeBand, makeDropOutColor, image, n.pDropOutColorInfo, type);
}

RTN CNormalFilter::stepEmphasisColor(CImg& image, int side, int type) {
    const NORMALFILTERINFO& n = sideInfo(side);
    if (!n.pEmphasisColorInfo) return RTN_OK;
    return runStep(holder(kHolderEmphasisColor, side), kModeBand, makeEmphasisColor, image, n.pEmphasisColorInfo,
                   type);
}

RTN CNormalFilter::stepColorToGray(CImg& image, int side, int type) {
    // The test uses the samples the image has now, not those of the input description, so an image
    // that an earlier step has already made one-sample is left alone.
    if (!(image.getSpp() == 3 && m_Record.ImageInfo[1].lSpp == 1)) return RTN_OK;
    return runStep(holder(kHolderColorToGray, side), kModeBand, makeColorToGray, image, nullptr, type);
}

RTN CNormalFilter::grcMode(int side, int& mode, bool& flag) const {
    const IMAGEINFO& out = m_Record.ImageInfo[1];
    const NORMALFILTERINFO& n = sideInfo(side);
    flag = false;
    // The first match wins: three-sample output gives mode 2 at any depth, 8-bit one-sample output
    // gives mode 1, and what remains is taken as black-and-white and gives mode 0. Only mode 0 can
    // set the flag.
    if (out.lSpp == 3) {
        mode = 2;
        return RTN_OK;
    }
    if (out.lBps == 8) {
        mode = 1;
        return RTN_OK;
    }
    if (!n.pGrayToBinaryInfo) return RTN_PAR;
    mode = 0;
    // Method 1 is error diffusion. Other methods with both brightness and
    // contrast set reach this step only with empty bands (check and the colour
    // decision rule the combination out otherwise), so the flag stays false.
    flag = n.pGrayToBinaryInfo->Method == 1;
    return RTN_OK;
}

RTN CNormalFilter::stepGRC(CImg& image, int side, int type) {
    const NORMALFILTERINFO& n = sideInfo(side);
    if (!n.pGRCInfo) return RTN_OK;
    int mode = 0;
    bool flag = false;
    RTN r = grcMode(side, mode, flag);
    if (r != RTN_OK) return r;
    CIPHolder& h = holder(kHolderGRC, side);
    try {
        // The filter is created here rather than in runStep because setGRCMode needs it before the
        // call. The mode is set again on every call, since the filter outlives the page and the
        // next record may ask for another output.
        if (!h.getFilter()) {
            std::unique_ptr<CIPBase> f = makeGRC();
            if (!f) return RTN_NOTSUPPORT;
            h.setFilter(std::move(f), kModeBand);
        }
        setGRCMode(*h.getFilter(), mode, flag);
    } catch (const std::bad_alloc&) {
        return RTN_NOMEM;
    }
    return runStep(h, kModeBand, makeGRC, image, n.pGRCInfo, type);
}

RTN CNormalFilter::stepEmphasisEdge(CImg& image, int side, int type) {
    const NORMALFILTERINFO& n = sideInfo(side);
    if (!n.pEmphasisEdgeInfo) return RTN_OK;
    return runStep(holder(kHolderEmphasisEdge, side), kModeBandFlush3, makeEmphasisEdge, image, n.pEmphasisEdgeInfo,
                   type);
}

RTN CNormalFilter::stepTextImageDirection(CImg& image, int side, int type) {
    NORMALFILTERINFO& n = sideInfo(side);
    TEXTIMAGEDIRECTIONINFO* tid = n.pTextImageDirectionInfo;
    if (!tid) return RTN_OK;
    CIPHolder& h = holder(kHolderTextImageDirection, side);
    RTN r = runStep(h, kModeCollect, makeTextImageDirection, image, tid, type);
    if (r != RTN_OK) return r;
    // The direction is known only when the page is complete. Until then the caller's record reads
    // 0, so rotationAngle never works with the result of the previous page.
    if (type == kCallWhole || type == kCallLast) {
        int deg = 0;
        double rad = 0.0;
        getTextImageDirectionResult(*h.getFilter(), deg, rad);
        tid->nDeg = deg;
        tid->dRad = rad;
    } else {
        tid->nDeg = 0;
        tid->dRad = 0.0;
    }
    return RTN_OK;
}

bool CNormalFilter::rotationAngle(int side, LONG& angle) const {
    // On this return angle is left untouched, so callers must look at it only when the result is
    // true.
    if (m_Record.bPutImageOnSide) return false;
    const NORMALFILTERINFO& n = sideInfo(side);
    // The detected direction is undone by turning the rest of the circle: nDeg 90 gives 270. With
    // nDeg 0 the angle is 360, not 0, so the rotation step still runs and its holder receives
    // every band of the page, including those that come before the direction is known.
    angle = n.pTextImageDirectionInfo ? 360 - n.pTextImageDirectionInfo->nDeg : 0;
    // The back turns the opposite way to the front. For nDeg 90 and lDegree 90 the front gets 270
    // + 90 = 360 and the back 270 + 270 = 540; the sum is passed on without reduction to a single
    // turn. A rotation record makes the step run whatever the sum is.
    if (n.pRotate90xInfo) angle += side == 0 ? n.pRotate90xInfo->lDegree : 360 - n.pRotate90xInfo->lDegree;
    return n.pRotate90xInfo || angle != 0;
}

RTN CNormalFilter::stepRotate90x(CImg& image, int side, int type) {
    LONG angle = 0;
    if (!rotationAngle(side, angle)) return RTN_OK;
    // The filter gets a record built for this call, with the combined angle, instead of the
    // caller's own rotation record.
    ROTATE90XINFO rec{kRotate90xInfoSize, angle};
    return runStep(holder(kHolderRotate90x, side), kModeCollect, makeRotate90x, image, &rec, type);
}

LONG CNormalFilter::blankDotThreshold(LONG blankSkipSlice) {
    const double s = static_cast<double>(blankSkipSlice);
    // The two lines meet at 50, where both give 1250; above that the threshold climbs about thirty
    // times as fast. A value of 10 gives 250, and 60 gives 7767.4 + 1250, cut to 9017. A value of
    // 0 gives 0, which the measure treats as never blank.
    const double t = s < 50 ? s * 25 : (s - 50) * 776.74 + 1250;
    return static_cast<LONG>(t);
}

RTN CNormalFilter::stepIsBlankPage(CImg& image, int side, int type) {
    NORMALFILTERINFO& n = sideInfo(side);
    BLANKPAGEINFO* blank = n.pBlankPageInfo;
    if (!blank) return RTN_OK;
    // Everything below works on a copy, because the measure wants the page in its binary form
    // while the chain's image must reach the real binarization unchanged. An empty copy of an
    // image that has pixels means the memory ran out.
    CImg copy(image);
    if (!image.isNull() && copy.isNull()) return RTN_NOMEM;
    if (n.pGrayToBinaryInfo) {
        GRAYTOBINARYINFO plain = *n.pGrayToBinaryInfo;
        // The measure's copy is binarized with method 0 whatever method the side asks for. That
        // also lets it run band by band when the real step, with method 8, collects the page.
        plain.Method = 0;
        // The copies have holders of their own, 30 and 31 for front and back, so their bands do
        // not mix with those of the real binarization in 28 and 29. The inversion of the copy uses
        // 34 and 35 in the same way.
        CIPHolder& bh = holder(kHolderGrayToBinary + 2, side);
        bh.setMode(kModeBand);
        RTN r = runStep(bh, kModeBand, makeGrayToBinaryFilter, copy, &plain, type);
        if (r != RTN_OK) return r;
        if (n.bInverse) {
            r = runStep(holder(kHolderInverse + 2, side), kModeBand, makeInverseFilter, copy, nullptr, type);
            if (r != RTN_OK) return r;
        }
    }
    CIPHolder& h = holder(kHolderIsBlankPage, side);
    try {
        if (!h.getFilter()) {
            std::unique_ptr<CIPBase> f = makeIsBlankPage(kBlankEdgeFlags, kBlankCorrection, 0);
            if (!f) return RTN_NOTSUPPORT;
            // The page has to be collected: the filter answers only the whole-page call and
            // returns RTN_NOTSUPPORT for first, middle and last bands.
            h.setFilter(std::move(f), kModeCollect);
        }
    } catch (const std::bad_alloc&) {
        return RTN_NOMEM;
    }
    if (blank->ulSize != kBlankPageInfoSize) return RTN_PAR;
    // The caller's verdict is cleared on every call and can become 1 only at the whole or last
    // call, so it means nothing before the page ends.
    blank->bBlankPage = 0;
    ISBLANKPAGEPARAM param{};
    param.ulSize = 40;
    param.lRatioLimit = 0;
    param.lLevel = 128;
    param.lDotThreshold = blankDotThreshold(blank->lBlankSkipSlice);
    // The filter is already in the holder, so the factory passed here is an empty one that is not
    // called.
    RTN r = runStep(h, kModeCollect, [] { return std::unique_ptr<CIPBase>(); }, copy, &param, type);
    if (r == RTN_OK && (type == kCallWhole || type == kCallLast))
        blank->bBlankPage = getBlankPageResult(*h.getFilter()) ? 1 : 0;
    return r;
}

RTN CNormalFilter::stepGrayToBinary(CImg& image, int side, int type) {
    const NORMALFILTERINFO& n = sideInfo(side);
    if (!n.pGrayToBinaryInfo) return RTN_OK;
    const int mode = n.pGrayToBinaryInfo->Method == 8 ? kModeCollect : kModeBand;
    CIPHolder& h = holder(kHolderGrayToBinary, side);
    // The holder keeps its filter from page to page while the method may change, and runStep would
    // apply the mode only on creation. So the mode is set on every call.
    h.setMode(mode);
    return runStep(h, mode, makeGrayToBinaryFilter, image, n.pGrayToBinaryInfo, type);
}

RTN CNormalFilter::stepInverse(CImg& image, int side, int type) {
    if (!sideInfo(side).bInverse) return RTN_OK;
    return runStep(holder(kHolderInverse, side), kModeBand, makeInverseFilter, image, nullptr, type);
}

RTN CNormalFilter::stepPutImageOnSide(CImg& front, CImg& back, int type) {
    if (!m_Record.bPutImageOnSide) return RTN_OK;
    PUTIMAGEONSIDEINFO rec{};
    rec.ulSize = 32;
    rec.lAlign = 1;
    rec.bFillBlack = 0;
    // The target is the front if it has pixels, otherwise the back. Since bImageIsLeft follows the
    // same choice, the front's place is on the left in both cases.
    const bool onFront = !front.isNull();
    rec.pOtherImage = onFront ? &back : &front;
    rec.bImageIsLeft = onFront;
    CImg& target = onFront ? front : back;
    // The filter carries the lines of the longer side from call to call, so
    // its holder must reach it at the page's last call even when that band is
    // empty: otherwise the carried lines would be lost.
    RTN r = runStep(holder(kHolderPutImageOnSide), kModeBandFlush, makePutImageOnSide, target, &rec, type);
    // The other image is emptied only after success, as its lines now belong to the target or are
    // carried in the filter. After a failure both images are left to the caller.
    if (r == RTN_OK) rec.pOtherImage->deleteImage();
    return r;
}

// ---- one-filter operations --------------------------------------------------

RTN CNormalFilter::DropOutColor(CImg& image, const DROPOUTCOLORINFO* info) {
    // This and the following operations use the same side-0 holders as the chain, so they share
    // its filter objects and whatever state those keep between calls.
    return runStep(holder(kHolderDropOutColor), kModeBand, makeDropOutColor, image, info, kCallWhole);
}
RTN CNormalFilter::EmphasisColor(CImg& image, const EMPHASISCOLORINFO* info) {
    return runStep(holder(kHolderEmphasisColor), kModeBand, makeEmphasisColor, image, info, kCallWhole);
}
RTN CNormalFilter::EraseBackPage(CImg& image, const ERASEBACKPAGEINFO* info) {
    return runStep(holder(kHolderEraseBackPage), kModeBand, makeEraseBackPage, image, info, kCallWhole);
}
RTN CNormalFilter::ColorToGray(CImg& image) {
    return runStep(holder(kHolderColorToGray), kModeBand, makeColorToGray, image, nullptr, kCallWhole);
}
RTN CNormalFilter::GRC(CImg& image, const GRCINFO* info, int mode, bool flag) {
    CIPHolder& h = holder(kHolderGRC);
    try {
        if (!h.getFilter()) {
            std::unique_ptr<CIPBase> f = makeGRC();
            if (!f) return RTN_NOTSUPPORT;
            h.setFilter(std::move(f), kModeBand);
        }
        // Here the curve family and the flag come from the caller; grcMode and the output
        // description are not consulted.
        setGRCMode(*h.getFilter(), mode, flag);
    } catch (const std::bad_alloc&) {
        return RTN_NOMEM;
    }
    return runStep(h, kModeBand, makeGRC, image, info, kCallWhole);
}
RTN CNormalFilter::EmphasisEdge(CImg& image, const EMPHASISEDGEINFO* info) {
    return runStep(holder(kHolderEmphasisEdge), kModeBandFlush3, makeEmphasisEdge, image, info, kCallWhole);
}
RTN CNormalFilter::GrayToBinary(CImg& image, const GRAYTOBINARYINFO* info) {
    return runStep(holder(kHolderGrayToBinary), kModeBand, makeGrayToBinaryFilter, image, info, kCallWhole);
}
RTN CNormalFilter::Inverse(CImg& image) {
    return runStep(holder(kHolderInverse), kModeBand, makeInverseFilter, image, nullptr, kCallWhole);
}
RTN CNormalFilter::PutImageOnSide(CImg& dst, CImg& src, CImg& other) {
    PUTIMAGEONSIDEINFO rec{};
    rec.ulSize = 32;
    rec.lAlign = 1;
    rec.pOtherImage = &other;
    // src takes the left half and is itself worked on; dst is touched only after success. Unlike
    // the chain's step, this one does not empty the other image.
    rec.bImageIsLeft = true;
    RTN r = runStep(holder(kHolderPutImageOnSide), kModeBand, makePutImageOnSide, src, &rec, kCallWhole);
    if (r == RTN_OK) dst.attach(src);
    return r;
}
RTN CNormalFilter::TextImageDirection(CImg& image, TEXTIMAGEDIRECTIONINFO* info) {
    return runStep(holder(kHolderTextImageDirection), kModeCollect, makeTextImageDirection, image, info, kCallWhole);
}
RTN CNormalFilter::Rotate90x(CImg& image, const ROTATE90XINFO* info) {
    // The angle is used as the caller gives it, without the text direction and without the
    // reversed turn that rotationAngle applies to the back.
    return runStep(holder(kHolderRotate90x), kModeCollect, makeRotate90x, image, info, kCallWhole);
}
RTN CNormalFilter::IsBlankPage(CImg& image, BLANKPAGEINFO* info) {
    // The record is read and written here directly, so a missing one has to be refused before the
    // filter sees anything.
    if (!info) return RTN_PAR;
    CIPHolder& h = holder(kHolderIsBlankPage);
    try {
        if (!h.getFilter()) {
            std::unique_ptr<CIPBase> f = makeIsBlankPage(kBlankEdgeFlags, kBlankCorrection, 0);
            if (!f) return RTN_NOTSUPPORT;
            h.setFilter(std::move(f), kModeCollect);
        }
    } catch (const std::bad_alloc&) {
        return RTN_NOMEM;
    }
    ISBLANKPAGEPARAM param{};
    param.ulSize = 40;
    param.lLevel = 128;
    param.lDotThreshold = blankDotThreshold(info->lBlankSkipSlice);
    // The image is measured as it comes, with no copy, binarization or inversion as in
    // stepIsBlankPage. The ratio limit stays 0 from the initialization, and the caller's verdict
    // changes only on success.
    RTN r = runStep(h, kModeCollect, [] { return std::unique_ptr<CIPBase>(); }, image, &param, kCallWhole);
    if (r == RTN_OK) info->bBlankPage = getBlankPageResult(*h.getFilter()) ? 1 : 0;
    return r;
}

}  // namespace Pixam
}  // namespace Zel

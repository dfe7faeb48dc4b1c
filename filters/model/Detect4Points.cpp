// Four-point detection step of the model filter (see Detect4Points.h).
#include "filters/model/Detect4Points.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ZelIp/detect/ZelDetectSlantAndSize.h"
#include "filters/Steps.h"

namespace Zel {
namespace Pixam {
namespace VK3300M {

namespace {
// Must stay equal to sizeof(DETECT4POINTSPARAM), eight 8-byte words; validParam turns away a
// record whose ulSize differs.
constexpr LONG kParamSize = 64;
constexpr std::int32_t kDetectNoMem = static_cast<std::int32_t>(0x80000002u);
}  // namespace

// The zeroed m_Param matters: its NULL pDetect4PointsInfo is how setInfoLast knows that no page
// was begun, and handle 0 stands for no detector.
CDetect4Points::CDetect4Points() : m_Param(), m_hDetector(0) {}

// Covers a page given up before its last band. The destroy command still reads size and margins
// through the kept pointer, so the caller's record must outlive a live detector.
CDetect4Points::~CDetect4Points() {
    if (m_hDetector == 0) return;
    CImg empty;
    Detect4Points(empty, kSlantDestroy);
}

bool CDetect4Points::validParam(const void* info) {
    if (!info) return false;
    const DETECT4POINTSPARAM* p = static_cast<const DETECT4POINTSPARAM*>(info);
    return p->ulSize == kParamSize && p->pDetect4PointsInfo &&
           p->pDetect4PointsInfo->ulSize == static_cast<LONG>(kDetect4PointsInfoSize);
}

// A record that fails the check leaves the kept one and any running detector as they were.
RTN CDetect4Points::setInfo(CImg& image, const void* info) {
    if (!validParam(info)) return RTN_PAR;
    const DETECT4POINTSPARAM* p = static_cast<const DETECT4POINTSPARAM*>(info);
    // The detector is made for the whole page: its width and length with the
    // band's format and resolutions; no pixels are read at create.
    CImg page;
    IMAGEINFO* d = page.getInfo();
    d->lWidth = p->lWidth;
    d->lHeight = p->lLines;
    d->lBps = image.getInfo()->lBps;
    d->lSpp = image.getInfo()->lSpp;
    d->dwRGBOrder = image.getInfo()->dwRGBOrder;
    d->lXResolution = image.getInfo()->lXResolution;
    d->lYResolution = image.getInfo()->lYResolution;
    // Stored before the commands because Detect4Points fills its request from m_Param. This copies
    // the pointer, not the DETECT4POINTSINFO behind it.
    m_Param = *p;
    RTN r = RTN_OK;
    if (m_hDetector != 0) r = Detect4Points(page, kSlantDestroy);
    if (r == RTN_OK) r = Detect4Points(page, kSlantCreate);
    // The description carried no buffer; leave nothing for CImg to free.
    std::memset(d, 0, sizeof *d);
    return r;
}

RTN CDetect4Points::setInfoLast(CImg&, const void* info) {
    if (!validParam(info)) return RTN_PAR;
    const DETECT4POINTSINFO* src = static_cast<const DETECT4POINTSPARAM*>(info)->pDetect4PointsInfo;
    DETECT4POINTSINFO* kept = m_Param.pDetect4PointsInfo;
    // Without a first call there is no kept record: the given one becomes it.
    if (!kept) {
        m_Param = *static_cast<const DETECT4POINTSPARAM*>(info);
        return RTN_OK;
    }
    if (kept == src) return RTN_OK;
    // Only these inputs are taken over. Reference points and page size stay those of the first
    // call, and the results still go into the kept record, not into this one.
    kept->Size[0] = src->Size[0];
    kept->Size[1] = src->Size[1];
    kept->lTopMargin = src->lTopMargin;
    kept->lBottomMargin = src->lBottomMargin;
    kept->lLeftMargin = src->lLeftMargin;
    kept->lRightMargin = src->lRightMargin;
    return RTN_OK;
}

// The request is built afresh from m_Param for each command; what links one band to the next is
// the handle, passed in and read back here.
RTN CDetect4Points::Detect4Points(CImg& image, int command) {
    ZELIMAGEINFO band = *image.getInfo();
    tagSLANTSIZEINFOEX rec;
    std::memset(&rec, 0, sizeof rec);
    rec.cbSize = sizeof rec;
    rec.hHandle = m_hDetector;
    rec.lCommand = command;
    rec.lRef1X = m_Param.lRefX1;
    rec.lRef1Y = m_Param.lRefY1;
    rec.lRef2X = m_Param.lRefX2;
    rec.lRef2Y = m_Param.lRefY2;
    DETECT4POINTSINFO* info = m_Param.pDetect4PointsInfo;
    if (info) {
        rec.lDocWidth = info->Size[0];
        rec.lDocLength = info->Size[1];
        rec.lTopMargin = info->lTopMargin;
        rec.lBottomMargin = info->lBottomMargin;
        rec.lLeftMargin = info->lLeftMargin;
        rec.lRightMargin = info->lRightMargin;
    }
    rec.lThreshold0 = 20;
    rec.lThreshold1 = 20;
    rec.lEdgeMargin = 0;
    rec.lLineDistance = -1;
    std::int32_t status;
    try {
        status = DetectSlantAndSizeEx(&band, &rec);
    } catch (const std::bad_alloc&) {
        // The entry point has destroyed the detector and cleared the handle.
        m_hDetector = rec.hHandle;
        return RTN_NOMEM;
    }
    // Taken back whatever the status, so that setInfo and the destructor go by what the detector
    // left.
    m_hDetector = rec.hHandle;
    if (command == kSlantResult && info) {
        info->LeftTop[0] = rec.lLeftTopX;
        info->LeftTop[1] = rec.lLeftTopY;
        info->RightTop[0] = rec.lRightTopX;
        info->RightTop[1] = rec.lRightTopY;
        info->LeftBottom[0] = rec.lLeftBottomX;
        info->LeftBottom[1] = rec.lLeftBottomY;
        info->RightBottom[0] = rec.lRightBottomX;
        info->RightBottom[1] = rec.lRightBottomY;
        // Each side of the rectangle is the outer one of its two corners. Corners (10,20),
        // (110,5), (25,220) and (125,205), in the order above, give left 10, top 5, right 125,
        // bottom 220.
        info->rectDoc[0] = std::min(rec.lLeftTopX, rec.lLeftBottomX);
        info->rectDoc[1] = std::min(rec.lLeftTopY, rec.lRightTopY);
        info->rectDoc[2] = std::max(rec.lRightTopX, rec.lRightBottomX);
        info->rectDoc[3] = std::max(rec.lLeftBottomY, rec.lRightBottomY);
        info->vectorSlant[0] = rec.lSlantX;
        info->vectorSlant[1] = rec.lSlantY;
    }
    if (status == 0) return RTN_OK;
    return status == kDetectNoMem ? RTN_NOMEM : RTN_PAR;
}

// A failure skips the destroy command; a detector that is still alive then stays until the next
// setInfo or the destructor. After success the handle has been through destroy, so another page
// needs setInfo first.
RTN CDetect4Points::filter(CImg& image) {
    RTN r = Detect4Points(image, kSlantFirst);
    if (r == RTN_OK) r = Detect4Points(image, kSlantResult);
    if (r == RTN_OK) r = Detect4Points(image, kSlantDestroy);
    return r;
}

RTN CDetect4Points::filterFirst(CImg& image) { return Detect4Points(image, kSlantFirst); }

RTN CDetect4Points::filterMiddle(CImg& image) { return Detect4Points(image, kSlantMiddle); }

RTN CDetect4Points::filterLast(CImg& image) {
    RTN r = Detect4Points(image, kSlantLast);
    if (r == RTN_OK) r = Detect4Points(image, kSlantResult);
    if (r == RTN_OK) r = Detect4Points(image, kSlantDestroy);
    return r;
}

}  // namespace VK3300M

// The caller owns the step. Deleting it through CIPBase reaches ~CDetect4Points, which is virtual,
// so a live detector goes with it.
std::unique_ptr<CIPBase> makeDetect4Points() { return std::unique_ptr<CIPBase>(new VK3300M::CDetect4Points()); }

}  // namespace Pixam
}  // namespace Zel

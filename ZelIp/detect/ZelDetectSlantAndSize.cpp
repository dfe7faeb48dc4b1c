// Flat slant and size detection entry points (see ZelDetectSlantAndSize.h).
#include "ZelIp/detect/ZelDetectSlantAndSize.h"

#include <cstring>
#include <new>

#include "ZelIp/detect/DetectSize.h"

using Zel::LONG;

namespace {

// A null band gives an all-zero description, so commands that need no pixels can pass none. The
// pixel pointer is taken over without a copy.
CImg::tagIMGSET describeBand(const ZELIMAGEINFO* band) {
    CImg::tagIMGSET d{};
    if (!band) return d;
    d.data = band->lpImage;
    d.width = band->lWidth;
    d.height = band->lHeight;
    d.xdpi = band->lXResolution;
    d.ydpi = band->lYResolution;
    // Depth and plane stride come from the caller's fields; a product that
    // overflows describes no band the detector can read, so it is left at
    // 0 and the detector passes the band over.
    if (__builtin_mul_overflow(band->lBps, band->lSpp, &d.bpp)) d.bpp = 0;
    // In this order lSync is the length of one plane line, so a whole line takes lSpp of them:
    // 1000 bytes and three samples give a sync of 3000.
    if (band->dwRGBOrder == 1) {
        d.pixelorder = 1;
        if (__builtin_mul_overflow(band->lSync, band->lSpp, &d.sync)) d.sync = 0;
    } else {
        d.pixelorder = 0;
        d.sync = band->lSync;
    }
    return d;
}

// The handle is the detector's address held as a number, so it must be one that create stored and
// that has not been destroyed.
CDetectSize* detectorOf(LONG handle) { return reinterpret_cast<CDetectSize*>(handle); }

// The fields both record forms share, at the same offsets.
template <typename Info>
void copyResult(Info* info, const tagDETECTSIZERESULT& r, bool quarter) {
    // Both cases walk the corners in the same order, left top, left bottom, right bottom, right
    // top, with the index rising by one and wrapping after 3. The walk starts at p[3] normally and
    // at p[0] for a quarter turn.
    const tagDETECTSIZEPOINT& lt = quarter ? r.p[0] : r.p[3];
    const tagDETECTSIZEPOINT& rt = quarter ? r.p[3] : r.p[2];
    const tagDETECTSIZEPOINT& lb = quarter ? r.p[1] : r.p[0];
    const tagDETECTSIZEPOINT& rb = quarter ? r.p[2] : r.p[1];
    info->lLeftTopX = lt.x;
    info->lLeftTopY = lt.y;
    info->lRightTopX = rt.x;
    info->lRightTopY = rt.y;
    info->lLeftBottomX = lb.x;
    info->lLeftBottomY = lb.y;
    info->lRightBottomX = rb.x;
    info->lRightBottomY = rb.y;
    info->lRectLeft = r.left;
    info->lRectTop = r.top;
    info->lRectRight = r.right;
    info->lRectBottom = r.bottom;
    info->lSlantX = r.dx;
    info->lSlantY = r.dy;
}

// Document size and margins are read when the result is asked for, so a caller can set them after
// the bands have gone through. Fields not set here stay 0.
template <typename Info>
tagDETECTSIZEPARAM resultParam(const Info* info) {
    tagDETECTSIZEPARAM p;
    std::memset(&p, 0, sizeof p);
    p.size = sizeof p;
    p.docWidth = info->lDocWidth;
    p.docLength = info->lDocLength;
    p.topMargin = info->lTopMargin;
    p.bottomMargin = info->lBottomMargin;
    p.leftMargin = info->lLeftMargin;
    p.rightMargin = info->lRightMargin;
    return p;
}

// Quarter-turn rule of each form: the long form compares the slant as
// reported; the short form first scales sx by the resolutions of command 0.
bool quarterEx(const CDetectSize&, const tagDETECTSIZERESULT& r) { return r.dx < r.dy; }

// With 600 by 300 dpi, dx = 100 and dy = 60, dx scales to 50 and the result counts as a quarter
// turn, which the unscaled comparison would deny.
bool quarterShort(const CDetectSize& d, const tagDETECTSIZERESULT& r) {
    const LONG xdpi = d.page().xdpi, ydpi = d.page().ydpi;
    // Without a positive horizontal resolution there is nothing to divide by, so the slants are
    // compared as reported.
    if (xdpi <= 0) return r.dx < r.dy;
    const __int128 v = static_cast<__int128>(ydpi) * r.dx / xdpi;
    return v < r.dy;
}

// Carries out one command for either record form; the two callables supply what differs between
// them. The detector lives in hHandle from create to destroy.
template <typename Info, typename MakeParam, typename Quarter>
std::int32_t run(ZELIMAGEINFO* band, Info* info, MakeParam makeParam, Quarter quarter) {
    CImg::tagIMGSET desc = describeBand(band);
    const LONG command = info->lCommand;
    if (command == Zel::kSlantCreate) {
        CDetectSize* d = new CDetectSize();
        info->hHandle = reinterpret_cast<LONG>(d);
        tagDETECTSIZEPARAM p = makeParam(info);
        try {
            // The handle stays set whatever code init returns, so the caller still has to destroy
            // the detector.
            return d->init(desc, &p);
        } catch (const std::bad_alloc&) {
            delete d;
            info->hHandle = 0;
            throw;
        }
    }
    // This comes ahead of the handle test, so destroying a record whose handle is already 0 does
    // nothing and returns 0.
    if (command == Zel::kSlantDestroy) {
        delete detectorOf(info->hHandle);
        info->hHandle = 0;
        return 0;
    }
    if (command < 0 || command > Zel::kSlantResult || info->hHandle == 0) return Zel::kSlantBadRecord;
    CDetectSize* d = detectorOf(info->hHandle);
    try {
        switch (command) {
        case Zel::kSlantFirst:
            return d->pieceFirst(desc);
        case Zel::kSlantMiddle:
            return d->pieceMiddle(desc);
        case Zel::kSlantLast:
            return d->pieceLast(desc);
        default: {
            tagDETECTSIZERESULT r;
            std::memset(&r, 0, sizeof r);
            r.size = sizeof r;
            tagDETECTSIZEPARAM p = resultParam(info);
            d->getResult(&r, &p);
            copyResult(info, r, quarter(*d, r));
            return 0;
        }
        }
    } catch (const std::bad_alloc&) {
        // The detector is given up when memory runs out. Clearing the handle makes later band or
        // result commands return kSlantBadRecord instead of reaching the deleted object.
        delete d;
        info->hHandle = 0;
        throw;
    }
}

}  // namespace

// A record whose size does not match is turned away before its command or handle is read.
std::int32_t DetectSlantAndSizeEx(ZELIMAGEINFO* band, tagSLANTSIZEINFOEX* info) {
    if (!info || info->cbSize != static_cast<LONG>(sizeof(tagSLANTSIZEINFOEX))) return Zel::kSlantBadRecord;
    auto makeParam = [](const tagSLANTSIZEINFOEX* in) {
        tagDETECTSIZEPARAM p;
        std::memset(&p, 0, sizeof p);
        p.size = sizeof p;
        p.ref1x = in->lRef1X;
        p.ref1y = in->lRef1Y;
        p.ref2x = in->lRef2X;
        p.ref2y = in->lRef2Y;
        p.topMargin = in->lTopMargin;
        p.bottomMargin = in->lBottomMargin;
        p.leftMargin = in->lLeftMargin;
        p.rightMargin = in->lRightMargin;
        // Only the low 32 bits count, so 0xFFFFFFFF and -1 in the wide field both arrive as -1.
        p.threshold0 = static_cast<std::int32_t>(static_cast<std::uint32_t>(in->lThreshold0));
        p.threshold1 = static_cast<std::int32_t>(static_cast<std::uint32_t>(in->lThreshold1));
        p.edgeMargin = in->lEdgeMargin;
        p.lineDistance = in->lLineDistance;
        return p;
    };
    return run(band, info, makeParam, quarterEx);
}

std::int32_t DetectSlantAndSize(ZELIMAGEINFO* band, tagSLANTSIZEINFO* info) {
    if (!info || info->cbSize != static_cast<LONG>(sizeof(tagSLANTSIZEINFO))) return Zel::kSlantBadRecord;
    // This form fixes the thresholds, edge margin and line distance, which the long form takes
    // from its record. The page margins stay 0 here and reach the detector only with the result
    // command.
    auto makeParam = [](const tagSLANTSIZEINFO* in) {
        tagDETECTSIZEPARAM p;
        std::memset(&p, 0, sizeof p);
        p.size = sizeof p;
        p.ref1x = in->lRef1X;
        p.ref1y = in->lRef1Y;
        p.ref2x = in->lRef2X;
        p.ref2y = in->lRef2Y;
        p.threshold0 = -1;
        p.threshold1 = -1;
        p.edgeMargin = -1;
        p.lineDistance = 0;
        return p;
    };
    return run(band, info, makeParam, quarterShort);
}

// The flat interface: image-record functions and the filter calls, which
// convert the caller's records, copy the band into a filter image, run the
// global model filter and hand the result back in a new malloc'ed buffer.
#include "filters/model/PixamC_VK3300M.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "filters/CImg.h"
#include "filters/model/Convert.h"
#include "filters/model/SpecialFilter.h"
#include "ZelIp/BFunc.h"

using namespace PixamConvert;
namespace Lib = Zel::Pixam;
namespace Model = Zel::Pixam::VK3300M;

// ---- image-record functions ---------------------------------------------------

RTN init_IMAGEINFO(IMAGEINFO* lpInfo, unsigned long size) {
    PIXAM_REQUIRE(lpInfo, "init_IMAGEINFO");
    lpInfo->cbSize = sizeof(IMAGEINFO);
    lpInfo->lpImage = nullptr;
    lpInfo->lXpos = lpInfo->lYpos = 0;
    lpInfo->lWidth = lpInfo->lHeight = lpInfo->lSync = 0;
    lpInfo->lBps = 8;
    lpInfo->lSpp = 1;
    lpInfo->ulRGBOrder = 0;
    lpInfo->lXResolution = lpInfo->lYResolution = 300;
    lpInfo->tImageSize = 0;
    if (size == 0) return RTN_OK;
    // Contents undefined: every caller overwrites the whole buffer at once.
    lpInfo->lpImage = static_cast<unsigned char*>(Lib::CImgResultScope::s_Allocate(size));
    if (!lpInfo->lpImage) return RTN_NOMEM;
    lpInfo->tImageSize = size;
    return RTN_OK;
}

RTN copy_IMAGEINFO(IMAGEINFO* lpInfoDst, IMAGEINFO* lpInfoSrc, int mode) {
    PIXAM_REQUIRE(lpInfoDst, "copy_IMAGEINFO");
    PIXAM_REQUIRE(lpInfoSrc, "copy_IMAGEINFO");
    if (mode > 0) {
        PIXAM_REQUIRE(lpInfoDst->lpImage, "copy_IMAGEINFO");
        PIXAM_REQUIRE(lpInfoSrc->lpImage, "copy_IMAGEINFO");
        // Never more than the destination holds: a source larger than the
        // destination's buffer is refused and nothing changes.
        if (lpInfoSrc->tImageSize > lpInfoDst->tImageSize) return RTN_PAR;
    }
    unsigned char* keep = lpInfoDst->lpImage;
    *lpInfoDst = *lpInfoSrc;
    if (mode < 0) {
        lpInfoDst->lpImage = keep;
    } else if (mode == 0) {
        lpInfoDst->lpImage = lpInfoSrc->lpImage;
    } else {
        lpInfoDst->lpImage = keep;
        if (lpInfoSrc->tImageSize) std::memcpy(keep, lpInfoSrc->lpImage, lpInfoSrc->tImageSize);
    }
    return RTN_OK;
}

RTN append_IMAGEINFO(IMAGEINFO* lpInfoDst, IMAGEINFO* lpInfoSrc) {
    PIXAM_REQUIRE(lpInfoDst, "append_IMAGEINFO");
    PIXAM_REQUIRE(lpInfoSrc, "append_IMAGEINFO");
    if (!lpInfoSrc->lpImage || lpInfoSrc->tImageSize == 0) return RTN_OK;
    // A destination without a buffer counts as empty, whatever its size says.
    const bool dstHasBytes = lpInfoDst->lpImage && lpInfoDst->tImageSize;
    const std::uint64_t dstBytes = dstHasBytes ? lpInfoDst->tImageSize : 0;
    if (lpInfoSrc->tImageSize > std::numeric_limits<std::size_t>::max() - dstBytes) return RTN_NOMEM;
    if (dstHasBytes && lpInfoSrc->lHeight > 0 &&
        lpInfoDst->lHeight > std::numeric_limits<std::int64_t>::max() - lpInfoSrc->lHeight)
        return RTN_PAR;
    const std::size_t total = static_cast<std::size_t>(dstBytes + lpInfoSrc->tImageSize);
    unsigned char* buf = static_cast<unsigned char*>(std::malloc(total));
    if (!buf) return RTN_NOMEM;
    if (dstBytes) std::memcpy(buf, lpInfoDst->lpImage, dstBytes);
    std::memcpy(buf + dstBytes, lpInfoSrc->lpImage, lpInfoSrc->tImageSize);
    // The old buffer goes, also one that held no bytes: the destination's
    // record is its only reference.
    std::free(lpInfoDst->lpImage);
    if (dstHasBytes)
        lpInfoDst->lHeight += lpInfoSrc->lHeight;
    else
        lpInfoDst->lHeight = lpInfoSrc->lHeight;
    lpInfoDst->cbSize = lpInfoSrc->cbSize;
    lpInfoDst->lXpos = lpInfoSrc->lXpos;
    lpInfoDst->lYpos = lpInfoSrc->lYpos;
    lpInfoDst->lWidth = lpInfoSrc->lWidth;
    lpInfoDst->lSync = lpInfoSrc->lSync;
    lpInfoDst->lBps = lpInfoSrc->lBps;
    lpInfoDst->lSpp = lpInfoSrc->lSpp;
    lpInfoDst->ulRGBOrder = lpInfoSrc->ulRGBOrder;
    lpInfoDst->lXResolution = lpInfoSrc->lXResolution;
    lpInfoDst->lYResolution = lpInfoSrc->lYResolution;
    lpInfoDst->lpImage = buf;
    lpInfoDst->tImageSize = total;
    return RTN_OK;
}

RTN init_NORMALFILTERINFO(NORMALFILTERINFO* lpInfo) {
    PIXAM_REQUIRE(lpInfo, "init_NORMALFILTERINFO");
    std::memset(lpInfo, 0, sizeof *lpInfo);
    lpInfo->ulSize = sizeof(NORMALFILTERINFO);
    return RTN_OK;
}

RTN init_SPECIALFILTERINFO(SPECIALFILTERINFO* lpInfo) {
    PIXAM_REQUIRE(lpInfo, "init_SPECIALFILTERINFO");
    lpInfo->ulSize = sizeof(SPECIALFILTERINFO);
    lpInfo->pDetect4PointsInfo = nullptr;
    return RTN_OK;
}

// ---- filter calls -------------------------------------------------------------

namespace {

// The library sub-records of one side, for the length of one call.
struct SideRecords {
    Lib::DETECTCOLORORGRAYINFO dcg;
    Lib::DROPOUTCOLORINFO drop;
    Lib::EMPHASISCOLORINFO emph;
    Lib::ERASEBACKPAGEINFO erase;
    Lib::GRCINFO grc;
    Lib::EMPHASISEDGEINFO edge;
    Lib::TEXTIMAGEDIRECTIONINFO tid;
    Lib::ROTATE90XINFO rot;
    Lib::GRAYTOBINARYINFO g2b;
    Lib::BLANKPAGEINFO blank;

    SideRecords() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

    // Point the library record at a sub-record for each one the caller sets.
    void wire(Lib::NORMALFILTERINFO& lib, const ::NORMALFILTERINFO& loc) {
        std::memset(&lib, 0, sizeof lib);
        if (loc.pDetectColorOrGrayInfo) lib.pDetectColorOrGrayInfo = &dcg;
        if (loc.pDropOutColorInfo) lib.pDropOutColorInfo = &drop;
        if (loc.pEmphasisColorInfo) lib.pEmphasisColorInfo = &emph;
        if (loc.pEraseBackPageInfo) lib.pEraseBackPageInfo = &erase;
        if (loc.pGRCInfo) lib.pGRCInfo = &grc;
        if (loc.pEmphasisEdgeInfo) lib.pEmphasisEdgeInfo = &edge;
        if (loc.pTextImageDirectionInfo) lib.pTextImageDirectionInfo = &tid;
        if (loc.pRotate90xInfo) lib.pRotate90xInfo = &rot;
        if (loc.pGrayToBinaryInfo) lib.pGrayToBinaryInfo = &g2b;
        if (loc.pBlankPageInfo) lib.pBlankPageInfo = &blank;
    }
};

// The caller's colour tables, which a conversion hands over; put back when a
// call fails before the results are converted back.
struct TableSave {
    DROPOUTCOLORINFO* rec = nullptr;
    unsigned char* lpColor = nullptr;
    unsigned char* lpNewColors = nullptr;
    std::int32_t nColorCount = 0;
    void save(DROPOUTCOLORINFO* r) {
        rec = r;
        if (r) {
            lpColor = r->lpColor;
            lpNewColors = r->lpNewColors;
            nColorCount = r->nColorCount;
        }
    }
    void restore() const {
        if (rec) {
            rec->lpColor = lpColor;
            rec->lpNewColors = lpNewColors;
            rec->nColorCount = nColorCount;
        }
    }
};

// The four-point records the detection keeps from a page's first call to its
// last, one per side.
Model::DETECT4POINTSINFO g_Detect4Points[2];

// A result buffer the caller gave back (ReturnFilterBuffer), for the next
// result that fits; freed by ReleaseFilterBuffers and at exit.
struct ResultSpare {
    Zel::BYTE* p = nullptr;
    Zel::DWORD size = 0;
    ~ResultSpare() { std::free(p); }
    void drop() {
        std::free(p);
        p = nullptr;
        size = 0;
    }
};
ResultSpare g_ResultSpare;

Lib::CImgBufferStore& moduleBuffers() { return Model::g_SpecialFilter.buffers(); }

// The library description of the caller's band: RTN_PAR for a record of
// the wrong size or, for a band with pixels, a description the filter image
// refuses.
RTN describeInput(::IMAGEINFO* src, Zel::IMAGEINFO& d, bool& pixels) {
    if (src->cbSize != sizeof(::IMAGEINFO)) return RTN_PAR;
    pixels = src->lpImage && src->tImageSize;
    d.cbSize = Lib::kImageInfoSize;
    d.lpImage = nullptr;
    d.lXpos = src->lXpos;
    d.lYpos = src->lYpos;
    d.lWidth = src->lWidth;
    d.lHeight = src->lHeight;
    d.lSync = src->lSync;
    d.tImageSize = Lib::CImg::calcImageSize(src->lSync, src->lHeight, src->lSpp, src->ulRGBOrder);
    d.lBps = src->lBps;
    d.lSpp = src->lSpp;
    d.dwRGBOrder = src->ulRGBOrder;
    d.lXResolution = src->lXResolution;
    d.lYResolution = src->lYResolution;
    if (pixels && !Lib::CImg::checkInfo(d)) return RTN_PAR;
    return RTN_OK;
}

// The input filter image from the caller's band. A band with pixels is
// copied into an image of its own (RTN_NOMEM without memory); a band
// without pixels becomes an empty image that carries the description.
RTN buildInput(Lib::CImg& img, const Zel::IMAGEINFO& d, bool pixels, ::IMAGEINFO* src) {
    if (pixels) {
        // The band's bytes are copied over the whole buffer just below; only a
        // source shorter than its description leaves a tail, which is cleared.
        if (!img.createImageForOverwrite(d)) return RTN_PAR;
        if (img.isNull()) return RTN_NOMEM;
        if (src->tImageSize < img.getImageSize())
            std::memset(img.getImage() + src->tImageSize, 0, img.getImageSize() - src->tImageSize);
    }
    return ConvertLocal2ImageInfo(img.getInfo(), src, true);
}

// The input image as a view of the caller's own bytes, for a call in which
// no step writes to the band: nothing is copied. The steps either pass it
// on unchanged or copy it into the page they collect. BorrowedBand takes
// the view back out of whichever image holds it before the images are
// destroyed (and the borrow scope keeps any image from freeing it).
RTN borrowInput(Lib::CImg& img, const Zel::IMAGEINFO& d, ::IMAGEINFO* src) {
    RTN r = ConvertLocal2ImageInfo(img.getInfo(), src, true);  // no buffer yet: the description only
    img.getInfo()->lpImage = src->lpImage;
    img.getInfo()->tImageSize = d.tImageSize;
    return r;
}

struct BorrowedBand {
    unsigned char* bytes = nullptr;
    Lib::CImg* images[2] = {nullptr, nullptr};
    ~BorrowedBand() {
        for (Lib::CImg* i : images)
            if (bytes && i && i->getImage() == bytes) std::memset(i->getInfo(), 0, sizeof(Zel::IMAGEINFO));
    }
};

// The result into the caller's destination: the output image's own buffer
// when it is the call's result buffer (made by the step in a
// CImgResultScope), else a copy in a malloc'ed buffer (the given-back spare
// when it fits), or, when handBack is set, the caller's own band (the result
// is that band unchanged).
RTN giveResult(::IMAGEINFO* dst, Lib::CImg& out, unsigned char* handBack = nullptr,
               Lib::CImgResultScope* results = nullptr) {
    const unsigned long n = static_cast<unsigned long>(out.getImageSize());
    RTN r;
    const bool own = results && n && results->holds(out);
    if (handBack || own || (n && g_ResultSpare.p && g_ResultSpare.size >= n)) {
        r = init_IMAGEINFO(dst, 0);
        if (r != RTN_OK) return r;
        r = ConvertImageInfo2Local(dst, out.getInfo(), true);  // no buffer yet: the description only
        if (handBack) {
            dst->lpImage = handBack;
        } else if (own) {
            dst->lpImage = results->takeResult(out);
        } else {
            dst->lpImage = g_ResultSpare.p;
            g_ResultSpare.p = nullptr;
            g_ResultSpare.size = 0;
            std::memcpy(dst->lpImage, out.getImage(), n);
        }
        dst->tImageSize = n;
        return r;
    }
    r = init_IMAGEINFO(dst, n);
    if (r != RTN_OK) return r;
    return ConvertImageInfo2Local(dst, out.getInfo(), true);
}

// describeInput and buildInput together, for the calls that always copy.
RTN copyInput(Lib::CImg& img, ::IMAGEINFO* src) {
    Zel::IMAGEINFO d;
    bool pixels = false;
    RTN r = describeInput(src, d, pixels);
    return r != RTN_OK ? r : buildInput(img, d, pixels, src);
}

using SimplexEntry = RTN (*)(Lib::CImg&, Lib::CImg&, Model::FILTERSIMPLEXINFO*);
using DuplexEntry = RTN (*)(Lib::CImg&, Lib::CImg&, Lib::CImg&, Model::FILTERDUPLEXINFO*);

RTN simplexCall(IMAGEINFO* lpImgInfoDst, IMAGEINFO* lpImgInfoSrc, FILTERSIMPLEXINFO* lpInfo, SimplexEntry entry,
                bool beginsPage, const char* fn, int* handedBack = nullptr) {
    PIXAM_REQUIRE(lpImgInfoDst, fn);
    PIXAM_REQUIRE(lpImgInfoSrc, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    if (beginsPage) PIXAM_REQUIRE(!lpImgInfoDst->lpImage, fn);

    Lib::CImgBufferScope scope(moduleBuffers());
    SideRecords subs;
    Model::FILTERSIMPLEXINFO lib;
    std::memset(&lib, 0, sizeof lib);
    subs.wire(lib.NormalFilterInfo, lpInfo->NormalFilterInfo);
    if (lpInfo->SpecialFilterInfo.pDetect4PointsInfo) lib.SpecialFilterInfo.pDetect4PointsInfo = &g_Detect4Points[0];

    // The source as it is now: the record conversion below hands the
    // buffers of the record's own descriptions over, and the caller may
    // have passed one of them as the source.
    ::IMAGEINFO source = *lpImgInfoSrc;
    // The binarization makes its 1-bit image in the buffer that the call
    // hands back (the given-back one when it fits); declared before the
    // images, so that it outlives every image that may hold that buffer.
    Lib::CImgResultScope results(&g_ResultSpare.p, &g_ResultSpare.size);
    Lib::CImg in, out;
    BorrowedBand borrowed;
    borrowed.images[0] = &in;
    borrowed.images[1] = &out;
    // Whatever image ends up holding a borrowed band never frees it.
    Lib::CImgBorrowScope borrowScope(source.lpImage);
    Zel::IMAGEINFO desc;
    bool pixels = false;
    RTN r = describeInput(&source, desc, pixels);
    if (r != RTN_OK) return r;

    FILTERSIMPLEXINFO saved = *lpInfo;
    TableSave drop, emph;
    drop.save(lpInfo->NormalFilterInfo.pDropOutColorInfo);
    emph.save(lpInfo->NormalFilterInfo.pEmphasisColorInfo);
    auto restore = [&] {
        *lpInfo = saved;
        drop.restore();
        emph.restore();
    };

    r = ConvertLocal2FilterSimplexInfo(&lib, lpInfo, false);
    if (r == RTN_OK) {
        // A band that no step writes to (every step off, or the page is
        // collected first) is read where it lies; any other is copied,
        // because the steps work on the image in place.
        // (A whole-page call is never collected: its steps get the image.)
        const bool bandCall = entry != Model::FilterSimplex;
        if (pixels && source.tImageSize >= desc.tImageSize &&
            (bandCall ? Model::CSpecialFilter::onlyReadsBand(lib, desc.lSpp)
                      : Model::CSpecialFilter::leavesImage(lib, desc.lSpp))) {
            borrowed.bytes = source.lpImage;
            r = borrowInput(in, desc, &source);
        } else {
            r = buildInput(in, desc, pixels, &source);
        }
    }
    if (r == RTN_OK) r = entry(out, in, &lib);
    if (r != RTN_OK) {
        restore();
        return r;
    }
    r = ConvertFilterSimplexInfo2Local(lpInfo, &lib, false);
    if (r != RTN_OK) {
        restore();
        return r;
    }
    // Only a band passed through unchanged comes out as the borrowed bytes.
    const bool unchanged = borrowed.bytes && out.getImage() == borrowed.bytes;
    if (handedBack && unchanged) {
        r = giveResult(lpImgInfoDst, out, borrowed.bytes);
        if (r == RTN_OK) *handedBack = 1;
        return r;
    }
    return giveResult(lpImgInfoDst, out, nullptr, &results);
}

RTN normalSimplexCall(IMAGEINFO* lpImgInfoDst, IMAGEINFO* lpImgInfoSrc, NORMALFILTERSIMPLEXINFO* lpInfo) {
    static const char fn[] = "FilterSimplexNormal";
    PIXAM_REQUIRE(lpImgInfoDst, fn);
    PIXAM_REQUIRE(lpImgInfoSrc, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    PIXAM_REQUIRE(!lpImgInfoDst->lpImage, fn);
    Lib::CImgBufferScope scope(moduleBuffers());
    SideRecords subs;
    Lib::NORMALFILTERSIMPLEXINFO lib;
    std::memset(&lib, 0, sizeof lib);
    subs.wire(lib.NormalFilterInfo, lpInfo->NormalFilterInfo);
    Lib::CImg in, out;
    RTN r = copyInput(in, lpImgInfoSrc);
    if (r != RTN_OK) return r;
    NORMALFILTERSIMPLEXINFO saved = *lpInfo;
    TableSave drop, emph;
    drop.save(lpInfo->NormalFilterInfo.pDropOutColorInfo);
    emph.save(lpInfo->NormalFilterInfo.pEmphasisColorInfo);
    r = ConvertLocal2NormalFilterSimplexInfo(&lib, lpInfo, false);
    if (r == RTN_OK) r = Model::FilterSimplexNormal(out, in, &lib);
    if (r == RTN_OK) r = ConvertNormalFilterSimplexInfo2Local(lpInfo, &lib, false);
    if (r != RTN_OK) {
        *lpInfo = saved;
        drop.restore();
        emph.restore();
        return r;
    }
    return giveResult(lpImgInfoDst, out);
}

RTN duplexCall(IMAGEINFO* lpImgInfoDstFront, IMAGEINFO* lpImgInfoDstBack, IMAGEINFO* lpImgInfoSrc,
               FILTERDUPLEXINFO* lpInfo, DuplexEntry entry, bool beginsPage, const char* fn) {
    PIXAM_REQUIRE(lpImgInfoDstFront, fn);
    PIXAM_REQUIRE(lpImgInfoDstBack, fn);
    PIXAM_REQUIRE(lpImgInfoSrc, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    if (beginsPage) {
        PIXAM_REQUIRE(!lpImgInfoDstFront->lpImage, fn);
        PIXAM_REQUIRE(!lpImgInfoDstBack->lpImage, fn);
    }
    Lib::CImgBufferScope scope(moduleBuffers());
    SideRecords subs[2];
    Model::FILTERDUPLEXINFO lib;
    std::memset(&lib, 0, sizeof lib);
    for (int s = 0; s < 2; ++s) {
        subs[s].wire(lib.NormalFilterInfo[s], lpInfo->NormalFilterInfo[s]);
        if (lpInfo->SpecialFilterInfo[s].pDetect4PointsInfo)
            lib.SpecialFilterInfo[s].pDetect4PointsInfo = &g_Detect4Points[s];
    }
    Lib::CImg in, outFront, outBack;
    RTN r = copyInput(in, lpImgInfoSrc);
    if (r != RTN_OK) return r;
    FILTERDUPLEXINFO saved = *lpInfo;
    TableSave tables[4];
    for (int s = 0; s < 2; ++s) {
        tables[2 * s].save(lpInfo->NormalFilterInfo[s].pDropOutColorInfo);
        tables[2 * s + 1].save(lpInfo->NormalFilterInfo[s].pEmphasisColorInfo);
    }
    r = ConvertLocal2FilterDuplexInfo(&lib, lpInfo, false);
    if (r == RTN_OK) r = entry(outFront, outBack, in, &lib);
    if (r == RTN_OK) r = ConvertFilterDuplexInfo2Local(lpInfo, &lib, false);
    if (r != RTN_OK) {
        *lpInfo = saved;
        for (const TableSave& t : tables) t.restore();
        return r;
    }
    r = giveResult(lpImgInfoDstFront, outFront);
    if (r != RTN_OK) return r;
    return giveResult(lpImgInfoDstBack, outBack);
}

RTN normalDuplexCall(IMAGEINFO* lpImgInfoDstFront, IMAGEINFO* lpImgInfoDstBack, IMAGEINFO* lpImgInfoSrc,
                     NORMALFILTERDUPLEXINFO* lpInfo) {
    static const char fn[] = "FilterDuplexNormal";
    PIXAM_REQUIRE(lpImgInfoDstFront, fn);
    PIXAM_REQUIRE(lpImgInfoDstBack, fn);
    PIXAM_REQUIRE(lpImgInfoSrc, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    PIXAM_REQUIRE(!lpImgInfoDstFront->lpImage, fn);
    PIXAM_REQUIRE(!lpImgInfoDstBack->lpImage, fn);
    Lib::CImgBufferScope scope(moduleBuffers());
    SideRecords subs[2];
    Lib::NORMALFILTERDUPLEXINFO lib;
    std::memset(&lib, 0, sizeof lib);
    for (int s = 0; s < 2; ++s) subs[s].wire(lib.NormalFilterInfo[s], lpInfo->NormalFilterInfo[s]);
    Lib::CImg in, outFront, outBack;
    RTN r = copyInput(in, lpImgInfoSrc);
    if (r != RTN_OK) return r;
    NORMALFILTERDUPLEXINFO saved = *lpInfo;
    TableSave tables[4];
    for (int s = 0; s < 2; ++s) {
        tables[2 * s].save(lpInfo->NormalFilterInfo[s].pDropOutColorInfo);
        tables[2 * s + 1].save(lpInfo->NormalFilterInfo[s].pEmphasisColorInfo);
    }
    r = ConvertLocal2NormalFilterDuplexInfo(&lib, lpInfo, false);
    if (r == RTN_OK) r = Model::FilterDuplexNormal(outFront, outBack, in, &lib);
    if (r == RTN_OK) r = ConvertNormalFilterDuplexInfo2Local(lpInfo, &lib, false);
    if (r != RTN_OK) {
        *lpInfo = saved;
        for (const TableSave& t : tables) t.restore();
        return r;
    }
    r = giveResult(lpImgInfoDstFront, outFront);
    if (r != RTN_OK) return r;
    return giveResult(lpImgInfoDstBack, outBack);
}

}  // namespace

RTN FilterSimplex(IMAGEINFO* lpImgInfoDst, IMAGEINFO* lpImgInfoSrc, FILTERSIMPLEXINFO* lpInfo) {
    return simplexCall(lpImgInfoDst, lpImgInfoSrc, lpInfo, Model::FilterSimplex, true, "FilterSimplex");
}
RTN FilterSimplexFirst(IMAGEINFO* lpImgInfoDst, IMAGEINFO* lpImgInfoSrc, FILTERSIMPLEXINFO* lpInfo) {
    return simplexCall(lpImgInfoDst, lpImgInfoSrc, lpInfo, Model::FilterSimplexFirst, true, "FilterSimplexFirst");
}
RTN FilterSimplexMiddle(IMAGEINFO* lpImgInfoDst, IMAGEINFO* lpImgInfoSrc, FILTERSIMPLEXINFO* lpInfo) {
    return simplexCall(lpImgInfoDst, lpImgInfoSrc, lpInfo, Model::FilterSimplexMiddle, false, "FilterSimplexMiddle");
}
RTN FilterSimplexLast(IMAGEINFO* lpImgInfoDst, IMAGEINFO* lpImgInfoSrc, FILTERSIMPLEXINFO* lpInfo) {
    return simplexCall(lpImgInfoDst, lpImgInfoSrc, lpInfo, Model::FilterSimplexLast, false, "FilterSimplexLast");
}
RTN FilterSimplexBand(IMAGEINFO* lpImgInfoDst, IMAGEINFO* lpImgInfoSrc, FILTERSIMPLEXINFO* lpInfo, int type,
                      int* lpbSourceReturned) {
    static const char fn[] = "FilterSimplexBand";
    PIXAM_REQUIRE(lpbSourceReturned, fn);
    *lpbSourceReturned = 0;
    switch (type) {
        case 1: return simplexCall(lpImgInfoDst, lpImgInfoSrc, lpInfo, Model::FilterSimplexFirst, true, fn, lpbSourceReturned);
        case 2: return simplexCall(lpImgInfoDst, lpImgInfoSrc, lpInfo, Model::FilterSimplexMiddle, false, fn, lpbSourceReturned);
        case 3: return simplexCall(lpImgInfoDst, lpImgInfoSrc, lpInfo, Model::FilterSimplexLast, false, fn, lpbSourceReturned);
        default: return RTN_PAR;
    }
}

void ReturnFilterBuffer(unsigned char* lpImage, unsigned long size) {
    if (!lpImage) return;
    if (!g_ResultSpare.p || size > g_ResultSpare.size) {
        g_ResultSpare.drop();
        g_ResultSpare.p = lpImage;
        g_ResultSpare.size = size;
    } else {
        std::free(lpImage);
    }
}

void ReleaseFilterBuffers() {
    g_ResultSpare.drop();
    moduleBuffers().release();
    // The adaptive binarization keeps its working images on this thread in
    // the same way; they go with the module's.
    ReleaseAdaptRegionWork();
}

RTN FilterSimplexNormal(IMAGEINFO* lpImgInfoDst, IMAGEINFO* lpImgInfoSrc, NORMALFILTERSIMPLEXINFO* lpInfo) {
    return normalSimplexCall(lpImgInfoDst, lpImgInfoSrc, lpInfo);
}
RTN FilterDuplex(IMAGEINFO* lpImgInfoDstFront, IMAGEINFO* lpImgInfoDstBack, IMAGEINFO* lpImgInfoSrc,
                 FILTERDUPLEXINFO* lpInfo) {
    return duplexCall(lpImgInfoDstFront, lpImgInfoDstBack, lpImgInfoSrc, lpInfo, Model::FilterDuplex, true,
                      "FilterDuplex");
}
RTN FilterDuplexFirst(IMAGEINFO* lpImgInfoDstFront, IMAGEINFO* lpImgInfoDstBack, IMAGEINFO* lpImgInfoSrc,
                      FILTERDUPLEXINFO* lpInfo) {
    return duplexCall(lpImgInfoDstFront, lpImgInfoDstBack, lpImgInfoSrc, lpInfo, Model::FilterDuplexFirst, true,
                      "FilterDuplexFirst");
}
RTN FilterDuplexMiddle(IMAGEINFO* lpImgInfoDstFront, IMAGEINFO* lpImgInfoDstBack, IMAGEINFO* lpImgInfoSrc,
                       FILTERDUPLEXINFO* lpInfo) {
    return duplexCall(lpImgInfoDstFront, lpImgInfoDstBack, lpImgInfoSrc, lpInfo, Model::FilterDuplexMiddle, false,
                      "FilterDuplexMiddle");
}
RTN FilterDuplexLast(IMAGEINFO* lpImgInfoDstFront, IMAGEINFO* lpImgInfoDstBack, IMAGEINFO* lpImgInfoSrc,
                     FILTERDUPLEXINFO* lpInfo) {
    return duplexCall(lpImgInfoDstFront, lpImgInfoDstBack, lpImgInfoSrc, lpInfo, Model::FilterDuplexLast, false,
                      "FilterDuplexLast");
}
RTN FilterDuplexNormal(IMAGEINFO* lpImgInfoDstFront, IMAGEINFO* lpImgInfoDstBack, IMAGEINFO* lpImgInfoSrc,
                       NORMALFILTERDUPLEXINFO* lpInfo) {
    return normalDuplexCall(lpImgInfoDstFront, lpImgInfoDstBack, lpImgInfoSrc, lpInfo);
}

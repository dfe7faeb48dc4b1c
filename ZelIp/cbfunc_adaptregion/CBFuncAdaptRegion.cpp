// CBFuncAdaptRegion: the parameter mapping and the strip entry of the
// adaptive-region binarization (see CBFuncAdaptRegion.h).
#include "ZelIp/cbfunc_adaptregion/CBFuncAdaptRegion.h"

#include "ZelIp/CImgInf.h"
#include "ZelIp/CImgInfPtr.h"
#include "ZelIp/cbfunc_adaptregion/AdaptRegionBin.h"
#include "ZelIp/cbfunc_adaptregion/WorkImages.h"

#include <algorithm>
#include <new>

namespace {

constexpr int kErrAdaptRegion = 14;

// One parameter over its two pieces: v > 128 on the line (128, lo) .. (255,
// hi), v <= 128 on the line (1, 1) .. (128, lo).
int Piece(int v, int lo, int hi)
{
    if (v > 128) return LinearInterpolate(v, 128, lo, 255, hi);
    return LinearInterpolate(v, 1, 1, 128, lo);
}

ZELIMAGEINFO StripRecord(Zel::BYTE* line, Zel::LONG sync, Zel::LONG width, Zel::LONG height,
                         Zel::LONG bps, Zel::DWORD order, Zel::LONG xres, Zel::LONG yres)
{
    ZELIMAGEINFO r{};
    r.cbSize = sizeof(ZELIMAGEINFO);
    r.lpImage = line;
    r.lWidth = width;
    r.lHeight = height;
    r.lSync = sync;
    r.lBps = bps;
    r.lSpp = 1;
    r.dwRGBOrder = order;
    r.lXResolution = xres;
    r.lYResolution = yres;
    r.tImageSize = static_cast<Zel::DWORD>(sync) * static_cast<Zel::DWORD>(height);
    return r;
}

}  // namespace

int LinearInterpolate(int x, int x0, int y0, int x1, int y1)
{
    if (x0 == x1 || y0 == y1) return y0;
    const std::int32_t d = y1 - y0;
    const std::int32_t e = x1 - x0;
    // The two truncations are separate: (127, 1, 1, 128, 120) gives
    // 119 + (1 - 0) = 120, not 119.
    return (d * x) / e + (y0 - (d * x0) / e);
}

tagADAPTREGIONPARAM AdaptRegionParam(int t1, int t2)
{
    const int a = 255 - std::clamp(t1, 0, 255);
    const int b = 255 - std::clamp(t2, 0, 255);
    tagADAPTREGIONPARAM p;
    p.T1 = static_cast<Zel::UINT>(Piece(b, 120, 350));
    p.T2 = static_cast<Zel::UINT>(Piece(b, 55, 300));
    p.T3 = static_cast<Zel::UINT>(Piece(b, 60, 300));
    p.TG = 100;
    p.M1 = static_cast<Zel::UINT>(Piece(a, 80, 255));
    p.M2 = static_cast<Zel::UINT>(Piece(a, 60, 255));
    return p;
}

CBFuncAdaptRegion::~CBFuncAdaptRegion() = default;

void CBFuncAdaptRegion::ProcessLine() {}

Zel::BOOL CBFuncAdaptRegion::Prepare(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info)
{
    if (info == nullptr || info->nFirstThreshold < 0 || info->nFirstThreshold > 255)
        return 0;
    return CBFunc::Prepare(dst, src, info);
}

void CBFuncAdaptRegion::ProcessAll()
{
    const tagADAPTREGIONPARAM p = AdaptRegionParam(m_nFirstThreshold, m_nNextThreshold);

    // Both records describe one sample per pixel: Prepare has refused any
    // other source, so the lines are never read as a third of a colour line.
    ZELIMAGEINFO src = StripRecord(m_pSrcLine, m_lSrcStep, m_lWidth, m_lLines, 8, m_dwRGBOrder,
                                   m_lXResolution, m_lYResolution);
    ZELIMAGEINFO dst = StripRecord(m_pDstLine, m_lDstStep, m_lWidth, m_lLines, 1, m_dwRGBOrder,
                                   m_lXResolution, m_lYResolution);

    // The working images are the ones kept from the pages before. A page
    // that fails frees them, so that a shortage of memory is not prolonged.
    AdaptRegionBin::CAdaptRegionWork& work = AdaptRegionBin::KeptWork();

    // The wrappers never free the records or the caller's buffers. A wrapper
    // that cannot be made (no memory, or a record it refuses) fails the
    // binarization as a whole.
    CImageInfoPtr srcImg;
    CImageInfoPtr dstImg;
    try {
        srcImg.Attach(new (std::nothrow) CImageInfo(&src));
        dstImg.Attach(new (std::nothrow) CImageInfo(&dst));
    } catch (long) {
        srcImg.Release();
    }
    if (srcImg.IsNull() || dstImg.IsNull()) {
        work.Release();
        IpSetLastError(kErrAdaptRegion);
        return;
    }

    Zel::BOOL ok = 0;
    try {
        ok = AdaptRegionBin::AdaptRegionBin(dstImg, srcImg, p.T1, p.T2, p.T3, p.TG, p.M1, p.M2,
                                            &work);
    } catch (int code) {
        // A stage reporting a library code (the smoothing's out-of-memory, 8).
        work.Release();
        IpSetLastError(code);
        return;
    } catch (long code) {
        work.Release();
        IpSetLastError(static_cast<int>(code));
        return;
    } catch (...) {
        // An image object that could not be made: std::bad_alloc passes on.
        work.Release();
        throw;
    }
    if (!ok) {
        work.Release();
        IpSetLastError(kErrAdaptRegion);
    }
}

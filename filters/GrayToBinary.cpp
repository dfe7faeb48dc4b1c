// Binarization of 8-bit bands and pages through the library's binarizers.
#include "filters/GrayToBinary.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "ZelIp/CImgInf.h"

namespace Zel {
namespace Pixam {

namespace {

// Brightness to threshold for methods 0 and 1: 245 - ceil(113 i / 128) up to
// 128, then 132 - ceil(97 (i - 128) / 128).
struct ThresholdTable {
    BYTE t[256];
    ThresholdTable() {
        for (int i = 0; i < 256; ++i) {
            if (i <= 128)
                t[i] = static_cast<BYTE>(245 - (113 * i + 127) / 128);
            else
                t[i] = static_cast<BYTE>(132 - (97 * (i - 128) + 127) / 128);
        }
    }
};
const ThresholdTable kThresholds;

}  // namespace

CGrayToBinary::CGrayToBinary() {
    std::memset(&m_Info, 0, sizeof m_Info);
    std::memset(&m_BFuncInfo, 0, sizeof m_BFuncInfo);
}

CGrayToBinary::~CGrayToBinary() { ReleaseBFunc(); }

BYTE CGrayToBinary::thresholdFromBrightness(DWORD brightness) { return kThresholds.t[brightness & 0xff]; }

void CGrayToBinary::ReleaseBFunc() {
    if (m_BFuncInfo.pBFunc) DeleteBFunc(&m_BFuncInfo);
    std::memset(&m_BFuncInfo, 0, sizeof m_BFuncInfo);
}

RTN CGrayToBinary::setInfo(CImg& image, const void* info) {
    if (!info) return RTN_PAR;
    const GRAYTOBINARYINFO* in = static_cast<const GRAYTOBINARYINFO*>(info);
    if (in->ulSize != kGrayToBinaryInfoSize || image.getBps() != 8) return RTN_PAR;
    m_Info.ulSize = in->ulSize;
    m_Info.Method = in->Method;
    m_Info.ulBrightness = in->ulBrightness;
    m_Info.ulContrast = in->ulContrast;
    return RTN_OK;
}

RTN CGrayToBinary::GrayToBinary(CImg& image) {
    try {
        const IMAGEINFO& src = *image.getInfo();
        // Nothing to binarize: Binarize refuses a missing source, so the
        // result is RTN_PAR either way; the 1-bit image a description without
        // pixels asks for is not allocated.
        if (image.isNull()) return RTN_PAR;
        IMAGEINFO binInfo;
        std::memset(&binInfo, 0, sizeof binInfo);
        binInfo.cbSize = 104;
        binInfo.lWidth = src.lWidth;
        binInfo.lHeight = src.lHeight;
        binInfo.lSync = (src.lWidth + 7) / 8;
        binInfo.lBps = 1;
        binInfo.lSpp = 1;
        binInfo.dwRGBOrder = src.dwRGBOrder;
        binInfo.tImageSize = CImg::calcImageSize(binInfo.lSync, binInfo.lHeight, 1, binInfo.dwRGBOrder);
        binInfo.lXResolution = src.lXResolution;
        binInfo.lYResolution = src.lYResolution;
        // The adaptive binarization clears its whole destination before it
        // sets a bit, so its image is not zero-filled here first; the line
        // binarizers get a cleared one. The 1-bit image is what the flat call
        // hands back (only the in-place inversion may follow), so it is made
        // in the call's result buffer and leaves without a copy.
        CImg bin;
        const bool adaptive = static_cast<std::uint32_t>(m_Info.Method) == 8;
        if (!bin.createResultImage(binInfo, !adaptive)) return RTN_PAR;
        if (bin.isNull()) return RTN_NOMEM;

        m_BFuncInfo.ulSize = kBFuncInfoSize;
        m_BFuncInfo.Method = static_cast<std::uint32_t>(m_Info.Method);
        if (static_cast<std::uint32_t>(m_Info.Method) == 8) {
            const int brightness = m_Info.ulBrightness <= 255 ? static_cast<int>(m_Info.ulBrightness) : -1;
            m_BFuncInfo.nFirstThreshold = GetAdaptRegionThreshold(brightness);
            m_BFuncInfo.nNextThreshold = static_cast<std::int32_t>(m_Info.ulContrast);
        } else {
            int t = thresholdFromBrightness(m_Info.ulBrightness);
            m_BFuncInfo.nFirstThreshold = t;
            m_BFuncInfo.nNextThreshold = t;
        }

        ZELIMAGEINFO dstInfo = *bin.getInfo();
        ZELIMAGEINFO srcInfo = src;
        dstInfo.cbSize = 104;
        srcInfo.cbSize = 104;
        int rc = Binarize(&dstInfo, &srcInfo, &m_BFuncInfo);
        // The adaptive binarization reports its own failure only in the last
        // error; a page it could not binarize must not pass as a white one.
        int err = IpGetLastError();
        image.attach(bin);
        return resultFromBinarize(rc, err);
    } catch (const std::bad_alloc&) {
        return RTN_NOMEM;
    }
}

RTN CGrayToBinary::resultFromBinarize(int rc, int lastError) {
    if (rc != 0) return RTN_PAR;
    if (lastError == 8) return RTN_NOMEM;
    if (lastError != 0) return RTN_ERR;
    return RTN_OK;
}

RTN CGrayToBinary::filter(CImg& image) {
    ReleaseBFunc();
    RTN r = GrayToBinary(image);
    ReleaseBFunc();
    return r;
}

RTN CGrayToBinary::filterFirst(CImg& image) {
    ReleaseBFunc();
    return GrayToBinary(image);
}

RTN CGrayToBinary::filterMiddle(CImg& image) { return GrayToBinary(image); }

RTN CGrayToBinary::filterLast(CImg& image) {
    RTN r = GrayToBinary(image);
    ReleaseBFunc();
    return r;
}

}  // namespace Pixam
}  // namespace Zel

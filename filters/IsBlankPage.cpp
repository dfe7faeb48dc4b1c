// Blank page step.
#include "filters/IsBlankPage.h"

#include <cstring>
#include <new>

#include "ZelIp/CImgInf.h"
#include "filters/Steps.h"

namespace Zel {
namespace Pixam {

namespace {

const double kDefaultCorrection[10][2] = {{100, 0}, {150, 0}, {200, 0}, {240, 0}, {300, 0.4},
                                          {400, 1.1}, {600, 1.8}, {0, 0},   {0, 0},   {0, 0}};
constexpr DWORD kParamSize = 40;
constexpr std::uint64_t kRatioDenominator = 30000;

}  // namespace

CIsBlankPage::CIsBlankPage() : CIsBlankPage(257, kDefaultCorrection, 0) {}

// Passing nullptr for the correction selects the default list. Any other pointer must lead to ten
// full pairs, because the whole table is copied, whatever follows the end pair.
CIsBlankPage::CIsBlankPage(std::uint64_t edgeFlags, const double (*correction)[2], BYTE invert)
    : m_Param{}, m_BlankInfo{}, m_bInvert(invert), m_ResolutionCorrection{}, m_EdgeFlags(edgeFlags) {
    if (correction == nullptr) correction = kDefaultCorrection;
    std::memcpy(m_ResolutionCorrection, correction, sizeof m_ResolutionCorrection);
    m_BlankInfo.cbSize = sizeof m_BlankInfo;
}

RTN CIsBlankPage::setInfo(CImg&, const void* info) {
    if (info == nullptr) return RTN_PAR;
    const ISBLANKPAGEPARAM* p = static_cast<const ISBLANKPAGEPARAM*>(info);
    if (p->ulSize != kParamSize) return RTN_PAR;
    m_Param = *p;
    // The measure record starts from zero for each accepted parameter record, so no count from an
    // earlier page is left in it. A refused record returns above and leaves both records as they
    // were.
    std::memset(&m_BlankInfo, 0, sizeof m_BlankInfo);
    m_BlankInfo.cbSize = sizeof m_BlankInfo;
    return RTN_OK;
}

double CIsBlankPage::divisorFor(LONG resolution) const {
    double d = 0;
    for (const auto& pair : m_ResolutionCorrection) {
        // The end pair needs both values to be zero, so an entry such as (100, 0) is a real one
        // with no correction.
        if (pair[0] == 0 && pair[1] == 0) break;
        if (pair[0] == static_cast<double>(resolution)) {
            d = pair[1];
            break;
        }
    }
    // The integer division drops the remainder: 250 dpi without an entry gives 2, and 300 dpi with
    // the default 0.4 gives 3.4.
    return static_cast<double>(resolution / 100) + d;
}

RTN CIsBlankPage::IsBlankPage(CImg& image) {
    try {
        if (image.isNull()) return RTN_PAR;
        // This test comes first, so a dot threshold of 0 means not blank even when the level is
        // above 255.
        if (m_Param.lDotThreshold == 0) {
            m_Param.bBlankPage = 0;
            return RTN_OK;
        }
        if (m_Param.lLevel > 255) {
            m_Param.bBlankPage = 1;
            return RTN_OK;
        }
        // The ratio limit fills the low 16 bits and the denominator sits above them.
        m_BlankInfo.nThreshold =
            (static_cast<std::uint64_t>(m_Param.lRatioLimit) & 0xFFFF) | (kRatioDenominator << 16);
        m_BlankInfo.nLevel = static_cast<std::int32_t>(m_Param.lLevel);
        m_BlankInfo.bInvert = m_bInvert;
        std::uint64_t flags = m_EdgeFlags;
        // The lowest byte goes to bEdge itself: 257 is 0x101, so the first two bytes become 1 and
        // the other six 0.
        for (int i = 0; i < 8; ++i, flags >>= 8) (&m_BlankInfo.bEdge)[i] = static_cast<BYTE>(flags & 0xFF);

        IMAGEINFO record = *image.getInfo();
        IsBlank(&record, &m_BlankInfo);  // the verdict is taken from the count below
        const int err = IpGetLastError();
        if (err == 8) return RTN_NOMEM;
        if (err != 0) return RTN_PAR;

        const double divisor = divisorFor(image.getInfo()->lXResolution);
        // A resolution without a usable divisor (below 100 dpi without an
        // entry) never makes a page blank.
        if (!(divisor > 0)) {
            m_Param.bBlankPage = 0;
            return RTN_OK;
        }
        const double perHundredDpi = static_cast<double>(m_BlankInfo.nCount) / divisor;
        // The comparison is strict, so a page that just reaches the threshold is not blank. At 300
        // dpi with divisor 3.4, a count of 3060 scales to 900, which is blank under a threshold of
        // 1250.
        m_Param.bBlankPage = static_cast<double>(m_Param.lDotThreshold) > perHundredDpi ? 1 : 0;
        return RTN_OK;
    } catch (const std::bad_alloc&) {
        return RTN_NOMEM;
    }
}

std::unique_ptr<CIPBase> makeIsBlankPage(std::uint64_t edgeFlags, const double (*correction)[2], BYTE invert) {
    return std::unique_ptr<CIPBase>(new CIsBlankPage(edgeFlags, correction, invert));
}

// The cast is unchecked, so the argument must be a filter made by makeIsBlankPage. The answer is
// that of its latest measurement.
bool getBlankPageResult(CIPBase& blank) { return static_cast<CIsBlankPage&>(blank).param().bBlankPage != 0; }

}  // namespace Pixam
}  // namespace Zel

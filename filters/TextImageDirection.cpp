/*
 * Answers one whole-page request per filter call: the settings that setInfo copied are loaded into
 * the engine fields, the angle pair is set, and the engine fields are cleared before the status
 * goes back. setInfo has to come first with a nonzero language, because a new object holds
 * language 0 and filter then returns RTN_PAR. The angles stay in the object and are not written to
 * the caller's record, so getTextImageDirectionResult must be given the same object after filter.
 */
#include "filters/TextImageDirection.h"

#include "filters/Steps.h"

namespace Zel {
namespace Pixam {

CTextImageDirection::CTextImageDirection()
    : m_Info{kTextImageDirectionInfoSize, 0, 0, 0, 0.0}, m_lDeg(0), m_dRad(0.0), m_EngineLang(0), m_EngineCodePage(0) {}

CTextImageDirection::~CTextImageDirection() { ReleaseEngine(); }

const char* CTextImageDirection::getName() { return "TextImageDirection"; }

RTN CTextImageDirection::filter(CImg& image) { return DetectDirection(image); }
RTN CTextImageDirection::filterFirst(CImg&) { return RTN_NOTSUPPORT; }
RTN CTextImageDirection::filterMiddle(CImg&) { return RTN_NOTSUPPORT; }
RTN CTextImageDirection::filterLast(CImg&) { return RTN_NOTSUPPORT; }

RTN CTextImageDirection::setInfo(CImg&, const void* info) {
    if (!info) return RTN_PAR;
    const auto* in = static_cast<const TEXTIMAGEDIRECTIONINFO*>(info);
    // The size is compared before the other fields are read, so a rejected record leaves m_Info as
    // it was.
    if (in->ulSize != kTextImageDirectionInfoSize) return RTN_PAR;
    m_Info.ulSize = in->ulSize;
    m_Info.tidlang = in->tidlang;
    m_Info.tidcodepage = in->tidcodepage;
    m_Info.nDeg = 0;
    m_Info.dRad = 0.0;
    return RTN_OK;
}

RTN CTextImageDirection::setInfoFirst(CImg& image, const void* info) { return setInfo(image, info); }
RTN CTextImageDirection::setInfoMiddle(CImg&, const void*) { return RTN_OK; }
RTN CTextImageDirection::setInfoLast(CImg&, const void*) { return RTN_OK; }

int CTextImageDirection::DetectDirectionHint(int) const { return 0; }

RTN CTextImageDirection::InitEngine() {
    if (m_Info.tidlang == 0) return RTN_PAR;
    m_EngineLang = m_Info.tidlang;
    m_EngineCodePage = m_Info.tidcodepage;
    return RTN_OK;
}

RTN CTextImageDirection::Detect(CImg&) {
    m_lDeg = 0;
    m_dRad = 0.0;
    return RTN_OK;
}

void CTextImageDirection::ReleaseEngine() {
    m_EngineLang = 0;
    m_EngineCodePage = 0;
}

RTN CTextImageDirection::DetectDirection(CImg& image) {
    RTN r = InitEngine();
    if (r == RTN_OK) r = Detect(image);
    // Runs after a failed InitEngine too, so the engine fields are back at 0 whatever the status.
    ReleaseEngine();
    return r;
}

std::unique_ptr<CIPBase> makeTextImageDirection() {
    return std::unique_ptr<CIPBase>(new CTextImageDirection());
}

void getTextImageDirectionResult(CIPBase& tid, int& nDeg, double& dRad) {
    // The cast is not checked at run time: the caller must pass an object from
    // makeTextImageDirection, as another CIPBase here is undefined behaviour.
    const auto& t = static_cast<CTextImageDirection&>(tid);
    nDeg = t.getDegree();
    dRad = t.getRadian();
}

}  // namespace Pixam
}  // namespace Zel

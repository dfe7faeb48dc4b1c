// How the filter chain (CNormalFilter, CSpecialFilter) gets the filter object
// of each of its steps.
//
// CONVENTION. Every step filter is made by one factory function declared
// below. A factory returns the new filter (created with the throwing new, so
// an exhausted allocation is std::bad_alloc) or nullptr when that filter is
// not part of the module yet; the chain answers RTN_NOTSUPPORT for a step
// that is switched on and has no filter. Each factory that is not yet
// implemented has a stub returning nullptr in its OWN file,
// filters/stub_<Name>.cpp, together with the stubs of that factory's helper
// functions listed beside it here. To provide a filter, delete
// filters/stub_<Name>.cpp and define the factory (and its helpers) in the
// filter's own file, filters/<Name>.cpp. Nothing else changes: the chain
// calls only these functions and the CIPBase operations.
//
// The helpers give the chain what it needs beyond CIPBase: GRC's curve mode,
// the results of text direction, colour detection and blank page. The chain
// calls a helper only on an object that the matching factory made.
#pragma once

#include <cstdint>
#include <memory>

#include "ZelIp/ZelTypes.h"
#include "filters/IPBase.h"

namespace Zel {
namespace Pixam {

// Colour steps (filters/EraseBackPage.cpp, DropOutColor.cpp, EmphasisColor.cpp,
// ColorToGray.cpp). Records: ERASEBACKPAGEINFO, DROPOUTCOLORINFO,
// EMPHASISCOLORINFO, none.
std::unique_ptr<CIPBase> makeEraseBackPage();
std::unique_ptr<CIPBase> makeDropOutColor();
std::unique_ptr<CIPBase> makeEmphasisColor();
std::unique_ptr<CIPBase> makeColorToGray();

// Brightness and contrast curves (filters/GRC.cpp). Record GRCINFO.
// setGRCMode hands the curve family (0 binary, 1 gray, 2 colour output) and
// the error-diffusion flag to the filter before each call (CGRC::SetMode).
std::unique_ptr<CIPBase> makeGRC();
void setGRCMode(CIPBase& grc, int mode, bool errorDiffusion);

// Rotation (filters/Rotate90x.cpp). Record ROTATE90XINFO.
std::unique_ptr<CIPBase> makeRotate90x();

// Put image on side (filters/PutImageOnSide.cpp). Record PUTIMAGEONSIDEINFO.
std::unique_ptr<CIPBase> makePutImageOnSide();

// Skew correction (filters/SkewCorrection.cpp), with the byte of output
// pixels that the page does not cover. Record SKEWCORRECTIONINFO.
std::unique_ptr<CIPBase> makeSkewCorrection(BYTE fill);

// Text direction (filters/TextImageDirection.cpp). Record
// TEXTIMAGEDIRECTIONINFO. The results of the last page (m_lDeg, m_dRad).
std::unique_ptr<CIPBase> makeTextImageDirection();
void getTextImageDirectionResult(CIPBase& tid, int& nDeg, double& dRad);

// Auto size (filters/AutoSize.cpp). Record AUTOSIZEINFO.
std::unique_ptr<CIPBase> makeAutoSize();

// ---- steps of later parts of the module (stubs stay until they land) -----

// Colour-or-gray detection; getDetectColorDecision: true for colour.
std::unique_ptr<CIPBase> makeDetectColorOrGray();
bool getDetectColorDecision(CIPBase& dcg);

// Moire-reducing resolution conversion.
std::unique_ptr<CIPBase> makeResolutionConvert();

// Edge emphasis. Record EMPHASISEDGEINFO.
std::unique_ptr<CIPBase> makeEmphasisEdge();

// Blank page, created with the chain's edge flags (257), resolution
// correction list (ten pairs of dpi and correction, ended by a 0, 0 pair) and
// invert flag (0); getBlankPageResult: the verdict of the last page.
std::unique_ptr<CIPBase> makeIsBlankPage(std::uint64_t edgeFlags, const double (*correction)[2], BYTE invert);
bool getBlankPageResult(CIPBase& blank);

// Four-point detection of the model filter.
std::unique_ptr<CIPBase> makeDetect4Points();

}  // namespace Pixam
}  // namespace Zel

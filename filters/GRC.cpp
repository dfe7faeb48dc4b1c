/*
 * Builds 256-entry lookup tables and maps 8-bit gray or interleaved colour bands through them in
 * place. setInfo keeps a private copy of the record and SetMode picks the curve family; each
 * filter call then goes through GRC, which rebuilds tables from brightness and contrast or leaves
 * the caller's, and ends in CustomGRC. A built curve overwrites the kept table in m_Info. The
 * record must be set before filtering, because the constructor's zeroed tables would map every
 * sample to 0.
 */
#include "filters/GRC.h"

#include "filters/Steps.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace Zel {
namespace Pixam {
namespace GRCCurves {

namespace {

// Indexed by the contrast level 1 to 7 (entry 0 unused).
const double kContrastFactor[8] = {0, 0.85, 0.9, 0.95, 1.0, 1.05, 1.1, 1.15};
const double kGamma[8] = {0, 0.3, 0.5, 0.7, 1.0, 1.5, 2.0, 3.0};
const double kOffset[8] = {0, 0, 0, 0, 0, -10, -10, -10};

int clampLevel(int level) { return std::min(7, std::max(1, level)); }

// Callers add 0.5 first, so truncation rounds positive values to nearest.
uint8_t toByte(double v) {
    // Truncation toward zero first, then the clamp.
    if (!(v > 0.0)) return 0;  // also catches NaN
    // Must precede the cast, since converting a double too large for long is undefined.
    if (v >= 255.0) return 255;
    const long t = static_cast<long>(v);
    return static_cast<uint8_t>(std::min(255L, std::max(0L, t)));
}

}  // namespace

// Byte 0 gives level 1, 128 gives 896 / 255 + 1 = 4, and 255 gives 8, cut to 7. The result is
// never 0.
int contrastLevel(uint8_t contrast) {
    return std::min(7, std::max(1, 7 * static_cast<int>(contrast) / 255 + 1));
}

void MakeLinearCurve(uint8_t table[256], uint8_t brightness, int level) {
    const int L = clampLevel(level);
    const double b = brightness;
    // Two slopes meet at brightness 128 with offset 32; brightness 1 gives -64 and 255 gives 192.
    const double o = b >= 128 ? (b - 128) * 160 / 127 + 32 : (b - 128) * 96 / 127 + 32;
    const double slope = kContrastFactor[L] * 305;
    for (int i = 0; i < 256; ++i) table[i] = toByte(i * slope / 255 + o + 0.5);
}

void MakeGammaCurve(uint8_t table[256], uint8_t brightness, int level) {
    const int L = clampLevel(level);
    // Brightness 128 shifts nothing; 1 and 255 shift the curve by -128 and +128.
    const double o = 128 * (static_cast<double>(brightness) - 128) / 127;
    const double scale = kContrastFactor[L] * 365;
    for (int i = 0; i < 256; ++i)
        table[i] = toByte(std::pow(i / 255.0, 0.45454545454545453) * scale + o - 55 + 0.5);
}

// Brightness plays no part here. Sample 128 becomes 30 at level 1, 148 at level 4 and 224 at level
// 7.
void MakeLevelGammaCurve(uint8_t table[256], int level) {
    const int L = clampLevel(level);
    const double e = 1.0 / kGamma[L];
    for (int i = 0; i < 256; ++i) table[i] = toByte(std::pow(i / 255.0, e) * 295 + kOffset[L] + 0.5);
}

void MakeIdentityTable(uint8_t* table, int n) {
    for (int i = 0; i < n; ++i) table[i] = static_cast<uint8_t>(i);
}

}  // namespace GRCCurves

CGRC::CGRC() : m_Info(), m_Mode(0), m_bErrorDiffusion(0) { m_Info.ulSize = kGRCInfoSize; }
CGRC::~CGRC() = default;

const char* CGRC::getName() { return "GRC"; }

RTN CGRC::filter(CImg& image) { return GRC(image); }
RTN CGRC::filterFirst(CImg& image) { return GRC(image); }
RTN CGRC::filterMiddle(CImg& image) { return GRC(image); }
RTN CGRC::filterLast(CImg& image) { return GRC(image); }

RTN CGRC::setInfo(CImg&, const void* info) {
    if (!info) return RTN_PAR;
    const auto* in = static_cast<const GRCINFO*>(info);
    if (in->ulSize != kGRCInfoSize) return RTN_PAR;
    std::memcpy(&m_Info, in, sizeof(GRCINFO));
    m_Info.ucContrast = static_cast<BYTE>(GRCCurves::contrastLevel(in->ucContrast));
    return RTN_OK;
}

RTN CGRC::setInfoFirst(CImg& image, const void* info) { return setInfo(image, info); }
// Later bands keep the record taken with the first one.
RTN CGRC::setInfoMiddle(CImg&, const void*) { return RTN_OK; }
RTN CGRC::setInfoLast(CImg&, const void*) { return RTN_OK; }

void CGRC::SetMode(int mode, bool errorDiffusion) {
    m_Mode = mode;
    // The flag is dropped outside mode 0, so it cannot linger from an earlier call.
    m_bErrorDiffusion = (mode == 0 && errorDiffusion) ? 1 : 0;
}

RTN CGRC::GRC(CImg& image) {
    if (image.getBps() != 8) return RTN_PAR;
    // setInfo never leaves a contrast of 0, so after it brightness 0 alone selects the caller's
    // tables.
    if (m_Info.ucBrightness != 0 && m_Info.ucContrast != 0) return InternalGRC(image);
    return CustomGRC(image);
}

RTN CGRC::InternalGRC(CImg& image) {
    assert(m_Info.ucBrightness != 0 && m_Info.ucContrast != 0);
    const int level = m_Info.ucContrast;
    // Mode 2 fills only the colour tables and the other modes only the gray one, while CustomGRC
    // chooses by lSpp, so mode and image must agree.
    if (m_Mode == 2) {
        GRCCurves::MakeGammaCurve(m_Info.ucRedTable, m_Info.ucBrightness, level);
        std::memcpy(m_Info.ucGreenTable, m_Info.ucRedTable, 256);
        std::memcpy(m_Info.ucBlueTable, m_Info.ucRedTable, 256);
    } else if (m_Mode == 1) {
        GRCCurves::MakeLinearCurve(m_Info.ucGrayTable, m_Info.ucBrightness, level);
    } else if (m_bErrorDiffusion) {
        GRCCurves::MakeGammaCurve(m_Info.ucGrayTable, m_Info.ucBrightness, level);
    } else {
        GRCCurves::MakeLevelGammaCurve(m_Info.ucGrayTable, level);
    }
    return CustomGRC(image);
}

RTN CGRC::CustomGRC(CImg& image) {
    const IMAGEINFO& in = *image.getInfo();
    if (in.lBps != 8) return RTN_NOTSUPPORT;
    if (in.lSpp == 3 && in.dwRGBOrder != 0) return RTN_NOTSUPPORT;
    if (in.lSpp != 1 && in.lSpp != 3) return RTN_NOTSUPPORT;
    // An empty band succeeds, but only after its format has been accepted.
    if (image.isNull()) return RTN_OK;
    // The loops trust lSync and lHeight, so both are checked against the buffer and line width
    // first.
    if (in.tImageSize < CImg::calcImageSize(in.lSync, in.lHeight, in.lSpp, in.dwRGBOrder) ||
        in.lSync < CImg::calcSync(in.lWidth, in.lBps, in.lSpp, in.dwRGBOrder))
        return RTN_PAR;
    if (in.lSpp == 1) {
        const BYTE* t = m_Info.ucGrayTable;
        for (LONG y = 0; y < in.lHeight; ++y) {
            BYTE* p = in.lpImage + y * in.lSync;
            for (LONG x = 0; x < in.lWidth; ++x) p[x] = t[p[x]];
        }
    } else {
        const BYTE* r = m_Info.ucRedTable;
        const BYTE* g = m_Info.ucGreenTable;
        const BYTE* b = m_Info.ucBlueTable;
        for (LONG y = 0; y < in.lHeight; ++y) {
            BYTE* p = in.lpImage + y * in.lSync;
            for (LONG x = 0; x < in.lWidth; ++x, p += 3) {
                p[0] = r[p[0]];
                p[1] = g[p[1]];
                p[2] = b[p[2]];
            }
        }
    }
    return RTN_OK;
}

std::unique_ptr<CIPBase> makeGRC() { return std::unique_ptr<CIPBase>(new CGRC()); }

// The cast is unchecked: grc must be a CGRC, such as makeGRC returns.
void setGRCMode(CIPBase& grc, int mode, bool errorDiffusion) {
    static_cast<CGRC&>(grc).SetMode(mode, errorDiffusion);
}

}  // namespace Pixam
}  // namespace Zel

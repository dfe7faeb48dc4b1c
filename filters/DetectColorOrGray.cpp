/*
 * Runs the library's detector as a sequence of commands: setInfo creates it, the bands or the
 * whole page are fed to it, and release destroys it. m_Settings holds the caller's record as
 * adjusted here, while m_Engine is the working copy that the library is given, with the detector's
 * handle and the result. getResult reads m_Engine, so the decision must be fetched after the last
 * band and before the next setInfo, which overwrites that record.
 */
#include "filters/DetectColorOrGray.h"

#include <cmath>
#include <cstring>
#include <new>

#include "filters/Steps.h"

namespace Zel {
namespace Pixam {

namespace {

// Level n takes entry n - 1. A larger coefficient lowers c2 in makeTable and so raises the table
// entries.
const double kCoefficient[7] = {0.001, 0.028, 0.069, 0.11, 0.16, 0.21, 0.26};

void resetRecord(tagDETECTCOLORINFO& r) {
    std::memset(&r, 0, sizeof r);
    r.cbSize = sizeof(tagDETECTCOLORINFO);
}

}  // namespace

// ---- CColorOrGrayThreshold -------------------------------------------------------

int CColorOrGrayThreshold::getCoefficient(double* out, int level) {
    if (level == 0) level = m_nLevel;
    if (level < 1) return 87;
    if (level > 7) return 259;
    if (out) *out = kCoefficient[level - 1];
    return 0;
}

bool CColorOrGrayThreshold::makeTable(unsigned char* table, int size) {
    double k = 0;
    if (size != 256 || !table || m_nLevel == 0 || getCoefficient(&k, m_nLevel) != 0) return false;
    for (int i = 0; i < 256; ++i) {
        // Each entry starts as its own index and keeps that value wherever the curve below gives
        // no usable result.
        table[i] = static_cast<unsigned char>(i);
        // The tone curve: the spread that still counts as gray, taken in a
        // gamma-corrected space and brought back to the sample scale.
        const double c = std::pow(i / 255.0, 0.45454545454545453) * 347.0 - 55.0;
        // This holds for indexes 0 to 16. It keeps the next line from dividing by zero at c = 45
        // and, as index 0 stops here, also protects the later division by i.
        if (c <= 45.0) continue;
        const double c2 = c - c * (5.0 / (c - 45.0) + k);
        // While c is below 50 the quotient 5 / (c - 45) is above 1, so c2 is negative and the
        // index stays as the entry.
        if (c2 < 0) continue;
        const double d = std::pow((c2 + 55.0) / 347.0, 2.2) * 255.0;
        // The entry is the rounded distance from i down to d, held within 0 to i. For i = 255,
        // level 1 gives d of about 245 and an entry of 10; level 7 gives about 141 and 114.
        const int v = static_cast<int>((i - d) / i * i + 0.5);
        table[i] = static_cast<unsigned char>(v < 0 ? 0 : v > i ? i : v);
    }
    return true;
}

// ---- CDetectColorOrGray -------------------------------------------------------------

CDetectColorOrGray::CDetectColorOrGray() {
    resetRecord(m_Settings);
    resetRecord(m_Engine);
}

CDetectColorOrGray::~CDetectColorOrGray() { release(); }

const char* CDetectColorOrGray::getName() { return "DetectColorOrGray"; }

RTN CDetectColorOrGray::filter(CImg& image) {
    // Both records must carry the command: the library reads the one in m_Engine, while
    // DetectColorOrGray tests the one in m_Settings, where a leftover 0 would create a new
    // detector instead of using the present one.
    m_Settings.command = m_Engine.command = 5;
    const RTN r = DetectColorOrGray(image);
    release();
    return r;
}

RTN CDetectColorOrGray::filterFirst(CImg& image) {
    m_Settings.command = m_Engine.command = 1;
    return DetectColorOrGray(image);
}

RTN CDetectColorOrGray::filterMiddle(CImg& image) {
    m_Settings.command = m_Engine.command = 2;
    return DetectColorOrGray(image);
}

RTN CDetectColorOrGray::filterLast(CImg& image) {
    m_Settings.command = m_Engine.command = 3;
    const RTN r = DetectColorOrGray(image);
    release();
    return r;
}

RTN CDetectColorOrGray::setInfo(CImg& image, const void* info) {
    if (!info || static_cast<const tagDETECTCOLORINFO*>(info)->cbSize != sizeof(tagDETECTCOLORINFO)) return RTN_PAR;
    std::memcpy(&m_Settings, info, sizeof m_Settings);
    const int level = static_cast<int>(static_cast<std::uint32_t>(m_Settings.sensitivity & 0xFFFFFFFF));
    CColorOrGrayThreshold threshold(level);
    // For any other level, the mode and table that came with the caller's record stay in force.
    if (level >= 1 && level <= 7 && threshold.makeTable(m_Settings.table, 256)) m_Settings.mode = 3;
    // The detector belongs to the engine record, not to the caller's copy.
    m_Settings.handle = nullptr;
    // A collecting caller describes the page by its last band, which may be
    // short or empty; the joined page given here is the real height, and
    // lines beyond the record's height would not be judged at all.
    if (!image.isNull() && image.getInfo()->lHeight > m_Settings.height) m_Settings.height = image.getInfo()->lHeight;
    m_Settings.command = 0;
    return DetectColorOrGray(image);
}

RTN CDetectColorOrGray::setInfoFirst(CImg& image, const void* info) { return setInfo(image, info); }
RTN CDetectColorOrGray::setInfoMiddle(CImg&, const void*) { return RTN_OK; }
RTN CDetectColorOrGray::setInfoLast(CImg&, const void*) { return RTN_OK; }

RTN CDetectColorOrGray::DetectColorOrGray(CImg& image) {
    // The library gets a copy of the description, so changes it makes there do not reach the
    // image; the pixels are still the image's own.
    ZELIMAGEINFO band = *image.getInfo();
    if (m_Settings.command == 0) {
        // The old handle is held only in m_Engine, so the detector must go before the assignment
        // replaces it with a null handle.
        release();
        m_Engine = m_Settings;
    }
    int r;
    try {
        r = ::DetectColor(&band, &m_Engine);
    } catch (const std::bad_alloc&) {
        return RTN_NOMEM;
    }
    switch (r) {
        case 0: return RTN_OK;
        case -2: return RTN_NOMEM;
        case -1: case -3: case -4: case -5: case -6: case -7: return RTN_PAR;
        default: return RTN_ERR;
    }
}

void CDetectColorOrGray::release() {
    if (!m_Engine.handle) return;
    m_Engine.command = 4;
    ::DetectColor(nullptr, &m_Engine);
}

int CDetectColorOrGray::getResult(bool* colour, unsigned long* count) const {
    if (colour) *colour = m_Engine.bIsColor == 1;
    if (count) *count = m_Engine.count;
    return 0;
}

std::unique_ptr<CIPBase> makeDetectColorOrGray() { return std::unique_ptr<CIPBase>(new CDetectColorOrGray()); }

// The cast is unchecked: dcg must be an object from makeDetectColorOrGray.
bool getDetectColorDecision(CIPBase& dcg) {
    bool colour = false;
    static_cast<CDetectColorOrGray&>(dcg).getResult(&colour, nullptr);
    return colour;
}

}  // namespace Pixam
}  // namespace Zel

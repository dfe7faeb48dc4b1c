// Brightness and contrast curves: every 8-bit sample of a band mapped through
// a 256-entry table, either the caller's or one built from a brightness and a
// contrast value for the kind of output the page is heading for.
#pragma once

#include <cstdint>

#include "filters/IPBase.h"
#include "filters/model/PixamRecords.h"

namespace Zel {
namespace Pixam {
namespace GRCCurves {

// Contrast level 1 to 7 of a contrast byte: min(7, max(1, 7 * c / 255 + 1)).
int contrastLevel(uint8_t contrast);

// The curves of one contrast level (1 to 7). Every value is computed in
// doubles, truncated toward zero and clamped to 0 .. 255.
void MakeLinearCurve(uint8_t table[256], uint8_t brightness, int level);
void MakeGammaCurve(uint8_t table[256], uint8_t brightness, int level);
void MakeLevelGammaCurve(uint8_t table[256], int level);
void MakeIdentityTable(uint8_t* table, int n);

}  // namespace GRCCurves

// The curve step. Band by band; the chain tells it the curve family before
// every call (SetMode).
class CGRC : public CIPBase {
public:
    CGRC();
    ~CGRC() override;

    const char* getName() override;
    RTN filter(CImg& image) override;
    RTN filterFirst(CImg& image) override;
    RTN filterMiddle(CImg& image) override;
    RTN filterLast(CImg& image) override;
    // RTN_PAR for a null record or a size other than 1040; otherwise the
    // record is kept with ucContrast replaced by its contrast level 1 to 7.
    RTN setInfo(CImg& image, const void* info) override;
    RTN setInfoFirst(CImg& image, const void* info) override;
    RTN setInfoMiddle(CImg& image, const void* info) override;
    RTN setInfoLast(CImg& image, const void* info) override;

    // Curve family: 0 binary output (errorDiffusion: binarized by error
    // diffusion), 1 gray output, 2 colour output.
    void SetMode(int mode, bool errorDiffusion);

    // RTN_PAR unless 8 bits per sample; with a brightness and a contrast
    // level the tables are built (InternalGRC), else the caller's are used.
    RTN GRC(CImg& image);
    RTN InternalGRC(CImg& image);
    // Map every sample through the kept tables: gray with ucGrayTable,
    // interleaved colour with the red, green and blue tables.
    // RTN_NOTSUPPORT for line-sequential colour and any other format.
    RTN CustomGRC(CImg& image);

    const GRCINFO& info() const { return m_Info; }
    int mode() const { return m_Mode; }
    bool errorDiffusion() const { return m_bErrorDiffusion != 0; }

private:
    GRCINFO m_Info;
    int m_Mode;
    BYTE m_bErrorDiffusion;
};

}  // namespace Pixam
}  // namespace Zel

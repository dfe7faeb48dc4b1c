// Text direction: reports the direction of the text on a page as an angle
// that the rotation step then undoes. The detection answers 0 degrees for
// every page, so pages keep their orientation. Whole pages only.
#pragma once

#include "filters/IPBase.h"
#include "filters/model/PixamRecords.h"

namespace Zel {
namespace Pixam {

class CTextImageDirection : public CIPBase {
public:
    CTextImageDirection();
    ~CTextImageDirection() override;

    const char* getName() override;
    RTN filter(CImg& image) override;
    // Band calls: RTN_NOTSUPPORT.
    RTN filterFirst(CImg& image) override;
    RTN filterMiddle(CImg& image) override;
    RTN filterLast(CImg& image) override;
    // RTN_PAR for a null record or a size other than 32; keeps the size,
    // language and code page, with the copy's results cleared.
    RTN setInfo(CImg& image, const void* info) override;
    RTN setInfoFirst(CImg& image, const void* info) override;
    RTN setInfoMiddle(CImg& image, const void* info) override;
    RTN setInfoLast(CImg& image, const void* info) override;

    // The page is not changed. RTN_PAR when the language is 0; otherwise the
    // results of the page (m_lDeg, m_dRad) are 0.
    RTN DetectDirection(CImg& image);

    // Detection hooks beside the page detection; they answer 0.
    int DetectLineDirection() const { return 0; }
    int DetectCharacterDirection() const { return 0; }
    int DetectDirectionHint(int value) const;

    int getDegree() const { return m_lDeg; }
    double getRadian() const { return m_dRad; }

private:
    RTN InitEngine();
    RTN Detect(CImg& image);
    void ReleaseEngine();

    TEXTIMAGEDIRECTIONINFO m_Info;
    int m_lDeg;
    double m_dRad;
    int m_EngineLang;      // remembered while a detection runs, else 0
    int m_EngineCodePage;
};

}  // namespace Pixam
}  // namespace Zel

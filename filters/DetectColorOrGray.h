// Colour-or-gray detection: whether a colour page really holds colour or can
// go out as black and white. Drives the library's colour detector through
// its parameter and result record; the caller's sensitivity level (1 to 7)
// becomes the detector's tone table.
#pragma once

#include "ZelIp/detect/DetectColor.h"
#include "filters/IPBase.h"

namespace Zel {
namespace Pixam {

// Tone tables by sensitivity level: a higher level needs more spread of a
// pixel's channels before the pixel counts as coloured.
class CColorOrGrayThreshold {
public:
    explicit CColorOrGrayThreshold(int level) : m_nLevel(level) {}
    virtual ~CColorOrGrayThreshold() = default;

    // False (table untouched) when size is not 256 or the level has no
    // coefficient; else the 256 entries.
    virtual bool makeTable(unsigned char* table, int size);
    // Level 0: the object's own level. 87 for a level below 1, 259 above 7;
    // else 0 with the coefficient in *out (when out is not null).
    int getCoefficient(double* out, int level);

private:
    int m_nLevel;
};

class CDetectColorOrGray : public CIPBase {
public:
    CDetectColorOrGray();
    ~CDetectColorOrGray() override;

    const char* getName() override;
    // Whole page: create was done by setInfo; the page, the result, destroy.
    RTN filter(CImg& image) override;
    RTN filterFirst(CImg& image) override;
    RTN filterMiddle(CImg& image) override;
    // Last band and the result, then destroy.
    RTN filterLast(CImg& image) override;
    // RTN_PAR unless info is a 432-byte tagDETECTCOLORINFO. Sensitivity 1 to
    // 7 (low 32 bits of the word at 368) gives mode 3 with its tone table;
    // then any earlier detector is destroyed and a new one created. A page
    // image taller than the record's height raises the height to it.
    RTN setInfo(CImg& image, const void* info) override;
    RTN setInfoFirst(CImg& image, const void* info) override;
    RTN setInfoMiddle(CImg& image, const void* info) override;
    RTN setInfoLast(CImg& image, const void* info) override;

    // One command of the settings' kind on the image: 0 -> RTN_OK, -2 ->
    // RTN_NOMEM, -1 and -3..-7 -> RTN_PAR, anything else RTN_ERR; an
    // allocation exception gives RTN_NOMEM.
    RTN DetectColorOrGray(CImg& image);
    // Destroys the detector, if any.
    void release();
    // Decision (bIsColor == 1) and count of the last page; 0.
    int getResult(bool* colour, unsigned long* count) const;

    const tagDETECTCOLORINFO& settings() const { return m_Settings; }
    const tagDETECTCOLORINFO& engine() const { return m_Engine; }

private:
    tagDETECTCOLORINFO m_Settings;
    tagDETECTCOLORINFO m_Engine;
};

}  // namespace Pixam
}  // namespace Zel

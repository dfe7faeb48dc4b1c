// Binarization step: an 8-bit band or page becomes a 1-bit image through the
// library's binarizers (Binarize, DeleteBFunc). Method 8 is the adaptive-
// region binarization of the Clarex mode and runs on whole pages; methods 0
// and 1 run band by band with the binarizer kept from band to band.
#pragma once

#include "ZelIp/BFunc.h"
#include "filters/IPBase.h"
#include "filters/model/PixamRecords.h"

namespace Zel {
namespace Pixam {

class CGrayToBinary : public CIPBase {
public:
    CGrayToBinary();
    ~CGrayToBinary() override;

    const char* getName() override { return "GrayToBinary"; }
    // Whole page: release, binarize, release.
    RTN filter(CImg& image) override;
    // First band: a binarizer left from an earlier page is released first.
    RTN filterFirst(CImg& image) override;
    RTN filterMiddle(CImg& image) override;
    // Last band: binarize, then release the binarizer.
    RTN filterLast(CImg& image) override;
    // RTN_PAR for a NULL record, an ulSize other than 32 or an image that is
    // not 8 bits per sample; otherwise the record is kept.
    RTN setInfo(CImg& image, const void* info) override;
    RTN setInfoFirst(CImg& image, const void* info) override { return setInfo(image, info); }
    RTN setInfoMiddle(CImg&, const void*) override { return RTN_OK; }
    RTN setInfoLast(CImg&, const void*) override { return RTN_OK; }

    // Threshold of methods 0 and 1 for a brightness (low eight bits used).
    virtual BYTE thresholdFromBrightness(DWORD brightness);

    void ReleaseBFunc();
    // The step's result from Binarize's return value and the library's last
    // error read right after it: a non-zero return is RTN_PAR; a last error
    // of 8 (out of memory) RTN_NOMEM, any other non-zero one RTN_ERR, so a
    // page the adaptive binarization failed on never passes as a white page.
    static RTN resultFromBinarize(int rc, int lastError);
    const BFUNCINFO& bfuncInfo() const { return m_BFuncInfo; }
    const GRAYTOBINARYINFO& info() const { return m_Info; }

private:
    RTN GrayToBinary(CImg& image);

    GRAYTOBINARYINFO m_Info;
    BFUNCINFO m_BFuncInfo;
};

}  // namespace Pixam
}  // namespace Zel

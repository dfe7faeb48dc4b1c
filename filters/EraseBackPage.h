// Erase back page: light colours are pushed toward white so that what shows
// through from the back of the sheet disappears. 24-bit colour bands, band by
// band, pixel-interleaved or line-sequential.
#pragma once

#include "filters/IPBase.h"
#include "filters/model/PixamRecords.h"

namespace Zel {
namespace Pixam {

class CEraseBackPage : public CIPBase {
public:
    CEraseBackPage();
    ~CEraseBackPage() override;

    const char* getName() override;
    RTN filter(CImg& image) override;
    RTN filterFirst(CImg& image) override;
    RTN filterMiddle(CImg& image) override;
    RTN filterLast(CImg& image) override;
    // RTN_PAR for a null record, a size other than 24 or a ulCoefficient
    // outside 1 to 7; otherwise the record is kept.
    RTN setInfo(CImg& image, const void* info) override;
    RTN setInfoFirst(CImg& image, const void* info) override;
    RTN setInfoMiddle(CImg& image, const void* info) override;
    RTN setInfoLast(CImg& image, const void* info) override;

    // For every pixel: p = R * G * B >> 12, e = gain * p >> 12 with the gain
    // 2^(ulCoefficient + 5); when e reaches ulThreshold, e is added to each
    // sample (at most 255). RTN_PAR unless the image has 8 bits and three
    // samples per pixel in order 0 or 1.
    RTN EraseBackPage(CImg& image);

private:
    ERASEBACKPAGEINFO m_Info;
};

}  // namespace Pixam
}  // namespace Zel

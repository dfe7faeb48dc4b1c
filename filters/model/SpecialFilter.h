// Zel::Pixam::VK3300M::CSpecialFilter, the page filter of the VK3300M: the
// filter chain completed with the model's steps (four-point detection before
// the chain; colour-or-gray detection, moire-reducing resolution conversion,
// skew correction and auto size inside it), and the library entry points
// through which the flat interface runs every call on the one global
// instance g_SpecialFilter.
#pragma once

#include "filters/NormalFilter.h"
#include "filters/model/PixamRecords.h"

namespace Zel {
namespace Pixam {
namespace VK3300M {

class CSpecialFilter : public CNormalFilter {
public:
    CSpecialFilter();
    ~CSpecialFilter() override;

    const char* getName() override { return "VK3300MFilter"; }
    RTN filter(CImg& image) override { return doFilter(image, kCallWhole); }
    RTN filterFirst(CImg& image) override { return doFilter(image, kCallFirst); }
    RTN filterMiddle(CImg& image) override { return doFilter(image, kCallMiddle); }
    RTN filterLast(CImg& image) override { return doFilter(image, kCallLast); }
    // Takes a FILTERSIMPLEXINFO (360) or FILTERDUPLEXINFO (512): admits the
    // image's format, keeps the record and hands the chain its part.
    RTN setInfo(CImg& image, const void* info) override;
    RTN setInfoFirst(CImg& image, const void* info) override { return setInfo(image, info); }
    RTN setInfoMiddle(CImg& image, const void* info) override { return setInfo(image, info); }
    RTN setInfoLast(CImg& image, const void* info) override { return setInfo(image, info); }

    RTN stepDetectColorOrGray(CImg& image, int side, int type) override;
    RTN stepResolutionConvert(CImg& image, int side, int type) override;
    RTN stepResolutionConvertWithReduceMoire(CImg& image, int side, int type) override;
    RTN stepSkewCorrection(CImg& image, int side, int type) override;
    RTN stepAutoSize(CImg& image, int side, int type) override;
    LONG convertWidth(LONG width, LONG) override { return width; }

    RTN doFilter(CImg& image, int type);
    RTN stepDetect4Points(CImg& image, int side, int type);
    RTN specialProcess(CImg&, int, int) { return RTN_OK; }
    RTN checkDetect4PointsInfo(int side);
    void takeBackImage(CImg& destination) { destination.attach(m_BackImage); }
    // The chain alone, without the model record: the model steps see no
    // record of an earlier call.
    RTN filterNormal(CImg& image, const NORMALFILTERSIMPLEXINFO* info);
    RTN filterNormalDuplex(CImg& image, const NORMALFILTERDUPLEXINFO* info);

    // True when no step of the model filter (the four-point detection and
    // the chain) touches an image of imageSpp samples under this record.
    static bool leavesImage(const FILTERSIMPLEXINFO& info, LONG imageSpp);
    // True when no step writes to the band of a call under this record
    // (leavesImage, or the page is collected before anything touches it).
    static bool onlyReadsBand(const FILTERSIMPLEXINFO& info, LONG imageSpp);

    // The page-sized buffers the module keeps from page to page.
    CImgBufferStore& buffers() { return m_Buffers; }

    const FILTERDUPLEXINFO& modelRecord() const { return m_Info; }
    CImg& backImage() { return m_BackImage; }
    // The resolutions the model admits.
    static bool resolutionAdmitted(LONG dpi);

private:
    DETECT4POINTSINFO* detect4Points(int side) const { return m_Info.SpecialFilterInfo[side ? 1 : 0].pDetect4PointsInfo; }

    // Spares of the page-sized buffers; freed when the filter is destroyed.
    CImgBufferStore m_Buffers;
    FILTERDUPLEXINFO m_Info;
    CImg m_BackImage;
    CIPHolder m_Detect4PointsHolder[2];
};

extern CSpecialFilter g_SpecialFilter;

// The model's logger type: no data of its own; the module logs through the
// process logger of filters/ZelLogger.h.
class VK3300MLogger {
public:
    virtual ~VK3300MLogger() = default;
};

// Library entry points: the image is filtered in place in `in`; on RTN_OK
// `out` (or outFront) takes it over and `in` is left empty. RTN_PAR for a
// null or wrongly sized record.
RTN FilterSimplex(CImg& out, CImg& in, FILTERSIMPLEXINFO* info);
RTN FilterSimplexFirst(CImg& out, CImg& in, FILTERSIMPLEXINFO* info);
RTN FilterSimplexMiddle(CImg& out, CImg& in, FILTERSIMPLEXINFO* info);
RTN FilterSimplexLast(CImg& out, CImg& in, FILTERSIMPLEXINFO* info);
RTN FilterSimplexNormal(CImg& out, CImg& in, NORMALFILTERSIMPLEXINFO* info);
RTN FilterDuplex(CImg& outFront, CImg& outBack, CImg& in, FILTERDUPLEXINFO* info);
RTN FilterDuplexFirst(CImg& outFront, CImg& outBack, CImg& in, FILTERDUPLEXINFO* info);
RTN FilterDuplexMiddle(CImg& outFront, CImg& outBack, CImg& in, FILTERDUPLEXINFO* info);
RTN FilterDuplexLast(CImg& outFront, CImg& outBack, CImg& in, FILTERDUPLEXINFO* info);
RTN FilterDuplexNormal(CImg& outFront, CImg& outBack, CImg& in, NORMALFILTERDUPLEXINFO* info);

}  // namespace VK3300M
}  // namespace Pixam
}  // namespace Zel

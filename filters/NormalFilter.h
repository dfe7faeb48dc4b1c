// Zel::Pixam::CNormalFilter, the filter chain: takes the per-side parameters
// of a page (NORMALFILTERSIMPLEXINFO or NORMALFILTERDUPLEXINFO), checks the
// combinations of steps and runs the image through sixteen steps in a fixed
// order, stopping at the first step that does not return RTN_OK:
//    1 colour-or-gray detection      9 edge emphasis
//    2 resolution conversion        10 skew correction
//    3 moire-reducing conversion    11 auto size
//    4 erase back page              12 text direction
//    5 drop-out colour              13 rotation
//    6 emphasis colour              14 blank page
//    7 colour to gray               15 gray to binary
//    8 brightness/contrast (GRC)    16 inverse
// Each step owns its filter in a CIPHolder per side; the filters come from
// the factories of filters/Steps.h. Abstract: the model filter
// (VK3300M::CSpecialFilter) supplies the name, the process operations, the
// width conversion and the model steps.
#pragma once

#include <cstring>

#include "filters/IPBase.h"
#include "filters/model/PixamRecords.h"

namespace Zel {
namespace Pixam {

class CNormalFilter : public CIPBase {
public:
    CNormalFilter();
    ~CNormalFilter() override;

    RTN setInfo(CImg& image, const void* info) override;
    RTN setInfoFirst(CImg& image, const void* info) override { return setInfo(image, info); }
    RTN setInfoMiddle(CImg& image, const void* info) override { return setInfo(image, info); }
    RTN setInfoLast(CImg& image, const void* info) override { return setInfo(image, info); }

    // The combination rules on one side's NORMALFILTERINFO.
    virtual RTN check(int side);
    // True when no step of the chain touches an image of imageSpp samples on
    // a side with these parameters and an output description of outputSpp
    // samples: every step is off, and the image passes unchanged.
    static bool sideLeavesImage(const NORMALFILTERINFO& n, LONG imageSpp, LONG outputSpp);
    // True when, besides, the steps that run never write to a band they are
    // given: every step is off but the binarization that collects the page
    // (and the inversion after it).
    static bool sideOnlyReadsBands(const NORMALFILTERINFO& n, LONG imageSpp, LONG outputSpp);

    // One filter as a whole page, in the side-0 holder of that filter.
    virtual RTN DropOutColor(CImg& image, const DROPOUTCOLORINFO* info);
    virtual RTN EmphasisColor(CImg& image, const EMPHASISCOLORINFO* info);
    virtual RTN EraseBackPage(CImg& image, const ERASEBACKPAGEINFO* info);
    virtual RTN ColorToGray(CImg& image);
    virtual RTN GRC(CImg& image, const GRCINFO* info, int mode, bool flag);
    virtual RTN EmphasisEdge(CImg& image, const EMPHASISEDGEINFO* info);
    virtual RTN GrayToBinary(CImg& image, const GRAYTOBINARYINFO* info);
    virtual RTN Inverse(CImg& image);
    virtual RTN PutImageOnSide(CImg& dst, CImg& src, CImg& other);
    virtual RTN TextImageDirection(CImg& image, TEXTIMAGEDIRECTIONINFO* info);
    virtual RTN Rotate90x(CImg& image, const ROTATE90XINFO* info);
    virtual RTN IsBlankPage(CImg& image, BLANKPAGEINFO* info);

    // The chain for one side (0 front, 1 back), and for both.
    virtual RTN filterSide(CImg& image, int side, int type);
    virtual RTN filterDuplex(CImg& front, CImg& back, int type);

    // The steps, in the chain's order of slots.
    virtual RTN stepDetectColorOrGray(CImg& image, int side, int type);
    virtual RTN stepResolutionConvert(CImg& image, int side, int type);
    virtual RTN stepResolutionConvertWithReduceMoire(CImg& image, int side, int type);
    virtual RTN stepDropOutColor(CImg& image, int side, int type);
    virtual RTN stepEmphasisColor(CImg& image, int side, int type);
    virtual RTN stepEraseBackPage(CImg& image, int side, int type);
    virtual RTN stepColorToGray(CImg& image, int side, int type);
    virtual RTN stepGRC(CImg& image, int side, int type);
    virtual RTN stepEmphasisEdge(CImg& image, int side, int type);
    virtual RTN stepSkewCorrection(CImg& image, int side, int type);
    virtual RTN stepAutoSize(CImg& image, int side, int type);
    virtual RTN stepGrayToBinary(CImg& image, int side, int type);
    virtual RTN stepInverse(CImg& image, int side, int type);
    virtual RTN stepPutImageOnSide(CImg& front, CImg& back, int type);
    virtual RTN stepTextImageDirection(CImg& image, int side, int type);
    virtual RTN stepRotate90x(CImg& image, int side, int type);
    virtual RTN stepIsBlankPage(CImg& image, int side, int type);

    virtual LONG convertWidth(LONG width, LONG xResolution) = 0;

    // One call of a page through a holder, with the step's log line
    // "%30s.IP[%d] return %d". Uses nothing of the chain object.
    static RTN execute(CIPHolder& holder, CImg& image, const void* info, int type);

    // The GRC curve family and error-diffusion flag for a side, from the
    // output description and the side's records; RTN_PAR for black-and-white
    // output without a GRAYTOBINARYINFO.
    RTN grcMode(int side, int& mode, bool& flag) const;
    // The rotation of a side: false when the step does nothing.
    bool rotationAngle(int side, LONG& angle) const;
    // Dot threshold of the blank-page measure for a sensitivity.
    static LONG blankDotThreshold(LONG blankSkipSlice);

    // The chain's copy of the parameter record of the current call.
    const NORMALFILTERDUPLEXINFO& record() const { return m_Record; }
    NORMALFILTERINFO& sideInfo(int side) { return m_Record.NormalFilterInfo[side ? 1 : 0]; }
    const NORMALFILTERINFO& sideInfo(int side) const { return m_Record.NormalFilterInfo[side ? 1 : 0]; }
    IMAGEINFO& inputInfo() { return m_Record.ImageInfo[0]; }
    IMAGEINFO& outputInfo() { return m_Record.ImageInfo[1]; }

    // Holders, for the model filter's steps and for tests.
    enum HolderIndex {
        kHolderDetectColorOrGray = 0,  // 2 per side-indexed slot
        kHolderResolutionConvert = 2,
        kHolderReduceMoire = 4,
        kHolderEraseBackPage = 6,
        kHolderDropOutColor = 8,
        kHolderEmphasisColor = 10,
        kHolderColorToGray = 12,
        kHolderGRC = 14,
        kHolderEmphasisEdge = 16,
        kHolderSkewCorrection = 18,
        kHolderAutoSize = 20,
        kHolderTextImageDirection = 22,
        kHolderRotate90x = 24,
        kHolderIsBlankPage = 26,
        kHolderGrayToBinary = 28,     // front, back, front blank copy, back blank copy
        kHolderInverse = 32,          // the same four
        kHolderPutImageOnSide = 36,
        kHolderCount = 37
    };
    CIPHolder& holder(int index, int side = 0) { return m_Holders[index + side]; }

protected:
    // Tells the collecting holders how long the page of the current record
    // is, so that they reserve its buffer once.
    void announcePage();

    NORMALFILTERDUPLEXINFO m_Record;
    CIPHolder m_Holders[kHolderCount];
};

}  // namespace Pixam
}  // namespace Zel

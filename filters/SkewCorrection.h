// Skew correction: a page given by its four corners is resampled into an
// upright image with bilinear interpolation in fixed-point arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/IPBase.h"
#include "filters/StepRecords.h"

namespace Zel {
namespace Pixam {
namespace SkewKernels {

// A fixed-point position: (v * 65536.0 truncated toward zero) * 65536, that is
// 32 fraction bits of which the lowest 16 are zero.
int64_t toFixed(double v);
inline int64_t fixedInt(int64_t f) { return f >> 32; }
inline int fixedWeight(int64_t f) { return static_cast<int>((f >> 28) & 15); }

// Bilinear mix of the four neighbours a (x, y), b (x + 1, y), c (x, y + 1),
// d (x + 1, y + 1) with weights in sixteenths.
// Both weights are at most 16; the walk's weights are at most 15.
inline uint8_t calcBrightness(int a, int b, int c, int d, uint8_t ucGravityX16, uint8_t ucGravityY16) {
    const int32_t wx = ucGravityX16, wy = ucGravityY16;
    const int32_t top = a + (((b - a) * wx) >> 4);
    const int32_t bottom = c + (((d - c) * wx) >> 4);
    return static_cast<uint8_t>((top + (((bottom - top) * wy) >> 4)) & 0xFF);
}

// Where the samples of an 8-bit image lie: sample s of pixel x in row y is at
// y * rowStride + x * pixelStride + s * sampleStride.
struct SampleLayout {
    uint8_t* data;
    long width;
    long height;
    ptrdiff_t rowStride;
    ptrdiff_t pixelStride;
    ptrdiff_t sampleStride;
    int samples;
};

struct ResampleWalk {
    long copyWidth;    // output columns written per row
    long copyHeight;   // output rows written
    long originX;      // first output column written
    long originY;      // first output row written
    double startX;     // source position of output (originX, originY)
    double startY;
    double sine;       // column step (cosine, sine), row step (-sine, cosine)
    double cosine;
};

// Walk the output rows and columns, stepping the source position by fixed-
// point additions, and write the interpolated samples. Output pixels whose
// source position does not lie strictly inside the source (column and row 0
// and the last ones excluded) are left as they are.
void resampleBilinear(SampleLayout& dst, const SampleLayout& src, const ResampleWalk& walk);

}  // namespace SkewKernels

// The skew correction step: whole pages of 8 bits per sample.
class CSkewCorrection : public CIPBase {
public:
    explicit CSkewCorrection(BYTE fill = 0);
    ~CSkewCorrection() override;

    const char* getName() override;
    RTN filter(CImg& image) override;
    // Band calls: RTN_NOTSUPPORT.
    RTN filterFirst(CImg& image) override;
    RTN filterMiddle(CImg& image) override;
    RTN filterLast(CImg& image) override;
    // RTN_PAR for a null record or a resolution of 0; RTN_NOTSUPPORT for a
    // 1-bit image; else the 120 bytes are kept.
    RTN setInfo(CImg& image, const void* info) override;
    RTN setInfoFirst(CImg& image, const void* info) override;
    RTN setInfoMiddle(CImg& image, const void* info) override;
    RTN setInfoLast(CImg& image, const void* info) override;

    // Measure the page from its corners (scaled to the image's resolution
    // and clamped to the image) and resample it upright into the page's own
    // size (bAutoSize) or the target size. RTN_PAR for degenerate corners or
    // a page under 64 pixels either way; the image is then unchanged.
    RTN correctSkew(CImg& image);
    RTN rotateImage(CImg& image, SIZE& outSize, SIZE& copySize, POINT& origin, double& startX, double& startY,
                    double& sine, double& cosine);
    static BYTE calcBrightness(int a, int b, int c, int d, BYTE ucGravityX16, BYTE ucGravityY16);
    // Width and height: the shorter of the two opposite edges, each rounded
    // up; sine and cosine: the bottom edge's direction, of unit length.
    // RTN_PAR when either is not positive.
    static RTN calcSizeAndAngle(const POINT corners[4], double& sine, double& cosine, SIZE& size);

    void setFill(BYTE fill) { m_ucFill = fill; }
    const SKEWCORRECTIONINFO& info() const { return m_Info; }

private:
    SKEWCORRECTIONINFO m_Info;
    BYTE m_ucFill;
};

}  // namespace Pixam
}  // namespace Zel

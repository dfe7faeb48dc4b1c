// Filter glue. Until the page filter module is linked in, every band that is
// not scanner JPEG passes the glue unchanged (the worker's modes other than
// Clarex switch every filter step off, so this is what the module returns
// for them); the geometry bookkeeping is the module-side one.
#include "worker/filterglue.h"

#include <cstdlib>

#include "worker/device.h"
#include "worker/options.h"

namespace {

// The page geometry as the glue describes it to the filters: the four
// fields of an image record that it fills.
struct GeometryRecord {
  int64_t lXpos;
  int64_t lYpos;
  int64_t lWidth;
  int64_t lHeight;
};

// A margin in base-resolution units to pixels, by the rule that gives the
// page width: (m * c / base) * resolution / c.
int64_t marginPixels(const ScanDevice *dev, int m) {
  int c = dev->qualityPriority ? dev->resolution
                               : (dev->resolution < 300 ? dev->resolution : 300);
  if (dev->baseResolution == 0 || c == 0) return 0;
  int64_t v = static_cast<int64_t>(m) * c / dev->baseResolution;
  return v * dev->resolution / c;
}

// Bits per sample and samples per pixel of the band the scanner sends.
void sourceFormat(const ScanDevice *dev, int *bps, int *spp) {
  switch (dev->mode) {
    case MODE_COLOR:
      *bps = 8;
      *spp = 3;
      return;
    case MODE_BW:
    case MODE_ERROR_DIFFUSION:
      *bps = 1;
      *spp = 1;
      return;
    case MODE_CLAREX:
      *bps = dev->resolution > 300 ? 8 : 1;
      *spp = 1;
      return;
    default:
      *bps = 8;
      *spp = 1;
      return;
  }
}

// One band through the filter chain as the worker configures it outside
// Clarex above 300 dpi: the band comes back as it went in, lines and all
// (inverted in Clarex at 300 dpi and below). Result by the band's place in the page: 0
// for a first or middle band, 5 for the page-end record.
SANE_Status runFilters(ScanDevice *dev, FilterBand *in, GeometryRecord *inGeo, FilterBand *out,
                       GeometryRecord *outGeo) {
  *out = FilterBand{};
  int bps, spp;
  sourceFormat(dev, &bps, &spp);
  int64_t sync = (inGeo->lWidth * spp * bps + 7) / 8;
  int64_t height = sync > 0 ? in->length / sync : 0;
  SANE_Status status = in->last ? SANE_STATUS_EOF : SANE_STATUS_GOOD;
  if (in->data != nullptr && in->length > 0) {
    out->data = in->data;
    out->length = in->length;
    in->data = nullptr;
    // Clarex at 300 dpi and below: the scanner binarizes with a set bit for
    // white; the inversion step that the module runs in this mode turns it
    // into the client's sense.
    if (dev->mode == MODE_CLAREX && dev->resolution <= 300) {
      for (int64_t i = 0; i < out->length; ++i)
        out->data[i] = static_cast<unsigned char>(~out->data[i]);
    }
  }
  out->index = in->index;
  out->last = in->last;
  out->status = in->status;
  outGeo->lXpos = inGeo->lXpos;
  outGeo->lYpos = inGeo->lYpos;
  outGeo->lWidth = inGeo->lWidth;
  outGeo->lHeight = height;
  return status;
}

SANE_Status runFiltersChecked(ScanDevice *dev, FilterBand *in, GeometryRecord *inGeo,
                              FilterBand *out, GeometryRecord *outGeo) {
  if (dev == nullptr || in == nullptr || inGeo == nullptr || out == nullptr || outGeo == nullptr)
    return SANE_STATUS_INVAL;
  return runFilters(dev, in, inGeo, out, outGeo);
}

}  // namespace

SANE_Status doFilterProcess(FilterBand *in, FilterBand *out, const SANE_Parameters *filterJob,
                            const SANE_Parameters *writerJob) {
  if (out != nullptr) *out = FilterBand{};
  DeviceCall call;
  ScanDevice *dev = call.device();
  if (dev == nullptr || in == nullptr || out == nullptr || filterJob == nullptr ||
      writerJob == nullptr)
    return SANE_STATUS_INVAL;

  // Scanner JPEG passed on as JPEG: no filter runs; the buffer changes hands.
  if (dev->jpegFromScanner && !dev->jpegDecompress) {
    *out = *in;
    in->data = nullptr;
    return SANE_STATUS_GOOD;
  }

  GeometryRecord inGeo{marginPixels(dev, dev->windowMarginX), marginPixels(dev, dev->windowMarginY),
                       filterJob->pixels_per_line, filterJob->lines};
  GeometryRecord outGeo{marginPixels(dev, dev->marginX), marginPixels(dev, dev->marginY),
                        writerJob->pixels_per_line, writerJob->lines};
  SANE_Status status = runFiltersChecked(dev, in, &inGeo, out, &outGeo);

  if (dev->autoSize) {
    SANE_Parameters &r = dev->resultParams;
    int width = static_cast<int>(outGeo.lWidth);
    r.pixels_per_line = width;
    r.lines = static_cast<int>(outGeo.lHeight);
    r.last_frame = 1;
    switch (dev->mode) {
      case MODE_COLOR:
        r.bytes_per_line = 3 * width;
        break;
      case MODE_BW:
      case MODE_ERROR_DIFFUSION:
      case MODE_CLAREX:
        r.bytes_per_line = (width + 7) / 8;
        break;
      default:
        r.bytes_per_line = width;
        break;
    }
  }
  return status;
}

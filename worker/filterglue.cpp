// Filter glue: one record of a page becomes one call of the page filter
// module's flat interface.
//
// The worker switches filtering on only in the Clarex mode: above 300 dpi
// the scanner sends 8-bit gray and the adaptive binarization collects the
// page and returns it whole, at 1 bit, at the page's last call; at 300 dpi
// and below the scanner binarizes itself (a set bit is white) and the
// inversion step turns each band into the module's sense (a set bit is
// black). In every other mode all steps are off and each band comes back
// unchanged: the module checks it and hands the band's own buffer back, so
// a band passes on without a copy. Scanner JPEG passed on as JPEG never
// reaches the filters.
#include "worker/filterglue.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "worker/device.h"
#include "worker/options.h"

namespace {

constexpr std::uint64_t kImageInfoSize = 104;
constexpr std::uint64_t kFilterSimplexInfoSize = 360;
constexpr std::uint64_t kGrayToBinaryInfoSize = 32;
constexpr std::int32_t kMethodAdaptiveRegion = 8;

// A margin in base-resolution units to pixels, by the rule that gives the
// page width: (m * c / base) * resolution / c.
int64_t marginPixels(const ScanDevice *dev, int m) {
  int c = dev->qualityPriority ? dev->resolution
                               : (dev->resolution < 300 ? dev->resolution : 300);
  if (dev->baseResolution == 0 || c == 0) return 0;
  int64_t v = static_cast<int64_t>(m) * c / dev->baseResolution;
  return v * dev->resolution / c;
}

// Bits per sample and samples per pixel of the band the scanner sends
// (source) and of the band the client gets (destination).
void sourceFormat(const ScanDevice *dev, int64_t *bps, int64_t *spp) {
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

void destinationFormat(const ScanDevice *dev, int64_t *bps, int64_t *spp) {
  if (dev->mode == MODE_CLAREX) {
    *bps = 1;
    *spp = 1;
    return;
  }
  sourceFormat(dev, bps, spp);
}

// Bytes per line of lWidth pixels; -1 when the width is negative or the
// line does not fit the record's fields.
int64_t lineBytes(int64_t width, int64_t bps, int64_t spp) {
  if (width < 0) return -1;
  const int64_t perPixelBits = bps * spp;  // at most 24
  if (width > (std::numeric_limits<int64_t>::max() - 7) / perPixelBits) return -1;
  return (width * perPixelBits + 7) / 8;
}

template <typename T>
void freeSub(T *&p) {
  std::free(p);
  p = nullptr;
}

void freeNormalFilterSubRecords(NORMALFILTERINFO &n) {
  freeSub(n.pDetectColorOrGrayInfo);
  freeSub(n.pDropOutColorInfo);
  freeSub(n.pEmphasisColorInfo);
  freeSub(n.pEraseBackPageInfo);
  freeSub(n.pGRCInfo);
  freeSub(n.pEmphasisEdgeInfo);
  freeSub(n.pTextImageDirectionInfo);
  freeSub(n.pRotate90xInfo);
  freeSub(n.pGrayToBinaryInfo);
  freeSub(n.pBlankPageInfo);
}

void clearBand(FilterBand *b) { *b = FilterBand{0, 0, 0, nullptr, 0}; }

}  // namespace

// ---- records -----------------------------------------------------------------

SANE_Status makeSrcImageInfo(IMAGEINFO *record, const ScanDevice *dev, const IMAGEINFO *inGeo,
                             unsigned char *data, int64_t length) {
  if (record == nullptr || dev == nullptr || inGeo == nullptr) return SANE_STATUS_INVAL;
  init_IMAGEINFO(record, 0);
  int64_t bps, spp;
  sourceFormat(dev, &bps, &spp);
  const int64_t sync = lineBytes(inGeo->lWidth, bps, spp);
  if (sync < 0 || length < 0) return SANE_STATUS_INVAL;
  record->cbSize = kImageInfoSize;
  record->lpImage = data;
  record->lWidth = inGeo->lWidth;
  record->lBps = bps;
  record->lSpp = spp;
  record->lSync = sync;
  // A band narrower than a line, or a page without width, has no lines.
  record->lHeight = (sync > 0 && data != nullptr) ? length / sync : 0;
  record->tImageSize = static_cast<std::uint64_t>(record->lHeight * sync);
  record->ulRGBOrder = 0;
  record->lXResolution = dev->resolution;
  record->lYResolution = dev->resolution;
  return SANE_STATUS_GOOD;
}

SANE_Status makeDstImageInfo(IMAGEINFO *record, const ScanDevice *dev, const IMAGEINFO *inGeo) {
  if (record == nullptr || dev == nullptr || inGeo == nullptr) return SANE_STATUS_INVAL;
  init_IMAGEINFO(record, 0);
  int64_t bps, spp;
  destinationFormat(dev, &bps, &spp);
  const int64_t sync = lineBytes(inGeo->lWidth, bps, spp);
  if (sync < 0) return SANE_STATUS_INVAL;
  record->cbSize = kImageInfoSize;
  record->lpImage = nullptr;
  record->tImageSize = 0;
  record->ulRGBOrder = 0;
  record->lXpos = inGeo->lXpos;
  record->lYpos = inGeo->lYpos;
  record->lWidth = inGeo->lWidth;
  record->lHeight = inGeo->lHeight;
  record->lBps = bps;
  record->lSpp = spp;
  record->lSync = sync;
  record->lXResolution = dev->resolution;
  record->lYResolution = dev->resolution;
  return SANE_STATUS_GOOD;
}

SANE_Status makeNormalFilterInfo(NORMALFILTERINFO *record, const ScanDevice *dev) {
  if (record == nullptr || dev == nullptr) return SANE_STATUS_INVAL;
  init_NORMALFILTERINFO(record);
  if (dev->mode != MODE_CLAREX) return SANE_STATUS_GOOD;
  if (dev->resolution > 300) {
    auto *g = static_cast<GRAYTOBINARYINFO *>(std::calloc(1, sizeof(GRAYTOBINARYINFO)));
    if (g == nullptr) return SANE_STATUS_INVAL;
    g->ulSize = kGrayToBinaryInfoSize;
    g->Method = kMethodAdaptiveRegion;
    g->ulBrightness = 128;
    g->ulContrast = 128;
    record->pGrayToBinaryInfo = g;
    record->bInverse = 0;
  } else {
    record->bInverse = 1;
  }
  return SANE_STATUS_GOOD;
}

void freeFilterInfos(FILTERSIMPLEXINFO *simplex, FILTERDUPLEXINFO *duplex) {
  if (simplex != nullptr) {
    freeSub(simplex->ImageInfo[1].lpImage);
    freeNormalFilterSubRecords(simplex->NormalFilterInfo);
    freeSub(simplex->SpecialFilterInfo.pDetect4PointsInfo);
  }
  if (duplex != nullptr) {
    freeSub(duplex->ImageInfo[1].lpImage);
    for (NORMALFILTERINFO &n : duplex->NormalFilterInfo) freeNormalFilterSubRecords(n);
    for (SPECIALFILTERINFO &s : duplex->SpecialFilterInfo) freeSub(s.pDetect4PointsInfo);
  }
}

// ---- one band ----------------------------------------------------------------

SANE_Status runFilters(ScanDevice *dev, FilterBand *in, IMAGEINFO *inGeo, FilterBand *out,
                       IMAGEINFO *outGeo) {
  clearBand(out);
  IMAGEINFO result;
  std::memset(&result, 0, sizeof(result));
  FILTERSIMPLEXINFO info;
  std::memset(&info, 0, sizeof(info));

  IMAGEINFO source;
  SANE_Status status = makeSrcImageInfo(&source, dev, inGeo, in->data, in->length);
  if (status == SANE_STATUS_GOOD) {
    info.ulSize = kFilterSimplexInfoSize;
    status = makeSrcImageInfo(&info.ImageInfo[0], dev, inGeo, in->data, in->length);
  }
  if (status == SANE_STATUS_GOOD) status = makeDstImageInfo(&info.ImageInfo[1], dev, inGeo);
  if (status == SANE_STATUS_GOOD) status = makeNormalFilterInfo(&info.NormalFilterInfo, dev);
  if (status == SANE_STATUS_GOOD) init_SPECIALFILTERINFO(&info.SpecialFilterInfo);

  // Set when the module hands the band back unchanged (no step is on): the
  // result is then the input band's own buffer.
  int bandReturned = 0;
  if (status == SANE_STATUS_GOOD) {
    RTN rtn;
    bool pageEnd = in->last != 0;
    if (!pageEnd) {
      rtn = FilterSimplexBand(&result, &source, &info, in->index == 0 ? 1 : 2, &bandReturned);
    } else if (in->index > 0) {
      rtn = FilterSimplexBand(&result, &source, &info, 3, &bandReturned);
    } else {
      // The page ended before any data: no filter has seen it, nothing to
      // flush; the empty band is the result.
      rtn = copy_IMAGEINFO(&result, &source, 0);
      result.lpImage = nullptr;
      result.tImageSize = 0;
    }
    if (rtn == RTN_OK || rtn == RTN_COND)
      status = (pageEnd || rtn == RTN_COND) ? SANE_STATUS_EOF : SANE_STATUS_GOOD;
    else
      status = SANE_STATUS_INVAL;
  }

  if (status == SANE_STATUS_GOOD || status == SANE_STATUS_EOF) {
    if (result.lpImage != nullptr && result.tImageSize != 0) {
      out->data = result.lpImage;
      out->length = static_cast<int64_t>(result.tImageSize);
      result.lpImage = nullptr;
      result.tImageSize = 0;
      // The band's buffer changes hands, as with scanner JPEG.
      if (bandReturned) in->data = nullptr;
    }
    out->index = in->index;
    out->last = in->last;
    out->status = in->status;
    outGeo->lXpos = result.lXpos;
    outGeo->lYpos = result.lYpos;
    outGeo->lWidth = result.lWidth;
    outGeo->lHeight = result.lHeight;
    outGeo->lSync = result.lSync;
    outGeo->lBps = result.lBps;
    outGeo->lSpp = result.lSpp;
    outGeo->ulRGBOrder = result.ulRGBOrder;
    outGeo->lXResolution = result.lXResolution;
    outGeo->lYResolution = result.lYResolution;
    outGeo->lpImage = nullptr;
    outGeo->tImageSize = 0;
  }

  // What the module returned but the band does not carry, and what the glue
  // allocated for the call. The source pixels are the filter thread's (also
  // when the module handed them back).
  if (!bandReturned) std::free(result.lpImage);
  info.ImageInfo[0].lpImage = nullptr;
  freeFilterInfos(&info, nullptr);
  return status;
}

SANE_Status runFiltersChecked(ScanDevice *dev, FilterBand *in, IMAGEINFO *inGeo, FilterBand *out,
                              IMAGEINFO *outGeo) {
  if (dev == nullptr || in == nullptr || inGeo == nullptr || out == nullptr || outGeo == nullptr)
    return SANE_STATUS_INVAL;
  return runFilters(dev, in, inGeo, out, outGeo);
}

SANE_Status doFilterProcess(FilterBand *in, FilterBand *out, const SANE_Parameters *filterJob,
                            const SANE_Parameters *writerJob) {
  if (out != nullptr) clearBand(out);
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

  IMAGEINFO inGeo;
  IMAGEINFO outGeo;
  std::memset(&inGeo, 0, sizeof(inGeo));
  std::memset(&outGeo, 0, sizeof(outGeo));
  inGeo.lXpos = marginPixels(dev, dev->windowMarginX);
  inGeo.lYpos = marginPixels(dev, dev->windowMarginY);
  inGeo.lWidth = filterJob->pixels_per_line;
  inGeo.lHeight = filterJob->lines;
  outGeo.lXpos = marginPixels(dev, dev->marginX);
  outGeo.lYpos = marginPixels(dev, dev->marginY);
  outGeo.lWidth = writerJob->pixels_per_line;
  outGeo.lHeight = writerJob->lines;

  FilterBand result;
  clearBand(&result);
  SANE_Status status = runFiltersChecked(dev, in, &inGeo, &result, &outGeo);
  *out = result;

  if (dev->autoSize) {
    SANE_Parameters &r = dev->resultParams;
    const int width = static_cast<int>(outGeo.lWidth);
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

void releaseFilterOutput(unsigned char *data, int64_t length) {
  if (data == nullptr) return;
  if (length < 0) length = 0;
  ReturnFilterBuffer(data, static_cast<unsigned long>(length));
}

void releaseFilterBuffers() { ReleaseFilterBuffers(); }

// The glue between the filter thread and the page filter module: each
// record of a page becomes one band for doFilterProcess, which runs it
// through the module's flat interface and returns the filtered band.
#pragma once

#include <cstdint>

#include "filters/model/PixamC_VK3300M.h"
#include "worker/sane.h"

struct ScanDevice;

// One band of a page in or out of the glue.
struct FilterBand {
  int index;            // number of the record within the page, 0 first
  int last;             // 1 for the page-end record
  int status;           // status byte of a page-end record
  unsigned char *data;  // whole lines; NULL for a page-end record
  int64_t length;       // bytes in data
};

// Runs one band through the filters. filterJob and writerJob are the page's
// parameters at the filter and the writer stage. Returns 0 (band done), 5
// (page done) or 4 (no device, a NULL argument or a filter failure); out is
// always written. out->data, when set, belongs to the caller (release with
// free, or with releaseFilterOutput). in->data stays the caller's, except
// with scanner JPEG passed through and when no filter step is on for the
// band: out is then in's buffer (its first out->length bytes, unchanged) and
// in->data is set to NULL. In auto-size mode the size of each result is
// recorded in the device's resultParams.
SANE_Status doFilterProcess(FilterBand *in, FilterBand *out, const SANE_Parameters *filterJob,
                            const SANE_Parameters *writerJob);

// Gives a filtered band's buffer (one doFilterProcess allocated, not an
// input buffer it handed back) to the filter module for its next result,
// instead of free. NULL is ignored. Filter thread only.
void releaseFilterOutput(unsigned char *data, int64_t length);
// Frees the working buffers the filter module keeps from page to page; for
// the end of a scan. Filter thread only, or while it is idle.
void releaseFilterBuffers();

// ---- The steps of doFilterProcess (used by it and by its tests) -----------
// The geometry records are IMAGEINFOs of which only lXpos, lYpos, lWidth and
// lHeight are read.

// 4 when any argument is NULL, else runFilters.
SANE_Status runFiltersChecked(ScanDevice *dev, FilterBand *in, IMAGEINFO *inGeo, FilterBand *out,
                              IMAGEINFO *outGeo);
// One filter call for one band: FilterSimplexFirst, Middle or Last, or
// copy_IMAGEINFO for a page that ends before any data, by the band's place
// in the page. 0 for a first or middle band, 5 at the page's end, 4 when the
// call fails (out is then empty). On success outGeo describes the result.
SANE_Status runFilters(ScanDevice *dev, FilterBand *in, IMAGEINFO *inGeo, FilterBand *out,
                       IMAGEINFO *outGeo);
// The band as the module's source image: data is borrowed, not copied.
// 0, or 4 when record, device or geometry is NULL or the band is too large
// to describe.
SANE_Status makeSrcImageInfo(IMAGEINFO *record, const ScanDevice *dev, const IMAGEINFO *inGeo,
                             unsigned char *data, int64_t length);
// The wanted output: the page's geometry in the mode's output format, no
// buffer. 0, or 4 likewise.
SANE_Status makeDstImageInfo(IMAGEINFO *record, const ScanDevice *dev, const IMAGEINFO *inGeo);
// The page's filter steps: all off, except in Clarex the adaptive
// binarization above 300 dpi (a malloc'ed GRAYTOBINARYINFO, released by
// freeFilterInfos) or the inversion at 300 dpi and below. 0, or 4 when
// either argument is NULL or the sub-record cannot be allocated.
SANE_Status makeNormalFilterInfo(NORMALFILTERINFO *record, const ScanDevice *dev);
// Frees (and clears) every buffer the glue may have allocated into the
// records: image 1's pixels, the ten sub-records of each NORMALFILTERINFO
// and each DETECT4POINTSINFO. Image 0's pixels are the filter thread's and
// are left alone. Either record may be NULL.
void freeFilterInfos(FILTERSIMPLEXINFO *simplex, FILTERDUPLEXINFO *duplex);

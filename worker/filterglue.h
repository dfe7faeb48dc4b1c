// The glue between the filter thread and the page filter module: each
// record of a page becomes one band for doFilterProcess, which returns the
// filtered band.
#pragma once

#include <cstdint>

#include "worker/sane.h"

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
// free); with scanner JPEG passed through it is in's buffer, and in->data
// is then NULL. In auto-size mode the size of each result is recorded in the
// device's resultParams.
SANE_Status doFilterProcess(FilterBand *in, FilterBand *out, const SANE_Parameters *filterJob,
                            const SANE_Parameters *writerJob);

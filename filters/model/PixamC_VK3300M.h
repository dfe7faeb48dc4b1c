// The flat interface of the page filter module for the VK3300M family.
//
// A caller fills the plain records of filters/model/FlatRecords.h, hands a
// page (or one band of it) as an IMAGEINFO and gets the filtered image back
// in a new buffer allocated with malloc, which it releases with free.
// Everything the caller passes stays the caller's: pixels are copied,
// parameter records and their sub-records are read and written during the
// call but never kept or freed.
//
// Calls are strictly sequential: the functions share one global filter whose
// per-page state lasts from a page's first call to its last. Not re-entrant.
#pragma once

#include "filters/Rtn.h"
#include "filters/model/FlatRecords.h"

// ---- image-record functions ---------------------------------------------

// A blank 8-bit one-sample 300 dpi description; size > 0 also mallocs a
// buffer of that many bytes (RTN_NOMEM and no buffer when that fails).
RTN init_IMAGEINFO(IMAGEINFO* lpInfo, unsigned long size);
// Copies the description. mode < 0: the destination keeps its lpImage;
// mode 0: it shares the source's buffer; mode > 0: the source's bytes are
// copied into the destination's buffer (never more than it holds).
RTN copy_IMAGEINFO(IMAGEINFO* lpInfoDst, IMAGEINFO* lpInfoSrc, int mode);
// Joins the source below the destination in a new malloc'ed buffer; the old
// destination buffer is freed. A source without bytes changes nothing.
RTN append_IMAGEINFO(IMAGEINFO* lpInfoDst, IMAGEINFO* lpInfoSrc);
// ulSize 112, all steps off.
RTN init_NORMALFILTERINFO(NORMALFILTERINFO* lpInfo);
// ulSize 32, no 4-point detection; the reserved words are left alone.
RTN init_SPECIALFILTERINFO(SPECIALFILTERINFO* lpInfo);

// ---- filter calls --------------------------------------------------------
// A page goes through one whole-page call, or First, any number of Middle
// and one Last call (whose band may be empty). The destination receives a
// new malloc'ed buffer (NULL with tImageSize 0 for an empty result); First
// and the whole-page calls require a destination without buffer. On failure
// the destination is untouched and the caller's records are as before.
// The buffer a destination gets is the caller's to free with free(), or to
// give back with ReturnFilterBuffer.

RTN FilterSimplex(IMAGEINFO* lpImgInfoDst, IMAGEINFO* lpImgInfoSrc, FILTERSIMPLEXINFO* lpInfo);
RTN FilterSimplexFirst(IMAGEINFO* lpImgInfoDst, IMAGEINFO* lpImgInfoSrc, FILTERSIMPLEXINFO* lpInfo);
RTN FilterSimplexMiddle(IMAGEINFO* lpImgInfoDst, IMAGEINFO* lpImgInfoSrc, FILTERSIMPLEXINFO* lpInfo);
RTN FilterSimplexLast(IMAGEINFO* lpImgInfoDst, IMAGEINFO* lpImgInfoSrc, FILTERSIMPLEXINFO* lpInfo);
RTN FilterSimplexNormal(IMAGEINFO* lpImgInfoDst, IMAGEINFO* lpImgInfoSrc, NORMALFILTERSIMPLEXINFO* lpInfo);

// The band calls for a caller that can take its own band back. type 1, 2
// or 3 is FilterSimplexFirst, FilterSimplexMiddle or FilterSimplexLast, with
// every check those make (so a refused band gets the same result). When no
// step is on for the call and the source holds all the bytes its
// description asks for, the result is the source band unchanged: the
// destination then describes it and points at the source's own buffer
// (lpImage = lpImgInfoSrc->lpImage), no copy is made, and
// *lpbSourceReturned is 1. That buffer is still the caller's; it must not be
// freed through the destination as well. Otherwise *lpbSourceReturned is 0
// and the destination is as after the plain call. Another type: RTN_PAR.
RTN FilterSimplexBand(IMAGEINFO* lpImgInfoDst, IMAGEINFO* lpImgInfoSrc, FILTERSIMPLEXINFO* lpInfo, int type,
                      int* lpbSourceReturned);

// ---- buffers kept between pages ------------------------------------------
// The module keeps the page-sized working buffers of its calls (band
// copies, collected pages, results) from page to page instead of
// allocating them afresh. A caller may give a result buffer back instead of
// freeing it: ReturnFilterBuffer takes a buffer that a filter call put in a
// destination (lpImage, with the tImageSize it was given), and a later
// result that fits is delivered in it. The buffer belongs to the module
// from then on; the caller frees any later result as usual.
// ReleaseFilterBuffers frees everything kept, the adaptive binarization's
// working images with it (for the end of a scan, or before close); the module keeps working afterwards and allocates anew.
// Both run on the thread that makes the filter calls, or while no call runs.
void ReturnFilterBuffer(unsigned char* lpImage, unsigned long size);
void ReleaseFilterBuffers();

RTN FilterDuplex(IMAGEINFO* lpImgInfoDstFront, IMAGEINFO* lpImgInfoDstBack, IMAGEINFO* lpImgInfoSrc,
                 FILTERDUPLEXINFO* lpInfo);
RTN FilterDuplexFirst(IMAGEINFO* lpImgInfoDstFront, IMAGEINFO* lpImgInfoDstBack, IMAGEINFO* lpImgInfoSrc,
                      FILTERDUPLEXINFO* lpInfo);
RTN FilterDuplexMiddle(IMAGEINFO* lpImgInfoDstFront, IMAGEINFO* lpImgInfoDstBack, IMAGEINFO* lpImgInfoSrc,
                       FILTERDUPLEXINFO* lpInfo);
RTN FilterDuplexLast(IMAGEINFO* lpImgInfoDstFront, IMAGEINFO* lpImgInfoDstBack, IMAGEINFO* lpImgInfoSrc,
                     FILTERDUPLEXINFO* lpInfo);
RTN FilterDuplexNormal(IMAGEINFO* lpImgInfoDstFront, IMAGEINFO* lpImgInfoDstBack, IMAGEINFO* lpImgInfoSrc,
                       NORMALFILTERDUPLEXINFO* lpInfo);

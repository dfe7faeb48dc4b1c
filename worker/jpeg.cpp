// JPEG transfer on libjpeg: the writer stage's compressor with a memory
// destination that flushes as records, and the transfer stage's handling of
// the scanner's JPEG (JFIF header, frame-size patch, pass-on or decoding
// through a suspending memory source).
#include "worker/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "worker/records.h"
#include "worker/scandevice.h"

namespace {

// ---- errors ---------------------------------------------------------------------

// libjpeg reports a fatal error through error_exit, which must not return;
// the standard one ends the process, and with it every page of the batch,
// for one bad stream from the scanner. This one writes the library's message
// to standard error and jumps back to the point set before the call into
// the library: only the page is lost. Every function that calls into the
// library sets that point itself, after any nested create, and touches no
// local it changed since once it is back there.
struct JpegErrorJump {
  jpeg_error_mgr mgr;  // first, so that the library's pointer is ours
  jmp_buf back;
};

void jpegErrorExit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  longjmp(reinterpret_cast<JpegErrorJump *>(cinfo->err)->back, 1);
}

jpeg_error_mgr *jpegErrors(JpegErrorJump *e) {
  jpeg_std_error(&e->mgr);
  e->mgr.error_exit = jpegErrorExit;
  return &e->mgr;
}

// Writes the page-end record, with 9 in place of 5 when the page's image did
// not come through whole: the client must not take a cut page for a
// complete one. Other statuses already tell of an error and stay.
SANE_Status writePageEnd(int fd, const unsigned char *record, bool whole) {
  unsigned char end[kPageEndRecordLength];
  std::memcpy(end, record, kPageEndRecordLength);
  if (!whole && end[4] == SANE_STATUS_EOF) end[4] = SANE_STATUS_IO_ERROR;
  return writeRecord(nullptr, fd, end, kPageEndRecordLength, nullptr);
}

// ---- compressor (writer thread) --------------------------------------------

enum JpegState { kJpegNew = 0, kJpegParams = 1, kJpegRunning = 2, kJpegFinishing = 3, kJpegDone = 4 };

jpeg_compress_struct gJpegCompress;
JpegErrorJump gJpegCompressErr;
void (*gJpegCompressCreatedHook)(jpeg_compress_struct *) = nullptr;
bool gJpegOutFailed = false;  // the library failed on the current page
jpeg_destination_mgr gJpegDest;
bool gJpegCompressMade = false;
int gJpegOutState = kJpegNew;
int gJpegStride = 0;
int gJpegOutFd = -1;  // descriptor of the data call in progress
unsigned char gJpegOutRecord[kRecordHeaderLength + kJpegOutRecordData];

void resetDest() {
  gJpegDest.next_output_byte = gJpegOutRecord + kRecordHeaderLength;
  gJpegDest.free_in_buffer = kJpegOutRecordData;
}

void jpegDestInit(j_compress_ptr) {}

// A full buffer is one whole record.
boolean jpegDestEmpty(j_compress_ptr) {
  recordPutWord(gJpegOutRecord, kJpegOutRecordData);
  (void)writeRecord(nullptr, gJpegOutFd, gJpegOutRecord, kRecordHeaderLength + kJpegOutRecordData,
                    nullptr);
  resetDest();
  return TRUE;
}

void jpegDestTerm(j_compress_ptr) {}

// Writes what the compressor has produced since the last flush as one
// record. A failed write is not reported (the stream is broken anyway and
// the writer's next block finds the pipe gone).
void flushProduced() {
  size_t produced = kJpegOutRecordData - gJpegDest.free_in_buffer;
  if (produced == 0) return;
  recordPutWord(gJpegOutRecord, static_cast<uint32_t>(produced));
  (void)writeRecord(nullptr, gJpegOutFd, gJpegOutRecord,
                    static_cast<int>(kRecordHeaderLength + produced), nullptr);
  resetDest();
}

// A page that ended normally short of the frame's height, whose header with
// that height went out with its first lines: the missing lines are made up
// as white paper and the stream is finished, so the client gets a whole
// JPEG of the size it was told rather than a stream that stops short.
void completeShortPage() {
  if (setjmp(gJpegCompressErr.back) != 0) {
    jpegCompressDestroy();
    gJpegOutFailed = true;
    return;
  }
  JSAMPROW row = static_cast<JSAMPROW>((*gJpegCompress.mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(&gJpegCompress), JPOOL_IMAGE, static_cast<size_t>(gJpegStride)));
  std::memset(row, 0xFF, static_cast<size_t>(gJpegStride));
  while (gJpegCompress.next_scanline < gJpegCompress.image_height) {
    jpeg_write_scanlines(&gJpegCompress, &row, 1);
    flushProduced();
  }
  jpeg_finish_compress(&gJpegCompress);
  flushProduced();
  gJpegOutState = kJpegDone;
}

// ---- decompressor (transfer thread) ------------------------------------------

jpeg_decompress_struct gJpegDecompress;
JpegErrorJump gJpegDecompressErr;
// The library refused the current page's stream; its further bytes are
// dropped and its end reports 9.
bool gJpegInFailed = false;
jpeg_source_mgr gJpegSrc;
bool gJpegDecompressMade = false;
int gJpegInState = kJpegNew;
long gJpegSkipPending = 0;
unsigned char gJpegInBuffer[kJpegInBufferSize];
unsigned char *gJpegRow = nullptr;  // 4-byte header + one decoded line
size_t gJpegRowBytes = 0;

unsigned char gJfifHeaderRecord[24] = {
    0x00, 0x00, 0x00, 0x14,              // record length 20
    0xFF, 0xD8,                          // start of image
    0xFF, 0xE0, 0x00, 0x10,              // APP0, length 16
    0x4A, 0x46, 0x49, 0x46, 0x00,        // "JFIF"
    0x01, 0x02,                          // version 1.2
    0x01,                                // dots per inch
    0x00, 0x00, 0x00, 0x00,              // X and Y density
    0x00, 0x00,                          // no thumbnail
};

void jpegSrcInit(j_decompress_ptr) { gJpegSkipPending = 0; }

// Suspend until the next record brings more bytes.
boolean jpegSrcFill(j_decompress_ptr) { return FALSE; }

void jpegSrcSkip(j_decompress_ptr cinfo, long n) {
  if (n <= 0) return;
  jpeg_source_mgr *src = cinfo->src;
  if (static_cast<size_t>(n) <= src->bytes_in_buffer) {
    src->next_input_byte += n;
    src->bytes_in_buffer -= static_cast<size_t>(n);
    return;
  }
  gJpegSkipPending = n - static_cast<long>(src->bytes_in_buffer);
  src->next_input_byte += src->bytes_in_buffer;
  src->bytes_in_buffer = 0;
}

void jpegSrcTerm(j_decompress_ptr) {}

}  // namespace

// ---- compressor life cycle -------------------------------------------------------

void jpegCompressCreate() {
  if (gJpegCompressMade) jpegCompressDestroy();
  gJpegOutState = kJpegNew;
  gJpegStride = 0;
  gJpegDest.init_destination = jpegDestInit;
  gJpegDest.empty_output_buffer = jpegDestEmpty;
  gJpegDest.term_destination = jpegDestTerm;
  resetDest();
  std::memset(&gJpegCompress, 0, sizeof(gJpegCompress));
  gJpegCompress.err = jpegErrors(&gJpegCompressErr);
  if (setjmp(gJpegCompressErr.back) != 0) {
    // Out of memory already: no compressor; the next page tries again.
    jpeg_destroy_compress(&gJpegCompress);
    return;
  }
  jpeg_create_compress(&gJpegCompress);
  gJpegCompress.dest = &gJpegDest;
  gJpegCompressMade = true;
  if (gJpegCompressCreatedHook != nullptr) gJpegCompressCreatedHook(&gJpegCompress);
}

void jpegSetCompressCreatedHook(void (*hook)(jpeg_compress_struct *)) {
  gJpegCompressCreatedHook = hook;
}

void jpegCompressDestroy() {
  if (!gJpegCompressMade) return;
  jpeg_destroy_compress(&gJpegCompress);
  gJpegCompressMade = false;
  gJpegOutState = kJpegNew;
}

SANE_Status jpegCompressBegin(ScanDevice *dev) {
  if (dev != nullptr) dev->jpegOutDone = 0;
  gJpegOutFailed = false;
  jpegCompressCreate();
  return SANE_STATUS_GOOD;
}

SANE_Status jpegCompressEnd(ScanDevice *) {
  jpegCompressDestroy();
  return SANE_STATUS_GOOD;
}

// Compresses the lines of one record; the page's JPEG leaves as records of
// at most 65532 bytes, flushed after every line that produced output.
SANE_Status jpegCompressData(ScanDevice *dev, int fd, unsigned char *record, int length,
                             const SANE_Parameters *job) {
  if (dev == nullptr || record == nullptr || length < kRecordHeaderLength || job == nullptr)
    return SANE_STATUS_GOOD;
  uint32_t n = recordGetWord(record);
  gJpegOutFd = fd;
  if (n == kPageEndMark) {
    dev->jpegOutDone = 0;
    if (!gJpegOutFailed && gJpegCompressMade && gJpegOutState == kJpegRunning &&
        length >= kPageEndRecordLength && record[4] == SANE_STATUS_EOF) {
      completeShortPage();
    }
    bool whole = !gJpegOutFailed;
    gJpegOutFailed = false;
    jpegCompressCreate();
    if (length >= kPageEndRecordLength)
      (void)writePageEnd(fd, record, whole);
    else
      (void)writeRecord(dev, fd, record, length, job);
    return SANE_STATUS_GOOD;
  }
  if (dev->jpegOutDone) return SANE_STATUS_GOOD;
  if (!gJpegCompressMade) jpegCompressCreate();
  if (!gJpegCompressMade) {
    // No compressor can be made: the page is lost.
    gJpegOutFailed = true;
    dev->jpegOutDone = 1;
    return SANE_STATUS_GOOD;
  }
  // Never trust the header beyond the bytes handed in.
  uint32_t avail = static_cast<uint32_t>(length - kRecordHeaderLength);
  if (n > avail) n = avail;
  const unsigned char *data = record + kRecordHeaderLength;

  if (setjmp(gJpegCompressErr.back) != 0) {
    // The library gave up on the page: what it held goes, the rest of the
    // page's records are dropped, and its end reports 9.
    jpegCompressDestroy();
    gJpegOutFailed = true;
    dev->jpegOutDone = 1;
    return SANE_STATUS_GOOD;
  }
  if (gJpegOutState == kJpegNew) {
    int width = job->pixels_per_line;
    int height = job->lines;
    if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
      // No JPEG frame can describe this page: its data are dropped.
      dev->jpegOutDone = 1;
      return SANE_STATUS_GOOD;
    }
    gJpegCompress.image_width = static_cast<JDIMENSION>(width);
    gJpegCompress.image_height = static_cast<JDIMENSION>(height);
    if (dev->mode == MODE_COLOR) {
      gJpegCompress.input_components = 3;
      gJpegCompress.in_color_space = JCS_RGB;
    } else {
      gJpegCompress.input_components = 1;
      gJpegCompress.in_color_space = JCS_GRAYSCALE;
    }
    gJpegStride = width * gJpegCompress.input_components;
    resetDest();
    jpeg_set_defaults(&gJpegCompress);
    int quality = dev->jpegQuality;
    if (quality < 0) quality = 0;
    if (quality > 100) quality = 100;
    jpeg_set_quality(&gJpegCompress, quality, TRUE);
    gJpegOutState = kJpegParams;
  }
  if (gJpegOutState == kJpegParams) {
    jpeg_start_compress(&gJpegCompress, TRUE);
    gJpegOutState = kJpegRunning;
  }
  if (gJpegOutState == kJpegRunning) {
    JDIMENSION s0 = gJpegCompress.next_scanline;
    while (gJpegCompress.next_scanline < gJpegCompress.image_height) {
      uint64_t line = gJpegCompress.next_scanline - s0;
      if ((line + 1) * static_cast<uint64_t>(gJpegStride) > n) return SANE_STATUS_GOOD;
      JSAMPROW row = const_cast<JSAMPROW>(data + line * gJpegStride);
      jpeg_write_scanlines(&gJpegCompress, &row, 1);
      flushProduced();
    }
    gJpegOutState = kJpegFinishing;
  }
  if (gJpegOutState == kJpegFinishing) {
    jpeg_finish_compress(&gJpegCompress);
    flushProduced();
    gJpegOutState = kJpegDone;
    dev->jpegOutDone = 1;
  }
  if (gJpegOutState == kJpegDone) dev->jpegOutDone = 1;
  return SANE_STATUS_GOOD;
}

// ---- decompressor life cycle -----------------------------------------------------

void jpegDecompressCreate() {
  if (gJpegDecompressMade) jpegDecompressDestroy();
  gJpegInState = kJpegNew;
  gJpegSkipPending = 0;
  gJpegRow = nullptr;
  gJpegRowBytes = 0;
  gJpegSrc.init_source = jpegSrcInit;
  gJpegSrc.fill_input_buffer = jpegSrcFill;
  gJpegSrc.skip_input_data = jpegSrcSkip;
  gJpegSrc.resync_to_restart = jpeg_resync_to_restart;
  gJpegSrc.term_source = jpegSrcTerm;
  gJpegSrc.next_input_byte = gJpegInBuffer;
  gJpegSrc.bytes_in_buffer = 0;
  gJpegInFailed = false;
  std::memset(&gJpegDecompress, 0, sizeof(gJpegDecompress));
  gJpegDecompress.err = jpegErrors(&gJpegDecompressErr);
  if (setjmp(gJpegDecompressErr.back) != 0) {
    // Out of memory already: no decompressor; the next page tries again.
    jpeg_destroy_decompress(&gJpegDecompress);
    return;
  }
  jpeg_create_decompress(&gJpegDecompress);
  gJpegDecompress.src = &gJpegSrc;
  gJpegDecompressMade = true;
}

void jpegDecompressDestroy() {
  if (!gJpegDecompressMade) return;
  jpeg_destroy_decompress(&gJpegDecompress);  // releases the row buffer's pool
  gJpegDecompressMade = false;
  gJpegRow = nullptr;
  gJpegInState = kJpegNew;
}

SANE_Status scannerJpegBegin(ScanDevice *dev) {
  if (dev == nullptr) return SANE_STATUS_GOOD;
  dev->jpegInHeaderDone = 0;
  if (dev->jpegDecompress) jpegDecompressCreate();
  return SANE_STATUS_GOOD;
}

SANE_Status scannerJpegEnd(ScanDevice *dev) {
  if (dev != nullptr && dev->jpegDecompress) jpegDecompressDestroy();
  return SANE_STATUS_GOOD;
}

// Feeds the record's JPEG bytes through the 64 KiB window and writes every
// line that comes out as one record. The decoder suspends where the bytes
// run out and resumes with the next record.
SANE_Status jpegDecompressFeed(ScanDevice *dev, int fd, unsigned char *record, int length,
                               const SANE_Parameters *job) {
  if (record == nullptr || length < kRecordHeaderLength || job == nullptr) return SANE_STATUS_GOOD;
  uint32_t n = recordGetWord(record);
  if (n == kPageEndMark) return writeRecord(dev, fd, record, length, job);
  if (gJpegInFailed) return SANE_STATUS_GOOD;  // the rest of a refused page
  if (!gJpegDecompressMade) jpegDecompressCreate();
  if (!gJpegDecompressMade) {
    gJpegInFailed = true;
    return SANE_STATUS_GOOD;
  }
  uint32_t avail = static_cast<uint32_t>(length - kRecordHeaderLength);
  if (n > avail) n = avail;
  const unsigned char *data = record + kRecordHeaderLength;
  size_t remaining = n;

  if (setjmp(gJpegDecompressErr.back) != 0) {
    // The library refused the stream: what it held goes (the row buffer is
    // in its pool), the page's further bytes are dropped, and its end
    // reports 9. The records around stay whole, so the next page starts
    // in step.
    jpegDecompressDestroy();
    gJpegInFailed = true;
    return SANE_STATUS_GOOD;
  }

  while (remaining > 0) {
    if (gJpegSkipPending > 0) {
      if (static_cast<size_t>(gJpegSkipPending) <= remaining) {
        data += gJpegSkipPending;
        remaining -= static_cast<size_t>(gJpegSkipPending);
        gJpegSkipPending = 0;
        if (remaining == 0) break;
      } else {
        gJpegSkipPending -= static_cast<long>(remaining);
        return SANE_STATUS_GOOD;
      }
    }
    // Unconsumed bytes to the front, then as much of the record as fits.
    size_t keep = gJpegSrc.bytes_in_buffer;
    if (keep > 0 && gJpegSrc.next_input_byte != gJpegInBuffer)
      std::memmove(gJpegInBuffer, gJpegSrc.next_input_byte, keep);
    size_t take = sizeof(gJpegInBuffer) - keep;
    if (take > remaining) take = remaining;
    std::memcpy(gJpegInBuffer + keep, data, take);
    data += take;
    remaining -= take;
    gJpegSrc.next_input_byte = gJpegInBuffer;
    gJpegSrc.bytes_in_buffer = keep + take;

    if (gJpegInState == kJpegNew) {
      if (jpeg_read_header(&gJpegDecompress, TRUE) == JPEG_SUSPENDED) continue;
      jpeg_calc_output_dimensions(&gJpegDecompress);
      gJpegRowBytes = static_cast<size_t>(gJpegDecompress.output_width) *
                      static_cast<size_t>(gJpegDecompress.output_components);
      gJpegRow = static_cast<unsigned char *>((*gJpegDecompress.mem->alloc_small)(
          reinterpret_cast<j_common_ptr>(&gJpegDecompress), JPOOL_IMAGE,
          kRecordHeaderLength + gJpegRowBytes));
      gJpegInState = kJpegParams;
    }
    if (gJpegInState == kJpegParams) {
      if (!jpeg_start_decompress(&gJpegDecompress)) continue;
      gJpegInState = kJpegRunning;
    }
    if (gJpegInState == kJpegRunning) {
      bool suspended = false;
      while (gJpegDecompress.output_scanline < gJpegDecompress.output_height) {
        gJpegDecompress.output_height = static_cast<JDIMENSION>(job->lines);
        if (gJpegDecompress.output_scanline >= gJpegDecompress.output_height) break;
        JSAMPROW row = gJpegRow + kRecordHeaderLength;
        if (jpeg_read_scanlines(&gJpegDecompress, &row, 1) == 0) {
          suspended = true;
          break;
        }
        recordPutWord(gJpegRow, static_cast<uint32_t>(gJpegRowBytes));
        (void)writeRecord(dev, fd, gJpegRow, static_cast<int>(kRecordHeaderLength + gJpegRowBytes),
                          job);
      }
      if (suspended) continue;
      gJpegInState = kJpegFinishing;
    }
    if (gJpegInState == kJpegFinishing) {
      if (!jpeg_finish_decompress(&gJpegDecompress)) continue;
      gJpegInState = kJpegDone;
      return SANE_STATUS_GOOD;
    }
    // Finished: the rest of the page's bytes are dropped.
    if (gJpegInState == kJpegDone) return SANE_STATUS_GOOD;
  }
  return SANE_STATUS_GOOD;
}

SANE_Status patchFrameHeader(unsigned char *data, size_t n, int height, int width) {
  size_t i = 0;
  while (i < n) {
    if (data[i] != 0xFF) {
      ++i;
      continue;
    }
    if (i + 1 >= n) break;
    unsigned char code = data[i + 1];
    if (code == 0xFF) {  // fill byte before a marker
      ++i;
      continue;
    }
    if (code == 0x00 || code == 0xD0 || code == 0xD8 || (code >= 0xD1 && code <= 0xD7) ||
        code == 0x01) {
      i += 2;
      continue;
    }
    if (i + 3 >= n) break;
    size_t segment = (static_cast<size_t>(data[i + 2]) << 8) | data[i + 3];
    if (code == 0xC0) {
      // Length (2), precision (1), then height and width.
      if (segment < 7 || i + 8 >= n) break;
      unsigned char *f = data + i + 5;
      f[0] = static_cast<unsigned char>((height >> 8) & 0xFF);
      f[1] = static_cast<unsigned char>(height & 0xFF);
      f[2] = static_cast<unsigned char>((width >> 8) & 0xFF);
      f[3] = static_cast<unsigned char>(width & 0xFF);
      return SANE_STATUS_GOOD;
    }
    if (segment < 2) break;  // a segment length counts its own two bytes
    i += 2 + segment;
  }
  return SANE_STATUS_IO_ERROR;
}

namespace {
SANE_Status passOn(ScanDevice *dev, int fd, unsigned char *record, int length,
                   const SANE_Parameters *job) {
  if (dev != nullptr && dev->jpegDecompress) return jpegDecompressFeed(dev, fd, record, length, job);
  return writeRecord(dev, fd, record, length, job);
}
}  // namespace

SANE_Status scannerJpegData(ScanDevice *dev, int fd, unsigned char *record, int length,
                            const SANE_Parameters *job) {
  if (dev == nullptr || job == nullptr) return SANE_STATUS_INVAL;
  if (record == nullptr || length < kRecordHeaderLength) return passOn(dev, fd, record, length, job);
  uint32_t n = recordGetWord(record);
  if (n == kPageEndMark) {
    dev->jpegInHeaderDone = 0;
    if (!dev->jpegDecompress) return passOn(dev, fd, record, length, job);
    // Every line of the page must have come out of the decoder; a stream
    // that was refused or ended early leaves the page short.
    bool whole = !gJpegInFailed && gJpegDecompressMade && gJpegInState >= kJpegFinishing;
    jpegDecompressCreate();
    if (length < kPageEndRecordLength) return passOn(dev, fd, record, length, job);
    return writePageEnd(fd, record, whole);
  }
  if (dev->jpegInHeaderDone) return passOn(dev, fd, record, length, job);
  uint32_t avail = static_cast<uint32_t>(length - kRecordHeaderLength);
  if (n > avail || n < 2) return SANE_STATUS_IO_ERROR;

  // The JFIF header goes first, with the page's resolution as densities.
  int res = dev->resolution;
  gJfifHeaderRecord[18] = static_cast<unsigned char>((res >> 8) & 0xFF);
  gJfifHeaderRecord[19] = static_cast<unsigned char>(res & 0xFF);
  gJfifHeaderRecord[20] = static_cast<unsigned char>((res >> 8) & 0xFF);
  gJfifHeaderRecord[21] = static_cast<unsigned char>(res & 0xFF);
  SANE_Status st = passOn(dev, fd, gJfifHeaderRecord, sizeof(gJfifHeaderRecord), job);
  if (st != SANE_STATUS_GOOD) return st;

  // Drop the scanner's own start-of-image marker: the record starts two
  // bytes later, with a fresh header word.
  unsigned char *shifted = record + 2;
  uint32_t m = n - 2;
  recordPutWord(shifted, m);
  if (patchFrameHeader(shifted + kRecordHeaderLength, m, job->lines, job->pixels_per_line) !=
      SANE_STATUS_GOOD)
    return SANE_STATUS_IO_ERROR;
  dev->jpegInHeaderDone = 1;
  return passOn(dev, fd, shifted, length - 2, job);
}

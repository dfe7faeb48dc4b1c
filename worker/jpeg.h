// JPEG transfer: the scanner's JPEG stream on the transfer stage (a JFIF
// header per page, the true page size patched into the frame header, passed
// on or decoded to lines) and the worker's own compression of raw lines on
// the writer stage. Both on libjpeg.
//
// A stream that libjpeg refuses costs its page, not the process: the page
// ends with 9 and the next one starts afresh. A scanner stream that stops
// before its last line ends its page with 9 as well; a page to compress that
// ends normally before its announced height is made up with white lines.
//
// The compressor belongs to the writer thread, the decompressor and the JFIF
// header record to the transfer thread; the begin and end callbacks run on
// the main thread while both stages are idle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "worker/sane.h"

struct ScanDevice;
struct jpeg_compress_struct;

// Output side (writer stage): outputBegin, outputData, outputEnd.
SANE_Status jpegCompressBegin(ScanDevice *dev);
SANE_Status jpegCompressData(ScanDevice *dev, int fd, unsigned char *record, int length,
                             const SANE_Parameters *job);
SANE_Status jpegCompressEnd(ScanDevice *dev);

// Input side (transfer stage): inputBegin, inputData, inputEnd.
SANE_Status scannerJpegBegin(ScanDevice *dev);
SANE_Status scannerJpegData(ScanDevice *dev, int fd, unsigned char *record, int length,
                            const SANE_Parameters *job);
SANE_Status scannerJpegEnd(ScanDevice *dev);

// Compressor and decompressor life cycle.
void jpegCompressCreate();
void jpegCompressDestroy();
void jpegDecompressCreate();
void jpegDecompressDestroy();

// Feeds one record's JPEG bytes to the decompressor and writes each decoded
// line as one record to fd.
SANE_Status jpegDecompressFeed(ScanDevice *dev, int fd, unsigned char *record, int length,
                               const SANE_Parameters *job);

// Test support: called with the compressor each time one has been created,
// so that a test can stand in for parts of the library (its memory manager).
// NULL: none.
void jpegSetCompressCreatedHook(void (*hook)(jpeg_compress_struct *));

// Size of a compressed-data record's data part, and of the decoder's window.
constexpr int kJpegOutRecordData = 0xFFFC;
constexpr int kJpegInBufferSize = 65536;

// The frame-header search of a scanner page's first record: finds the
// baseline start-of-frame segment in data[0..n) and writes height and width
// into it. 0, or 9 when the data end before a frame header.
SANE_Status patchFrameHeader(unsigned char *data, size_t n, int height, int width);

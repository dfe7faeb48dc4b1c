// Data-stream records and the plain data callbacks.
//
// Every stream of page data in the worker is a run of StreamRecords: a 4-byte
// big-endian length n and n data bytes; a page ends with the word 0xFFFFFFFF
// and one status byte. On the data pipe this is the image data stream of the
// SANE network protocol.
#pragma once

#include <cstdint>

#include "worker/sane.h"

struct ScanDevice;

// Header word of a page-end record, and its total length.
constexpr uint32_t kPageEndMark = 0xFFFFFFFFu;
constexpr int kPageEndRecordLength = 5;
constexpr int kRecordHeaderLength = 4;

// Big-endian 32-bit word at p / into p.
uint32_t recordGetWord(const unsigned char *p);
void recordPutWord(unsigned char *p, uint32_t value);

// Writes length bytes of the record to the non-blocking descriptor fd,
// waiting in polls of one second for room. 0 when all bytes were written, 9
// on a failed poll or write, or an error or invalid-descriptor event. The
// device and job are not used.
SANE_Status writeRecord(ScanDevice *dev, int fd, unsigned char *record, int length,
                        const SANE_Parameters *job);

// Complements the data bytes of a data record in place (the scanner's 1-bit
// sense has a set bit for white), then writeRecord. Page-end records and
// records shorter than a header pass unchanged.
SANE_Status writeRecordInverted(ScanDevice *dev, int fd, unsigned char *record, int length,
                                const SANE_Parameters *job);

// Complements the n data bytes of a data record in place, n being its header
// word but never more than the bytes handed in; other records stay as they
// are. The inversion of writeRecordInverted.
void invertRecordData(unsigned char *record, int length);

// Hands the record to the pipe fd by reference (vmsplice) rather than by
// copy: the reader at the other end gets the same bytes as from
// writeRecord, and the wait for room, the results and the failures are
// those of writeRecord. The bytes must stay untouched (and the buffer
// allocated) until the reader has read them all. A descriptor that takes no
// splice gets the rest of the record through writeRecord.
SANE_Status spliceRecord(int fd, const unsigned char *record, int length);

// Begin and end callbacks that do nothing; both return 0.
SANE_Status beginNoop(ScanDevice *dev);
SANE_Status endNoop(ScanDevice *dev);

// The scanner command set: SCSI-style command blocks over the com channel.
//
// sendCommandEx runs one command: the command packet, an optional parameter
// packet, an optional data phase from the scanner, then the 4-byte status
// block, which is read and not examined. A failure of the peer (status 5 or
// 9) resets the channel and asks REQUEST SENSE; the sense data is mapped to a
// SANE status by mapSenseData. Any other peer status gives 9 without sense.
// Channel failures end the process (comchannel.h).
//
// The command packets are process-wide and patched in place, so only one
// thread may send commands at a time.
//
// Every cmd* function returns a SANE_Status and acts on the ScanDevice given
// (fields it reads and writes are named with each function).
#pragma once

#include <cstddef>
#include <cstdint>

#include "worker/sane.h"

struct ScanDevice;

// Runs one command. command/params are whole packets (header included);
// params may be NULL. data receives up to dataLength bytes (no data phase
// when dataLength is 0). With actualLength the number of bytes delivered is
// stored there and a short reply goes to the sense rule; without it, a short
// reply resets the channel and goes to the sense rule. senseAllowed false
// turns every failure into 9 without REQUEST SENSE.
SANE_Status sendCommandEx(const void *command, size_t commandLength, const void *params,
                          size_t paramsLength, void *data, size_t dataLength,
                          size_t *actualLength, bool senseAllowed);
// sendCommandEx with sense allowed.
SANE_Status sendCommand(const void *command, size_t commandLength, const void *params,
                        size_t paramsLength, void *data, size_t dataLength,
                        size_t *actualLength);

// Maps 14 bytes of fixed-format sense data to a status (first match wins):
// EOM 7; ILI 5 (*actualLength, when given, becomes dataLength minus the
// information field, never more than *actualLength already holds and never
// below 0); key 0/1 0; key 3: ASC 36/3A 7, 60 6, 80/00 6, 80/01 8, 80/other
// 9, 81 6, other 9; key 5: ASC 3A 7, 55 10, other 4; any other key 9.
SANE_Status mapSenseData(const unsigned char *sense, size_t dataLength, size_t *actualLength);

// INQUIRY; the 36-byte reply is dropped.
SANE_Status cmdInquiry();
SANE_Status cmdTestUnitReady();
// INQUIRY page F0: maxWidth = baseResolution x W / Rw, maxLength =
// baseResolution x L / Rl. A divisor of 0, or a result outside 0..INT32_MAX,
// fails with 9 and changes nothing.
SANE_Status cmdReadLimits(ScanDevice *dev);
// MODE SENSE page 3: baseResolution. A base resolution of 0 fails with 9 and
// leaves the field as it was: every geometry computation divides by it.
SANE_Status cmdReadBaseResolution(ScanDevice *dev);
// OBJECT POSITION: function 1 loads (feeds) a sheet, 0 unloads it.
SANE_Status cmdObjectPosition(ScanDevice *dev, int function);
// Vendor D8: ends a batch on the scanner.
SANE_Status cmdCancelBatch();
// SCAN with the window list of dev->duplex (00, or 00 01).
SANE_Status cmdScan(ScanDevice *dev);
// READ of image data, at most length bytes (even, at most 0xFFFFFF; else 4
// without traffic). *actual gets the bytes delivered. 5: the page's data has
// ended (the bytes delivered, if any, are the page's last).
SANE_Status cmdReadImage(ScanDevice *dev, unsigned char *buffer, SANE_Int length,
                         SANE_Int *actual);
// READ data type 0x80 qualifier 2: four big-endian words; out2 is the
// detected width, out3 the detected length (base units, 0xFFFFFFFF while
// unknown). Any out pointer may be NULL.
SANE_Status cmdReadPixelSize(ScanDevice *dev, uint32_t *out0, uint32_t *out1, uint32_t *out2,
                             uint32_t *out3);
// READ data type 0x80 qualifier 0, same layout.
SANE_Status cmdReadDataType80(ScanDevice *dev, uint32_t *out0, uint32_t *out1, uint32_t *out2,
                              uint32_t *out3);
// SET WINDOW for window 0 (front) or 1 (back), from the window fields, mode,
// resolution, qualityPriority and the JPEG settings. 4 without traffic when
// the area is 63 pixels or fewer wide or high, or the resolution is not
// positive; 9 without traffic when baseResolution is not positive.
SANE_Status cmdSetWindow(ScanDevice *dev, int windowId);
// Vendor E5 pages 0, 2, 3 in this order; the first failure is returned.
SANE_Status cmdSetOptions(ScanDevice *dev);
// Vendor D6 pages 0x30, then 0x32; the first failure is returned.
SANE_Status cmdSetOptionsD6(ScanDevice *dev);

// q(v): v in base units snapped to the grid of the scan resolution,
// ((v x c) / base) x base / c with c = resolution under qualityPriority,
// else min(resolution, 300); truncating divisions. 0 when base or c is not
// positive.
int32_t snapToScanGrid(const ScanDevice *dev, int32_t v);

// The scanner command set: the command wrapper, the sense mapping and one
// function per command.
#include "worker/commands.h"

#include <climits>
#include <cstring>
#include <initializer_list>

#include "worker/comchannel.h"
#include "worker/scandevice.h"

namespace {

// Builds command packets and parameter lists, runs them over the com channel and turns the outcome
// into SANE status codes. A cmd function patches a shared packet, then goes through sendCommand to
// sendCommandEx, which writes the command, writes parameters if given, reads a reply if one is
// asked for and finishes with a 4-byte status block. A peer status of 5 or 9 leads through
// errorRule and senseRule to mapSenseData. The packets are file-wide and changed in place, so
// commands must come from one thread at a time. baseResolution, stored by cmdReadBaseResolution,
// must be set before cmdReadLimits and cmdSetWindow, which calculate with it.
void putBe16(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

void putBe32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

uint32_t getBe16(const unsigned char *p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }

uint32_t getBe32(const unsigned char *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// A command packet built once from its fixed block bytes; variable bytes are
// patched in place before each use.
ComCommandPacket makeCommand(std::initializer_list<unsigned char> block) {
  ComCommandPacket p;
  // Sets the header and zeroes the whole block, so a list shorter than 12 bytes ends in zeros. 12
  // is also the most a list may hold, the size of cdb.
  comInitCommandPacket(&p, 0);
  size_t i = 0;
  for (unsigned char b : block) p.cdb[i++] = b;
  return p;
}

// A data packet: header (kind 2, 0xB0) and a parameter list of N bytes.
template <size_t N>
struct DataPacket {
  // Header and list are made of bytes only, so there is no padding and sizeof is the number of
  // bytes to send: 12 + 52 = 64 for gWindowList.
  ComPacketHeader header;
  unsigned char list[N];
};

// The length byte in these blocks has to match the buffer used with the command: 0x0E here is the
// 14-byte sense buffer, 0x24 the 36 bytes of cmdInquiry, 0x28 the 40 of cmdReadLimits and 0x34 the
// 52-byte window list. A reply shorter than its buffer is handled as a short transfer and leads to
// a sense request.
ComCommandPacket gRequestSense = makeCommand({0x03, 0x00, 0x00, 0x00, 0x0E});
ComCommandPacket gInquiry = makeCommand({0x12, 0x00, 0x00, 0x00, 0x24});
ComCommandPacket gTestUnitReady = makeCommand({0x00});
ComCommandPacket gReadLimits = makeCommand({0x12, 0x01, 0xF0, 0x00, 0x28});
ComCommandPacket gModeSense = makeCommand({0x1A, 0x00, 0x03, 0x00, 0x0C});
ComCommandPacket gObjectPosition = makeCommand({0x31});
ComCommandPacket gCancelBatch = makeCommand({0xD8});
ComCommandPacket gScan = makeCommand({0x1B, 0x00, 0x00, 0x00, 0x01});
ComCommandPacket gReadImage = makeCommand({0x28, 0x00, 0x00, 0x00, 0x00, 0x00});
// Differs from gReadDataType80 only in block byte 5, which is 2 here and 0 there; both replies are
// read as four words.
ComCommandPacket gReadPixelSize =
    makeCommand({0x28, 0x00, 0x80, 0x00, 0x00, 0x02, 0x00, 0x00, 0x10});
ComCommandPacket gReadDataType80 =
    makeCommand({0x28, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10});
ComCommandPacket gSetWindow = makeCommand({0x24, 0, 0, 0, 0, 0, 0, 0, 0x34});
ComCommandPacket gSetOptions = makeCommand({0xE5, 0, 0, 0, 0, 0, 0, 0, 0x10});
ComCommandPacket gSetOptionsD6 = makeCommand({0xD6, 0x00, 0x00, 0x00, 0x14});

DataPacket<2> gScanList;
DataPacket<52> gWindowList;
DataPacket<16> gOptionsList;
DataPacket<20> gOptionsD6List;

// Sense rule: REQUEST SENSE and the mapping. The request itself may not ask
// for sense again.
SANE_Status senseRule(bool senseAllowed, size_t dataLength, size_t *actualLength) {
  // Ends the recursion: the REQUEST SENSE below is sent with senseAllowed false, so if it fails
  // with 5 or 9 it comes back here and stops instead of asking again.
  if (!senseAllowed) return SANE_STATUS_IO_ERROR;
  unsigned char sense[14];
  memset(sense, 0, sizeof sense);
  // No actualLength is passed, so a sense reply of fewer than 14 bytes becomes an error and
  // mapSenseData sees complete sense data only.
  SANE_Status st = sendCommandEx(&gRequestSense, sizeof gRequestSense, nullptr, 0, sense,
                                 sizeof sense, nullptr, false);
  if (st != SANE_STATUS_GOOD) return SANE_STATUS_IO_ERROR;
  // dataLength and actualLength belong to the command that failed, not to the sense request,
  // because the residue in the sense data is counted against that command's transfer.
  return mapSenseData(sense, dataLength, actualLength);
}

// Error rule for a non-zero peer status.
SANE_Status errorRule(uint32_t status, bool senseAllowed, size_t dataLength,
                      size_t *actualLength) {
  // Only 5 and 9 are followed by a sense request, and the channel is reset first. Another status,
  // such as 2, is an I/O error at once, with no reset.
  if (status == 5 || status == 9) {
    comReset();
    return senseRule(senseAllowed, dataLength, actualLength);
  }
  return SANE_STATUS_IO_ERROR;
}

// c: the resolution the scanner works at.
int32_t scanGridResolution(const ScanDevice *dev) {
  // With quality priority the resolution is used as it is; otherwise it is capped, so 600 works at
  // 300 and 200 stays 200.
  if (dev->qualityPriority) return dev->resolution;
  return dev->resolution < 300 ? dev->resolution : 300;
}

// Pixels of a length in base units at the scan resolution, for the 63-pixel
// rule: q(v) x resolution / base.
int64_t scanPixels(const ScanDevice *dev, int32_t v) {
  // Snapping uses the capped resolution but the pixel count uses the requested one. The 64-bit
  // product cannot overflow; baseResolution must not be 0, which cmdSetWindow checks before it
  // calls this.
  return static_cast<int64_t>(snapToScanGrid(dev, v)) * dev->resolution / dev->baseResolution;
}

// A command without parameters or reply data.
SANE_Status sendBare(ComCommandPacket *packet) {
  return sendCommand(packet, sizeof *packet, nullptr, 0, nullptr, 0, nullptr);
}

// A command without parameters whose reply of N bytes lands in reply,
// zeroed first.
template <size_t N>
SANE_Status readReply(ComCommandPacket *packet, unsigned char (&reply)[N]) {
  // A short reply can still end in SANE_STATUS_GOOD when the sense key is 0 or 1. Zeroing makes
  // the bytes that did not arrive read as 0, which callers such as cmdReadBaseResolution then
  // refuse.
  memset(reply, 0, N);
  return sendCommand(packet, sizeof *packet, nullptr, 0, reply, N, nullptr);
}

// Reads a 16-byte reply as four big-endian words. A null output is skipped, and on failure no
// output is touched.
SANE_Status readFourWords(ComCommandPacket *packet, uint32_t *out0, uint32_t *out1,
                          uint32_t *out2, uint32_t *out3) {
  unsigned char reply[16];
  SANE_Status st = readReply(packet, reply);
  if (st != SANE_STATUS_GOOD) return st;
  if (out0) *out0 = getBe32(reply);
  if (out1) *out1 = getBe32(reply + 4);
  if (out2) *out2 = getBe32(reply + 8);
  if (out3) *out3 = getBe32(reply + 12);
  return SANE_STATUS_GOOD;
}

}  // namespace

// Needs at least 14 bytes of sense data. The flag bits in byte 2 are tested before the key, and
// 0x40 wins over 0x20, so a flagged end of data is reported whatever the key says.
SANE_Status mapSenseData(const unsigned char *sense, size_t dataLength, size_t *actualLength) {
  const unsigned char flags = sense[2];
  const unsigned key = flags & 0x0F;
  const unsigned asc = sense[12];
  const unsigned ascq = sense[13];
  if (flags & 0x40) return SANE_STATUS_NO_DOCS;
  if (flags & 0x20) {
    if (actualLength) {
      // The residue comes from the scanner: it may never make more bytes
      // count as delivered than arrived, nor a negative number.
      uint32_t residue = getBe32(sense + 3);
      // With dataLength 65536 and residue 1536, rest is 64000: an actualLength of 65536 drops to
      // 64000, while one of 60000 stays. A residue of 65536 or more gives 0 instead of wrapping
      // below zero.
      size_t rest = residue >= dataLength ? 0 : dataLength - residue;
      if (rest < *actualLength) *actualLength = rest;
    }
    return SANE_STATUS_EOF;
  }
  switch (key) {
    // Keys 0 and 1 count as success, so a short transfer can return GOOD; the caller then learns
    // of the missing bytes only from actualLength.
    case 0:
    case 1:
      return SANE_STATUS_GOOD;
    case 3:
      if (asc == 0x36 || asc == 0x3A) return SANE_STATUS_NO_DOCS;
      if (asc == 0x60 || asc == 0x81) return SANE_STATUS_JAMMED;
      if (asc == 0x80) {
        if (ascq == 0x00) return SANE_STATUS_JAMMED;
        if (ascq == 0x01) return SANE_STATUS_COVER_OPEN;
        return SANE_STATUS_IO_ERROR;
      }
      return SANE_STATUS_IO_ERROR;
    case 5:
      if (asc == 0x3A) return SANE_STATUS_NO_DOCS;
      if (asc == 0x55) return SANE_STATUS_NO_MEM;
      return SANE_STATUS_INVAL;
    default:
      return SANE_STATUS_IO_ERROR;
  }
}

// Runs one complete command. Null params skips the parameter phase and a dataLength of 0 skips the
// data phase, but the status block is read in both cases. actualLength may be null, which also
// changes how a short reply is handled.
SANE_Status sendCommandEx(const void *command, size_t commandLength, const void *params,
                          size_t paramsLength, void *data, size_t dataLength,
                          size_t *actualLength, bool senseAllowed) {
  if (actualLength) *actualLength = 0;
  uint32_t st = comBulkWrite(command, static_cast<uint32_t>(commandLength));
  if (st != 0) return errorRule(st, senseAllowed, dataLength, actualLength);
  if (params) {
    st = comBulkWrite(params, static_cast<uint32_t>(paramsLength));
    if (st != 0) return errorRule(st, senseAllowed, dataLength, actualLength);
  }
  bool shortCommand = false;
  if (dataLength > 0) {
    uint32_t count = 0;
    bool overrun = false;
    st = comBulkReadEx(data, static_cast<uint32_t>(dataLength), &count, &overrun);
    // Tested before the status, because comBulkReadEx returns 9 for an overrun too and errorRule
    // would take that for the peer's own 9 and ask for sense. actualLength stays 0.
    if (overrun) {
      // The reply was drained; the peer still waits to finish the command,
      // so reset it. The data is unusable whatever sense would say.
      comReset();
      return SANE_STATUS_IO_ERROR;
    }
    // Stored before the status is looked at, since mapSenseData may lower this count but never
    // raises it.
    if (actualLength) *actualLength = count;
    if (st != 0) return errorRule(st, senseAllowed, dataLength, actualLength);
    if (count < dataLength) {
      // A caller that gave actualLength accepts fewer bytes, so the command is carried on to its
      // status block and sense is asked for afterwards. Without it the command is broken off here
      // by a reset, and sense decides the result.
      if (actualLength) {
        shortCommand = true;
      } else {
        comReset();
        return senseRule(senseAllowed, dataLength, actualLength);
      }
    }
  }
  unsigned char statusBlock[4];
  uint32_t count = 0;
  bool overrun = false;
  // This read completes the command, so it also takes place after a short reply. Success is judged
  // by the peer status of the read.
  st = comBulkReadEx(statusBlock, sizeof statusBlock, &count, &overrun);
  if (overrun) {
    comReset();
    return SANE_STATUS_IO_ERROR;
  }
  if (st != 0) return errorRule(st, senseAllowed, dataLength, actualLength);
  // Sense has to wait until the status block is in, as REQUEST SENSE is a new command on the same
  // channel. It tells a normal end of data (EOF) from an error.
  if (shortCommand) return senseRule(senseAllowed, dataLength, actualLength);
  return SANE_STATUS_GOOD;
}

SANE_Status sendCommand(const void *command, size_t commandLength, const void *params,
                        size_t paramsLength, void *data, size_t dataLength,
                        size_t *actualLength) {
  return sendCommandEx(command, commandLength, params, paramsLength, data, dataLength,
                       actualLength, true);
}

// Rounds v toward zero to a length that is a whole number of pixels at the working resolution.
// With base 1200 and c 300, v = 1001 gives 1001 x 300 / 1200 = 250 pixels, and 250 x 1200 / 300 =
// 1000. The divisions must stay in this order, as the first one does the rounding. Unusable
// resolutions give 0.
int32_t snapToScanGrid(const ScanDevice *dev, int32_t v) {
  const int64_t c = scanGridResolution(dev);
  const int64_t base = dev->baseResolution;
  if (c <= 0 || base <= 0) return 0;
  return static_cast<int32_t>(((static_cast<int64_t>(v) * c) / base) * base / c);
}

// The reply is read and dropped; only the status of the exchange is passed on.
SANE_Status cmdInquiry() {
  unsigned char reply[36];
  return readReply(&gInquiry, reply);
}

SANE_Status cmdTestUnitReady() {
  return sendBare(&gTestUnitReady);
}

SANE_Status cmdReadLimits(ScanDevice *dev) {
  unsigned char reply[40];
  SANE_Status st = readReply(&gReadLimits, reply);
  if (st != SANE_STATUS_GOOD) return st;
  // Read as signed, so a word with its top bit set turns negative and fails the range check: with
  // base 1200 and rw 400, a word of -1 gives -3. A plain case is w = 3400, which gives 1200 x 3400
  // / 400 = 10200.
  const int64_t w = static_cast<int32_t>(getBe32(reply + 20));
  const int64_t l = static_cast<int32_t>(getBe32(reply + 24));
  const int64_t rw = getBe16(reply + 5);
  const int64_t rl = getBe16(reply + 7);
  if (rw == 0 || rl == 0) return SANE_STATUS_IO_ERROR;
  const int64_t maxWidth = dev->baseResolution * w / rw;
  const int64_t maxLength = dev->baseResolution * l / rl;
  // Both results are checked before either is stored, so a refused reply leaves the device's
  // limits as they were.
  if (maxWidth < 0 || maxWidth > INT32_MAX || maxLength < 0 || maxLength > INT32_MAX)
    return SANE_STATUS_IO_ERROR;
  dev->maxWidth = static_cast<int>(maxWidth);
  dev->maxLength = static_cast<int>(maxLength);
  return SANE_STATUS_GOOD;
}

SANE_Status cmdReadBaseResolution(ScanDevice *dev) {
  unsigned char reply[12];
  SANE_Status st = readReply(&gModeSense, reply);
  if (st != SANE_STATUS_GOOD) return st;
  const uint32_t base = getBe16(reply + 8);
  // Other functions divide by this value, so 0 is refused and the old baseResolution is kept.
  if (base == 0) return SANE_STATUS_IO_ERROR;
  dev->baseResolution = static_cast<int>(base);
  return SANE_STATUS_GOOD;
}

SANE_Status cmdObjectPosition(ScanDevice *, int function) {
  // Only the low three bits of function reach the packet: 9 is sent as 1.
  gObjectPosition.cdb[1] = static_cast<unsigned char>(function & 0x07);
  return sendBare(&gObjectPosition);
}

SANE_Status cmdCancelBatch() {
  return sendBare(&gCancelBatch);
}

SANE_Status cmdScan(ScanDevice *dev) {
  const size_t listLength = dev->duplex ? 2 : 1;
  gScan.cdb[4] = static_cast<unsigned char>(listLength);
  // The list length appears in three places that must agree: block byte 4, the header length and
  // the number of bytes sent. For duplex these are 2, 10 and 14, otherwise 1, 9 and 13, and the
  // second list byte is then set but not sent.
  comInitHeader(&gScanList.header, static_cast<uint32_t>(8 + listLength), kComKindData);
  gScanList.list[0] = 0x00;
  gScanList.list[1] = 0x01;
  return sendCommand(&gScan, sizeof gScan, &gScanList, sizeof(ComPacketHeader) + listLength,
                     nullptr, 0, nullptr);
}

SANE_Status cmdReadImage(ScanDevice *, unsigned char *buffer, SANE_Int length,
                         SANE_Int *actual) {
  if (actual) *actual = 0;
  // The length has to fit the three block bytes 6 to 8, hence the 0xFFFFFF limit; 65536 is sent as
  // 01 00 00. Odd and negative lengths are refused before anything is written to the channel.
  if (length < 0 || (length & 1) || length > 0xFFFFFF) return SANE_STATUS_INVAL;
  gReadImage.cdb[6] = static_cast<unsigned char>(length >> 16);
  gReadImage.cdb[7] = static_cast<unsigned char>(length >> 8);
  gReadImage.cdb[8] = static_cast<unsigned char>(length);
  size_t got = 0;
  SANE_Status st = sendCommand(&gReadImage, sizeof gReadImage, nullptr, 0, buffer,
                               static_cast<size_t>(length), &got);
  // Set whatever the status is, because a read that ends in SANE_STATUS_EOF can still have
  // delivered bytes the caller must use.
  if (actual) *actual = static_cast<SANE_Int>(got);
  return st;
}

SANE_Status cmdReadPixelSize(ScanDevice *, uint32_t *out0, uint32_t *out1, uint32_t *out2,
                             uint32_t *out3) {
  return readFourWords(&gReadPixelSize, out0, out1, out2, out3);
}

SANE_Status cmdReadDataType80(ScanDevice *, uint32_t *out0, uint32_t *out1, uint32_t *out2,
                              uint32_t *out3) {
  return readFourWords(&gReadDataType80, out0, out1, out2, out3);
}

SANE_Status cmdSetWindow(ScanDevice *dev, int windowId) {
  unsigned char *list = gWindowList.list;
  memset(list, 0, sizeof gWindowList.list);
  // 0x2C is 44, the size of the descriptor at wd: the 52-byte list less the 8 bytes in front of
  // it. Offsets into wd must therefore stay below 44.
  putBe16(list + 6, 0x2C);
  unsigned char *wd = list + 8;

  // Identifier, composition, depth, brightness/threshold/contrast, byte 42.
  wd[0] = static_cast<unsigned char>(windowId);
  // These defaults serve modes without a case of their own, and also MODE_CLAREX above 300, which
  // leaves the switch with them unchanged.
  unsigned char composition = 2, bits = 8, brightness = 0, flags42 = 0;
  switch (dev->mode) {
    case MODE_COLOR:
      composition = 5;
      break;
    case MODE_BW:
      composition = 0;
      bits = 1;
      break;
    case MODE_ERROR_DIFFUSION:
      composition = 1;
      bits = 1;
      brightness = 0x40;
      break;
    case MODE_CLAREX:
      if (dev->resolution <= 300) {
        composition = 0;
        bits = 1;
        flags42 = 3;
      }
      break;
    default:
      break;
  }
  wd[22] = brightness;
  wd[23] = 0;
  wd[24] = 0;
  wd[25] = composition;
  wd[26] = bits;
  wd[29] = 0x50;
  wd[42] = flags42;

  // Resolutions.
  putBe16(wd + 2, static_cast<uint32_t>(dev->resolution));
  putBe16(wd + 4, static_cast<uint32_t>(dev->resolution));

  // The 63-pixel rule; the divisors must be usable first.
  if (dev->resolution <= 0) return SANE_STATUS_INVAL;
  if (dev->baseResolution <= 0) return SANE_STATUS_IO_ERROR;
  // Each side must come to at least 64 pixels. With base 1200, resolution 600 and no quality
  // priority, a side of 130 snaps to 128 and gives 64, which passes; 127 snaps to 124 and gives
  // 62, which is refused. Nothing has been sent by then.
  if (scanPixels(dev, dev->areaWidth) <= 63 || scanPixels(dev, dev->areaHeight) <= 63)
    return SANE_STATUS_INVAL;

  putBe32(wd + 6, static_cast<uint32_t>(snapToScanGrid(dev, dev->windowX)));
  putBe32(wd + 10, static_cast<uint32_t>(snapToScanGrid(dev, dev->windowY)));
  putBe32(wd + 14, static_cast<uint32_t>(snapToScanGrid(dev, dev->windowWidth)));
  putBe32(wd + 18, static_cast<uint32_t>(snapToScanGrid(dev, dev->windowHeight)));
  // Added to the mode's flags rather than replacing them, so it must come after byte 42 is
  // assigned above: 3 becomes 0x83.
  if (dev->qualityPriority) wd[42] |= 0x80;
  if (dev->jpegFromScanner) {
    wd[32] = 0x80;
    wd[33] = static_cast<unsigned char>(dev->jpegQuality & 0xFF);
  }

  comInitHeader(&gWindowList.header, 8 + sizeof gWindowList.list, kComKindData);
  return sendCommand(&gSetWindow, sizeof gSetWindow, &gWindowList, sizeof gWindowList, nullptr,
                     0, nullptr);
}

SANE_Status cmdSetOptions(ScanDevice *dev) {
  static const unsigned char kPages[] = {0, 2, 3};
  // One command is sent per page, and the first failure ends the loop, so earlier pages may
  // already have reached the scanner when an error is returned.
  for (unsigned char page : kPages) {
    unsigned char *list = gOptionsList.list;
    // The list is shared by the pages, and pages 2 and 3 both use byte 6, so it is cleared each
    // time to keep one page's bits out of the next.
    memset(list, 0, sizeof gOptionsList.list);
    gSetOptions.cdb[4] = 0;
    gSetOptions.cdb[5] = 0;
    gSetOptions.cdb[2] = page;
    switch (page) {
      case 0:
        // 0x40 is set in every case and the options are added to it: staple and ultrasonic
        // together give 0x54.
        list[3] = 0x40;
        if (dev->staple) list[3] |= 0x10;
        if (dev->ultrasonic) list[3] |= 0x04;
        if (dev->lengthDoubleFeed) list[3] |= 0x01;
        break;
      case 2:
        list[6] = dev->batch ? 0x40 : 0x00;
        // Sent as 16 bits, high byte first: 300 becomes 01 2C. Higher bits are dropped.
        putBe16(list + 8, static_cast<uint32_t>(dev->batchCount));
        break;
      case 3:
        if (dev->autoSize) list[6] |= 0x20;
        if (dev->deskew) list[6] |= 0x08;
        break;
    }
    comInitHeader(&gOptionsList.header, 0x10, kComKindData);
    SANE_Status st = sendCommand(&gSetOptions, sizeof gSetOptions, &gOptionsList,
                                 sizeof gOptionsList, nullptr, 0, nullptr);
    if (st != SANE_STATUS_GOOD) return st;
  }
  return SANE_STATUS_GOOD;
}

SANE_Status cmdSetOptionsD6(ScanDevice *dev) {
  // Both forms go out with the same command block; list byte 4, 0x30 or 0x32, tells them apart.
  // The second is sent only if the first succeeded.
  for (int form = 0; form < 2; ++form) {
    unsigned char *list = gOptionsD6List.list;
    memset(list, 0, sizeof gOptionsD6List.list);
    list[5] = 0x0E;
    if (form == 0) {
      list[4] = 0x30;
      if (dev->ultrasonic) list[7] = 0x04;
    } else {
      list[4] = 0x32;
      if (dev->duplex) list[6] = 0x02;
      // Batch and automatic size share byte 10, so both together give 0x60; the count is filled in
      // even when batch is off.
      if (dev->batch) list[10] |= 0x40;
      if (dev->autoSize) list[10] |= 0x20;
      putBe16(list + 12, static_cast<uint32_t>(dev->batchCount));
    }
    comInitHeader(&gOptionsD6List.header, 0x10, kComKindData);
    SANE_Status st = sendCommand(&gSetOptionsD6, sizeof gSetOptionsD6, &gOptionsD6List,
                                 sizeof gOptionsD6List, nullptr, 0, nullptr);
    if (st != SANE_STATUS_GOOD) return st;
  }
  return SANE_STATUS_GOOD;
}

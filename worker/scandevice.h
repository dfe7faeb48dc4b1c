// The device record ScanDevice, the one open device's settings, parameter
// sets, scan state and stage callbacks, with the plain types it carries (the
// scan mode codes). The device API (worker/device.h) owns the record; the
// option, model configuration, command and JPEG code read and fill it.
#pragma once

#include "worker/sane.h"

// Scan mode, the value of ScanDevice::mode.
enum ModeCode {
  MODE_GRAY = 0,
  MODE_COLOR = 1,
  MODE_BW = 2,
  MODE_ERROR_DIFFUSION = 3,
  MODE_CLAREX = 4,
};

struct ScanDevice;
struct OptionRecord;

// Data callback of the transfer stage (inputData) or the writer stage
// (outputData): writes one StreamRecord (header included, length bytes in
// all) to fd. job is the page's SANE_Parameters at that stage. The record
// buffer belongs to the caller and may be changed in place.
typedef SANE_Status (*DeviceDataCallback)(ScanDevice *dev, int fd, unsigned char *record,
                                          int length, const SANE_Parameters *job);
// Begin or end callback of a stage (called at a fresh scan and at cancel).
typedef SANE_Status (*DeviceStageCallback)(ScanDevice *dev);

struct ScanDevice {
  // Visible options in table order; entry 0 is option 0, whose value is
  // their count. Refers into options.
  OptionRecord **visibleOptions;
  // The device's own copy of the option table (kOptionCount records).
  OptionRecord *options;

  SANE_Parameters clientParams;    // the client's page as the options give it
  SANE_Parameters transferParams;  // copy of scanParams, queued with transfer jobs
  SANE_Parameters scanParams;      // the data the scanner sends
  SANE_Parameters resultParams;    // the filtered page (auto size overwrites it)
  SANE_Parameters outputParams;    // the client's format, for client and writer jobs

  int duplex;
  int qualityPriority;
  int jpegQuality;  // -1 when no JPEG is used
  int jpegFromScanner;
  int jpegCompress;
  int jpegDecompress;

  // Scan area, margins and window, in base-resolution units.
  int areaX, areaY, areaWidth, areaHeight;
  int marginX, marginY;
  int windowX, windowY, windowWidth, windowHeight;
  int windowMarginX, windowMarginY;

  int autoSize;
  int deskew;
  int resolution;  // dpi
  int batch;
  int batchCount;  // 0 for no page limit
  int mode;        // ModeCode
  int ultrasonic, lengthDoubleFeed, staple;

  // The scanner's maximum width and length (or the detected page after the
  // auto-size poll) and its base resolution (dpi).
  int maxWidth, maxLength;
  int baseResolution;

  // Scan state.
  int scanInProgress;
  int needLoad;
  int pageEof;
  int backPending;
  int jpegOutDone;
  int jpegInHeaderDone;

  DeviceDataCallback inputData;
  DeviceStageCallback inputBegin;
  DeviceStageCallback inputEnd;
  DeviceDataCallback outputData;
  DeviceStageCallback outputBegin;
  DeviceStageCallback outputEnd;
};

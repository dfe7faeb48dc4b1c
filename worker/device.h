// The device API of the worker and the scanner control behind it.
//
// The process has at most one open device, the ScanDevice record gDevice.
// Every device call acts on it; handles are not used. The main thread calls
// the API for every request; the reader thread calls saneRead, saneStart
// (next batch page) and isBatchRunning; the transfer and writer threads call
// callInputData and callOutputData; the filter thread calls the parameter
// getters. A close waits until every device call in progress has returned,
// so the record is never released under a running call.
#pragma once

#include "worker/options.h"
#include "worker/sane.h"
#include "worker/scandevice.h"

// The open device or NULL. Not guarded: use it only from the main thread
// between requests, or inside a DeviceCall.
ScanDevice *currentDevice();

// Marks a device call in progress for its lifetime; closeDevice waits for
// every one of them. device() is the open device or NULL.
class DeviceCall {
 public:
  DeviceCall();
  ~DeviceCall();
  DeviceCall(const DeviceCall &) = delete;
  DeviceCall &operator=(const DeviceCall &) = delete;
  ScanDevice *device() const { return dev_; }

 private:
  ScanDevice *dev_;
};

// Model name from the command line; names the model configuration file.
void setModelName(const char *name);
const char *modelName();

// Device API. The device arguments are accepted for the shape of the SANE
// interface and ignored: every call acts on the open device.
SANE_Status saneInit(SANE_Int *version);
// Opens the device: scanner check, option copy, model configuration,
// visible options and parameters. The record becomes the open device (the
// one device calls reach) only once all of that has succeeded. A second open
// returns the same device without any command.
SANE_Status saneOpen(const char *name, ScanDevice **device);
void saneClose(ScanDevice *device);
void saneExit();
// Descriptor of visible option n, or NULL.
const SANE_Option_Descriptor *saneGetOptionDescriptor(ScanDevice *device, SANE_Int n);
SANE_Status saneControlOption(ScanDevice *device, SANE_Int n, SANE_Action action, void *value,
                              SANE_Int *info);
SANE_Status saneGetParameters(ScanDevice *device, SANE_Parameters *params);
SANE_Status saneStart(ScanDevice *device);
SANE_Status saneRead(ScanDevice *device, unsigned char *buffer, SANE_Int maxLength,
                     SANE_Int *length);
void saneCancel(ScanDevice *device);

// Closes the open device, if any, once no device call is in progress.
void closeDevice();
// Recomputes the open device's settings and parameters; 0 without a device.
SANE_Status updateDevice();
// A device is open, a scan is in progress and batch mode is on.
bool isBatchRunning();

// Data callbacks of the open device; 4 without one.
SANE_Status callInputData(int fd, unsigned char *record, int length, const SANE_Parameters *job);
SANE_Status callOutputData(int fd, unsigned char *record, int length,
                           const SANE_Parameters *job);
// Parameter getters; 4 without a device.
SANE_Status getClientParams(SANE_Parameters *out);
// flag 1: scanParams; flag 0: transferParams.
SANE_Status getScanParams(SANE_Parameters *out, int flag);
// flag 1: outputParams; flag 0: resultParams.
SANE_Status getOutputParams(SANE_Parameters *out, int flag);

// Scanner control on a device record.
SANE_Status scannerInit(ScanDevice *dev);
void scannerRelease(ScanDevice *dev);
SANE_Status scannerStart(ScanDevice *dev);
SANE_Status scannerRead(ScanDevice *dev, unsigned char *buffer, SANE_Int maxLength,
                        SANE_Int *length);
void scannerCancel(ScanDevice *dev);

// Number of READ polls of the detected page size before an auto-size start
// gives up, and the pause between polls.
constexpr int kAutoSizePollLimit = 3000;
constexpr int kAutoSizePollIntervalMs = 10;
// Pause between polls; tests shorten it to count polls quickly.
void setAutoSizePollInterval(int ms);

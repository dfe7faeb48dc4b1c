// Device API and scanner control.
#include "worker/device.h"

#include <time.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "worker/comchannel.h"
#include "worker/commands.h"
#include "worker/modelconfig.h"
#include "worker/options.h"
#include "worker/records.h"

namespace {

// The one device of the process, and the count of device calls in
// progress. A close takes the device away from new calls at once and then
// waits for the calls in progress before the record is released.
ScanDevice *gDevice = nullptr;
// Guards gDevice and gDeviceCalls together: a call picks up the pointer and raises the count in
// one step, so a close cannot slip in between and release a record just handed out.
std::mutex gDeviceCallMutex;
std::condition_variable gDeviceCallsDone;
int gDeviceCalls = 0;

std::string gModelName;
int gAutoSizePollIntervalMs = kAutoSizePollIntervalMs;

constexpr uint32_t kSizeUnknown = 0xFFFFFFFFu;

// Zero or negative returns at once. The time is split because tv_nsec must stay below one second:
// 1500 ms becomes 1 s and 500000000 ns.
void sleepMs(int ms) {
  if (ms <= 0) return;
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // When a signal interrupts the sleep, nanosleep stores the remaining time in the same struct, so
  // the loop sleeps only the rest.
  while (nanosleep(&t, &t) != 0) {
  }
}

// MODE SENSE, with a base resolution of 0 (or one that does not fit the
// device's arithmetic) taken as a failed command: every geometry
// computation divides by it.
SANE_Status readBaseResolution(ScanDevice *dev) {
  SANE_Status s = cmdReadBaseResolution(dev);
  if (s == SANE_STATUS_GOOD && dev->baseResolution <= 0) s = SANE_STATUS_IO_ERROR;
  return s;
}

// Polls the scanner for the page size it detected; on success the detected
// page becomes the device's maximum and, in "Auto Size", the scan area.
SANE_Status autoSizePoll(ScanDevice *dev) {
  uint32_t width = kSizeUnknown, length = kSizeUnknown;
  bool known = false;
  for (int i = 0; i < kAutoSizePollLimit; ++i) {
    uint32_t v0 = 0, v1 = 0;
    // Reset before each poll, so a width from one reply is never paired with a length from
    // another.
    width = length = kSizeUnknown;
    SANE_Status s = cmdReadPixelSize(dev, &v0, &v1, &width, &length);
    if (s != SANE_STATUS_GOOD) return s;
    if (width != kSizeUnknown && length != kSizeUnknown) {
      known = true;
      break;
    }
    // No pause after the last poll: 3000 polls have 2999 pauses, at 10 ms about 30 seconds before
    // the start gives up.
    if (i + 1 < kAutoSizePollLimit) sleepMs(gAutoSizePollIntervalMs);
  }
  if (!known) return SANE_STATUS_IO_ERROR;
  // A size that does not fit the device's signed geometry is no size.
  if (width > INT32_MAX || length > INT32_MAX) return SANE_STATUS_IO_ERROR;
  dev->maxWidth = static_cast<int>(width);
  dev->maxLength = static_cast<int>(length);
  return updateParameters(dev);
}

// An unset callback counts as success, so a stage without one does not stop the scan.
SANE_Status callStage(DeviceStageCallback cb, ScanDevice *dev) {
  return cb ? cb(dev) : SANE_STATUS_GOOD;
}

// Leaves the enclosing function with the first failure; expr is evaluated once. The do/while makes
// it a single statement, so it can follow an if without braces.
#define RETURN_IF_FAILED(expr)                   \
  do {                                           \
    SANE_Status status_ = (expr);                \
    if (status_ != SANE_STATUS_GOOD) return status_; \
  } while (0)

// Starts a scan from nothing. The order matters: the limits are computed from the base resolution,
// and the windows from the parameters. Both windows are set even for simplex, since the window
// list sent by cmdScan picks the sides. A failure undoes nothing, but scanInProgress stays 0, so
// the next start repeats the whole sequence.
SANE_Status freshScan(ScanDevice *dev) {
  RETURN_IF_FAILED(cmdTestUnitReady());
  RETURN_IF_FAILED(cmdObjectPosition(dev, 1));
  RETURN_IF_FAILED(readBaseResolution(dev));
  RETURN_IF_FAILED(cmdReadLimits(dev));
  RETURN_IF_FAILED(updateParameters(dev));
  RETURN_IF_FAILED(cmdSetWindow(dev, 0));
  RETURN_IF_FAILED(cmdSetWindow(dev, 1));
  RETURN_IF_FAILED(cmdSetOptions(dev));
  // The begin callbacks run once per scan, not per page; laterPage leaves them out and
  // scannerCancel runs their end counterparts.
  RETURN_IF_FAILED(callStage(dev->inputBegin, dev));
  RETURN_IF_FAILED(callStage(dev->outputBegin, dev));
  RETURN_IF_FAILED(cmdScan(dev));
  RETURN_IF_FAILED(cmdObjectPosition(dev, 1));
  if (dev->autoSize) RETURN_IF_FAILED(autoSizePoll(dev));
  // A duplex scan cancelled after a front side leaves this at 1; without the reset, scannerStart
  // would flip it to 0 and take the next back side for a new sheet.
  dev->backPending = 0;
  return SANE_STATUS_GOOD;
}

// Starts a further sheet outside batch mode; windows, options and begin callbacks stay as
// freshScan left them. The limits are read again because autoSizePoll may have replaced them with
// the size of the previous page.
SANE_Status laterPage(ScanDevice *dev) {
  RETURN_IF_FAILED(readBaseResolution(dev));
  RETURN_IF_FAILED(cmdReadLimits(dev));
  RETURN_IF_FAILED(updateParameters(dev));
  RETURN_IF_FAILED(cmdScan(dev));
  RETURN_IF_FAILED(cmdObjectPosition(dev, 1));
  if (dev->autoSize) RETURN_IF_FAILED(autoSizePoll(dev));
  return SANE_STATUS_GOOD;
}

// Releases a device record that no device call can reach any more.
void releaseDevice(ScanDevice *dev) {
  scannerRelease(dev);
  freeOptions(dev);
  std::free(dev);
}

}  // namespace

void setAutoSizePollInterval(int ms) { gAutoSizePollIntervalMs = ms < 0 ? 0 : ms; }

ScanDevice *currentDevice() {
  std::lock_guard<std::mutex> lock(gDeviceCallMutex);
  return gDevice;
}

DeviceCall::DeviceCall() {
  std::lock_guard<std::mutex> lock(gDeviceCallMutex);
  dev_ = gDevice;
  if (dev_ != nullptr) ++gDeviceCalls;
}

DeviceCall::~DeviceCall() {
  // Goes by the pointer taken at construction, not by gDevice: a waiting close has already cleared
  // gDevice, and this call must still be counted off.
  if (dev_ == nullptr) return;
  std::lock_guard<std::mutex> lock(gDeviceCallMutex);
  if (--gDeviceCalls == 0) gDeviceCallsDone.notify_all();
}

void setModelName(const char *name) { gModelName = name ? name : ""; }
// The pointer is good only until the next setModelName.
const char *modelName() { return gModelName.c_str(); }

SANE_Status saneInit(SANE_Int *version) {
  if (version) *version = saneVersionCode(1, 0, 4);
  return SANE_STATUS_GOOD;
}

SANE_Status saneOpen(const char *, ScanDevice **device) {
  if (device) *device = nullptr;
  {
    std::lock_guard<std::mutex> lock(gDeviceCallMutex);
    if (gDevice != nullptr) {
      if (device) *device = gDevice;
      return SANE_STATUS_GOOD;
    }
  }
  // Zeroed memory gives the state flags their start values: no scan in progress, no back side
  // pending.
  auto *dev = static_cast<ScanDevice *>(std::calloc(1, sizeof(ScanDevice)));
  if (dev == nullptr) return SANE_STATUS_NO_MEM;
  dev->inputData = writeRecord;
  dev->outputData = writeRecord;
  dev->inputBegin = beginNoop;
  dev->outputBegin = beginNoop;
  dev->inputEnd = endNoop;
  dev->outputEnd = endNoop;
  // The record becomes the open device only once it is complete: until
  // then no other thread can reach it through a device call.
  SANE_Status status = scannerInit(dev);
  if (status == SANE_STATUS_GOOD) status = loadModelConfig(dev, gModelName.c_str());
  if (status != SANE_STATUS_GOOD) {
    // The record was never published, so no call can hold it and there is nothing to wait for.
    releaseDevice(dev);
    return status;
  }
  {
    std::lock_guard<std::mutex> lock(gDeviceCallMutex);
    gDevice = dev;
  }
  if (device) *device = dev;
  return SANE_STATUS_GOOD;
}

void closeDevice() {
  ScanDevice *dev;
  {
    // A unique_lock, because the wait must give up the mutex; otherwise the calls in progress
    // could not count themselves off.
    std::unique_lock<std::mutex> lock(gDeviceCallMutex);
    dev = gDevice;
    if (dev == nullptr) return;
    // New calls find no device from here on; calls in progress finish first.
    gDevice = nullptr;
    // A thread must not close while it holds a DeviceCall itself: its own count would keep this
    // wait from ending.
    gDeviceCallsDone.wait(lock, [] { return gDeviceCalls == 0; });
  }
  releaseDevice(dev);
}

void saneClose(ScanDevice *) { closeDevice(); }
void saneExit() { closeDevice(); }

const SANE_Option_Descriptor *saneGetOptionDescriptor(ScanDevice *, SANE_Int n) {
  DeviceCall call;
  ScanDevice *dev = call.device();
  if (dev == nullptr || dev->options == nullptr || dev->visibleOptions == nullptr) return nullptr;
  // n indexes the visible list, not the OPT_ numbers; the value of the OPT_NUM_OPTS option is its
  // length.
  if (n < 0 || n >= dev->options[OPT_NUM_OPTS].word) return nullptr;
  return &dev->visibleOptions[n]->descriptor;
}

SANE_Status saneControlOption(ScanDevice *, SANE_Int n, SANE_Action action, void *value,
                              SANE_Int *info) {
  SANE_Int localInfo = 0;
  // Handlers get a valid info pointer even when the caller passes none.
  if (info == nullptr) info = &localInfo;
  *info = 0;
  DeviceCall call;
  ScanDevice *dev = call.device();
  if (dev == nullptr || dev->options == nullptr || dev->visibleOptions == nullptr)
    return SANE_STATUS_INVAL;
  if (n < 0 || n >= dev->options[OPT_NUM_OPTS].word || value == nullptr) return SANE_STATUS_INVAL;
  OptionRecord *opt = dev->visibleOptions[n];
  if (action == SANE_ACTION_GET_VALUE) return opt->getHandler(dev, opt, value, info);
  if (action == SANE_ACTION_SET_VALUE) return opt->setHandler(dev, opt, value, info);
  return SANE_STATUS_INVAL;
}

SANE_Status saneGetParameters(ScanDevice *, SANE_Parameters *params) {
  return getClientParams(params);
}

SANE_Status saneStart(ScanDevice *) {
  DeviceCall call;
  if (call.device() == nullptr) return SANE_STATUS_INVAL;
  return scannerStart(call.device());
}

SANE_Status saneRead(ScanDevice *, unsigned char *buffer, SANE_Int maxLength, SANE_Int *length) {
  if (length) *length = 0;
  DeviceCall call;
  if (call.device() == nullptr) return SANE_STATUS_INVAL;
  SANE_Int got = 0;
  SANE_Status status = scannerRead(call.device(), buffer, maxLength, &got);
  if (length) *length = got;
  return status;
}

void saneCancel(ScanDevice *) {
  DeviceCall call;
  if (call.device() != nullptr) scannerCancel(call.device());
}

SANE_Status updateDevice() {
  DeviceCall call;
  if (call.device() == nullptr) return SANE_STATUS_GOOD;
  return updateParameters(call.device());
}

bool isBatchRunning() {
  DeviceCall call;
  ScanDevice *dev = call.device();
  return dev != nullptr && dev->scanInProgress && dev->batch;
}

SANE_Status callInputData(int fd, unsigned char *record, int length, const SANE_Parameters *job) {
  DeviceCall call;
  ScanDevice *dev = call.device();
  if (dev == nullptr) return SANE_STATUS_INVAL;
  if (dev->inputData == nullptr) return SANE_STATUS_IO_ERROR;
  // The DeviceCall lives until the callback returns, so a close also waits for a slow write.
  return dev->inputData(dev, fd, record, length, job);
}

SANE_Status callOutputData(int fd, unsigned char *record, int length,
                           const SANE_Parameters *job) {
  DeviceCall call;
  ScanDevice *dev = call.device();
  if (dev == nullptr) return SANE_STATUS_INVAL;
  if (dev->outputData == nullptr) return SANE_STATUS_IO_ERROR;
  return dev->outputData(dev, fd, record, length, job);
}

SANE_Status getClientParams(SANE_Parameters *out) {
  DeviceCall call;
  if (call.device() == nullptr || out == nullptr) return SANE_STATUS_INVAL;
  *out = call.device()->clientParams;
  return SANE_STATUS_GOOD;
}

SANE_Status getScanParams(SANE_Parameters *out, int flag) {
  DeviceCall call;
  if (call.device() == nullptr || out == nullptr) return SANE_STATUS_INVAL;
  *out = flag ? call.device()->scanParams : call.device()->transferParams;
  return SANE_STATUS_GOOD;
}

SANE_Status getOutputParams(SANE_Parameters *out, int flag) {
  DeviceCall call;
  if (call.device() == nullptr || out == nullptr) return SANE_STATUS_INVAL;
  *out = flag ? call.device()->outputParams : call.device()->resultParams;
  return SANE_STATUS_GOOD;
}

// Makes up to three attempts at readiness and base resolution. The channel is reset after an I/O
// error or a failed base resolution; other not-ready statuses are retried at once. INQUIRY and the
// limits get one try, and after the third attempt the last status is returned.
SANE_Status scannerInit(ScanDevice *dev) {
  SANE_Status s = cmdInquiry();
  if (s != SANE_STATUS_GOOD) return s;
  for (int attempt = 0; attempt < 3; ++attempt) {
    s = cmdTestUnitReady();
    if (s == SANE_STATUS_GOOD) {
      s = readBaseResolution(dev);
      if (s == SANE_STATUS_GOOD) return cmdReadLimits(dev);
      comReset();  // a failed MODE SENSE: bring the channel back first
    } else if (s == SANE_STATUS_IO_ERROR) {
      comReset();
    }
  }
  return s;
}

void scannerRelease(ScanDevice *) {}

// Chooses the commands by where the scan stands: a full start, a further sheet, or in batch mode
// just the size poll, with no new SCAN.
SANE_Status scannerStart(ScanDevice *dev) {
  SANE_Status s = SANE_STATUS_GOOD;
  if (!dev->scanInProgress) {
    s = freshScan(dev);
  } else if (!dev->batch && !dev->backPending) {
    s = laterPage(dev);
  } else if (dev->batch && !dev->backPending) {
    if (dev->autoSize) s = autoSizePoll(dev);
  }
  // The back side of a duplex sheet (batch or not) sends nothing.
  if (s != SANE_STATUS_GOOD) return s;
  // In duplex the first start sets this to 1 (front); the second finds 1, sends nothing and sets
  // it to 0 (back); the third finds 0 and begins a new sheet. In simplex it stays 0.
  if (dev->duplex) dev->backPending = !dev->backPending;
  dev->scanInProgress = 1;
  dev->needLoad = 1;
  dev->pageEof = 0;
  return SANE_STATUS_GOOD;
}

SANE_Status scannerRead(ScanDevice *dev, unsigned char *buffer, SANE_Int maxLength,
                        SANE_Int *length) {
  *length = 0;
  // Once the page has ended, reads send no command until the next start clears the flag.
  if (dev->pageEof) return SANE_STATUS_EOF;
  if (dev->needLoad) {
    SANE_Status s = cmdObjectPosition(dev, 1);
    if (s != SANE_STATUS_GOOD) return s;
    // Cleared only after a successful load, so a failed one is tried again at the next read.
    dev->needLoad = 0;
  }
  if (maxLength < 0) maxLength = 0;
  SANE_Int actual = 0;
  SANE_Status s = cmdReadImage(dev, buffer, maxLength, &actual);
  // What arrived can never exceed what was asked for.
  if (actual < 0) actual = 0;
  if (actual > maxLength) actual = maxLength;
  if (s == SANE_STATUS_EOF) {
    dev->needLoad = 0;
    dev->pageEof = 1;
    // The last bytes go out as GOOD and the end is reported one read later: if 1000 bytes arrive
    // with EOF, this read returns 1000 and the next returns EOF with 0.
    if (actual > 0) {
      *length = actual;
      return SANE_STATUS_GOOD;
    }
    return SANE_STATUS_EOF;
  }
  if (s == SANE_STATUS_GOOD) {
    *length = actual;
    return SANE_STATUS_GOOD;
  }
  return s;
}

// Statuses are ignored on purpose of cleanup: each step runs even when an earlier one failed.
void scannerCancel(ScanDevice *dev) {
  if (dev->batch) cmdCancelBatch();
  cmdObjectPosition(dev, 0);
  callStage(dev->inputEnd, dev);
  callStage(dev->outputEnd, dev);
  // Sends the next start through freshScan.
  dev->scanInProgress = 0;
}

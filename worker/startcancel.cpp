// SANE_NET_START and SANE_NET_CANCEL.
#include "worker/startcancel.h"


#include "worker/device.h"
#include "worker/pipeline.h"
#include "worker/wire.h"

namespace {

constexpr int32_t kByteOrderWord = 0x1234;

void replyStart(SANE_Status status) {
  wirePutWord(status);
  wirePutWord(getDataPipeWriteFd());
  wirePutWord(kByteOrderWord);
  wirePutString(nullptr);
}

// Read chunk (4-byte header included) for a page of scanParams.
uint32_t chooseReadChunk(int jpegFromScanner, const SANE_Parameters &scan) {
  if (jpegFromScanner) return 0x170000;
  uint32_t size = static_cast<uint32_t>(scan.bytes_per_line) * static_cast<uint32_t>(scan.lines);
  if (size <= 0x5fffff) return 0xb8000;
  if (size < 0x900000) return 0x170000;
  return 0x508000;
}

SANE_Status startFirstPage() {
  SANE_Parameters params{};
  SANE_Status status = saneGetParameters(nullptr, &params);
  if (status != SANE_STATUS_GOOD) return status;
  status = saneStart(nullptr);
  if (status != SANE_STATUS_GOOD) return status;

  resetAllJobRings();

  SANE_Parameters scan{};
  SANE_Parameters transfer{};
  getScanParams(&scan, 1);
  int jpegFromScanner = 0;
  bool rewrites = false;
  {
    DeviceCall call;
    if (call.device() != nullptr) {
      jpegFromScanner = call.device()->jpegFromScanner;
      rewrites = call.device()->batch && call.device()->autoSize;
    }
  }
  setBatchRewritesDevice(rewrites);
  uint32_t chunk = chooseReadChunk(jpegFromScanner, scan);
  setDataBufferReadSize(chunk);
  if (getBlockSize() < chunk) {
    freeReaderBlocks();
    freeWriterBlocks();
    setBlockSize(chunk);
  }

  if (getDataPipeWriteFd() < 0) {
    updateDevice();
    bool created = false;
    status = createDataPipe(&created);
    if (!created) return SANE_STATUS_IO_ERROR;  // no page could reach the client
  }

  // The parameters as they are now (updateDevice may have recomputed them).
  getScanParams(&scan, 1);
  getScanParams(&transfer, 0);
  // The scan is active from before the reader can take the page: the reader
  // clears the flag when it stops reading pages, which for a short page may
  // come before the page is published. Set after the wait, the flag would
  // then stay set with no scan running.
  if (status == SANE_STATUS_GOOD) setScanActive(1);
  queueFirstPage(scan, transfer);
  SANE_Status published = waitPagePublished();
  if (status == SANE_STATUS_GOOD && published != SANE_STATUS_GOOD) {
    status = published;
    setScanActive(0);
  }
  return status;
}

SANE_Status releaseNextBatchPage() {
  SANE_Status status = releaseBatchPage();
  if (status != SANE_STATUS_GOOD) return status;
  return waitPagePublished();
}

}  // namespace

void handleStart() {
  wireGetWord();  // handle, not used
  if (pipelineBatchRunning()) {
    waitWriterOrPipe();
  } else {
    waitStagesIdle(nullptr);
  }
  SANE_Status status = pipelineBatchRunning() ? releaseNextBatchPage() : startFirstPage();
  replyStart(status);
}

void handleCancel() {
  abortTransfer();
  abortWriter();
  resetAllJobRings();
  waitStagesIdle(nullptr);
  // A stage may have touched a ring between the first reset and going idle.
  resetAllJobRings();
  wireGetWord();  // handle, not used
  saneCancel(nullptr);
  wirePutWord(0);
  setScanActive(0);
}

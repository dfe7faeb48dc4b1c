// The writer stage: writes each block of the writer block ring into the
// data pipe through the device's output callback, raw or as JPEG. It owns
// the data pipe, the writer rings and the writer block pool (gWriter), and
// the data-pipe generation.
#include <unistd.h>

#include <mutex>

#include "worker/device.h"
#include "worker/pipeline.h"
#include "worker/stages.h"

namespace stages {

WriterLocked &gWriter = lastingObject<WriterLocked>();
std::atomic<uint64_t> gDataGen{1};
std::atomic<bool> gWriterRun{true};
std::atomic<bool> gWriterWaiting{false};

bool writerIdle() {
  std::lock_guard<std::mutex> lock(gWriter.mutex);
  return gWriterWaiting.load() && gWriter.writerBlockRing.empty();
}

namespace {

void *writerThreadBody() {
  for (;;) {
    if (!gWriterRun.load()) return nullptr;
    DataBlock *b;
    int fd;
    uint64_t ringEpoch;
    SANE_Parameters job;
    bool drop;
    {
      std::unique_lock<std::mutex> lock(gWriter.mutex);
      auto haveBlock = [] { return !gWriter.writerBlockRing.empty(); };
      if (!waitForWork(lock, gWriter.writerDataCond, gWriterRun, gWriterWaiting, haveBlock))
        return nullptr;
      b = takeReadSlot(gWriter.writerBlockRing);
      ringEpoch = gWriter.ringEpoch;
      fd = gWriter.dataPipeWriteFd.load();
      job = b->job;
      drop = fd < 0 || b->tag != gDataGen.load();
      if (!drop) {
        gWriter.writing = true;
        gWriter.writingFd = fd;
      }
    }
    if (!drop) {
      SANE_Status st;
      {
        DeviceShared device(gDeviceStateMutex, std::defer_lock);
        if (gBatchRewritesDevice.load()) device.lock();
        st = callOutputData(fd, b->data, b->length, &job);
      }
      bool broken = false;
      {
        std::lock_guard<std::mutex> lock(gWriter.mutex);
        gWriter.writing = false;
        gWriter.writingFd = -1;
        if (gWriter.closeFd >= 0) {
          close(gWriter.closeFd);
          gWriter.closeFd = -1;
        }
        broken = st != SANE_STATUS_GOOD && b->tag == gDataGen.load();
      }
      if (broken) abortWriter();
    }
    std::lock_guard<std::mutex> lock(gWriter.mutex);
    if (b->last && ringEpoch == gWriter.ringEpoch && !gWriter.writerJobRing.empty())
      gWriter.writerJobRing.read = nextIndex(gWriter.writerJobRing.read);
    poolPut(gWriter.writerBlockPool, b);
    if (ringEpoch == gWriter.ringEpoch && !gWriter.writerBlockRing.empty())
      gWriter.writerBlockRing.read = nextIndex(gWriter.writerBlockRing.read);
    gWriter.filterSpaceCond.notify_all();
  }
}

}  // namespace

}  // namespace stages

void *writerThread(void *) { return stages::writerThreadBody(); }

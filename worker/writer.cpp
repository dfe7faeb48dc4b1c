// The writer stage: writes each block of the writer block ring into the
// data pipe through the device's output callback, raw or as JPEG. It owns
// the data pipe, the writer rings and the writer block pool (gWriter), and
// the data-pipe generation.
//
// Raw records go into the data pipe by reference (vmsplice): the pipe holds
// the block's own pages and the client's read is the only copy. Such a
// block stays out of the pool, in the spliced list, until the client has
// read past its bytes (the bytes written into the pipe less the bytes still
// in it). Blocks of the writer pool are mappings of their own: a spliced
// block whose pipe is aborted or released is unmapped, never filled again,
// so that a reader still holding that pipe reads the bytes it was given.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

#include "worker/device.h"
#include "worker/pipeline.h"
#include "worker/records.h"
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

void dropSplicedWriterBlocks() {
  while (gWriter.splicedBlocks != nullptr) {
    DataBlock *b = gWriter.splicedBlocks;
    gWriter.splicedBlocks = b->next;
    releaseBlock(b);
  }
}

namespace {

// Bytes of the current data pipe its reader has taken; 0 when unknown
// (caller holds gWriter.mutex). A write in progress makes the pipe hold
// bytes not counted yet, which only makes the answer smaller.
uint64_t dataPipeBytesRead() {
  const int fd = gWriter.dataPipe[1];
  int inPipe = 0;
  if (fd < 0 || ioctl(fd, FIONREAD, &inPipe) != 0 || inPipe < 0) return 0;
  if (gWriter.pipeCountLost) return inPipe == 0 ? UINT64_MAX : 0;
  const uint64_t held = static_cast<uint64_t>(inPipe);
  return held > gWriter.pipeBytesWritten ? 0 : gWriter.pipeBytesWritten - held;
}

// Returns the spliced blocks the client has read past to the pool (caller
// holds gWriter.mutex).
void releaseReadSplicedBlocks() {
  if (gWriter.splicedBlocks == nullptr) return;
  const uint64_t read = dataPipeBytesRead();
  DataBlock **link = &gWriter.splicedBlocks;
  while (*link != nullptr) {
    DataBlock *b = *link;
    if (b->spliceEnd > read) {
      link = &b->next;
      continue;
    }
    *link = b->next;
    b->next = nullptr;
    b->spliced = false;
    poolPut(gWriter.writerBlockPool, b);
  }
}

// A block the writer is done with (caller holds gWriter.mutex). current:
// its bytes went into the data pipe that is still open.
void retireWriterBlock(DataBlock *b, bool current) {
  if (!b->spliced) {
    poolPut(gWriter.writerBlockPool, b);
    return;
  }
  if (!current) {
    // Its pipe is gone from here, but its reader may still read the pages.
    releaseBlock(b);
    return;
  }
  b->spliceEnd = gWriter.pipeBytesWritten;
  b->next = gWriter.splicedBlocks;
  gWriter.splicedBlocks = b;
  releaseReadSplicedBlocks();
}

}  // namespace

DataBlock *writerPoolGet() {
  if (gWriter.writerBlockPool.free == nullptr) releaseReadSplicedBlocks();
  return poolGet(gWriter.writerBlockPool);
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
    bool mayCount = false;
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
        mayCount = !gWriter.pipeCountLost;
      }
    }
    bool plain = false;
    if (!drop) {
      SANE_Status st;
      {
        DeviceShared device(gDeviceStateMutex, std::defer_lock);
        if (gBatchRewritesDevice.load()) device.lock();
        {
          DeviceCall call;
          plain = call.device() != nullptr && call.device()->outputData == writeRecord;
        }
        if (plain && b->mapped && mayCount) {
          // The plain callback writes the record as it is: the pipe may as
          // well take it by reference.
          st = spliceRecord(fd, b->data, b->length);
          b->spliced = true;
        } else {
          st = callOutputData(fd, b->data, b->length, &job);
        }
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
    // The bytes went into the pipe that is still open unless an abort (which
    // bumps the generation) came in between.
    const bool current = !drop && b->tag == gDataGen.load() && gWriter.dataPipe[1] == fd;
    if (current) {
      if (plain)
        gWriter.pipeBytesWritten += static_cast<uint64_t>(b->length);
      else
        gWriter.pipeCountLost = true;
    }
    retireWriterBlock(b, current);
    if (ringEpoch == gWriter.ringEpoch && !gWriter.writerBlockRing.empty())
      gWriter.writerBlockRing.read = nextIndex(gWriter.writerBlockRing.read);
    gWriter.filterSpaceCond.notify_all();
  }
}

}  // namespace

}  // namespace stages

void *writerThread(void *) { return stages::writerThreadBody(); }

// The transfer stage: writes each block of the transfer block ring into the
// internal pipe through the device's input callback, and queues each page's
// filter job before its end record enters the pipe. It owns the internal
// pipe, the blocks the pipe holds by reference (spliced), the transfer
// rings and the reader block pool (gTransfer), and the session counter.
#include <unistd.h>

#include <mutex>

#include "worker/device.h"
#include "worker/pipeline.h"
#include "worker/records.h"
#include "worker/stages.h"

namespace stages {

TransferLocked &gTransfer = lastingObject<TransferLocked>();
std::atomic<uint64_t> gSession{1};
std::atomic<bool> gTransferRun{true};
std::atomic<bool> gTransferWaiting{false};

bool transferIdle() {
  std::lock_guard<std::mutex> lock(gTransfer.mutex);
  return gTransferWaiting.load() && gTransfer.transferBlockRing.empty();
}

namespace {

// Creates the internal pipe (caller holds gTransfer.mutex). false when it
// cannot be made or made non-blocking.
bool createInternalPipe() {
  int fds[2];
  if (!makeNonBlockingPipe(fds)) return false;
  growPipe(fds[1]);
  gTransfer.internalPipe[0] = fds[0];
  gTransfer.internalPipe[1] = fds[1];
  gTransfer.internalReadFd.store(fds[0]);
  gTransfer.internalWriteFd.store(fds[1]);
  gTransfer.internalSession = gSession.load();
  gTransfer.internalReadAdopted = false;
  gTransfer.pipeBytesWritten = 0;
  gTransfer.pipeCountLost = false;
  gTransfer.filterPipeCond.notify_all();
  return true;
}

// Whether a read end of the internal pipe of session is still open
// (caller holds gTransfer.mutex).
bool internalPipeReadable(uint64_t session) {
  bool live = gTransfer.internalPipe[0] >= 0 && gTransfer.internalSession == session;
  bool adopted = gTransfer.filterFd >= 0 && gTransfer.filterSession == session;
  return live || adopted;
}

bool splicedBlockDone(const DataBlock *b) {
  if (!internalPipeReadable(b->tag)) return true;
  return gTransfer.consumedSession == b->tag && gTransfer.consumedBytes >= b->spliceEnd;
}

}  // namespace

// Returns the spliced blocks that nobody can read from any more to the
// reader pool (caller holds gTransfer.mutex).
void releaseSplicedBlocks() {
  DataBlock **link = &gTransfer.splicedBlocks;
  bool released = false;
  while (*link != nullptr) {
    DataBlock *b = *link;
    if (!splicedBlockDone(b)) {
      link = &b->next;
      continue;
    }
    *link = b->next;
    b->spliced = false;
    poolPut(gTransfer.readerBlockPool, b);
    released = true;
  }
  if (released) gTransfer.readerSpaceCond.notify_all();
}

namespace {

// A block the transfer stage is done with: into the pool, or into the
// spliced list while the internal pipe may still read its bytes (caller
// holds gTransfer.mutex).
void retireTransferBlock(DataBlock *b) {
  if (b->spliced && !splicedBlockDone(b)) {
    b->next = gTransfer.splicedBlocks;
    gTransfer.splicedBlocks = b;
    return;
  }
  b->spliced = false;
  poolPut(gTransfer.readerBlockPool, b);
}

// Calls the input callback with the internal pipe's write end, unless the
// block's session has been aborted. Returns the callback's status, or -1
// when the block was dropped.
int transferWrite(DataBlock *b, const SANE_Parameters &job) {
  int fd;
  bool mayCount;
  {
    std::lock_guard<std::mutex> lock(gTransfer.mutex);
    fd = gTransfer.internalWriteFd.load();
    if (b->tag != gSession.load() || fd < 0) return -1;
    gTransfer.writing = true;
    gTransfer.writingFd = fd;
    mayCount = !gTransfer.pipeCountLost;
  }
  SANE_Status st;
  bool plain = false;
  bool spliced = false;
  {
    DeviceShared device(gDeviceStateMutex, std::defer_lock);
    if (gBatchRewritesDevice.load()) device.lock();
    bool invert = false;
    {
      DeviceCall call;
      if (call.device() != nullptr) {
        plain = call.device()->inputData == writeRecord;
        invert = call.device()->inputData == writeRecordInverted;
      }
    }
    if ((plain || invert) && mayCount) {
      // The plain callbacks write the record as it is (after the
      // inversion): the pipe may as well take it by reference.
      if (invert) invertRecordData(b->data, b->length);
      st = spliceRecord(fd, b->data, b->length);
      spliced = true;
      plain = true;
    } else {
      plain = plain || invert;
      st = callInputData(fd, b->data, b->length, &job);
    }
  }
  std::lock_guard<std::mutex> lock(gTransfer.mutex);
  gTransfer.writing = false;
  gTransfer.writingFd = -1;
  if (gTransfer.closeFd >= 0) {
    close(gTransfer.closeFd);
    gTransfer.closeFd = -1;
  }
  bool counted = false;
  if (b->tag == gTransfer.internalSession && gTransfer.internalWriteFd.load() == fd) {
    // The filter counts what it reads; a callback that writes records of
    // its own (JPEG decoding) leaves the count unknown from here on.
    if (plain) {
      gTransfer.pipeBytesWritten += static_cast<uint64_t>(b->length);
      counted = true;
    } else {
      gTransfer.pipeCountLost = true;
    }
  }
  if (spliced) {
    // A block whose bytes were not counted (its pipe was aborted under the
    // write) waits for the pipe's read end to close.
    b->spliced = true;
    b->spliceEnd = counted ? gTransfer.pipeBytesWritten : UINT64_MAX;
  }
  return st;
}

void *transferThreadBody() {
  // A page whose internal pipe could not be made is dropped to its end, so
  // that no part of it reaches the filter without its first record.
  bool droppingPage = false;
  for (;;) {
    if (!gTransferRun.load()) return nullptr;
    DataBlock *b = nullptr;
    uint64_t ringEpoch;
    SANE_Parameters tjob{};
    bool havePipe;
    {
      std::unique_lock<std::mutex> lock(gTransfer.mutex);
      auto haveBlock = [] { return !gTransfer.transferBlockRing.empty(); };
      if (!waitForWork(lock, gTransfer.transferDataCond, gTransferRun, gTransferWaiting, haveBlock))
        return nullptr;
      b = takeReadSlot(gTransfer.transferBlockRing);
      ringEpoch = gTransfer.ringEpoch;
      if (b->index == 0) droppingPage = false;
      if (!droppingPage && b->tag == gSession.load() && gTransfer.internalWriteFd.load() < 0) {
        if (!createInternalPipe()) {
          logLine("can't create internal pipe\n");
          droppingPage = true;
        }
      }
      havePipe = !droppingPage && gTransfer.internalWriteFd.load() >= 0 && b->tag == gSession.load();
      tjob = gTransfer.transferJobRing.slots[gTransfer.transferJobRing.read];
    }
    bool pageEndBlock = b->last || recordGetWord(b->data) == kPageEndMark;

    if (havePipe) {
      bool sessionLive = true;
      if (b->index == 0) {
        SANE_Parameters fjob = scanParamsOrZero();
        fjob.bytes_per_line = tjob.bytes_per_line;
        fjob.pixels_per_line = tjob.pixels_per_line;
        fjob.lines = tjob.lines;
        std::lock_guard<std::mutex> lock(gFilter.mutex);
        gFilter.filterJobRing.slots[gFilter.filterJobRing.write] = fjob;
      }
      if (b->last) {
        std::unique_lock<std::mutex> lock(gFilter.mutex);
        while (gFilter.filterJobRing.full() && gTransferRun.load() &&
               (sessionLive = (b->tag == gSession.load())))
          gFilter.transferSpaceCond.wait(lock);
        if (!gTransferRun.load()) {
          lock.unlock();
          std::lock_guard<std::mutex> tlock(gTransfer.mutex);
          poolPut(gTransfer.readerBlockPool, b);
          return nullptr;
        }
        if (sessionLive && !gFilter.filterJobRing.full())
          gFilter.filterJobRing.write = nextIndex(gFilter.filterJobRing.write);
      }
      int st = transferWrite(b, tjob);
      if (st > 0) {
        // The internal pipe is broken: end it and the client's data pipe
        // (the client sees its stream end without a page-end record).
        bool live;
        {
          std::lock_guard<std::mutex> lock(gTransfer.mutex);
          live = b->tag == gSession.load();
        }
        if (live) {
          abortTransfer();
          abortWriter();
        }
      }
    }
    {
      std::lock_guard<std::mutex> lock(gTransfer.mutex);
      if (b->last && b->tag == gSession.load() && !gTransfer.transferJobRing.empty())
        gTransfer.transferJobRing.read = nextIndex(gTransfer.transferJobRing.read);
      if (pageEndBlock) droppingPage = false;
      retireTransferBlock(b);
      if (ringEpoch == gTransfer.ringEpoch && !gTransfer.transferBlockRing.empty())
        gTransfer.transferBlockRing.read = nextIndex(gTransfer.transferBlockRing.read);
      gTransfer.readerSpaceCond.notify_all();
    }
  }
}

}  // namespace

}  // namespace stages

void *transferThread(void *) { return stages::transferThreadBody(); }

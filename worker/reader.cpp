// The reader stage: reads each page from the scanner in chunks of whole
// lines into blocks of the reader pool and queues them in the transfer block
// ring; at a page's end it queues the end record and, in a batch, starts the
// next page itself. It owns the reader job ring and the page and batch
// counters (gReader), and the read chunk while it reads.


#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "worker/device.h"
#include "worker/records.h"
#include "worker/stages.h"

namespace stages {

ReaderLocked &gReader = lastingObject<ReaderLocked>();
std::atomic<bool> gReaderRun{true};
std::atomic<bool> gReaderWaiting{false};
std::atomic<uint32_t> gDataBufferReadSize{0xb8000};

void queuePageJobs(const SANE_Parameters &scan, const SANE_Parameters &transfer, uint64_t session) {
  if (!gReader.readerJobRing.full() && !gTransfer.transferJobRing.full()) {
    gReader.readerJobRing.slots[gReader.readerJobRing.write] = scan;
    gReader.readerJobRing.tags[gReader.readerJobRing.write] = session;
    gReader.readerJobRing.write = nextIndex(gReader.readerJobRing.write);
    gTransfer.transferJobRing.slots[gTransfer.transferJobRing.write] = transfer;
    gTransfer.transferJobRing.write = nextIndex(gTransfer.transferJobRing.write);
  }
}

bool readerIdle() {
  std::lock_guard<std::mutex> lock(gReader.mutex);
  bool work = !gReader.readerJobRing.empty() && gReader.pagesRead < gReader.pagesStarted + 2;
  return gReaderWaiting.load() && !work;
}

namespace {

// Starts the next batch page at the end of a batch page (reader thread).
void startNextBatchPage(uint64_t session) {
  uint32_t page;
  {
    std::lock_guard<std::mutex> lock(gReader.mutex);
    page = ++gReader.batchScanPage;
  }
  SANE_Status st;
  {
    // The main thread reads the scan state for its batch check meanwhile.
    std::unique_lock<std::shared_mutex> lock(gDeviceStateMutex);
    st = saneStart(nullptr);
  }
  if (st != SANE_STATUS_GOOD) {
    std::lock_guard<std::mutex> lock(gReader.mutex);
    gReader.batchError = st;
    gReader.batchErrorPage = page;
    gScanActive.store(0);
    return;
  }
  SANE_Parameters scan = scanParamsOrZero();
  SANE_Parameters transfer{};
  if (getScanParams(&transfer, 0) != SANE_STATUS_GOOD) transfer = SANE_Parameters{};
  std::lock_guard<std::mutex> lock(gReader.mutex);
  {
    std::lock_guard<std::mutex> tlock(gTransfer.mutex);
    queuePageJobs(scan, transfer, session);
  }
  gReader.readerJobCond.notify_all();
}

// Records that the batch stops after a page that ended with an error: no
// next page was started, so a release of that page must not wait for it.
void noteBatchStopped(int status) {
  std::lock_guard<std::mutex> lock(gReader.mutex);
  if (gReader.batchErrorPage == 0) {
    gReader.batchError = status;
    gReader.batchErrorPage = gReader.batchScanPage + 1;
  }
}

// Queues a block of the page (or drops it when the page's session was
// aborted). true when the block went into the ring.
bool queueReaderBlock(DataBlock *b, uint64_t session) {
  {
    std::lock_guard<std::mutex> lock(gTransfer.mutex);
    if (session == gSession.load() && !gTransfer.transferBlockRing.full()) {
      gTransfer.transferBlockRing.slots[gTransfer.transferBlockRing.write] = b;
      gTransfer.transferBlockRing.write = nextIndex(gTransfer.transferBlockRing.write);
      b->tag = session;
      gTransfer.transferDataCond.notify_all();
      return true;
    }
    poolPut(gTransfer.readerBlockPool, b);
  }
  return false;
}

// Reads one page from the scanner to its end. Returns false when the thread
// must end (run flag found clear while waiting).
bool readPage(uint64_t session) {
  int blockCount = 0;
  for (;;) {
    DataBlock *b = nullptr;
    {
      std::unique_lock<std::mutex> lock(gTransfer.mutex);
      // With the pool empty a new block is made, also while spliced blocks
      // are on their way back: waiting for them would hold the scanner
      // until the filter has read the pipe. Their number stays small, since
      // the internal pipe holds at most kPipeSize bytes, so the pool settles
      // after the first pages and the scan reads at the scanner's pace.
      while (gTransfer.transferBlockRing.full()) {
        if (!gReaderRun.load()) return false;
        gTransfer.readerSpaceCond.wait(lock);
      }
      b = poolGet(gTransfer.readerBlockPool);
      if (b == nullptr) b = poolReserve(gTransfer.readerBlockPool);
    }
    if (b == nullptr) {
      // Neither a block nor the reserve: wait for the reserve to come back.
      std::unique_lock<std::mutex> lock(gTransfer.mutex);
      gTransfer.readerSpaceCond.wait_for(lock, std::chrono::milliseconds(10));
      continue;
    }
    b->length = kRecordHeaderLength;
    b->index = 0;
    b->last = 0;

    SANE_Status st = SANE_STATUS_GOOD;
    SANE_Int got = 0;
    SANE_Parameters scan{};
    if (b->reserve) {
      logLine("can't allocate memory\n");
      st = SANE_STATUS_NO_MEM;
    } else if (getScanParams(&scan, 1) != SANE_STATUS_GOOD) {
      st = SANE_STATUS_INVAL;  // the device has gone
    } else if (scan.bytes_per_line <= 0) {
      logLine("bytes_per_line is 0\n");
      st = SANE_STATUS_IO_ERROR;
    } else {
      uint32_t bpl = static_cast<uint32_t>(scan.bytes_per_line);
      uint32_t readSize = gDataBufferReadSize.load();
      uint32_t n = readSize / bpl;
      if (n < 2) {
        logLine("dataBufferReadSize is 0 or 1\n");
        // Fewer than two lines fit: read two lines per chunk when they fit
        // in the block, else the page cannot be read in even chunks.
        n = 2;
      }
      uint64_t chunk = static_cast<uint64_t>(n & ~1u) * bpl;
      uint64_t room = b->capacity - kRecordHeaderLength;
      if (chunk > room) {
        uint64_t lines = (room / bpl) & ~static_cast<uint64_t>(1);
        chunk = lines * bpl;
      }
      if (chunk == 0) {
        st = SANE_STATUS_IO_ERROR;
      } else {
        gDataBufferReadSize.store(static_cast<uint32_t>(chunk + kRecordHeaderLength));
        st = saneRead(nullptr, b->data + kRecordHeaderLength, static_cast<SANE_Int>(chunk), &got);
        if (st == SANE_STATUS_GOOD && (got < 0 || static_cast<uint64_t>(got) > chunk))
          st = SANE_STATUS_IO_ERROR;
        if (st == SANE_STATUS_EOF && got > 0) st = SANE_STATUS_GOOD;  // defensive
      }
    }

    if (st == SANE_STATUS_GOOD) {
      if (got == 0) {
        // An empty chunk carries nothing; ask again.
        std::lock_guard<std::mutex> lock(gTransfer.mutex);
        poolPut(gTransfer.readerBlockPool, b);
        continue;
      }
      recordPutWord(b->data, static_cast<uint32_t>(got));
      b->length = kRecordHeaderLength + got;
      b->index = blockCount++;
      queueReaderBlock(b, session);
      continue;
    }
    if (!b->reserve) {
      // The page ends here: the end record goes in a small block, and the
      // full one serves the next page's first chunk.
      std::lock_guard<std::mutex> lock(gTransfer.mutex);
      DataBlock *e = poolEndBlock(gTransfer.readerBlockPool);
      if (e != nullptr) {
        poolPut(gTransfer.readerBlockPool, b);
        b = e;
      }
    }
    if (st != SANE_STATUS_EOF) {
      makeEndRecord(b, st, blockCount, 0);
      gScanActive.store(0);
      if (isBatchRunning()) noteBatchStopped(st);
      queueReaderBlock(b, session);
      return true;
    }
    // The page's data has ended.
    {
      std::unique_lock<std::mutex> lock(gTransfer.mutex);
      while (gTransfer.transferJobRing.full()) {
        if (!gReaderRun.load()) {
          poolPut(gTransfer.readerBlockPool, b);
          return false;
        }
        gTransfer.readerSpaceCond.wait(lock);
      }
    }
    makeEndRecord(b, SANE_STATUS_EOF, blockCount, 1);
    // A page of an aborted session starts no further batch page: the cancel
    // that aborted it ends the batch on the scanner.
    if (isBatchRunning() && session == gSession.load())
      startNextBatchPage(session);
    else
      gScanActive.store(0);
    queueReaderBlock(b, session);
    {
      std::lock_guard<std::mutex> lock(gReader.mutex);
      gReader.pagesRead++;
    }
    return true;
  }
}

void *readerThreadBody() {
  for (;;) {
    if (!gReaderRun.load()) return nullptr;
    uint64_t session;
    {
      std::unique_lock<std::mutex> lock(gReader.mutex);
      auto haveJob = [] {
        return !gReader.readerJobRing.empty() && gReader.pagesRead < gReader.pagesStarted + 2;
      };
      if (!waitForWork(lock, gReader.readerJobCond, gReaderRun, gReaderWaiting, haveJob))
        return nullptr;
      session = gReader.readerJobRing.tags[gReader.readerJobRing.read];
      gReader.readerJobRing.read = nextIndex(gReader.readerJobRing.read);
    }
    if (session != gSession.load()) continue;  // queued before an abort
    if (!readPage(session)) return nullptr;
  }
}

}  // namespace

}  // namespace stages

void *readerThread(void *) { return stages::readerThreadBody(); }

// The page pipeline: rings, block pools, pipes and the four stage threads.
//
// Besides the rings and pools, three counters keep data of an aborted page
// from ever reaching a later one:
//   gSession    bumped by abortTransfer. Every reader job, every block the
//               reader queues and the internal pipe carry the session they
//               belong to; a stage drops what belongs to an older session.
//   gDataGen    bumped by abortWriter and by each new data pipe. The filter
//               tags each writer block with the generation of the data pipe
//               its page was published for; the writer drops blocks of any
//               other generation.
//   ring epochs bumped when an abort empties a block ring, so a stage that
//               took a block before the abort does not advance the emptied
//               ring's read index afterwards.
// A descriptor that a stage may be writing to at the moment of an abort is
// not closed under it (its number could be reused by a new pipe at once):
// the abort points it at /dev/null with dup2 and the stage closes it when its
// call returns. The filter thread owns the read end of the internal pipe it
// has adopted and closes it itself; an abort wakes it through a wake pipe.
//
// Plain records go into the internal pipe by reference (vmsplice): the pipe
// then holds the reader block's own pages, and the filter's read is the only
// copy. Such a block stays out of the reader pool, in the spliced list, until
// the filter has read past its bytes or nobody can read them any more (the
// pipe's read end is closed); only then may the reader fill it again.
#include "worker/pipeline.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "worker/device.h"
#include "worker/filterglue.h"
#include "worker/records.h"

namespace {

constexpr int kRingSlots = 8;
constexpr int kPipeSize = 1 << 20;  // asked of the kernel for both pipes
constexpr uint32_t kInitialBlockSize = 0x300000;
constexpr uint32_t kEndBlockBytes = 16;  // buffer of a small end-record block

int nextIndex(int i) { return (i + 1) % kRingSlots; }

// A ring of 8 slots holding at most 7 entries; every slot carries a tag (the
// session of a reader job). Touched only under the ring's mutex.
template <typename T>
struct Ring {
  T slots[kRingSlots];
  uint64_t tags[kRingSlots];
  int write = 0;
  int read = 0;
  bool empty() const { return write == read; }
  bool full() const { return nextIndex(write) == read; }
};

// One StreamRecord in flight between two stages.
struct DataBlock {
  DataBlock *next;
  int length;  // bytes used in data, header included
  int index;   // number of the block within its page
  int last;    // 1 for the end block of a page that ended normally
  unsigned char status;
  uint32_t capacity;    // bytes in data
  uint64_t tag;         // session (reader blocks) or data-pipe generation (writer blocks)
  bool reserve;         // the pool's small end-record block
  bool small;           // an end-record block of its own, kept apart in the pool
  bool spliced;         // its bytes went into the internal pipe by reference
  uint64_t spliceEnd;   // bytes of that pipe written up to the end of the block
  unsigned char *data;  // one StreamRecord
  // Writer blocks: the geometry the output callback works with. A data
  // block carries the geometry its page was published with, an end block
  // the page's final writer job. The JPEG compressor takes its frame from
  // the page's first data block, which the writer may reach only after the
  // filter stage has finished the page and rewritten the ring's job.
  SANE_Parameters job;
};

// A free list of blocks, a free list of small blocks for end records (a
// five-byte record never holds a block's buffer), plus one small block that
// carries an end record when nothing can be allocated.
struct BlockPool {
  DataBlock *free = nullptr;
  int count = 0;
  DataBlock *endFree = nullptr;
  DataBlock reserveBlock{};
  unsigned char reserveData[16]{};
  bool reserveOut = false;
};

std::atomic<long> gBlocksAllocated{0};

// The process-wide synchronisation objects below are made once and never
// destroyed. A broken channel ends the process with exit() from whichever
// thread found it, while other stages still wait on their conditions; a
// static destructor of a condition variable with waiters would block that
// exit for ever, and destroying a mutex a stage still holds is undefined.
// Living on the heap, reachable from their globals, they outlast exit.
template <typename T>
T &lastingObject() {
  return *new T();
}

// Stage mutexes and conditions.
std::mutex &gReaderMutex = lastingObject<std::mutex>();
std::mutex &gTransferMutex = lastingObject<std::mutex>();
std::mutex &gFilterMutex = lastingObject<std::mutex>();
std::mutex &gWriterMutex = lastingObject<std::mutex>();
std::mutex &gParamsMutex = lastingObject<std::mutex>();
// The device record's settings and parameter sets, as far as the pipeline
// shares them: the reader thread holds it exclusively while it starts the
// next batch page (the start rewrites the scan state, and in auto-size mode
// every setting and parameter set); every other use of the device from a
// stage, and the main thread's batch check, holds it shared. Taken with no
// pipeline mutex held, and no pipeline mutex is taken under it except for
// short ring accesses.
std::shared_mutex &gDeviceStateMutex = lastingObject<std::shared_mutex>();
using DeviceShared = std::shared_lock<std::shared_mutex>;
// Set when the scan's next batch pages rewrite the device's settings (auto
// size): the data callbacks then run under the shared lock too. Otherwise a
// batch start changes only the scan state, which no callback reads, and the
// callbacks, which may wait long for a slow reader of a pipe, hold no lock
// the reader thread would have to wait for.
std::atomic<bool> gBatchRewritesDevice{false};
std::condition_variable &gReaderJobCond = lastingObject<std::condition_variable>();     // gReaderMutex
std::condition_variable &gReaderSpaceCond = lastingObject<std::condition_variable>();   // gTransferMutex
std::condition_variable &gTransferDataCond = lastingObject<std::condition_variable>();  // gTransferMutex
std::condition_variable &gFilterPipeCond = lastingObject<std::condition_variable>();    // gTransferMutex
std::condition_variable &gTransferSpaceCond = lastingObject<std::condition_variable>(); // gFilterMutex
std::condition_variable &gFilterSpaceCond = lastingObject<std::condition_variable>();   // gWriterMutex
std::condition_variable &gWriterDataCond = lastingObject<std::condition_variable>();    // gWriterMutex
std::condition_variable &gParamsCond = lastingObject<std::condition_variable>();        // gParamsMutex
// Woken whenever a stage goes idle; waited on with a short time-out, so a
// wake-up that races with the check costs at most a millisecond.
std::mutex &gIdleMutex = lastingObject<std::mutex>();
std::condition_variable &gIdleCond = lastingObject<std::condition_variable>();

Ring<SANE_Parameters> gClientParamRing;   // gParamsMutex
Ring<SANE_Parameters> gReaderJobRing;     // gReaderMutex
Ring<SANE_Parameters> gTransferJobRing;   // gTransferMutex
Ring<SANE_Parameters> gFilterJobRing;     // gFilterMutex
Ring<SANE_Parameters> gWriterJobRing;     // gWriterMutex
Ring<DataBlock *> gTransferBlockRing;     // gTransferMutex
Ring<DataBlock *> gWriterBlockRing;       // gWriterMutex
uint64_t gTransferRingEpoch = 0;          // gTransferMutex
uint64_t gWriterRingEpoch = 0;            // gWriterMutex

BlockPool gReaderBlockPool;  // gTransferMutex
BlockPool gWriterBlockPool;  // gWriterMutex

// Internal pipe (gTransferMutex).
int gInternalPipe[2] = {-1, -1};
std::atomic<int> gInternalReadFd{-1};
std::atomic<int> gInternalWriteFd{-1};
uint64_t gInternalSession = 0;       // session the pipe was made in
bool gInternalReadAdopted = false;   // the filter thread owns the read end
bool gTransferWriting = false;       // transfer thread inside its data callback
int gTransferWritingFd = -1;
int gTransferCloseFd = -1;           // to close once the callback returns
uint64_t gPipeBytesWritten = 0;      // bytes written into the current internal pipe
bool gPipeCountLost = false;         // a callback wrote bytes we did not count: no splices
DataBlock *gSplicedBlocks = nullptr;  // blocks the internal pipe may still read from
uint64_t gConsumedSession = 0;       // the pipe the filter reads, and bytes it has read
uint64_t gConsumedBytes = 0;
std::atomic<uint64_t> gSession{1};   // written under gTransferMutex

// Data pipe (gWriterMutex).
int gDataPipe[2] = {-1, -1};
std::atomic<int> gDataPipeWriteFd{-1};
std::atomic<uint64_t> gDataGen{1};  // written under gWriterMutex
bool gWriterWriting = false;
int gWriterWritingFd = -1;
int gWriterCloseFd = -1;

// Filter thread's view, published for the idle check (gTransferMutex).
enum FilterWait { kFilterBusy, kFilterWaitPipe, kFilterPolling };
int gFilterWaitState = kFilterBusy;
int gFilterFd = -1;
uint64_t gFilterSession = 0;
int gFilterWake[2] = {-1, -1};  // abort and shutdown wake the filter's poll

int gNullFd = -1;  // /dev/null, put under a descriptor still in use at an abort

// Counters (gReaderMutex).
uint32_t gPagesStarted = 0;
uint32_t gPagesRead = 0;
uint32_t gBatchScanPage = 0;
uint32_t gBatchClientPage = 0;
int gBatchError = 0;
uint32_t gBatchErrorPage = 0;

std::atomic<uint32_t> gDataBufferReadSize{0xb8000};
std::atomic<uint32_t> gBlockSize{kInitialBlockSize};
std::atomic<int> gScanActive{0};

std::atomic<bool> gReaderRun{true};
std::atomic<bool> gTransferRun{true};
std::atomic<bool> gFilterRun{true};
std::atomic<bool> gWriterRun{true};
std::atomic<bool> gReaderWaiting{false};
std::atomic<bool> gTransferWaiting{false};
std::atomic<bool> gFilterWaiting{false};
std::atomic<bool> gWriterWaiting{false};

pthread_t gThreads[4];
bool gThreadStarted[4] = {false, false, false, false};

void notifyIdle() { gIdleCond.notify_all(); }

void logLine(const char *text) { fputs(text, stderr); }

// ---- block pools (caller holds the pool's mutex) ---------------------------

void releaseBlock(DataBlock *b) {
  std::free(b->data);
  delete b;
}

DataBlock *poolGet(BlockPool &pool) {
  uint32_t size = gBlockSize.load();
  while (pool.free != nullptr) {
    DataBlock *b = pool.free;
    pool.free = b->next;
    pool.count--;
    // A block made before the block size was raised is too small for the
    // current chunks: it is never handed out again.
    if (b->capacity < size) {
      releaseBlock(b);
      gBlocksAllocated--;
      continue;
    }
    b->next = nullptr;
    return b;
  }
  DataBlock *b = new (std::nothrow) DataBlock{};
  if (b == nullptr) return nullptr;
  b->data = static_cast<unsigned char *>(std::malloc(size));
  if (b->data == nullptr) {
    delete b;
    return nullptr;
  }
  b->capacity = size;
  gBlocksAllocated++;
  return b;
}

// The small block of a pool, for an end record when poolGet failed; NULL
// while it is in a ring.
DataBlock *poolReserve(BlockPool &pool) {
  if (pool.reserveOut) return nullptr;
  pool.reserveOut = true;
  DataBlock *b = &pool.reserveBlock;
  *b = DataBlock{};
  b->reserve = true;
  b->capacity = sizeof(pool.reserveData);
  b->data = pool.reserveData;
  return b;
}

// A small block for an end record; NULL when none can be allocated.
DataBlock *poolEndBlock(BlockPool &pool) {
  DataBlock *b = pool.endFree;
  if (b != nullptr) {
    pool.endFree = b->next;
    b->next = nullptr;
    return b;
  }
  b = new (std::nothrow) DataBlock{};
  if (b == nullptr) return nullptr;
  b->data = static_cast<unsigned char *>(std::malloc(kEndBlockBytes));
  if (b->data == nullptr) {
    delete b;
    return nullptr;
  }
  b->capacity = kEndBlockBytes;
  b->small = true;
  return b;
}

void poolPut(BlockPool &pool, DataBlock *b) {
  if (b == nullptr) return;
  if (b->reserve) {
    pool.reserveOut = false;
    return;
  }
  if (b->small) {
    b->next = pool.endFree;
    pool.endFree = b;
    return;
  }
  if (b->capacity < gBlockSize.load()) {
    releaseBlock(b);
    gBlocksAllocated--;
    return;
  }
  b->next = pool.free;
  pool.free = b;
  pool.count++;
}

void poolFree(BlockPool &pool) {
  while (pool.free != nullptr) {
    DataBlock *b = pool.free;
    pool.free = b->next;
    releaseBlock(b);
    gBlocksAllocated--;
  }
  pool.count = 0;
  while (pool.endFree != nullptr) {
    DataBlock *b = pool.endFree;
    pool.endFree = b->next;
    releaseBlock(b);
  }
}

void makeEndRecord(DataBlock *b, int status, int index, int last) {
  recordPutWord(b->data, kPageEndMark);
  b->data[4] = static_cast<unsigned char>(status);
  b->length = kPageEndRecordLength;
  b->index = index;
  b->last = last;
  b->status = static_cast<unsigned char>(status);
}

// ---- pipes -----------------------------------------------------------------

int setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void growPipe(int fd) {
#ifdef F_SETPIPE_SZ
  (void)fcntl(fd, F_SETPIPE_SZ, kPipeSize);
#else
  (void)fd;
#endif
}

// Closes fd unless a stage is inside a call that writes to it; then the
// number is kept open on /dev/null and closed by that stage afterwards.
void retireWriteEnd(int fd, bool inUse, int useFd, int *closeLater) {
  if (fd < 0) return;
  if (inUse && useFd == fd && gNullFd >= 0 && dup2(gNullFd, fd) >= 0) {
    *closeLater = fd;
    return;
  }
  close(fd);
}

void wakeFilter() {
  if (gFilterWake[1] >= 0) {
    unsigned char byte = 1;
    ssize_t n = write(gFilterWake[1], &byte, 1);
    (void)n;  // a full wake pipe already wakes the filter
  }
}

void drainFilterWake() {
  unsigned char buf[64];
  while (read(gFilterWake[0], buf, sizeof(buf)) > 0) {
  }
}

// Creates the internal pipe (caller holds gTransferMutex). false when it
// cannot be made or made non-blocking.
bool createInternalPipe() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  if (setNonBlocking(fds[0]) != 0 || setNonBlocking(fds[1]) != 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  growPipe(fds[1]);
  gInternalPipe[0] = fds[0];
  gInternalPipe[1] = fds[1];
  gInternalReadFd.store(fds[0]);
  gInternalWriteFd.store(fds[1]);
  gInternalSession = gSession.load();
  gInternalReadAdopted = false;
  gPipeBytesWritten = 0;
  gPipeCountLost = false;
  gFilterPipeCond.notify_all();
  return true;
}

// Whether a read end of the internal pipe of session is still open
// (caller holds gTransferMutex).
bool internalPipeReadable(uint64_t session) {
  bool live = gInternalPipe[0] >= 0 && gInternalSession == session;
  bool adopted = gFilterFd >= 0 && gFilterSession == session;
  return live || adopted;
}

bool splicedBlockDone(const DataBlock *b) {
  if (!internalPipeReadable(b->tag)) return true;
  return gConsumedSession == b->tag && gConsumedBytes >= b->spliceEnd;
}

// Returns the spliced blocks that nobody can read from any more to the
// reader pool (caller holds gTransferMutex).
void releaseSplicedBlocks() {
  DataBlock **link = &gSplicedBlocks;
  bool released = false;
  while (*link != nullptr) {
    DataBlock *b = *link;
    if (!splicedBlockDone(b)) {
      link = &b->next;
      continue;
    }
    *link = b->next;
    b->spliced = false;
    poolPut(gReaderBlockPool, b);
    released = true;
  }
  if (released) gReaderSpaceCond.notify_all();
}

// A block the transfer stage is done with: into the pool, or into the
// spliced list while the internal pipe may still read its bytes (caller
// holds gTransferMutex).
void retireTransferBlock(DataBlock *b) {
  if (b->spliced && !splicedBlockDone(b)) {
    b->next = gSplicedBlocks;
    gSplicedBlocks = b;
    return;
  }
  b->spliced = false;
  poolPut(gReaderBlockPool, b);
}

// ---- job parameters ---------------------------------------------------------

SANE_Parameters scanParamsOrZero() {
  DeviceShared device(gDeviceStateMutex);
  SANE_Parameters p{};
  if (getScanParams(&p, 1) != SANE_STATUS_GOOD) p = SANE_Parameters{};
  return p;
}

SANE_Parameters outputParamsOrZero(int flag) {
  DeviceShared device(gDeviceStateMutex);
  SANE_Parameters p{};
  if (getOutputParams(&p, flag) != SANE_STATUS_GOOD) p = SANE_Parameters{};
  return p;
}

template <typename T>
void resetJobRing(Ring<T> &ring, const T &fill) {
  for (int i = 0; i < kRingSlots; ++i) {
    ring.slots[i] = fill;
    ring.tags[i] = 0;
  }
  ring.write = 0;
  ring.read = 0;
}

// ---- idle checks --------------------------------------------------------------

bool readerIdle() {
  std::lock_guard<std::mutex> lock(gReaderMutex);
  bool work = !gReaderJobRing.empty() && gPagesRead < gPagesStarted + 2;
  return gReaderWaiting.load() && !work;
}

bool transferIdle() {
  std::lock_guard<std::mutex> lock(gTransferMutex);
  return gTransferWaiting.load() && gTransferBlockRing.empty();
}

bool filterIdle() {
  std::lock_guard<std::mutex> lock(gTransferMutex);
  if (!gFilterWaiting.load()) return false;
  if (gFilterWaitState == kFilterWaitPipe) return gInternalReadFd.load() < 0;
  if (gFilterWaitState != kFilterPolling) return false;
  // Polling its pipe: idle only when the pipe is still the live one and
  // nothing is there to be read (the filter closes its descriptor under
  // gTransferMutex, so the number is valid here).
  if (gFilterSession != gSession.load()) return false;
  struct pollfd pfd[2];
  pfd[0].fd = gFilterFd;
  pfd[0].events = POLLIN;
  pfd[0].revents = 0;
  pfd[1].fd = gFilterWake[0];
  pfd[1].events = POLLIN;
  pfd[1].revents = 0;
  int rc = poll(pfd, 2, 0);
  return rc == 0;
}

bool writerIdle() {
  std::lock_guard<std::mutex> lock(gWriterMutex);
  return gWriterWaiting.load() && gWriterBlockRing.empty();
}

// ---- reader thread ----------------------------------------------------------

// Starts the next batch page at the end of a batch page (reader thread).
void startNextBatchPage(uint64_t session) {
  uint32_t page;
  {
    std::lock_guard<std::mutex> lock(gReaderMutex);
    page = ++gBatchScanPage;
  }
  SANE_Status st;
  {
    // The main thread reads the scan state for its batch check meanwhile.
    std::unique_lock<std::shared_mutex> lock(gDeviceStateMutex);
    st = saneStart(nullptr);
  }
  if (st != SANE_STATUS_GOOD) {
    std::lock_guard<std::mutex> lock(gReaderMutex);
    gBatchError = st;
    gBatchErrorPage = page;
    gScanActive.store(0);
    return;
  }
  SANE_Parameters scan = scanParamsOrZero();
  SANE_Parameters transfer{};
  if (getScanParams(&transfer, 0) != SANE_STATUS_GOOD) transfer = SANE_Parameters{};
  std::lock_guard<std::mutex> lock(gReaderMutex);
  {
    std::lock_guard<std::mutex> tlock(gTransferMutex);
    if (!gReaderJobRing.full() && !gTransferJobRing.full()) {
      gReaderJobRing.slots[gReaderJobRing.write] = scan;
      gReaderJobRing.tags[gReaderJobRing.write] = session;
      gReaderJobRing.write = nextIndex(gReaderJobRing.write);
      gTransferJobRing.slots[gTransferJobRing.write] = transfer;
      gTransferJobRing.write = nextIndex(gTransferJobRing.write);
    }
  }
  gReaderJobCond.notify_all();
}

// Records that the batch stops after a page that ended with an error: no
// next page was started, so a release of that page must not wait for it.
void noteBatchStopped(int status) {
  std::lock_guard<std::mutex> lock(gReaderMutex);
  if (gBatchErrorPage == 0) {
    gBatchError = status;
    gBatchErrorPage = gBatchScanPage + 1;
  }
}

// Queues a block of the page (or drops it when the page's session was
// aborted). true when the block went into the ring.
bool queueReaderBlock(DataBlock *b, uint64_t session) {
  {
    std::lock_guard<std::mutex> lock(gTransferMutex);
    if (session == gSession.load() && !gTransferBlockRing.full()) {
      gTransferBlockRing.slots[gTransferBlockRing.write] = b;
      gTransferBlockRing.write = nextIndex(gTransferBlockRing.write);
      b->tag = session;
      gTransferDataCond.notify_all();
      return true;
    }
    poolPut(gReaderBlockPool, b);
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
      std::unique_lock<std::mutex> lock(gTransferMutex);
      // A spliced block comes back as soon as the filter has read the
      // pipe's last megabyte of it: the reader waits for it rather than
      // allocating one block more than the rings and the stages hold.
      while (gTransferBlockRing.full() ||
             (gReaderBlockPool.free == nullptr && gSplicedBlocks != nullptr)) {
        if (!gReaderRun.load()) return false;
        gReaderSpaceCond.wait(lock);
      }
      b = poolGet(gReaderBlockPool);
      if (b == nullptr) b = poolReserve(gReaderBlockPool);
    }
    if (b == nullptr) {
      // Neither a block nor the reserve: wait for the reserve to come back.
      std::unique_lock<std::mutex> lock(gTransferMutex);
      gReaderSpaceCond.wait_for(lock, std::chrono::milliseconds(10));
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
        std::lock_guard<std::mutex> lock(gTransferMutex);
        poolPut(gReaderBlockPool, b);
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
      std::lock_guard<std::mutex> lock(gTransferMutex);
      DataBlock *e = poolEndBlock(gReaderBlockPool);
      if (e != nullptr) {
        poolPut(gReaderBlockPool, b);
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
      std::unique_lock<std::mutex> lock(gTransferMutex);
      while (gTransferJobRing.full()) {
        if (!gReaderRun.load()) {
          poolPut(gReaderBlockPool, b);
          return false;
        }
        gReaderSpaceCond.wait(lock);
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
      std::lock_guard<std::mutex> lock(gReaderMutex);
      gPagesRead++;
    }
    return true;
  }
}

// ---- transfer thread ----------------------------------------------------------

// Calls the input callback with the internal pipe's write end, unless the
// block's session has been aborted. Returns the callback's status, or -1
// when the block was dropped.
int transferWrite(DataBlock *b, const SANE_Parameters &job) {
  int fd;
  bool mayCount;
  {
    std::lock_guard<std::mutex> lock(gTransferMutex);
    fd = gInternalWriteFd.load();
    if (b->tag != gSession.load() || fd < 0) return -1;
    gTransferWriting = true;
    gTransferWritingFd = fd;
    mayCount = !gPipeCountLost;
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
  std::lock_guard<std::mutex> lock(gTransferMutex);
  gTransferWriting = false;
  gTransferWritingFd = -1;
  if (gTransferCloseFd >= 0) {
    close(gTransferCloseFd);
    gTransferCloseFd = -1;
  }
  bool counted = false;
  if (b->tag == gInternalSession && gInternalWriteFd.load() == fd) {
    // The filter counts what it reads; a callback that writes records of
    // its own (JPEG decoding) leaves the count unknown from here on.
    if (plain) {
      gPipeBytesWritten += static_cast<uint64_t>(b->length);
      counted = true;
    } else {
      gPipeCountLost = true;
    }
  }
  if (spliced) {
    // A block whose bytes were not counted (its pipe was aborted under the
    // write) waits for the pipe's read end to close.
    b->spliced = true;
    b->spliceEnd = counted ? gPipeBytesWritten : UINT64_MAX;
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
      std::unique_lock<std::mutex> lock(gTransferMutex);
      while (gTransferBlockRing.empty()) {
        if (!gTransferRun.load()) return nullptr;
        gTransferWaiting.store(true);
        notifyIdle();
        gTransferDataCond.wait(lock);
        gTransferWaiting.store(false);
      }
      b = gTransferBlockRing.slots[gTransferBlockRing.read];
      gTransferBlockRing.slots[gTransferBlockRing.read] = nullptr;
      ringEpoch = gTransferRingEpoch;
      if (b->index == 0) droppingPage = false;
      if (!droppingPage && b->tag == gSession.load() && gInternalWriteFd.load() < 0) {
        if (!createInternalPipe()) {
          logLine("can't create internal pipe\n");
          droppingPage = true;
        }
      }
      havePipe = !droppingPage && gInternalWriteFd.load() >= 0 && b->tag == gSession.load();
      tjob = gTransferJobRing.slots[gTransferJobRing.read];
    }
    bool pageEndBlock = b->last || recordGetWord(b->data) == kPageEndMark;

    if (havePipe) {
      bool sessionLive = true;
      if (b->index == 0) {
        SANE_Parameters fjob = scanParamsOrZero();
        fjob.bytes_per_line = tjob.bytes_per_line;
        fjob.pixels_per_line = tjob.pixels_per_line;
        fjob.lines = tjob.lines;
        std::lock_guard<std::mutex> lock(gFilterMutex);
        gFilterJobRing.slots[gFilterJobRing.write] = fjob;
      }
      if (b->last) {
        std::unique_lock<std::mutex> lock(gFilterMutex);
        while (gFilterJobRing.full() && gTransferRun.load() &&
               (sessionLive = (b->tag == gSession.load())))
          gTransferSpaceCond.wait(lock);
        if (!gTransferRun.load()) {
          lock.unlock();
          std::lock_guard<std::mutex> tlock(gTransferMutex);
          poolPut(gReaderBlockPool, b);
          return nullptr;
        }
        if (sessionLive && !gFilterJobRing.full())
          gFilterJobRing.write = nextIndex(gFilterJobRing.write);
      }
      int st = transferWrite(b, tjob);
      if (st > 0) {
        // The internal pipe is broken: end it and the client's data pipe
        // (the client sees its stream end without a page-end record).
        bool live;
        {
          std::lock_guard<std::mutex> lock(gTransferMutex);
          live = b->tag == gSession.load();
        }
        if (live) {
          abortTransfer();
          abortWriter();
        }
      }
    }
    {
      std::lock_guard<std::mutex> lock(gTransferMutex);
      if (b->last && b->tag == gSession.load() && !gTransferJobRing.empty())
        gTransferJobRing.read = nextIndex(gTransferJobRing.read);
      if (pageEndBlock) droppingPage = false;
      retireTransferBlock(b);
      if (ringEpoch == gTransferRingEpoch && !gTransferBlockRing.empty())
        gTransferBlockRing.read = nextIndex(gTransferBlockRing.read);
      gReaderSpaceCond.notify_all();
    }
  }
}

// ---- filter thread ------------------------------------------------------------

struct FilterState {
  int fd = -1;            // adopted read end of the internal pipe
  uint64_t session = 0;   // session of that pipe
  int recordCount = 0;    // records of the current page so far
  int lastResult = SANE_STATUS_IO_ERROR;
  bool discarding = false;  // the page already ended for the client
  uint64_t pageGen = 0;   // data-pipe generation the page was published for
  SANE_Parameters published{};  // writer job of the page as published
  // One record buffer kept for the next record, so that a page's large
  // records do not each map and unmap fresh memory.
  unsigned char *spare = nullptr;
  uint32_t spareSize = 0;
  uint64_t consumed = 0;  // bytes read from the pipe so far
};

// A buffer for a record of n bytes: the spare one when it is big enough.
unsigned char *takeRecordBuffer(FilterState &fs, uint32_t n, uint32_t *size) {
  if (fs.spare != nullptr && fs.spareSize >= n) {
    unsigned char *b = fs.spare;
    *size = fs.spareSize;
    fs.spare = nullptr;
    fs.spareSize = 0;
    return b;
  }
  *size = n ? n : 1;
  return static_cast<unsigned char *>(std::malloc(*size));
}

// Gives a record buffer back: kept as the spare when it is the larger one.
void giveRecordBuffer(FilterState &fs, unsigned char *b, uint32_t size) {
  if (b == nullptr) return;
  if (size > fs.spareSize) {
    std::free(fs.spare);
    fs.spare = b;
    fs.spareSize = size;
  } else {
    std::free(b);
  }
}

// Where a record is read to: when it fits, straight into a writer block
// (after the block's header), so that a band the filters pass through
// unchanged goes on to the writer without a copy.
struct RecordBuf {
  unsigned char *data = nullptr;
  uint32_t size = 0;
  DataBlock *block = nullptr;
};

RecordBuf acquireRecordBuf(FilterState &fs, uint32_t n) {
  RecordBuf rb;
  if (static_cast<uint64_t>(n) + kRecordHeaderLength <= gBlockSize.load()) {
    std::lock_guard<std::mutex> lock(gWriterMutex);
    rb.block = poolGet(gWriterBlockPool);
  }
  if (rb.block != nullptr) {
    rb.data = rb.block->data + kRecordHeaderLength;
    rb.size = rb.block->capacity - kRecordHeaderLength;
    return rb;
  }
  rb.data = takeRecordBuffer(fs, n, &rb.size);
  return rb;
}

void releaseRecordBuf(FilterState &fs, RecordBuf &rb) {
  if (rb.block != nullptr) {
    std::lock_guard<std::mutex> lock(gWriterMutex);
    poolPut(gWriterBlockPool, rb.block);
  } else {
    giveRecordBuffer(fs, rb.data, rb.size);
  }
  rb = RecordBuf{};
}

void closeFilterPipe(FilterState &fs) {
  std::lock_guard<std::mutex> lock(gTransferMutex);
  if (fs.fd >= 0) close(fs.fd);
  fs.fd = -1;
  gFilterFd = -1;
  gFilterSession = 0;
  releaseSplicedBlocks();
}

// The filter has read a whole record (consumed bytes in all of this pipe):
// blocks spliced before it may be filled again.
void noteRecordRead(FilterState &fs) {
  std::lock_guard<std::mutex> lock(gTransferMutex);
  gConsumedSession = fs.session;
  gConsumedBytes = fs.consumed;
  if (gSplicedBlocks != nullptr) releaseSplicedBlocks();
}

// The filter module drops what it holds of the page: one last call with an
// empty band, its output released unread.
void filterResetCall(FilterState &fs) {
  FilterBand in{fs.recordCount, 1, 0, nullptr, 0};
  FilterBand out{};
  SANE_Parameters fjob, wjob;
  {
    std::lock_guard<std::mutex> lock(gFilterMutex);
    fjob = gFilterJobRing.slots[gFilterJobRing.read];
  }
  {
    std::lock_guard<std::mutex> lock(gWriterMutex);
    wjob = gWriterJobRing.slots[gWriterJobRing.write];
  }
  {
    DeviceShared device(gDeviceStateMutex);
    (void)doFilterProcess(&in, &out, &fjob, &wjob);
  }
  std::free(out.data);
  std::free(in.data);
  fs.recordCount = 0;
  fs.discarding = false;
}

// Waits for room in the writer block ring and takes a block (the reserve for
// an end record when no block can be allocated). NULL when the thread must
// end. Caller holds gWriterMutex through lock.
DataBlock *takeWriterBlock(std::unique_lock<std::mutex> &lock, bool endRecord) {
  for (;;) {
    while (gWriterBlockRing.full()) {
      if (!gFilterRun.load()) return nullptr;
      gFilterSpaceCond.wait(lock);
    }
    if (endRecord) {
      DataBlock *e = poolEndBlock(gWriterBlockPool);
      if (e != nullptr) return e;
    }
    DataBlock *b = poolGet(gWriterBlockPool);
    if (b != nullptr) return b;
    if (endRecord) {
      b = poolReserve(gWriterBlockPool);
      if (b != nullptr) return b;
    } else {
      return nullptr;
    }
    if (!gFilterRun.load()) return nullptr;
    gFilterSpaceCond.wait_for(lock, std::chrono::milliseconds(10));
  }
}

void pushWriterBlock(DataBlock *b) {
  gWriterBlockRing.slots[gWriterBlockRing.write] = b;
  gWriterBlockRing.write = nextIndex(gWriterBlockRing.write);
  gWriterDataCond.notify_all();
}

// Ends the page for the client: the end block with status and the writer
// job ring's write index advanced. false when the thread must end.
bool sendPageEnd(FilterState &fs, int status, int index) {
  std::unique_lock<std::mutex> lock(gWriterMutex);
  while (gWriterJobRing.full()) {
    if (!gFilterRun.load()) return false;
    gFilterSpaceCond.wait(lock);
  }
  DataBlock *b = takeWriterBlock(lock, true);
  if (b == nullptr) return false;
  b->job = gWriterJobRing.slots[gWriterJobRing.write];
  gWriterJobRing.write = nextIndex(gWriterJobRing.write);
  makeEndRecord(b, status, index, 1);
  b->tag = fs.pageGen;
  pushWriterBlock(b);
  return true;
}

// The input page has ended: its filter job is done with.
void finishInputPage(FilterState &fs) {
  {
    std::lock_guard<std::mutex> lock(gFilterMutex);
    if (!gFilterJobRing.empty()) gFilterJobRing.read = nextIndex(gFilterJobRing.read);
  }
  gTransferSpaceCond.notify_all();
  fs.recordCount = 0;
  fs.discarding = false;
}

// Publishes the page at its first record: the writer job and the client's
// parameters.
void publishPage(FilterState &fs) {
  SANE_Parameters fjob;
  {
    std::lock_guard<std::mutex> lock(gFilterMutex);
    fjob = gFilterJobRing.slots[gFilterJobRing.read];
  }
  SANE_Parameters out = outputParamsOrZero(1);
  SANE_Parameters client{};
  {
    DeviceShared device(gDeviceStateMutex);
    if (getClientParams(&client) != SANE_STATUS_GOOD) client = SANE_Parameters{};
  }
  {
    std::lock_guard<std::mutex> lock(gWriterMutex);
    SANE_Parameters w = out;
    w.bytes_per_line = fjob.bytes_per_line;
    w.pixels_per_line = fjob.pixels_per_line;
    w.lines = fjob.lines;
    gWriterJobRing.slots[gWriterJobRing.write] = w;
    fs.published = w;
    fs.pageGen = gDataGen.load();
  }
  {
    std::lock_guard<std::mutex> lock(gParamsMutex);
    SANE_Parameters c = out;
    c.pixels_per_line = fjob.pixels_per_line;
    c.lines = fjob.lines;
    if (client.depth == 1 && fjob.depth == 8)
      c.bytes_per_line = (fjob.pixels_per_line + 7) / 8;
    else
      c.bytes_per_line = fjob.bytes_per_line;
    if (!gClientParamRing.full()) {
      gClientParamRing.slots[gClientParamRing.write] = c;
      gClientParamRing.write = nextIndex(gClientParamRing.write);
    }
  }
  gParamsCond.notify_all();
}

enum CutResult { kCutDone, kCutStop, kCutNoMem };

// Cuts the output data into blocks of whole lines for the writer. kCutStop
// when the thread must end, kCutNoMem when no block could be allocated (the
// rest of the band is lost).
CutResult cutIntoBlocks(FilterState &fs, const FilterBand &out) {
  const unsigned char *p = out.data;
  int64_t left = out.length;
  bool warned = false;
  while (left > 0) {
    std::unique_lock<std::mutex> lock(gWriterMutex);
    if (fs.pageGen != gDataGen.load()) return kCutDone;  // the data pipe is gone
    DataBlock *b = takeWriterBlock(lock, false);
    if (b == nullptr) {
      if (!gFilterRun.load()) return kCutStop;
      lock.unlock();
      logLine("can't allocate memory\n");
      return kCutNoMem;
    }
    int64_t room = static_cast<int64_t>(b->capacity) - kRecordHeaderLength;
    int64_t bpl = gWriterJobRing.slots[gWriterJobRing.write].bytes_per_line;
    int64_t n;
    if (bpl <= 0 || bpl > room) {
      if (bpl <= 0 && !warned) {
        logLine("bytes_per_line is 0\n");
        warned = true;
      }
      // No line size to cut by: pass the bytes on in order, as many as fit.
      n = room;
    } else {
      n = (room / bpl) * bpl;
    }
    if (n > left) n = left;
    lock.unlock();
    recordPutWord(b->data, static_cast<uint32_t>(n));
    std::memcpy(b->data + kRecordHeaderLength, p, static_cast<size_t>(n));
    b->length = static_cast<int>(n) + kRecordHeaderLength;
    b->index = out.index;
    b->last = 0;
    b->tag = fs.pageGen;
    b->job = fs.published;
    lock.lock();
    pushWriterBlock(b);
    p += n;
    left -= n;
  }
  return kCutDone;
}

// Reads and drops n bytes of the internal pipe (a record that cannot be
// kept). false when they cannot be read.
bool skipRecordBytes(int fd, uint32_t n) {
  unsigned char buf[4096];
  while (n > 0) {
    uint32_t k = n < sizeof(buf) ? n : static_cast<uint32_t>(sizeof(buf));
    if (doReadFilter(fd, buf, k) != 0) return false;
    n -= k;
  }
  return true;
}

void releaseOutput(FilterState &fs, FilterBand &out, bool isRecordBuffer, RecordBuf &rb) {
  if (isRecordBuffer)
    releaseRecordBuf(fs, rb);
  else
    releaseFilterOutput(out.data, out.length);  // kept by the module for its next result
  out.data = nullptr;
}

// Hands the block a passed-through band was read into to the writer as it
// is. false when the block cannot go as one record of whole lines (the
// caller then cuts the band as usual); the block is consumed otherwise.
bool pushRecordBlock(FilterState &fs, RecordBuf &rb, const FilterBand &out, bool *stop) {
  *stop = false;
  if (rb.block == nullptr || out.data != rb.data) return false;
  int64_t room = static_cast<int64_t>(rb.block->capacity) - kRecordHeaderLength;
  std::unique_lock<std::mutex> lock(gWriterMutex);
  int64_t bpl = gWriterJobRing.slots[gWriterJobRing.write].bytes_per_line;
  if (out.length > room || bpl <= 0 || out.length > (room / bpl) * bpl) return false;
  DataBlock *b = rb.block;
  rb = RecordBuf{};
  if (fs.pageGen != gDataGen.load()) {  // the data pipe is gone
    poolPut(gWriterBlockPool, b);
    return true;
  }
  while (gWriterBlockRing.full()) {
    if (!gFilterRun.load()) {
      poolPut(gWriterBlockPool, b);
      *stop = true;
      return true;
    }
    gFilterSpaceCond.wait(lock);
  }
  recordPutWord(b->data, static_cast<uint32_t>(out.length));
  b->length = static_cast<int>(out.length) + kRecordHeaderLength;
  b->index = out.index;
  b->last = 0;
  b->tag = fs.pageGen;
  b->job = fs.published;
  pushWriterBlock(b);
  return true;
}

void *filterThreadBody() {
  FilterState fs;
  for (;;) {
    if (!gFilterRun.load()) {
      closeFilterPipe(fs);
      std::free(fs.spare);
      return nullptr;
    }
    if (fs.fd < 0) {
      if (fs.recordCount > 0 || fs.discarding) filterResetCall(fs);
      // The scan is over: the filter module's page buffers go.
      releaseFilterBuffers();
      std::unique_lock<std::mutex> lock(gTransferMutex);
      while (gInternalReadFd.load() < 0 || gInternalReadAdopted) {
        if (!gFilterRun.load()) {
          std::free(fs.spare);
          return nullptr;
        }
        gFilterWaitState = kFilterWaitPipe;
        gFilterWaiting.store(true);
        notifyIdle();
        gFilterPipeCond.wait(lock);
        gFilterWaiting.store(false);
        gFilterWaitState = kFilterBusy;
      }
      fs.fd = gInternalReadFd.load();
      fs.session = gInternalSession;
      fs.consumed = 0;
      gInternalReadAdopted = true;
      gFilterFd = fs.fd;
      gFilterSession = fs.session;
      continue;
    }

    struct pollfd pfd[2];
    pfd[0].fd = fs.fd;
    pfd[0].events = POLLIN;
    pfd[0].revents = 0;
    pfd[1].fd = gFilterWake[0];
    pfd[1].events = POLLIN;
    pfd[1].revents = 0;
    {
      std::lock_guard<std::mutex> lock(gTransferMutex);
      gFilterWaitState = kFilterPolling;
    }
    gFilterWaiting.store(true);
    notifyIdle();
    int rc = poll(pfd, 2, -1);
    gFilterWaiting.store(false);
    {
      std::lock_guard<std::mutex> lock(gTransferMutex);
      gFilterWaitState = kFilterBusy;
    }
    if (rc < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (pfd[1].revents & POLLIN) drainFilterWake();
    if (!gFilterRun.load()) continue;
    if (fs.session != gSession.load()) {
      // The pipe was aborted: nothing more of it is read.
      closeFilterPipe(fs);
      continue;
    }
    if (rc <= 0 || !(pfd[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
    if (pfd[0].revents & POLLNVAL) {
      closeFilterPipe(fs);
      abortTransfer();
      abortWriter();
      continue;
    }

    RecordBuf rec;  // the buffer the record was read into
    unsigned char header[4];
    if (doReadFilter(fs.fd, header, 4) != 0) {
      // End of file or an error on a pipe nobody aborted: end both pipes.
      closeFilterPipe(fs);
      abortTransfer();
      abortWriter();
      continue;
    }
    uint32_t n = recordGetWord(header);
    fs.consumed += 4;
    FilterBand band{fs.recordCount, 0, 0, nullptr, 0};
    if (n == kPageEndMark) {
      unsigned char status;
      if (doReadFilter(fs.fd, &status, 1) != 0)
        status = static_cast<unsigned char>(fs.lastResult);
      else
        fs.consumed += 1;
      noteRecordRead(fs);
      band.last = 1;
      band.status = status;
    } else {
      uint32_t limit = gBlockSize.load() + 0x40000u;
      if (n > limit) {
        // Not a record our transfer stage can have written: the stream is
        // out of step.
        closeFilterPipe(fs);
        abortTransfer();
        abortWriter();
        continue;
      }
      if (!fs.discarding) rec = acquireRecordBuf(fs, n);
      unsigned char *data = rec.data;
      if (data == nullptr) {
        bool ok = skipRecordBytes(fs.fd, n);
        if (!ok) {
          logLine("can't doReadFilter()\n");
          continue;
        }
        fs.consumed += n;
        noteRecordRead(fs);
        if (fs.discarding) {
          fs.recordCount++;
          continue;
        }
        // The record is lost: the page ends for the client here.
        logLine("can't allocate memory\n");
        if (fs.recordCount == 0) publishPage(fs);
        int index = fs.recordCount++;
        if (!sendPageEnd(fs, SANE_STATUS_NO_MEM, index)) continue;
        fs.discarding = true;
        continue;
      }
      if (doReadFilter(fs.fd, data, n) != 0) {
        logLine("can't doReadFilter()\n");
        releaseRecordBuf(fs, rec);
        continue;
      }
      fs.consumed += n;
      noteRecordRead(fs);
      band.data = data;
      band.length = n;
    }

    if (fs.discarding) {
      // The rest of a page that has already ended for the client.
      std::free(band.data);
      if (band.last) {
        filterResetCall(fs);
        finishInputPage(fs);
      } else {
        fs.recordCount++;
      }
      continue;
    }

    if (band.last)
      fs.recordCount = 0;
    else
      fs.recordCount++;
    if (band.index == 0) publishPage(fs);

    SANE_Parameters fjob, wjob;
    {
      std::lock_guard<std::mutex> lock(gFilterMutex);
      fjob = gFilterJobRing.slots[gFilterJobRing.read];
    }
    {
      std::lock_guard<std::mutex> lock(gWriterMutex);
      wjob = gWriterJobRing.slots[gWriterJobRing.write];
    }
    FilterBand out{};
    SANE_Status st;
    {
      DeviceShared device(gDeviceStateMutex);
      st = doFilterProcess(&band, &out, &fjob, &wjob);
    }
    // The record buffer comes back either unused (band.data; the filters
    // return their result in a buffer of their own) or as the output
    // (scanner JPEG passed through); either way it is kept for reuse.
    bool outIsRecordBuffer = out.data != nullptr && out.data == rec.data;
    if (band.data != nullptr) {
      if (band.data == rec.data && !outIsRecordBuffer) releaseRecordBuf(fs, rec);
      band.data = nullptr;
    }
    fs.lastResult = st;
    if (st != SANE_STATUS_GOOD && st != SANE_STATUS_EOF) {
      logLine("can't doFilterProcess()\n");
      releaseOutput(fs, out, outIsRecordBuffer, rec);
      if (!sendPageEnd(fs, SANE_STATUS_INVAL, band.index)) continue;
      if (band.last) {
        finishInputPage(fs);
      } else {
        // Drop the rest of the page; the filter module is reset at its end.
        fs.discarding = true;
        fs.recordCount = band.index + 1;
      }
      continue;
    }
    if (out.last) {
      SANE_Parameters result = outputParamsOrZero(0);
      std::unique_lock<std::mutex> lock(gWriterMutex);
      while (gWriterJobRing.full()) {
        if (!gFilterRun.load()) break;
        gFilterSpaceCond.wait(lock);
      }
      gWriterJobRing.slots[gWriterJobRing.write] = result;
    } else if (out.data == nullptr || out.length == 0) {
      releaseOutput(fs, out, outIsRecordBuffer, rec);
      continue;
    }
    CutResult cut = kCutDone;
    bool stop = false;
    if (outIsRecordBuffer && pushRecordBlock(fs, rec, out, &stop)) {
      out.data = nullptr;
      if (stop) cut = kCutStop;
    } else {
      cut = cutIntoBlocks(fs, out);
      releaseOutput(fs, out, outIsRecordBuffer, rec);
    }
    out.data = nullptr;
    if (cut == kCutStop) continue;
    if (cut == kCutNoMem) {
      // The page cannot reach the client whole: end it with 10 now.
      if (!sendPageEnd(fs, SANE_STATUS_NO_MEM, out.index)) continue;
      if (band.last) {
        finishInputPage(fs);
      } else {
        fs.discarding = true;
        fs.recordCount = band.index + 1;
      }
      continue;
    }
    if (!out.last) continue;
    if (!sendPageEnd(fs, out.status, out.index)) continue;
    if (band.last) finishInputPage(fs);
  }
}

// ---- writer thread ------------------------------------------------------------

void *writerThreadBody() {
  for (;;) {
    if (!gWriterRun.load()) return nullptr;
    DataBlock *b;
    int fd;
    uint64_t ringEpoch;
    SANE_Parameters job;
    bool drop;
    {
      std::unique_lock<std::mutex> lock(gWriterMutex);
      while (gWriterBlockRing.empty()) {
        if (!gWriterRun.load()) return nullptr;
        gWriterWaiting.store(true);
        notifyIdle();
        gWriterDataCond.wait(lock);
        gWriterWaiting.store(false);
      }
      b = gWriterBlockRing.slots[gWriterBlockRing.read];
      gWriterBlockRing.slots[gWriterBlockRing.read] = nullptr;
      ringEpoch = gWriterRingEpoch;
      fd = gDataPipeWriteFd.load();
      job = b->job;
      drop = fd < 0 || b->tag != gDataGen.load();
      if (!drop) {
        gWriterWriting = true;
        gWriterWritingFd = fd;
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
        std::lock_guard<std::mutex> lock(gWriterMutex);
        gWriterWriting = false;
        gWriterWritingFd = -1;
        if (gWriterCloseFd >= 0) {
          close(gWriterCloseFd);
          gWriterCloseFd = -1;
        }
        broken = st != SANE_STATUS_GOOD && b->tag == gDataGen.load();
      }
      if (broken) abortWriter();
    }
    std::lock_guard<std::mutex> lock(gWriterMutex);
    if (b->last && ringEpoch == gWriterRingEpoch && !gWriterJobRing.empty())
      gWriterJobRing.read = nextIndex(gWriterJobRing.read);
    poolPut(gWriterBlockPool, b);
    if (ringEpoch == gWriterRingEpoch && !gWriterBlockRing.empty())
      gWriterBlockRing.read = nextIndex(gWriterBlockRing.read);
    gFilterSpaceCond.notify_all();
  }
}

void *readerThreadBody() {
  for (;;) {
    if (!gReaderRun.load()) return nullptr;
    uint64_t session;
    {
      std::unique_lock<std::mutex> lock(gReaderMutex);
      while (gReaderJobRing.empty() || gPagesRead >= gPagesStarted + 2) {
        if (!gReaderRun.load()) return nullptr;
        gReaderWaiting.store(true);
        notifyIdle();
        gReaderJobCond.wait(lock);
        gReaderWaiting.store(false);
      }
      session = gReaderJobRing.tags[gReaderJobRing.read];
      gReaderJobRing.read = nextIndex(gReaderJobRing.read);
    }
    if (session != gSession.load()) continue;  // queued before an abort
    if (!readPage(session)) return nullptr;
  }
}

bool setUpProcessPipes() {
  if (gNullFd < 0) gNullFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (gFilterWake[0] < 0) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    if (setNonBlocking(fds[0]) != 0 || setNonBlocking(fds[1]) != 0) {
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    gFilterWake[0] = fds[0];
    gFilterWake[1] = fds[1];
  }
  return true;
}

}  // namespace

// ---- public interface ------------------------------------------------------------

void *readerThread(void *) { return readerThreadBody(); }
void *filterThread(void *) { return filterThreadBody(); }
void *transferThread(void *) { return transferThreadBody(); }
void *writerThread(void *) { return writerThreadBody(); }

int startPipelineThreads() {
  if (!setUpProcessPipes()) return -1;
  gReaderRun.store(true);
  gTransferRun.store(true);
  gFilterRun.store(true);
  gWriterRun.store(true);
  void *(*bodies[4])(void *) = {readerThread, filterThread, transferThread, writerThread};
  for (int i = 0; i < 4; ++i) {
    if (pthread_create(&gThreads[i], nullptr, bodies[i], nullptr) != 0) {
      stopPipelineStages();
      joinPipelineThreads();
      return -1;
    }
    gThreadStarted[i] = true;
  }
  return 0;
}

void stopPipelineStages() {
  {
    std::lock_guard<std::mutex> lock(gReaderMutex);
    gReaderRun.store(false);
    gReaderJobCond.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(gTransferMutex);
    gReaderSpaceCond.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(gTransferMutex);
    gTransferRun.store(false);
    gTransferDataCond.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(gFilterMutex);
    gTransferSpaceCond.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(gTransferMutex);
    gFilterRun.store(false);
    gFilterPipeCond.notify_all();
    wakeFilter();
  }
  {
    std::lock_guard<std::mutex> lock(gWriterMutex);
    gFilterSpaceCond.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(gWriterMutex);
    gWriterRun.store(false);
    gWriterDataCond.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(gParamsMutex);
    gParamsCond.notify_all();
  }
}

void joinPipelineThreads() {
  // Order: reader, filter, transfer, writer (the order of creation).
  for (int i = 0; i < 4; ++i) {
    if (gThreadStarted[i]) {
      pthread_join(gThreads[i], nullptr);
      gThreadStarted[i] = false;
    }
  }
}

void shutdownPipeline() {
  stopPipelineStages();
  abortTransfer();
  abortWriter();
  resetAllJobRings();
  joinPipelineThreads();
}

void resetClientParamRing() {
  SANE_Parameters fill = outputParamsOrZero(1);
  std::lock_guard<std::mutex> lock(gParamsMutex);
  resetJobRing(gClientParamRing, fill);
}

void resetReaderJobRing() {
  SANE_Parameters fill = scanParamsOrZero();
  std::lock_guard<std::mutex> lock(gReaderMutex);
  resetJobRing(gReaderJobRing, fill);
}

void resetTransferJobRing() {
  SANE_Parameters fill = scanParamsOrZero();
  {
    std::lock_guard<std::mutex> lock(gTransferMutex);
    resetJobRing(gTransferJobRing, fill);
    gReaderSpaceCond.notify_all();
  }
}

void resetFilterJobRing() {
  SANE_Parameters fill = scanParamsOrZero();
  std::lock_guard<std::mutex> lock(gFilterMutex);
  resetJobRing(gFilterJobRing, fill);
  gTransferSpaceCond.notify_all();
}

void resetWriterJobRing() {
  SANE_Parameters fill = outputParamsOrZero(1);
  std::lock_guard<std::mutex> lock(gWriterMutex);
  resetJobRing(gWriterJobRing, fill);
  gFilterSpaceCond.notify_all();
}

void resetAllJobRings() {
  resetClientParamRing();
  resetReaderJobRing();
  resetTransferJobRing();
  resetFilterJobRing();
  resetWriterJobRing();
}

void readClientParams(SANE_Parameters *out) {
  std::lock_guard<std::mutex> lock(gParamsMutex);
  *out = gClientParamRing.slots[gClientParamRing.read];
}

int getScanActive() { return gScanActive.load(); }
void setScanActive(int active) { gScanActive.store(active); }
uint32_t getBlockSize() { return gBlockSize.load(); }
void setBlockSize(uint32_t size) { gBlockSize.store(size); }

namespace {
void abortTransferLocked() {
  std::lock_guard<std::mutex> lock(gTransferMutex);
  if (gInternalPipe[1] >= 0)
    retireWriteEnd(gInternalPipe[1], gTransferWriting, gTransferWritingFd, &gTransferCloseFd);
  // The filter thread closes a read end it has adopted (after it has seen
  // the abort), so it never polls a number that a new pipe has reused.
  if (gInternalPipe[0] >= 0 && !gInternalReadAdopted) close(gInternalPipe[0]);
  gInternalPipe[0] = gInternalPipe[1] = -1;
  gInternalReadFd.store(-1);
  gInternalWriteFd.store(-1);
  gInternalReadAdopted = false;
  releaseSplicedBlocks();
  gSession.fetch_add(1);
  while (!gTransferBlockRing.empty()) {
    poolPut(gReaderBlockPool, gTransferBlockRing.slots[gTransferBlockRing.read]);
    gTransferBlockRing.slots[gTransferBlockRing.read] = nullptr;
    gTransferBlockRing.read = nextIndex(gTransferBlockRing.read);
  }
  gTransferRingEpoch++;
  wakeFilter();
  gReaderSpaceCond.notify_all();
}
}  // namespace

void abortTransfer() {
  abortTransferLocked();
  // A transfer thread waiting for room in the filter job ring drops its
  // block now (taken after gTransferMutex, never inside it).
  std::lock_guard<std::mutex> lock(gFilterMutex);
  gTransferSpaceCond.notify_all();
}

void abortWriter() {
  std::lock_guard<std::mutex> lock(gWriterMutex);
  if (gDataPipe[1] >= 0)
    retireWriteEnd(gDataPipe[1], gWriterWriting, gWriterWritingFd, &gWriterCloseFd);
  if (gDataPipe[0] >= 0) close(gDataPipe[0]);
  gDataPipe[0] = gDataPipe[1] = -1;
  gDataPipeWriteFd.store(-1);
  gDataGen.fetch_add(1);
  while (!gWriterBlockRing.empty()) {
    poolPut(gWriterBlockPool, gWriterBlockRing.slots[gWriterBlockRing.read]);
    gWriterBlockRing.slots[gWriterBlockRing.read] = nullptr;
    gWriterBlockRing.read = nextIndex(gWriterBlockRing.read);
  }
  gWriterRingEpoch++;
  gFilterSpaceCond.notify_all();
}

void freeReaderBlocks() {
  std::lock_guard<std::mutex> lock(gTransferMutex);
  releaseSplicedBlocks();
  poolFree(gReaderBlockPool);
}

void freeWriterBlocks() {
  std::lock_guard<std::mutex> lock(gWriterMutex);
  poolFree(gWriterBlockPool);
}

// Reads exactly n bytes. A non-blocking descriptor that has nothing yet is
// waited on with poll rather than spun on; end of file and errors give -1.
int doReadFilter(int fd, unsigned char *buffer, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    ssize_t k = read(fd, buffer + done, n - done);
    if (k > 0) {
      done += static_cast<uint32_t>(k);
      continue;
    }
    if (k == 0) return -1;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return -1;
    struct pollfd pfd;
    pfd.fd = fd;
    pfd.events = POLLIN;
    pfd.revents = 0;
    if (poll(&pfd, 1, 1000) < 0 && errno != EINTR) return -1;
    if (pfd.revents & POLLNVAL) return -1;
  }
  return 0;
}

bool stagesIdle() { return readerIdle() && transferIdle() && filterIdle() && writerIdle(); }

void waitStagesIdle(bool *pipeExists) {
  std::unique_lock<std::mutex> lock(gIdleMutex);
  for (;;) {
    lock.unlock();
    bool idle = stagesIdle();
    lock.lock();
    if (idle) break;
    gIdleCond.wait_for(lock, std::chrono::milliseconds(1));
  }
  if (pipeExists) *pipeExists = gDataPipeWriteFd.load() >= 0;
}

bool waitStagesIdleFor(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(gIdleMutex);
  for (;;) {
    lock.unlock();
    bool idle = stagesIdle();
    lock.lock();
    if (idle) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    gIdleCond.wait_for(lock, std::chrono::milliseconds(1));
  }
}

void waitWriterOrPipe() {
  std::unique_lock<std::mutex> lock(gIdleMutex);
  while (!gWriterWaiting.load() && gDataPipeWriteFd.load() < 0)
    gIdleCond.wait_for(lock, std::chrono::milliseconds(1));
}

void setDataBufferReadSize(uint32_t size) { gDataBufferReadSize.store(size); }
uint32_t getDataBufferReadSize() { return gDataBufferReadSize.load(); }

int getDataPipeWriteFd() { return gDataPipeWriteFd.load(); }

SANE_Status createDataPipe(bool *created) {
  if (created) *created = false;
  std::lock_guard<std::mutex> lock(gWriterMutex);
  if (gDataPipe[1] >= 0) {
    if (created) *created = true;
    return SANE_STATUS_GOOD;
  }
  int fds[2];
  if (pipe(fds) != 0) return SANE_STATUS_IO_ERROR;
  gDataPipe[0] = fds[0];
  gDataPipe[1] = fds[1];
  gDataPipeWriteFd.store(fds[1]);
  gDataGen.fetch_add(1);
  growPipe(fds[1]);
  if (created) *created = true;
  if (setNonBlocking(fds[1]) != 0) return SANE_STATUS_IO_ERROR;
  return SANE_STATUS_GOOD;
}

void queueFirstPage(const SANE_Parameters &scanParams, const SANE_Parameters &transferParams) {
  {
    std::lock_guard<std::mutex> lock(gReaderMutex);
    gPagesStarted = 1;
    gPagesRead = 0;
    gBatchError = 0;
    gBatchErrorPage = 0;
    gBatchScanPage = 1;
    gBatchClientPage = 1;
    std::lock_guard<std::mutex> tlock(gTransferMutex);
    if (!gReaderJobRing.full() && !gTransferJobRing.full()) {
      gReaderJobRing.slots[gReaderJobRing.write] = scanParams;
      gReaderJobRing.tags[gReaderJobRing.write] = gSession.load();
      gReaderJobRing.write = nextIndex(gReaderJobRing.write);
      gTransferJobRing.slots[gTransferJobRing.write] = transferParams;
      gTransferJobRing.write = nextIndex(gTransferJobRing.write);
    }
  }
  gReaderJobCond.notify_all();
}

SANE_Status waitPagePublished() {
  std::unique_lock<std::mutex> lock(gParamsMutex);
  while (gClientParamRing.empty()) {
    gParamsCond.wait_for(lock, std::chrono::milliseconds(5));
    if (!gClientParamRing.empty()) break;
    // A page that no stage is working on any more will never be published.
    lock.unlock();
    bool idle = stagesIdle();
    lock.lock();
    if (idle && gClientParamRing.empty()) return SANE_STATUS_IO_ERROR;
  }
  return SANE_STATUS_GOOD;
}

SANE_Status releaseBatchPage() {
  SANE_Status status = SANE_STATUS_GOOD;
  {
    std::lock_guard<std::mutex> lock(gReaderMutex);
    uint32_t p = gBatchClientPage + 1;
    if (p >= gBatchErrorPage) status = static_cast<SANE_Status>(gBatchError);
    gBatchClientPage = p;
    gPagesStarted++;
  }
  gReaderJobCond.notify_all();
  {
    std::lock_guard<std::mutex> lock(gParamsMutex);
    if (!gClientParamRing.empty()) gClientParamRing.read = nextIndex(gClientParamRing.read);
  }
  return status;
}

void setBatchRewritesDevice(bool rewrites) { gBatchRewritesDevice.store(rewrites); }

bool pipelineBatchRunning() {
  DeviceShared device(gDeviceStateMutex);
  return isBatchRunning();
}

PipelineCounts pipelineCounts() {
  PipelineCounts c{0, 0, gBlocksAllocated.load()};
  {
    std::lock_guard<std::mutex> lock(gTransferMutex);
    c.readerPoolBlocks = gReaderBlockPool.count;
  }
  {
    std::lock_guard<std::mutex> lock(gWriterMutex);
    c.writerPoolBlocks = gWriterBlockPool.count;
  }
  return c;
}

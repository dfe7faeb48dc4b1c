// What the four pipeline stages share: rings, blocks and block pools, the
// state each pipeline mutex guards, and the helpers of more than one stage.
// Internal to the pipeline files (pipeline.cpp, reader.cpp, transfer.cpp,
// filterstage.cpp, writer.cpp); the rest of the worker uses pipeline.h.
//
// Every mutex lives in a struct together with exactly the fields it guards
// and the conditions waited on under it. A field of such a struct is read
// and written only with the struct's mutex held; the atomic members are the
// exceptions named at each (written under the mutex, read without it).
// Lock order: gReader.mutex before gTransfer.mutex is the only nesting;
// no thread holds two other pipeline mutexes at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "worker/sane.h"

namespace stages {

constexpr int kRingSlots = 8;
constexpr int kPipeSize = 1 << 20;  // asked of the kernel for both pipes
constexpr uint32_t kInitialBlockSize = 0x300000;
constexpr uint32_t kEndBlockBytes = 16;  // buffer of a small end-record block

inline int nextIndex(int i) { return (i + 1) % kRingSlots; }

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
  bool spliced;         // its bytes went into a pipe by reference
  uint64_t spliceEnd;   // bytes of that pipe written up to the end of the block
  bool mapped;          // data is a mapping of its own (writer pool blocks)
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
// carries an end record when nothing can be allocated. A mapped pool gives
// each block's buffer a mapping of its own, so that releasing the block
// never hands its pages to another allocation.
struct BlockPool {
  bool mapped = false;
  DataBlock *free = nullptr;
  int count = 0;
  DataBlock *endFree = nullptr;
  DataBlock reserveBlock{};
  unsigned char reserveData[16]{};
  bool reserveOut = false;
};

// The process-wide synchronisation objects are made once and never
// destroyed. A broken channel ends the process with exit() from whichever
// thread found it, while other stages still wait on their conditions; a
// static destructor of a condition variable with waiters would block that
// exit for ever, and destroying a mutex a stage still holds is undefined.
// Living on the heap, reachable from their globals, they outlast exit.
template <typename T>
T &lastingObject() {
  return *new T();
}

// ---- state by lock ------------------------------------------------------------

// gReader.mutex (gReaderMutex): the reader job ring and the page and batch
// counters. readerJobCond: a reader job was queued or a page was started by
// the client; shutdown. Defined in reader.cpp.
struct ReaderLocked {
  std::mutex mutex;
  std::condition_variable readerJobCond;
  Ring<SANE_Parameters> readerJobRing;
  uint32_t pagesStarted = 0;     // starts of the current scan (1 at the first)
  uint32_t pagesRead = 0;        // pages read to their normal end
  uint32_t batchScanPage = 0;    // batch page the scanner is on
  uint32_t batchClientPage = 0;  // batch page the client has started
  int batchError = 0;            // failed start of a next batch page, and its page
  uint32_t batchErrorPage = 0;
};
extern ReaderLocked &gReader;

// Filter thread's view of its pipe, published for the idle check.
enum FilterWait { kFilterBusy, kFilterWaitPipe, kFilterPolling };

// gTransfer.mutex (gTransferMutex): the transfer block ring, the transfer
// job ring, the reader block pool, the internal pipe with the blocks it
// holds by reference, and the filter thread's view of that pipe.
// readerSpaceCond: room in the transfer block ring or job ring, or a spliced
// block came back. transferDataCond: a block entered the transfer block
// ring. filterPipeCond: the internal pipe was created. Defined in
// transfer.cpp.
struct TransferLocked {
  std::mutex mutex;
  std::condition_variable readerSpaceCond;
  std::condition_variable transferDataCond;
  std::condition_variable filterPipeCond;
  Ring<DataBlock *> transferBlockRing;
  Ring<SANE_Parameters> transferJobRing;
  uint64_t ringEpoch = 0;  // bumped when an abort empties the block ring
  BlockPool readerBlockPool;
  // Internal pipe. The two descriptor copies are atomic: written only under
  // the mutex, read by other threads without it.
  int internalPipe[2] = {-1, -1};
  std::atomic<int> internalReadFd{-1};
  std::atomic<int> internalWriteFd{-1};
  uint64_t internalSession = 0;      // session the pipe was made in
  bool internalReadAdopted = false;  // the filter thread owns the read end
  bool writing = false;              // transfer thread inside its data callback
  int writingFd = -1;
  int closeFd = -1;                  // to close once the callback returns
  uint64_t pipeBytesWritten = 0;     // bytes written into the current internal pipe
  bool pipeCountLost = false;        // a callback wrote bytes we did not count: no splices
  DataBlock *splicedBlocks = nullptr;  // blocks the internal pipe may still read from
  uint64_t consumedSession = 0;      // the pipe the filter reads, and bytes it has read
  uint64_t consumedBytes = 0;
  // The filter thread's view.
  int filterWaitState = kFilterBusy;
  int filterFd = -1;
  uint64_t filterSession = 0;
};
extern TransferLocked &gTransfer;

// gFilter.mutex (gFilterMutex): the filter job ring. transferSpaceCond:
// room in the filter job ring. Defined in filterstage.cpp.
struct FilterLocked {
  std::mutex mutex;
  std::condition_variable transferSpaceCond;
  Ring<SANE_Parameters> filterJobRing;
};
extern FilterLocked &gFilter;

// gWriter.mutex (gWriterMutex): the writer block ring, the writer job ring,
// the writer block pool, the data pipe and the blocks it holds by reference.
// filterSpaceCond: room in the writer block ring or job ring.
// writerDataCond: a block entered the writer block ring. Defined in
// writer.cpp.
struct WriterLocked {
  WriterLocked() { writerBlockPool.mapped = true; }
  std::mutex mutex;
  std::condition_variable filterSpaceCond;
  std::condition_variable writerDataCond;
  Ring<DataBlock *> writerBlockRing;
  Ring<SANE_Parameters> writerJobRing;
  uint64_t ringEpoch = 0;  // bumped when an abort empties the block ring
  BlockPool writerBlockPool;
  // Data pipe. The write end's copy is atomic: written only under the
  // mutex, read by other threads without it.
  int dataPipe[2] = {-1, -1};
  std::atomic<int> dataPipeWriteFd{-1};
  bool writing = false;  // writer thread inside its data callback
  int writingFd = -1;
  int closeFd = -1;      // to close once the callback returns
  uint64_t pipeBytesWritten = 0;       // bytes the writer put into the current data pipe
  bool pipeCountLost = false;          // a callback wrote bytes we did not count
  DataBlock *splicedBlocks = nullptr;  // blocks the data pipe may still read from
};
extern WriterLocked &gWriter;

// gParams.mutex (gParamsMutex): the client parameter ring. paramsCond: a
// page's parameters were published, or a stage went idle (stageEvents
// counts those, so that a start waiting for a page that no stage works on
// any more wakes and gives up). Defined in pipeline.cpp.
struct ParamsLocked {
  std::mutex mutex;
  std::condition_variable paramsCond;
  Ring<SANE_Parameters> clientParamRing;
  uint64_t stageEvents = 0;
};
extern ParamsLocked &gParams;

// gIdle.mutex guards events, the count of times a stage went idle; cond is
// signalled under it with every count. A waiter reads the count, checks the
// stages (without gIdle.mutex) and sleeps only while the count is unchanged,
// so a stage that goes idle after the check always wakes it. Both mutexes
// here are taken only with no other pipeline mutex held. Defined in
// pipeline.cpp.
struct IdleWait {
  std::mutex mutex;
  std::condition_variable cond;
  uint64_t events = 0;
};
extern IdleWait &gIdle;

// The device record's settings and parameter sets, as far as the pipeline
// shares them: the reader thread holds it exclusively while it starts the
// next batch page (the start rewrites the scan state, and in auto-size mode
// every setting and parameter set); every other use of the device from a
// stage, and the main thread's batch check, holds it shared. Taken with no
// pipeline mutex held, and no pipeline mutex is taken under it except for
// short ring accesses.
extern std::shared_mutex &gDeviceStateMutex;
using DeviceShared = std::shared_lock<std::shared_mutex>;
// Set when the scan's next batch pages rewrite the device's settings (auto
// size): the data callbacks then run under the shared lock too. Otherwise a
// batch start changes only the scan state, which no callback reads, and the
// callbacks, which may wait long for a slow reader of a pipe, hold no lock
// the reader thread would have to wait for.
extern std::atomic<bool> gBatchRewritesDevice;

// ---- lock-free shared values ---------------------------------------------------

// Abort counters (see pipeline.cpp): written under the mutex named, read
// anywhere.
extern std::atomic<uint64_t> gSession;  // gTransfer.mutex; defined in transfer.cpp
extern std::atomic<uint64_t> gDataGen;  // gWriter.mutex; defined in writer.cpp

// Read chunk of the reader, header included: the main thread writes it
// while the stages are idle, the reader owns it while reading.
extern std::atomic<uint32_t> gDataBufferReadSize;
extern std::atomic<uint32_t> gBlockSize;
extern std::atomic<int> gScanActive;

// Run flags (set at start-up, cleared at shutdown by stopPipelineStages) and waiting
// flags (the stage is blocked waiting for work).
extern std::atomic<bool> gReaderRun, gTransferRun, gFilterRun, gWriterRun;
extern std::atomic<bool> gReaderWaiting, gTransferWaiting, gFilterWaiting, gWriterWaiting;

// Wake pipe of the filter's poll (made once at start-up), and /dev/null,
// put under a descriptor still in use at an abort.
extern int gFilterWake[2];
extern int gNullFd;

// ---- helpers -------------------------------------------------------------------

// Announces that a stage has gone idle (or may have). Called with no
// pipeline mutex held.
void notifyIdle();
inline void logLine(const char *text) { fputs(text, stderr); }

// Waits on cond, under lock, until ready() holds; the stage counts as
// waiting meanwhile. false when run is found clear. The stage's mutex is let
// go while the idle announcement is made (the announcement takes mutexes of
// its own), and ready() is checked again before the wait, so neither the
// stage nor the idle waiter misses a wake-up.
template <typename Ready>
bool waitForWork(std::unique_lock<std::mutex> &lock, std::condition_variable &cond,
                 const std::atomic<bool> &run, std::atomic<bool> &waiting, Ready ready) {
  while (!ready()) {
    if (!run.load()) return false;
    waiting.store(true);
    lock.unlock();
    notifyIdle();
    lock.lock();
    if (!ready() && run.load()) cond.wait(lock);
    waiting.store(false);
  }
  return true;
}

// Takes the block at a block ring's read slot and clears the slot; the read
// index advances when the stage is done with the block.
inline DataBlock *takeReadSlot(Ring<DataBlock *> &ring) {
  DataBlock *b = ring.slots[ring.read];
  ring.slots[ring.read] = nullptr;
  return b;
}

// Block pools (caller holds the pool's mutex).
DataBlock *poolGet(BlockPool &pool);
DataBlock *poolReserve(BlockPool &pool);
DataBlock *poolEndBlock(BlockPool &pool);
void poolPut(BlockPool &pool, DataBlock *b);
void poolFree(BlockPool &pool);
void makeEndRecord(DataBlock *b, int status, int index, int last);

// Pipes.
int setNonBlocking(int fd);
// A pipe with both ends non-blocking; false (nothing left open) when it
// cannot be made so.
bool makeNonBlockingPipe(int fds[2]);
void growPipe(int fd);
void wakeFilter();
void drainFilterWake();
// Returns the spliced blocks that nobody can read from any more to the
// reader pool (caller holds gTransfer.mutex). In transfer.cpp.
void releaseSplicedBlocks();
// A block of the writer pool for the filter stage: a free one, or one the
// data pipe has been read past (caller holds gWriter.mutex). In writer.cpp.
DataBlock *writerPoolGet();
// Drops the blocks the data pipe holds by reference: their mappings go, and
// with them any chance of their pages being filled again while the pipe's
// reader may still read them (caller holds gWriter.mutex). In writer.cpp.
void dropSplicedWriterBlocks();
// Releases a block and its buffer for good.
void releaseBlock(DataBlock *b);

// Queues a page: a reader job (scan, tagged with session) and a transfer job
// together, when both rings have room. Caller holds gReader.mutex and,
// inside it, gTransfer.mutex. In reader.cpp.
void queuePageJobs(const SANE_Parameters &scan, const SANE_Parameters &transfer, uint64_t session);

// Job parameters of the device, zero without one.
SANE_Parameters scanParamsOrZero();
SANE_Parameters outputParamsOrZero(int flag);

// Idle checks, one per stage file.
bool readerIdle();
bool transferIdle();
bool filterIdle();
bool writerIdle();

}  // namespace stages

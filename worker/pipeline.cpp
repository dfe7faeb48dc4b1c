// The page pipeline's shared part: the block pools, the pipes' helpers,
// the job-ring resets, the abort protocol, the idle waits, and starting and
// stopping the four stage threads (reader.cpp, transfer.cpp,
// filterstage.cpp, writer.cpp hold the stages; stages.h what they share).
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
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "worker/device.h"
#include "worker/records.h"
#include "worker/stages.h"

namespace stages {

ParamsLocked &gParams = lastingObject<ParamsLocked>();
IdleWait &gIdle = lastingObject<IdleWait>();
std::shared_mutex &gDeviceStateMutex = lastingObject<std::shared_mutex>();
std::atomic<bool> gBatchRewritesDevice{false};

std::atomic<uint32_t> gBlockSize{kInitialBlockSize};
std::atomic<int> gScanActive{0};
int gNullFd = -1;

namespace {

std::atomic<long> gBlocksAllocated{0};
pthread_t gThreads[4];
bool gThreadStarted[4] = {false, false, false, false};

unsigned char *allocateBuffer(uint32_t size, bool mapped) {
  if (!mapped) return static_cast<unsigned char *>(std::malloc(size));
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<unsigned char *>(p);
}

}  // namespace

void releaseBlock(DataBlock *b) {
  if (b->mapped)
    munmap(b->data, b->capacity);
  else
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
  b->data = allocateBuffer(size, pool.mapped);
  if (b->data == nullptr) {
    delete b;
    return nullptr;
  }
  b->mapped = pool.mapped;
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

bool makeNonBlockingPipe(int fds[2]) {
  if (pipe(fds) != 0) return false;
  if (setNonBlocking(fds[0]) != 0 || setNonBlocking(fds[1]) != 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  return true;
}

void growPipe(int fd) {
#ifdef F_SETPIPE_SZ
  (void)fcntl(fd, F_SETPIPE_SZ, kPipeSize);
#else
  (void)fd;
#endif
}

namespace {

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

}  // namespace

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

namespace {

template <typename T>
void resetJobRing(Ring<T> &ring, const T &fill) {
  for (int i = 0; i < kRingSlots; ++i) {
    ring.slots[i] = fill;
    ring.tags[i] = 0;
  }
  ring.write = 0;
  ring.read = 0;
}

bool setUpProcessPipes() {
  if (gNullFd < 0) gNullFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (gFilterWake[0] < 0) {
    int fds[2];
    if (!makeNonBlockingPipe(fds)) return false;
    gFilterWake[0] = fds[0];
    gFilterWake[1] = fds[1];
  }
  return true;
}

}  // namespace

}  // namespace stages

// ---- public interface ------------------------------------------------------------

using namespace stages;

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
    std::lock_guard<std::mutex> lock(gReader.mutex);
    gReaderRun.store(false);
    gReader.readerJobCond.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(gTransfer.mutex);
    gTransfer.readerSpaceCond.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(gTransfer.mutex);
    gTransferRun.store(false);
    gTransfer.transferDataCond.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(gFilter.mutex);
    gFilter.transferSpaceCond.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(gTransfer.mutex);
    gFilterRun.store(false);
    gTransfer.filterPipeCond.notify_all();
    wakeFilter();
  }
  {
    std::lock_guard<std::mutex> lock(gWriter.mutex);
    gWriter.filterSpaceCond.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(gWriter.mutex);
    gWriterRun.store(false);
    gWriter.writerDataCond.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(gParams.mutex);
    gParams.paramsCond.notify_all();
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
  std::lock_guard<std::mutex> lock(gParams.mutex);
  resetJobRing(gParams.clientParamRing, fill);
}

void resetReaderJobRing() {
  SANE_Parameters fill = scanParamsOrZero();
  std::lock_guard<std::mutex> lock(gReader.mutex);
  resetJobRing(gReader.readerJobRing, fill);
}

void resetTransferJobRing() {
  SANE_Parameters fill = scanParamsOrZero();
  {
    std::lock_guard<std::mutex> lock(gTransfer.mutex);
    resetJobRing(gTransfer.transferJobRing, fill);
    gTransfer.readerSpaceCond.notify_all();
  }
}

void resetFilterJobRing() {
  SANE_Parameters fill = scanParamsOrZero();
  std::lock_guard<std::mutex> lock(gFilter.mutex);
  resetJobRing(gFilter.filterJobRing, fill);
  gFilter.transferSpaceCond.notify_all();
}

void resetWriterJobRing() {
  SANE_Parameters fill = outputParamsOrZero(1);
  std::lock_guard<std::mutex> lock(gWriter.mutex);
  resetJobRing(gWriter.writerJobRing, fill);
  gWriter.filterSpaceCond.notify_all();
}

void resetAllJobRings() {
  resetClientParamRing();
  resetReaderJobRing();
  resetTransferJobRing();
  resetFilterJobRing();
  resetWriterJobRing();
}

void readClientParams(SANE_Parameters *out) {
  std::lock_guard<std::mutex> lock(gParams.mutex);
  *out = gParams.clientParamRing.slots[gParams.clientParamRing.read];
}

int getScanActive() { return gScanActive.load(); }
void setScanActive(int active) { gScanActive.store(active); }
uint32_t getBlockSize() { return gBlockSize.load(); }
void setBlockSize(uint32_t size) { gBlockSize.store(size); }

namespace {
// Returns every block of a block ring to its pool (caller holds the ring's
// mutex) and bumps the ring's epoch, so that a stage that took a block
// before does not advance the emptied ring's read index afterwards.
void emptyBlockRing(Ring<DataBlock *> &ring, BlockPool &pool, uint64_t &epoch) {
  while (!ring.empty()) {
    poolPut(pool, takeReadSlot(ring));
    ring.read = nextIndex(ring.read);
  }
  epoch++;
}

void abortTransferLocked() {
  std::lock_guard<std::mutex> lock(gTransfer.mutex);
  if (gTransfer.internalPipe[1] >= 0)
    retireWriteEnd(gTransfer.internalPipe[1], gTransfer.writing, gTransfer.writingFd, &gTransfer.closeFd);
  // The filter thread closes a read end it has adopted (after it has seen
  // the abort), so it never polls a number that a new pipe has reused.
  if (gTransfer.internalPipe[0] >= 0 && !gTransfer.internalReadAdopted) close(gTransfer.internalPipe[0]);
  gTransfer.internalPipe[0] = gTransfer.internalPipe[1] = -1;
  gTransfer.internalReadFd.store(-1);
  gTransfer.internalWriteFd.store(-1);
  gTransfer.internalReadAdopted = false;
  releaseSplicedBlocks();
  gSession.fetch_add(1);
  emptyBlockRing(gTransfer.transferBlockRing, gTransfer.readerBlockPool, gTransfer.ringEpoch);
  wakeFilter();
  gTransfer.readerSpaceCond.notify_all();
}
}  // namespace

void abortTransfer() {
  abortTransferLocked();
  // A transfer thread waiting for room in the filter job ring drops its
  // block now (taken after gTransfer.mutex, never inside it).
  std::lock_guard<std::mutex> lock(gFilter.mutex);
  gFilter.transferSpaceCond.notify_all();
}

void abortWriter() {
  std::lock_guard<std::mutex> lock(gWriter.mutex);
  if (gWriter.dataPipe[1] >= 0)
    retireWriteEnd(gWriter.dataPipe[1], gWriter.writing, gWriter.writingFd, &gWriter.closeFd);
  if (gWriter.dataPipe[0] >= 0) close(gWriter.dataPipe[0]);
  gWriter.dataPipe[0] = gWriter.dataPipe[1] = -1;
  gWriter.dataPipeWriteFd.store(-1);
  gDataGen.fetch_add(1);
  dropSplicedWriterBlocks();
  emptyBlockRing(gWriter.writerBlockRing, gWriter.writerBlockPool, gWriter.ringEpoch);
  gWriter.filterSpaceCond.notify_all();
}

void freeReaderBlocks() {
  std::lock_guard<std::mutex> lock(gTransfer.mutex);
  releaseSplicedBlocks();
  poolFree(gTransfer.readerBlockPool);
}

void freeWriterBlocks() {
  std::lock_guard<std::mutex> lock(gWriter.mutex);
  dropSplicedWriterBlocks();
  poolFree(gWriter.writerBlockPool);
}
bool stagesIdle() { return readerIdle() && transferIdle() && filterIdle() && writerIdle(); }

namespace stages {

void notifyIdle() {
  {
    std::lock_guard<std::mutex> lock(gIdle.mutex);
    gIdle.events++;
    gIdle.cond.notify_all();
  }
  std::lock_guard<std::mutex> lock(gParams.mutex);
  gParams.stageEvents++;
  gParams.paramsCond.notify_all();
}

namespace {

uint64_t idleEvents() {
  std::lock_guard<std::mutex> lock(gIdle.mutex);
  return gIdle.events;
}

// Every stage announces when it goes idle, so the waits below wake at once.
// They still look at the stages again after this long without an
// announcement: a path to idleness that ever went unannounced then costs
// this much, never a hang of the request loop.
constexpr auto kIdleRecheck = std::chrono::milliseconds(20);

// Sleeps until a stage announces idleness after seen was read, or until
// the deadline (if any) passes, or at most kIdleRecheck. false on the
// deadline.
bool waitIdleEvent(uint64_t seen, const std::chrono::steady_clock::time_point *deadline) {
  std::unique_lock<std::mutex> lock(gIdle.mutex);
  auto changed = [seen] { return gIdle.events != seen; };
  const auto recheck = std::chrono::steady_clock::now() + kIdleRecheck;
  if (deadline == nullptr || *deadline > recheck) {
    gIdle.cond.wait_until(lock, recheck, changed);
    return true;
  }
  return gIdle.cond.wait_until(lock, *deadline, changed);
}

// Waits until done() holds; done() is evaluated with no idle mutex held and
// again after every idle announcement. false when the deadline passes first.
template <typename Done>
bool waitForIdleState(Done done, const std::chrono::steady_clock::time_point *deadline) {
  for (;;) {
    const uint64_t seen = idleEvents();
    if (done()) return true;
    if (!waitIdleEvent(seen, deadline)) return done();
  }
}

}  // namespace

}  // namespace stages

void waitStagesIdle(bool *pipeExists) {
  waitForIdleState(stagesIdle, nullptr);
  if (pipeExists) *pipeExists = gWriter.dataPipeWriteFd.load() >= 0;
}

bool waitStagesIdleFor(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  return waitForIdleState(stagesIdle, &deadline);
}

void waitWriterOrPipe() {
  waitForIdleState([] { return gWriterWaiting.load() || gWriter.dataPipeWriteFd.load() >= 0; },
                   nullptr);
}

void setDataBufferReadSize(uint32_t size) { gDataBufferReadSize.store(size); }
uint32_t getDataBufferReadSize() { return gDataBufferReadSize.load(); }

int getDataPipeWriteFd() { return gWriter.dataPipeWriteFd.load(); }

SANE_Status createDataPipe(bool *created) {
  if (created) *created = false;
  std::lock_guard<std::mutex> lock(gWriter.mutex);
  if (gWriter.dataPipe[1] >= 0) {
    if (created) *created = true;
    return SANE_STATUS_GOOD;
  }
  int fds[2];
  if (pipe(fds) != 0) return SANE_STATUS_IO_ERROR;
  gWriter.dataPipe[0] = fds[0];
  gWriter.dataPipe[1] = fds[1];
  gWriter.dataPipeWriteFd.store(fds[1]);
  gDataGen.fetch_add(1);
  gWriter.pipeBytesWritten = 0;
  gWriter.pipeCountLost = false;
  growPipe(fds[1]);
  if (created) *created = true;
  if (setNonBlocking(fds[1]) != 0) return SANE_STATUS_IO_ERROR;
  return SANE_STATUS_GOOD;
}

void queueFirstPage(const SANE_Parameters &scanParams, const SANE_Parameters &transferParams) {
  {
    std::lock_guard<std::mutex> lock(gReader.mutex);
    gReader.pagesStarted = 1;
    gReader.pagesRead = 0;
    gReader.batchError = 0;
    gReader.batchErrorPage = 0;
    gReader.batchScanPage = 1;
    gReader.batchClientPage = 1;
    {
      std::lock_guard<std::mutex> tlock(gTransfer.mutex);
      queuePageJobs(scanParams, transferParams, gSession.load());
    }
    gReader.readerJobCond.notify_all();
  }
}

SANE_Status waitPagePublished() {
  std::unique_lock<std::mutex> lock(gParams.mutex);
  while (gParams.clientParamRing.empty()) {
    // A page that no stage is working on any more will never be published:
    // the stages are checked after every idle announcement.
    const uint64_t seen = gParams.stageEvents;
    lock.unlock();
    bool idle = stagesIdle();
    lock.lock();
    if (!gParams.clientParamRing.empty()) break;
    if (idle) return SANE_STATUS_IO_ERROR;
    gParams.paramsCond.wait_for(lock, kIdleRecheck, [seen] {
      return !gParams.clientParamRing.empty() || gParams.stageEvents != seen;
    });
  }
  return SANE_STATUS_GOOD;
}

SANE_Status releaseBatchPage() {
  SANE_Status status = SANE_STATUS_GOOD;
  {
    std::lock_guard<std::mutex> lock(gReader.mutex);
    uint32_t p = gReader.batchClientPage + 1;
    if (p >= gReader.batchErrorPage) status = static_cast<SANE_Status>(gReader.batchError);
    gReader.batchClientPage = p;
    gReader.pagesStarted++;
    gReader.readerJobCond.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(gParams.mutex);
    if (!gParams.clientParamRing.empty()) gParams.clientParamRing.read = nextIndex(gParams.clientParamRing.read);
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
    std::lock_guard<std::mutex> lock(gTransfer.mutex);
    c.readerPoolBlocks = gTransfer.readerBlockPool.count;
  }
  {
    std::lock_guard<std::mutex> lock(gWriter.mutex);
    c.writerPoolBlocks = gWriter.writerBlockPool.count;
  }
  return c;
}


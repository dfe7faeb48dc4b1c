// The filter stage: reads the records back from the internal pipe,
// publishes each page's parameters for the client, runs every record
// through the filter glue and cuts the result into blocks of whole lines for
// the writer block ring. It owns the filter job ring (gFilter), the read end
// of the internal pipe it has adopted, and the wake pipe of its poll.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "worker/device.h"
#include "worker/filterglue.h"
#include "worker/pipeline.h"
#include "worker/records.h"
#include "worker/stages.h"

namespace stages {

FilterLocked &gFilter = lastingObject<FilterLocked>();
std::atomic<bool> gFilterRun{true};
std::atomic<bool> gFilterWaiting{false};
int gFilterWake[2] = {-1, -1};

namespace {

// What the filter polls: the read end fd of its pipe and the wake pipe.
void setPollSet(struct pollfd pfd[2], int fd) {
  pfd[0].fd = fd;
  pfd[0].events = POLLIN;
  pfd[0].revents = 0;
  pfd[1].fd = gFilterWake[0];
  pfd[1].events = POLLIN;
  pfd[1].revents = 0;
}

}  // namespace

bool filterIdle() {
  std::lock_guard<std::mutex> lock(gTransfer.mutex);
  if (!gFilterWaiting.load()) return false;
  if (gTransfer.filterWaitState == kFilterWaitPipe) return gTransfer.internalReadFd.load() < 0;
  if (gTransfer.filterWaitState != kFilterPolling) return false;
  // Polling its pipe: idle only when the pipe is still the live one and
  // nothing is there to be read (the filter closes its descriptor under
  // gTransfer.mutex, so the number is valid here).
  if (gTransfer.filterSession != gSession.load()) return false;
  struct pollfd pfd[2];
  setPollSet(pfd, gTransfer.filterFd);
  int rc = poll(pfd, 2, 0);
  return rc == 0;
}

namespace {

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
    std::lock_guard<std::mutex> lock(gWriter.mutex);
    rb.block = writerPoolGet();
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
    std::lock_guard<std::mutex> lock(gWriter.mutex);
    poolPut(gWriter.writerBlockPool, rb.block);
  } else {
    giveRecordBuffer(fs, rb.data, rb.size);
  }
  rb = RecordBuf{};
}

void closeFilterPipe(FilterState &fs) {
  std::lock_guard<std::mutex> lock(gTransfer.mutex);
  if (fs.fd >= 0) close(fs.fd);
  fs.fd = -1;
  gTransfer.filterFd = -1;
  gTransfer.filterSession = 0;
  releaseSplicedBlocks();
}

// The filter has read a whole record (consumed bytes in all of this pipe):
// blocks spliced before it may be filled again.
void noteRecordRead(FilterState &fs) {
  std::lock_guard<std::mutex> lock(gTransfer.mutex);
  gTransfer.consumedSession = fs.session;
  gTransfer.consumedBytes = fs.consumed;
  if (gTransfer.splicedBlocks != nullptr) releaseSplicedBlocks();
}

// The jobs a filter call works with: the filter job at the filter job
// ring's read index and the writer job at the writer job ring's write index,
// each read under its own mutex.
void readPageJobs(SANE_Parameters *fjob, SANE_Parameters *wjob) {
  {
    std::lock_guard<std::mutex> lock(gFilter.mutex);
    *fjob = gFilter.filterJobRing.slots[gFilter.filterJobRing.read];
  }
  {
    std::lock_guard<std::mutex> lock(gWriter.mutex);
    *wjob = gWriter.writerJobRing.slots[gWriter.writerJobRing.write];
  }
}

// The filter module drops what it holds of the page: one last call with an
// empty band, its output released unread.
void filterResetCall(FilterState &fs) {
  FilterBand in{fs.recordCount, 1, 0, nullptr, 0};
  FilterBand out{};
  SANE_Parameters fjob, wjob;
  readPageJobs(&fjob, &wjob);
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
// end. Caller holds gWriter.mutex through lock.
DataBlock *takeWriterBlock(std::unique_lock<std::mutex> &lock, bool endRecord) {
  for (;;) {
    while (gWriter.writerBlockRing.full()) {
      if (!gFilterRun.load()) return nullptr;
      gWriter.filterSpaceCond.wait(lock);
    }
    if (endRecord) {
      DataBlock *e = poolEndBlock(gWriter.writerBlockPool);
      if (e != nullptr) return e;
    }
    DataBlock *b = writerPoolGet();
    if (b != nullptr) return b;
    if (endRecord) {
      b = poolReserve(gWriter.writerBlockPool);
      if (b != nullptr) return b;
    } else {
      return nullptr;
    }
    if (!gFilterRun.load()) return nullptr;
    gWriter.filterSpaceCond.wait_for(lock, std::chrono::milliseconds(10));
  }
}

void pushWriterBlock(DataBlock *b) {
  gWriter.writerBlockRing.slots[gWriter.writerBlockRing.write] = b;
  gWriter.writerBlockRing.write = nextIndex(gWriter.writerBlockRing.write);
  gWriter.writerDataCond.notify_all();
}

// Ends the page for the client: the end block with status and the writer
// job ring's write index advanced. false when the thread must end.
bool sendPageEnd(FilterState &fs, int status, int index) {
  std::unique_lock<std::mutex> lock(gWriter.mutex);
  while (gWriter.writerJobRing.full()) {
    if (!gFilterRun.load()) return false;
    gWriter.filterSpaceCond.wait(lock);
  }
  DataBlock *b = takeWriterBlock(lock, true);
  if (b == nullptr) return false;
  b->job = gWriter.writerJobRing.slots[gWriter.writerJobRing.write];
  gWriter.writerJobRing.write = nextIndex(gWriter.writerJobRing.write);
  makeEndRecord(b, status, index, 1);
  b->tag = fs.pageGen;
  pushWriterBlock(b);
  return true;
}

// The input page has ended: its filter job is done with.
void finishInputPage(FilterState &fs) {
  {
    std::lock_guard<std::mutex> lock(gFilter.mutex);
    if (!gFilter.filterJobRing.empty()) gFilter.filterJobRing.read = nextIndex(gFilter.filterJobRing.read);
    gFilter.transferSpaceCond.notify_all();
  }
  fs.recordCount = 0;
  fs.discarding = false;
}

// Ends the page for the client at once with status (the end block has
// index). Unless the band was the input page's end, the rest of the input
// page is dropped; the filter module is reset at its end.
void endPageEarly(FilterState &fs, int status, int index, const FilterBand &band) {
  if (!sendPageEnd(fs, status, index)) return;
  if (band.last) {
    finishInputPage(fs);
  } else {
    fs.discarding = true;
    fs.recordCount = band.index + 1;
  }
}

// Publishes the page at its first record: the writer job and the client's
// parameters.
void publishPage(FilterState &fs) {
  SANE_Parameters fjob;
  {
    std::lock_guard<std::mutex> lock(gFilter.mutex);
    fjob = gFilter.filterJobRing.slots[gFilter.filterJobRing.read];
  }
  SANE_Parameters out = outputParamsOrZero(1);
  SANE_Parameters client{};
  {
    DeviceShared device(gDeviceStateMutex);
    if (getClientParams(&client) != SANE_STATUS_GOOD) client = SANE_Parameters{};
  }
  {
    std::lock_guard<std::mutex> lock(gWriter.mutex);
    SANE_Parameters w = out;
    w.bytes_per_line = fjob.bytes_per_line;
    w.pixels_per_line = fjob.pixels_per_line;
    w.lines = fjob.lines;
    gWriter.writerJobRing.slots[gWriter.writerJobRing.write] = w;
    fs.published = w;
    fs.pageGen = gDataGen.load();
  }
  {
    std::lock_guard<std::mutex> lock(gParams.mutex);
    SANE_Parameters c = out;
    c.pixels_per_line = fjob.pixels_per_line;
    c.lines = fjob.lines;
    if (client.depth == 1 && fjob.depth == 8)
      c.bytes_per_line = (fjob.pixels_per_line + 7) / 8;
    else
      c.bytes_per_line = fjob.bytes_per_line;
    if (!gParams.clientParamRing.full()) {
      gParams.clientParamRing.slots[gParams.clientParamRing.write] = c;
      gParams.clientParamRing.write = nextIndex(gParams.clientParamRing.write);
    }
    gParams.paramsCond.notify_all();
  }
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
    std::unique_lock<std::mutex> lock(gWriter.mutex);
    if (fs.pageGen != gDataGen.load()) return kCutDone;  // the data pipe is gone
    DataBlock *b = takeWriterBlock(lock, false);
    if (b == nullptr) {
      if (!gFilterRun.load()) return kCutStop;
      lock.unlock();
      logLine("can't allocate memory\n");
      return kCutNoMem;
    }
    int64_t room = static_cast<int64_t>(b->capacity) - kRecordHeaderLength;
    int64_t bpl = gWriter.writerJobRing.slots[gWriter.writerJobRing.write].bytes_per_line;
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
  std::unique_lock<std::mutex> lock(gWriter.mutex);
  int64_t bpl = gWriter.writerJobRing.slots[gWriter.writerJobRing.write].bytes_per_line;
  if (out.length > room || bpl <= 0 || out.length > (room / bpl) * bpl) return false;
  DataBlock *b = rb.block;
  rb = RecordBuf{};
  if (fs.pageGen != gDataGen.load()) {  // the data pipe is gone
    poolPut(gWriter.writerBlockPool, b);
    return true;
  }
  while (gWriter.writerBlockRing.full()) {
    if (!gFilterRun.load()) {
      poolPut(gWriter.writerBlockPool, b);
      *stop = true;
      return true;
    }
    gWriter.filterSpaceCond.wait(lock);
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
      std::unique_lock<std::mutex> lock(gTransfer.mutex);
      while (gTransfer.internalReadFd.load() < 0 || gTransfer.internalReadAdopted) {
        if (!gFilterRun.load()) {
          std::free(fs.spare);
          return nullptr;
        }
        gTransfer.filterWaitState = kFilterWaitPipe;
        gFilterWaiting.store(true);
        lock.unlock();
        notifyIdle();
        lock.lock();
        if ((gTransfer.internalReadFd.load() < 0 || gTransfer.internalReadAdopted) &&
            gFilterRun.load())
          gTransfer.filterPipeCond.wait(lock);
        gFilterWaiting.store(false);
        gTransfer.filterWaitState = kFilterBusy;
      }
      fs.fd = gTransfer.internalReadFd.load();
      fs.session = gTransfer.internalSession;
      fs.consumed = 0;
      gTransfer.internalReadAdopted = true;
      gTransfer.filterFd = fs.fd;
      gTransfer.filterSession = fs.session;
      continue;
    }

    struct pollfd pfd[2];
    setPollSet(pfd, fs.fd);
    {
      std::lock_guard<std::mutex> lock(gTransfer.mutex);
      gTransfer.filterWaitState = kFilterPolling;
    }
    gFilterWaiting.store(true);
    notifyIdle();
    int rc = poll(pfd, 2, -1);
    gFilterWaiting.store(false);
    {
      std::lock_guard<std::mutex> lock(gTransfer.mutex);
      gTransfer.filterWaitState = kFilterBusy;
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
    readPageJobs(&fjob, &wjob);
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
      endPageEarly(fs, SANE_STATUS_INVAL, band.index, band);
      continue;
    }
    if (out.last) {
      SANE_Parameters result = outputParamsOrZero(0);
      std::unique_lock<std::mutex> lock(gWriter.mutex);
      while (gWriter.writerJobRing.full()) {
        if (!gFilterRun.load()) break;
        gWriter.filterSpaceCond.wait(lock);
      }
      gWriter.writerJobRing.slots[gWriter.writerJobRing.write] = result;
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
      endPageEarly(fs, SANE_STATUS_NO_MEM, out.index, band);
      continue;
    }
    if (!out.last) continue;
    if (!sendPageEnd(fs, out.status, out.index)) continue;
    if (band.last) finishInputPage(fs);
  }
}

}  // namespace

}  // namespace stages

void *filterThread(void *) { return stages::filterThreadBody(); }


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


// The page pipeline: four threads carry every page from the scanner to the
// client while the main thread goes on serving requests.
//
//   reader   --gTransferBlockRing-->  transfer  --internal pipe-->  filter
//   filter   --gWriterBlockRing-->    writer    --data pipe-->      client
//
// Page jobs (one SANE_Parameters per page) travel in five job rings beside
// the data, so each stage knows the geometry of the page it works on while
// the next page is already on its way.
//
// Threading model (every lock has one purpose; worker/stages.h keeps each
// mutex in one struct with the fields it guards and its conditions):
//   gReader.mutex    reader job ring and the page/batch counters
//   gTransfer.mutex  transfer block ring, transfer job ring, reader block
//                    pool, the internal pipe and the blocks it holds by
//                    reference
//   gFilter.mutex    filter job ring
//   gWriter.mutex    writer block ring, writer job ring, writer block pool,
//                    the data pipe
//   gParams.mutex    client parameter ring
// The only nesting is gTransfer.mutex inside gReader.mutex when a page job
// is queued in the reader and transfer job rings together. Data callbacks,
// saneRead, saneStart and doFilterProcess run with no pipeline mutex held.
//
// A stage counts as idle only while it waits for new work (a page job, a
// block, a record, a pipe); a stage that waits for room in the middle of a
// page is busy. The start and cancel handlers act on the device and the rings
// only when all four are idle.
#pragma once

#include <cstdint>

#include "worker/sane.h"

// Thread bodies; each returns NULL once its run flag is found clear.
void *readerThread(void *);
void *filterThread(void *);
void *transferThread(void *);
void *writerThread(void *);

// Creates the four threads in the order reader, filter, transfer, writer.
// Returns 0, or -1 when a thread cannot be created (the threads already
// made are stopped and joined again; the worker cannot scan without all
// four).
int startPipelineThreads();
// Clears the run flags (reader, transfer, filter, writer) and wakes every
// waiter under the mutex it waits with.
void stopPipelineStages();
// Joins the threads in the order reader, filter, transfer, writer.
void joinPipelineThreads();
// The shutdown of the request loop up to the join: stop the stages, close
// both pipes and empty the block rings, empty the five job rings, join.
// The caller then closes its descriptors and frees the block pools.
void shutdownPipeline();

// Emptying the job rings: both indices to 0 and every slot to outputParams
// (client parameter and writer rings) or scanParams (the other three), zero
// without a device. Call in the order client, reader, transfer, filter,
// writer (resetAllJobRings does).
void resetClientParamRing();
void resetReaderJobRing();
void resetTransferJobRing();
void resetFilterJobRing();
void resetWriterJobRing();
void resetAllJobRings();

// The parameters at the read slot of the client parameter ring: before a
// page has started, the output parameters of the current options; once the
// filter thread has published the started page, that page's.
void readClientParams(SANE_Parameters *out);

// A scan is running; the request loop polls without waiting while it is set.
int getScanActive();
void setScanActive(int active);

// Buffer size of every block; 0x300000 at start-up, raised by a start.
uint32_t getBlockSize();
void setBlockSize(uint32_t size);

// Close the internal pipe and empty the transfer block ring; close the data
// pipe and empty the writer block ring.
void abortTransfer();
void abortWriter();

// Release a block pool with its buffers.
void freeReaderBlocks();
void freeWriterBlocks();

// Reads exactly n bytes from a non-blocking descriptor; 0, or -1 at end of
// file or on an error.
int doReadFilter(int fd, unsigned char *buffer, uint32_t n);

// ---- Used by the start and cancel handlers --------------------------------

// Waits until all four stages are idle. pipeExists, when given, receives
// whether a data pipe exists.
void waitStagesIdle(bool *pipeExists);
// All four stages idle right now.
bool stagesIdle();
// Waits at most ms milliseconds for all four stages to be idle; whether they
// are.
bool waitStagesIdleFor(int ms);
// isBatchRunning for the main thread: never at the same time as the reader
// thread's start of the next batch page.
bool pipelineBatchRunning();
// Whether the scan's next batch pages rewrite the device's settings (auto
// size in batch mode); set by the first-page start while the stages are idle.
void setBatchRewritesDevice(bool rewrites);
// Batch release: waits as long as the writer is working and there is no
// data pipe.
void waitWriterOrPipe();

// Read chunk of the reader, 4-byte header included.
void setDataBufferReadSize(uint32_t size);
uint32_t getDataBufferReadSize();

// The data pipe: its write end (the port of a start reply) or -1.
int getDataPipeWriteFd();
// Creates the data pipe if there is none. 0, or 9 when it cannot be made;
// when its write end cannot be made non-blocking the pipe stays and 9 is
// returned too (*created tells the two apart).
SANE_Status createDataPipe(bool *created);

// First page of a scan: fresh counters, a reader job (scanParams) and a
// transfer job (transferParams); wakes the reader.
void queueFirstPage(const SANE_Parameters &scanParams, const SANE_Parameters &transferParams);
// Waits until the filter thread has published a page in the client
// parameter ring. Returns 0, or 9 when the pipeline has gone idle without
// publishing it (the page was lost on the way).
SANE_Status waitPagePublished();
// Batch release of the next page: the status recorded for it (0 when none),
// the client's page counter advanced, the reader woken, and the previous
// page's parameters dropped from the client parameter ring.
SANE_Status releaseBatchPage();

// ---- Test support ---------------------------------------------------------

// Number of blocks in each pool and allocated in all (for the tests of the
// block pools and of memory growth).
struct PipelineCounts {
  int readerPoolBlocks;
  int writerPoolBlocks;
  long blocksAllocated;
};
PipelineCounts pipelineCounts();

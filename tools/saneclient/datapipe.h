// The reading side of the worker's data pipe: the image data stream of the
// SANE network protocol, a run of records per page (4-byte big-endian length
// and that many bytes; the length 0xFFFFFFFF and one status byte end a page).
//
// The port of a SANE_NET_START reply is the worker's descriptor number of the
// pipe's write end; the process that started the worker reaches the pipe
// through /proc/<worker pid>/fd/<port>. Every read waits at most the given
// time-out and throws ClientError otherwise, so a test never hangs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/saneclient/saneclient.h"

namespace saneclient {

struct DataRecord {
  bool pageEnd = false;
  uint8_t status = 0;  // of a page-end record
  std::string data;    // of a data record
};

// One page as it came off the pipe.
struct DataPage {
  std::vector<uint32_t> recordLengths;  // data records, in order
  std::string bytes;                    // their data, concatenated
  uint8_t status = 0;                   // of the page-end record
};

class DataPipe {
 public:
  DataPipe() = default;
  ~DataPipe();
  DataPipe(const DataPipe &) = delete;
  DataPipe &operator=(const DataPipe &) = delete;

  // Opens the worker's data pipe for reading. Throws ClientError(kIo) when
  // it cannot be opened.
  void open(pid_t workerPid, int port);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Reads one record. A length above maxRecord is a framing error
  // (ClientError kIo); the end of the stream is kEof, a time-out kTimeout.
  DataRecord readRecord(int timeoutMs, uint32_t maxRecord = 64u << 20);
  // Reads records up to and including the page-end record. With keepBytes
  // false the data are counted (recordLengths) but not kept.
  DataPage readPage(int timeoutMs, uint32_t maxRecord = 64u << 20, bool keepBytes = true);
  // True when the stream ends (all writers gone) within the time-out with no
  // byte in between; false when a byte arrives first. Throws kTimeout when
  // neither happens.
  bool waitEof(int timeoutMs);
  // Bytes waiting in the pipe after up to ms milliseconds.
  size_t bytesAvailable(int ms);

 private:
  void readExact(void *buffer, size_t n, int64_t deadlineMs);
  int fd_ = -1;
  std::string scratch_;
};

}  // namespace saneclient

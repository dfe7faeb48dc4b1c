// The reading side of the worker's data pipe.
#include "tools/saneclient/datapipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace saneclient {

namespace {
// Reads length-prefixed records from a non-blocking descriptor that open obtains through the
// worker's /proc entry. readRecord and readPage turn their time-out into one absolute deadline and
// pass it to readExact, which alternates reads and polls until the requested bytes are in. An
// exception in the middle of a record leaves the stream between record boundaries, so reading
// cannot simply resume. waitEof and bytesAvailable inspect the same descriptor, and waitEof
// consumes the byte it finds.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
// Each byte is widened to unsigned before the shift, so a first byte of 0x80 or more does not
// overflow a signed int. 00 00 1D 10 gives 7440.
uint32_t be32(const unsigned char *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
}  // namespace

DataPipe::~DataPipe() { close(); }

void DataPipe::open(pid_t workerPid, int port) {
  close();
  std::string path = "/proc/" + std::to_string(workerPid) + "/fd/" + std::to_string(port);
  // Opening the /proc entry creates a new open file description, so O_NONBLOCK applies to this
  // reader alone and leaves the worker's end as it was.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0)
    throw ClientError(ClientError::kIo, "cannot open data pipe " + path + ": " + strerror(errno));
}

void DataPipe::close() {
  if (fd_ >= 0) ::close(fd_);
  // The reset makes a repeated close harmless, which open and the destructor rely on.
  fd_ = -1;
}

void DataPipe::readExact(void *buffer, size_t n, int64_t deadlineMs) {
  unsigned char *p = static_cast<unsigned char *>(buffer);
  size_t done = 0;
  while (done < n) {
    ssize_t k = ::read(fd_, p + done, n - done);
    if (k > 0) {
      done += static_cast<size_t>(k);
      continue;
    }
    if (k == 0) throw ClientError(ClientError::kEof, "data pipe ended");
    if (errno == EINTR) continue;
    if (errno != EAGAIN) throw ClientError(ClientError::kIo, std::string("data pipe: ") + strerror(errno));
    // The deadline is checked only when the pipe is empty, so bytes already waiting are still
    // taken after it has passed.
    int64_t left = deadlineMs - nowMs();
    if (left <= 0) throw ClientError(ClientError::kTimeout, "data pipe: time-out");
    struct pollfd pfd{fd_, POLLIN, 0};
    // The result is not needed: the loop reads again and finds data, the end or an empty pipe. The
    // cap of one second also keeps the value within int.
    poll(&pfd, 1, static_cast<int>(left > 1000 ? 1000 : left));
  }
}

DataRecord DataPipe::readRecord(int timeoutMs, uint32_t maxRecord) {
  if (fd_ < 0) throw ClientError(ClientError::kIo, "data pipe not open");
  int64_t deadline = nowMs() + timeoutMs;
  unsigned char header[4];
  readExact(header, 4, deadline);
  uint32_t n = be32(header);
  DataRecord r;
  // Tested before the length limit, since the marker read as a length would exceed any limit below
  // it.
  if (n == 0xFFFFFFFFu) {
    r.pageEnd = true;
    readExact(&r.status, 1, deadline);
    return r;
  }
  // Checked before the resize, so a corrupt length does not lead to a huge allocation.
  if (n > maxRecord)
    throw ClientError(ClientError::kIo, "data pipe: record length " + std::to_string(n));
  r.data.resize(n);
  if (n > 0) readExact(&r.data[0], n, deadline);
  return r;
}

DataPage DataPipe::readPage(int timeoutMs, uint32_t maxRecord, bool keepBytes) {
  if (fd_ < 0) throw ClientError(ClientError::kIo, "data pipe not open");
  // One deadline covers the whole page, however many records it has.
  int64_t deadline = nowMs() + timeoutMs;
  DataPage page;
  for (;;) {
    unsigned char header[4];
    readExact(header, 4, deadline);
    uint32_t n = be32(header);
    if (n == 0xFFFFFFFFu) {
      readExact(&page.status, 1, deadline);
      return page;
    }
    if (n > maxRecord)
      throw ClientError(ClientError::kIo, "data pipe: record length " + std::to_string(n));
    page.recordLengths.push_back(n);
    if (keepBytes) {
      size_t at = page.bytes.size();
      page.bytes.resize(at + n);
      if (n > 0) readExact(&page.bytes[at], n, deadline);
    } else {
      // The scratch buffer only grows and is reused, so discarded records rarely cost an
      // allocation.
      if (scratch_.size() < n) scratch_.resize(n);
      if (n > 0) readExact(&scratch_[0], n, deadline);
    }
  }
}

bool DataPipe::waitEof(int timeoutMs) {
  if (fd_ < 0) return true;
  int64_t deadline = nowMs() + timeoutMs;
  for (;;) {
    unsigned char b;
    ssize_t k = ::read(fd_, &b, 1);
    if (k == 0) return true;
    if (k > 0) return false;
    // A read error other than these two counts as the end of the stream.
    if (errno != EAGAIN && errno != EINTR) return true;
    int64_t left = deadline - nowMs();
    if (left <= 0) throw ClientError(ClientError::kTimeout, "data pipe: no end");
    struct pollfd pfd{fd_, POLLIN, 0};
    poll(&pfd, 1, static_cast<int>(left > 1000 ? 1000 : left));
  }
}

size_t DataPipe::bytesAvailable(int ms) {
  if (fd_ < 0) return 0;
  struct pollfd pfd{fd_, POLLIN, 0};
  poll(&pfd, 1, ms);
  int n = 0;
  if (ioctl(fd_, FIONREAD, &n) != 0) return 0;
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace saneclient

// Data-stream records and the plain data callbacks.
#include "worker/records.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

uint32_t recordGetWord(const unsigned char *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void recordPutWord(unsigned char *p, uint32_t value) {
  p[0] = static_cast<unsigned char>(value >> 24);
  p[1] = static_cast<unsigned char>(value >> 16);
  p[2] = static_cast<unsigned char>(value >> 8);
  p[3] = static_cast<unsigned char>(value);
}

namespace {

// The descriptor is non-blocking: write what fits and go on until the
// record is out, waiting for room in polls of one second whenever the pipe
// is full (a reader that is slow to drain it is waited for without limit).
// A pipe with room takes the bytes at once, so the poll comes only after a
// write found no room: one system call per record while the reader keeps
// up. EAGAIN and EINTR only mean "try again"; anything else, and an error or
// invalid-descriptor event, breaks the stream. byReference hands the bytes
// over with vmsplice (the pipe takes references to the caller's pages and
// the reader copies out of them), falling back to write on a descriptor
// that is no pipe.
SANE_Status sendRecordBytes(int fd, const unsigned char *record, int length, bool byReference) {
  if (fd < 0 || length < 0 || (length > 0 && record == nullptr)) return SANE_STATUS_IO_ERROR;
  const unsigned char *p = record;
  size_t left = static_cast<size_t>(length);
  bool mustWait = false;
  while (left > 0) {
    if (mustWait) {
      struct pollfd pfd;
      pfd.fd = fd;
      pfd.events = POLLOUT;
      pfd.revents = 0;
      int rc = poll(&pfd, 1, 1000);
      if (rc < 0) {
        if (errno == EAGAIN || errno == EINTR) {
          errno = 0;
          continue;
        }
        return SANE_STATUS_IO_ERROR;
      }
      if (pfd.revents & (POLLERR | POLLNVAL)) return SANE_STATUS_IO_ERROR;
      if (!(pfd.revents & POLLOUT)) continue;
    }
    ssize_t n;
    if (byReference) {
      struct iovec v;
      v.iov_base = const_cast<unsigned char *>(p);
      v.iov_len = left;
      n = vmsplice(fd, &v, 1, SPLICE_F_NONBLOCK);
      if (n < 0 && (errno == EBADF || errno == EINVAL)) {
        byReference = false;  // not a pipe: plain writes
        continue;
      }
    } else {
      n = write(fd, p, left);
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        errno = 0;
        mustWait = true;
        continue;
      }
      return SANE_STATUS_IO_ERROR;
    }
    p += n;
    left -= static_cast<size_t>(n);
    // A partial write means the pipe is full now.
    mustWait = left > 0;
  }
  return SANE_STATUS_GOOD;
}

}  // namespace

SANE_Status writeRecord(ScanDevice *, int fd, unsigned char *record, int length,
                        const SANE_Parameters *) {
  return sendRecordBytes(fd, record, length, false);
}

void invertRecordData(unsigned char *record, int length) {
  if (record == nullptr || length <= 3) return;
  uint32_t n = recordGetWord(record);
  if (n == kPageEndMark) return;
  // Never complement past the bytes actually handed in.
  uint32_t avail = static_cast<uint32_t>(length - kRecordHeaderLength);
  if (n > avail) n = avail;
  unsigned char *d = record + kRecordHeaderLength;
  for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(~d[i]);
}

SANE_Status writeRecordInverted(ScanDevice *dev, int fd, unsigned char *record, int length,
                                const SANE_Parameters *job) {
  invertRecordData(record, length);
  return writeRecord(dev, fd, record, length, job);
}

SANE_Status spliceRecord(int fd, const unsigned char *record, int length) {
  return sendRecordBytes(fd, record, length, true);
}

SANE_Status beginNoop(ScanDevice *) { return SANE_STATUS_GOOD; }
SANE_Status endNoop(ScanDevice *) { return SANE_STATUS_GOOD; }

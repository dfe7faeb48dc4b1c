// The com channel: exact transfers, words and the three operations.
#include "worker/comchannel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

int gComReadFd = 1;
int gComWriteFd = 1;
// Read by whichever thread sends commands; set by tests before they start.
std::atomic<int> gComReadTimeoutMs{kComReadTimeoutMs};
// The read descriptor whose access mode has been looked at, and whether it
// can be read from; looked at once per descriptor rather than before every
// read. Cleared by comSetFds.
std::atomic<int> gModeCheckedFd{-1};
std::atomic<bool> gModeReadable{true};

// Whether fd is open for reading; a descriptor that is not open counts as
// readable, since its read fails at once and says so.
bool readableMode(int fd) {
  if (gModeCheckedFd.load() == fd) return gModeReadable.load();
  int flags = fcntl(fd, F_GETFL);
  bool readable = flags < 0 || (flags & O_ACCMODE) != O_WRONLY;
  if (flags >= 0) {
    gModeReadable.store(readable);
    gModeCheckedFd.store(fd);
  }
  return readable;
}

// A page takes a dozen request and reply exchanges, and the scanner answers
// most of them within microseconds. Looking for the reply this long before
// sleeping spares the reader a thread wake-up per exchange, which on a busy
// host costs more than the exchange itself; a reply that takes longer (a
// large READ) is waited for asleep.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);

// Waits until the read descriptor has something to say: bytes, end of file
// or an error (the read that follows tells which). false when the time-out
// passes first.
bool waitReadable(int fd) {
  // A descriptor that cannot be read from (not open, or open for writing
  // only) never becomes readable: the read fails at once and says so.
  if (!readableMode(fd)) return true;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::milliseconds(gComReadTimeoutMs.load());
  const Clock::time_point spinEnd = start + kSpinBeforeSleep;
  bool spinning = true;
  for (;;) {
    long long left = 0;
    if (!spinning) {
      left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left < 0) left = 0;
    }
    struct pollfd pfd;
    pfd.fd = fd;
    pfd.events = POLLIN;
    pfd.revents = 0;
    int rc = poll(&pfd, 1, static_cast<int>(left));
    if (rc > 0) return true;
    if (rc == 0) {
      if (spinning) {
        spinning = Clock::now() < spinEnd;
        continue;
      }
      return false;
    }
    if (errno != EINTR && errno != EAGAIN) return true;  // the read reports it
  }
}

void putBe32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

}  // namespace

void comInitHeader(ComPacketHeader *header, uint32_t length, uint16_t kind) {
  putBe32(header->length, length);
  header->kind[0] = static_cast<unsigned char>(kind >> 8);
  header->kind[1] = static_cast<unsigned char>(kind);
  header->type = kind == kComKindCommand ? kComTypeCommand : kComTypeData;
  header->zero = 0;
  for (unsigned char &b : header->reserved) b = 0;
}

void comInitCommandPacket(ComCommandPacket *packet, unsigned char opcode) {
  comInitHeader(&packet->header, 0x14, kComKindCommand);
  for (unsigned char &b : packet->cdb) b = 0;
  packet->cdb[0] = opcode;
}

int comSetReadTimeout(int ms) { return gComReadTimeoutMs.exchange(ms); }

void comSetFds(int readFd, int writeFd) {
  gComReadFd = readFd;
  gComWriteFd = writeFd;
  gModeCheckedFd.store(-1);
}

int comReadFd() { return gComReadFd; }
int comWriteFd() { return gComWriteFd; }

void comRead(void *buffer, size_t n) {
  unsigned char *p = static_cast<unsigned char *>(buffer);
  while (n > 0) {
    // The descriptor may be blocking: only a read that has something to
    // take is made, so that a silent peer cannot hold it for ever.
    if (!waitReadable(gComReadFd)) {
      fputs("no reply on the com channel\n", stderr);
      exit(2);
    }
    ssize_t got = read(gComReadFd, p, n);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) exit(2);  // end of file or a broken channel
    p += got;
    n -= static_cast<size_t>(got);
  }
}

void comWrite(const void *bytes, size_t n) {
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  while (n > 0) {
    ssize_t put = write(gComWriteFd, p, n);
    if (put < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (put <= 0) exit(2);
    p += put;
    n -= static_cast<size_t>(put);
  }
}

namespace {

// Writes exactly first and then second, in one system call when the
// channel takes both at once; the same rules as comWrite.
void comWriteBoth(const void *first, size_t firstLength, const void *second,
                  size_t secondLength) {
  struct iovec v[2];
  v[0].iov_base = const_cast<void *>(first);
  v[0].iov_len = firstLength;
  v[1].iov_base = const_cast<void *>(second);
  v[1].iov_len = secondLength;
  struct iovec *at = v;
  int count = secondLength > 0 ? 2 : 1;
  while (count > 0) {
    ssize_t put = writev(gComWriteFd, at, count);
    if (put < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (put <= 0) exit(2);
    size_t moved = static_cast<size_t>(put);
    while (count > 0 && moved >= at->iov_len) {
      moved -= at->iov_len;
      ++at;
      --count;
    }
    if (count > 0) {
      at->iov_base = static_cast<unsigned char *>(at->iov_base) + moved;
      at->iov_len -= moved;
    }
  }
}

uint32_t getBe32(const unsigned char *b) {
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

}  // namespace

uint32_t comGetWord() {
  unsigned char b[4];
  comRead(b, 4);
  return getBe32(b);
}

void comPutWord(uint32_t word) {
  unsigned char b[4];
  putBe32(b, word);
  comWrite(b, 4);
}

uint32_t comBulkReadEx(void *buffer, uint32_t max, uint32_t *count, bool *overrun) {
  if (overrun) *overrun = false;
  unsigned char request[8];
  putBe32(request, COM_READ);
  putBe32(request + 4, max);
  comWrite(request, sizeof request);
  // The status and count words come together.
  unsigned char words[8];
  comRead(words, sizeof words);
  uint32_t status = getBe32(words);
  uint32_t n = getBe32(words + 4);
  if (n > max) {
    fputs("n is more than size", stderr);
    // The announced bytes are on their way; drop them all so that the next
    // reply starts where it should. The peer's count never sizes a buffer.
    unsigned char scratch[4096];
    uint32_t left = n;
    while (left > 0) {
      uint32_t step = left < sizeof scratch ? left : static_cast<uint32_t>(sizeof scratch);
      comRead(scratch, step);
      left -= step;
    }
    if (count) *count = 0;
    if (overrun) *overrun = true;
    return kComStatusOverrun;
  }
  if (n > 0) comRead(buffer, n);
  if (count) *count = n;
  return status;
}

uint32_t comBulkRead(void *buffer, uint32_t max, uint32_t *count) {
  return comBulkReadEx(buffer, max, count, nullptr);
}

uint32_t comBulkWrite(const void *bytes, uint32_t length) {
  unsigned char request[8];
  putBe32(request, COM_WRITE);
  putBe32(request + 4, length);
  comWriteBoth(request, sizeof request, bytes, length);
  return comGetWord();
}

uint32_t comReset() {
  comPutWord(COM_RESET);
  return comGetWord();
}

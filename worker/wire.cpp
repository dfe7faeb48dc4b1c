// Request channel I/O.
#include "worker/wire.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {
// The one string buffer: every incoming string is read into it.
char gWireString[kWireStringSize];
}  // namespace

void wireFatal() {
  // _exit writes out no stdio buffers, hence the flush by hand; reply bytes still buffered in
  // stdout are dropped.
  std::fflush(stderr);
  _exit(2);
}

void wireRead(void *buffer, size_t n) {
  auto *p = static_cast<unsigned char *>(buffer);
  while (n > 0) {
    size_t got = std::fread(p, 1, n, stdin);
    if (got == 0) {
      // fread also returns 0 at end of file, where errno means nothing, so ferror is asked first.
      if (std::ferror(stdin) && (errno == EAGAIN || errno == EINTR)) {
        // The error flag is sticky: left set, it would make a later end of file with a stale errno
        // look like another retry.
        std::clearerr(stdin);
        continue;
      }
      wireFatal();
    }
    p += got;
    n -= got;
  }
}

void wireWrite(const void *data, size_t n) {
  const auto *p = static_cast<const unsigned char *>(data);
  while (n > 0) {
    size_t put = std::fwrite(p, 1, n, stdout);
    if (put == 0) {
      if (std::ferror(stdout) && (errno == EAGAIN || errno == EINTR)) {
        std::clearerr(stdout);
        continue;
      }
      wireFatal();
    }
    p += put;
    n -= put;
  }
}

void wireGetWord(int32_t *word) {
  unsigned char b[4];
  wireRead(b, 4);
  // Bytes 00 00 12 34 give 0x1234, FF FF FF FF gives -1. Widening to unsigned first keeps a top
  // byte of 0x80 or more from overflowing int in the shift.
  uint32_t v = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
               (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
  *word = static_cast<int32_t>(v);
}

int32_t wireGetWord() {
  int32_t w;
  wireGetWord(&w);
  return w;
}

void wirePutWord(int32_t word) {
  const uint32_t v = static_cast<uint32_t>(word);
  unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  wireWrite(b, 4);
}

void wireGetString(const char **out) {
  int32_t n = wireGetWord();
  // Checked before the cast to size_t, which would turn a negative length into a huge one. Exactly
  // 4096 still fits, its NUL landing at index 4095.
  if (n > kWireStringSize || n < 0) wireFatal();
  if (n == 0) {
    *out = nullptr;
    return;
  }
  wireRead(gWireString, static_cast<size_t>(n));
  // The peer's last byte should be the NUL; it is enforced so the text never
  // runs past what was read.
  gWireString[n - 1] = '\0';
  *out = gWireString;
}

void wirePutString(const char *text) {
  if (text == nullptr) {
    wirePutWord(0);
    return;
  }
  // An empty string goes out as length 1 and a lone NUL, so it stays distinct from NULL.
  size_t n = std::strlen(text) + 1;
  wirePutWord(static_cast<int32_t>(n));
  wireWrite(text, n);
}

void wireFlush() {
  while (std::fflush(stdout) != 0) {
    if (errno == EAGAIN || errno == EINTR) {
      std::clearerr(stdout);
      continue;
    }
    break;
  }
}

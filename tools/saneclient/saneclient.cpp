// Request-protocol client.
#include "tools/saneclient/saneclient.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace saneclient {

namespace {

// Speaks the worker's request protocol over two descriptors: each procedure writes its number and
// arguments, then reads the reply fields in wire order. Everything passes through putBytes and
// readExact, which handle partial transfers and time-outs; the word and string helpers add the
// encoding. Nothing is buffered between calls, so a field skipped or read twice shifts all later
// replies. Failure statuses are returned as data, while time-outs, I/O errors and malformed
// lengths throw ClientError.
int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Client::Client(int toWorker, int fromWorker, int timeoutMs)
    : to_(toWorker), from_(fromWorker), timeoutMs_(timeoutMs) {}

// The deadline covers the whole buffer, and a partial write just moves p forward. The poll is
// reached only when write reports EAGAIN, that is, on a non-blocking descriptor.
void Client::putBytes(const void *data, size_t n) {
  const auto *p = static_cast<const unsigned char *>(data);
  const int64_t deadline = nowMs() + timeoutMs_;
  while (n > 0) {
    ssize_t w = ::write(to_, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      int left = static_cast<int>(deadline - nowMs());
      if (left <= 0) throw ClientError(ClientError::kTimeout, "write timed out");
      struct pollfd pfd = {to_, POLLOUT, 0};
      poll(&pfd, 1, left);
      continue;
    }
    throw ClientError(ClientError::kIo, std::string("write failed: ") + std::strerror(errno));
  }
}

// Polls before each read, so the time-out also works on a blocking descriptor. Every call starts a
// new deadline, so a reply of many fields may take longer in total than timeoutMs_.
void Client::readExact(void *buffer, size_t n) {
  auto *p = static_cast<unsigned char *>(buffer);
  const int64_t deadline = nowMs() + timeoutMs_;
  while (n > 0) {
    int left = static_cast<int>(deadline - nowMs());
    if (left <= 0) throw ClientError(ClientError::kTimeout, "reply timed out");
    struct pollfd pfd = {from_, POLLIN, 0};
    int r = poll(&pfd, 1, left);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw ClientError(ClientError::kIo, "poll failed");
    }
    if (r == 0) throw ClientError(ClientError::kTimeout, "reply timed out");
    ssize_t got = ::read(from_, p, n);
    if (got == 0) throw ClientError(ClientError::kEof, "worker closed its output");
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw ClientError(ClientError::kIo, std::string("read failed: ") + std::strerror(errno));
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
}

// Sends the most significant byte first. Shifting the unsigned copy keeps negative values well
// defined: -1 goes out as FF FF FF FF.
void Client::putWord(int32_t w) {
  const uint32_t v = static_cast<uint32_t>(w);
  unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  putBytes(b, 4);
}

// The length word includes the NUL, which keeps NULL and the empty string apart: NULL is the word
// 0 alone, "" is 1 and a NUL, and "test" is 5 and five bytes.
void Client::putString(const WireString &s) {
  if (!s) {
    putWord(0);
    return;
  }
  putWord(static_cast<int32_t>(s->size() + 1));
  putBytes(s->c_str(), s->size() + 1);
}

int32_t Client::getWordRaw() {
  unsigned char b[4];
  readExact(b, 4);
  return static_cast<int32_t>((static_cast<uint32_t>(b[0]) << 24) |
                              (static_cast<uint32_t>(b[1]) << 16) |
                              (static_cast<uint32_t>(b[2]) << 8) | b[3]);
}

WireString Client::getStringRaw() {
  int32_t n = getWordRaw();
  if (n == 0) return std::nullopt;
  // Limits the allocation to 1 MiB when the stream is out of step. With 0 handled above, n is at
  // least 1 here, so back() below has a character to look at.
  if (n < 0 || n > (1 << 20)) throw ClientError(ClientError::kIo, "bad string length");
  std::string s = getBytes(static_cast<size_t>(n));
  if (s.back() != '\0') throw ClientError(ClientError::kIo, "string without NUL");
  s.pop_back();
  return s;
}

std::string Client::getBytes(size_t n) {
  std::string s(n, '\0');
  if (n) readExact(&s[0], n);
  return s;
}

InitReply Client::init(int32_t version, const WireString &user) {
  putWord(kInit);
  putWord(version);
  putString(user);
  // All reply fields are read whatever the status says, here and in the other procedures, so that
  // a failed request leaves the channel at the start of the next reply.
  InitReply r;
  r.status = getWordRaw();
  r.version = getWordRaw();
  return r;
}

OpenReply Client::open(const WireString &name) {
  putWord(kOpen);
  putString(name);
  OpenReply r;
  r.status = getWordRaw();
  r.handle = getWordRaw();
  r.resource = getStringRaw();
  return r;
}

int32_t Client::close(int32_t handle) {
  putWord(kClose);
  putWord(handle);
  return getWordRaw();
}

std::vector<OptionDescriptor> Client::getOptionDescriptors(int32_t handle) {
  putWord(kGetOptionDescriptors);
  putWord(handle);
  int32_t count = getWordRaw();
  // A count outside this range is taken as a sign of a broken stream and stops the loop before it
  // starts.
  if (count < 0 || count > 10000) throw ClientError(ClientError::kIo, "bad option count");
  std::vector<OptionDescriptor> out;
  for (int32_t i = 0; i < count; ++i) {
    // Each descriptor is preceded by a pointer word, where nonzero means NULL and no fields
    // follow. An empty entry is still stored, so that positions in the list remain option numbers.
    int32_t isNull = getWordRaw();
    if (isNull != 0) {
      out.emplace_back();
      continue;
    }
    OptionDescriptor d;
    d.name = getStringRaw();
    d.title = getStringRaw();
    d.desc = getStringRaw();
    d.type = getWordRaw();
    d.unit = getWordRaw();
    d.size = getWordRaw();
    d.cap = getWordRaw();
    d.constraintType = getWordRaw();
    switch (d.constraintType) {
      case 1:
        // The range has its own pointer word; when that is nonzero, the three values are not on
        // the wire and hasRange stays false.
        if (getWordRaw() == 0) {
          d.hasRange = true;
          d.min = getWordRaw();
          d.max = getWordRaw();
          d.quant = getWordRaw();
        }
        break;
      case 2: {
        d.wordArrayLength = getWordRaw();
        if (d.wordArrayLength < 1 || d.wordArrayLength > 10000)
          throw ClientError(ClientError::kIo, "bad word list");
        d.wordCount = getWordRaw();
        // The array length includes the count word, so the loop starts at 1. For the values 200,
        // 300 and 600 the array length is 4, the count is 3, and three words are read. The loop
        // follows the array length, which keeps the stream in step even if the count disagrees.
        for (int32_t k = 1; k < d.wordArrayLength; ++k) d.words.push_back(getWordRaw());
        break;
      }
      case 3: {
        d.stringArrayLength = getWordRaw();
        if (d.stringArrayLength < 1 || d.stringArrayLength > 10000)
          throw ClientError(ClientError::kIo, "bad string list");
        for (int32_t k = 0; k < d.stringArrayLength; ++k) {
          WireString s = getStringRaw();
          // NULL entries are not stored. With two strings the array length is 3, and the NULL at k
          // = 2 sets the flag; a NULL at an earlier position is skipped and leaves it false.
          if (s)
            d.strings.push_back(*s);
          else if (k == d.stringArrayLength - 1)
            d.stringListClosedByNull = true;
        }
        break;
      }
      default:
        break;
    }
    out.push_back(std::move(d));
  }
  return out;
}

ControlReply Client::controlOption(int32_t option, int32_t action, int32_t valueType,
                                   int32_t valueSize, int32_t valueLength,
                                   const std::vector<int32_t> &words, const std::string &bytes,
                                   int32_t handle) {
  // The length words are sent as given and not compared with words or bytes, so a caller can build
  // a request whose parts disagree. Matching them is up to the caller.
  putWord(kControlOption);
  putWord(handle);
  putWord(option);
  putWord(action);
  putWord(valueType);
  putWord(valueSize);
  putWord(valueLength);
  // With a value length of 0 or less, or a type outside 0 to 3, no value data follow, even if
  // words or bytes are filled.
  if (valueLength > 0 && valueType >= 0 && valueType <= 2) {
    for (int32_t w : words) putWord(w);
  } else if (valueLength > 0 && valueType == 3) {
    putBytes(bytes.data(), bytes.size());
  }
  ControlReply r;
  r.status = getWordRaw();
  r.info = getWordRaw();
  r.valueType = getWordRaw();
  // The layout follows the value type in the reply, not the one requested, because the worker's
  // answer decides which fields come next.
  if (r.valueType >= 0 && r.valueType <= 2) {
    r.valueSize = getWordRaw();
    r.wordCount = getWordRaw();
    if (r.wordCount < 0 || r.wordCount > (1 << 20))
      throw ClientError(ClientError::kIo, "bad word count");
    for (int32_t i = 0; i < r.wordCount; ++i) r.words.push_back(getWordRaw());
  } else if (r.valueType == 3) {
    r.length1 = getWordRaw();
    r.length2 = getWordRaw();
    if (r.length2 < 0 || r.length2 > (1 << 20)) throw ClientError(ClientError::kIo, "bad length");
    // The second length word decides how many bytes are read; the first is only recorded.
    r.bytes = getBytes(static_cast<size_t>(r.length2));
  } else {
    // Other types are taken to carry these two words and no values, after which the resource
    // string follows as usual.
    r.valueSize = getWordRaw();
    r.wordCount = getWordRaw();
  }
  r.resource = getStringRaw();
  return r;
}

// Action 0 reads the option. The request still carries one word, a 0, because its value length is
// 1.
ControlReply Client::getWord(int32_t option, int32_t valueType, int32_t handle) {
  return controlOption(option, 0, valueType, 4, 1, {0}, "", handle);
}

ControlReply Client::setWord(int32_t option, int32_t value, int32_t valueType, int32_t handle) {
  return controlOption(option, 1, valueType, 4, 1, {value}, "", handle);
}

// A get also sends a value: size NUL bytes, matching the length announced.
ControlReply Client::getString(int32_t option, int32_t size, int32_t handle) {
  return controlOption(option, 0, 3, size, size, {}, std::string(static_cast<size_t>(size), '\0'),
                       handle);
}

ControlReply Client::setString(int32_t option, const std::string &text, int32_t size,
                               int32_t handle) {
  std::string bytes = text;
  bytes.push_back('\0');
  // Without a size, "Gray" is sent as 5 bytes. A larger size pads with NULs; a smaller one cuts
  // the text and its terminator, so size 3 sends "Gra".
  if (size < 0) size = static_cast<int32_t>(bytes.size());
  bytes.resize(static_cast<size_t>(size), '\0');
  return controlOption(option, 1, 3, size, size, {}, bytes, handle);
}

ParametersReply Client::getParameters(int32_t handle) {
  putWord(kGetParameters);
  putWord(handle);
  ParametersReply r;
  r.status = getWordRaw();
  r.format = getWordRaw();
  r.lastFrame = getWordRaw();
  r.bytesPerLine = getWordRaw();
  r.pixelsPerLine = getWordRaw();
  r.lines = getWordRaw();
  r.depth = getWordRaw();
  return r;
}

StartReply Client::start(int32_t handle) {
  putWord(kStart);
  putWord(handle);
  StartReply r;
  r.status = getWordRaw();
  // Together with the worker's process id, this number is what DataPipe::open needs to reach the
  // image data.
  r.port = getWordRaw();
  r.byteOrder = getWordRaw();
  r.resource = getStringRaw();
  return r;
}

int32_t Client::cancel(int32_t handle) {
  putWord(kCancel);
  putWord(handle);
  return getWordRaw();
}

void Client::exit() { putWord(kExit); }

// Entries without a name, such as NULL descriptors, are passed over, and the first match wins. The
// result can be used directly as the option number in controlOption.
int Client::indexOf(const std::vector<OptionDescriptor> &options, const std::string &name) {
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i].name && *options[i].name == name) return static_cast<int>(i);
  return -1;
}

// Unlike DataPipe::waitEof, running out of time returns false instead of throwing, so false alone
// does not show whether a byte came. A byte that does arrive is consumed.
bool Client::waitForEof(int timeoutMs) {
  const int64_t deadline = nowMs() + timeoutMs;
  for (;;) {
    int left = static_cast<int>(deadline - nowMs());
    if (left <= 0) return false;
    struct pollfd pfd = {from_, POLLIN, 0};
    int r = poll(&pfd, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char c;
    ssize_t got = ::read(from_, &c, 1);
    if (got == 0) return true;
    if (got > 0) return false;
    if (errno != EINTR && errno != EAGAIN) return true;
  }
}

size_t Client::bytesAvailable(int ms) {
  struct pollfd pfd = {from_, POLLIN, 0};
  // Returns as soon as something arrives rather than waiting the full time. At the end of the
  // stream poll may also report an event, and the count is then 0.
  if (poll(&pfd, 1, ms) <= 0) return 0;
  int n = 0;
  if (ioctl(from_, FIONREAD, &n) != 0) return 0;
  return static_cast<size_t>(n);
}

}  // namespace saneclient

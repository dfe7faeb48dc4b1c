// The simulated scanner's channel and command handling.
#include "tools/simscanner/simscanner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>

#include "tools/simscanner/pagesource.h"

namespace simscanner {
namespace {

uint32_t be32(const uint8_t *p) {
  // Each byte is widened before the shift, because a first byte of 0x80 or more would overflow a
  // signed int. The caller must have four bytes available.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint32_t be16(const uint8_t *p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }
void putBe32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
void putBe16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// The largest COM_WRITE the scanner accepts; longer ones are drained.
constexpr uint32_t kMaxWrite = 1 << 20;

std::string hex2(unsigned v) {
  char b[8];
  snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

// Window as SET WINDOW gave it.
struct Window {
  // Set by an accepted SET WINDOW list; SCAN refuses a window identifier for which this is still
  // false.
  bool set = false;
  int resolutionX = 0, resolutionY = 0;
  int32_t x = 0, y = 0, width = 0, length = 0;
  uint8_t composition = 0, bits = 0, flags42 = 0, compression = 0, compressionArg = 0;
};

}  // namespace

std::array<uint8_t, 14> Sense::bytes() const {
  std::array<uint8_t, 14> b{};
  b[0] = 0x70;
  b[2] = static_cast<uint8_t>((eom ? 0x40 : 0) | (ili ? 0x20 : 0) | (key & 0x0F));
  // The sense key shares its byte with the end-of-medium and incorrect-length flags. Byte 7 counts
  // the bytes after it, 6, which makes the 14 bytes of the block.
  putBe32(b.data() + 3, info);
  b[7] = 6;
  b[12] = asc;
  b[13] = ascq;
  return b;
}

// Acts in the status phase, after any data phase. commandReady() skips execute() for such a
// command, so it has no effect on sheets, windows or modes, and the sense waits for the next
// REQUEST SENSE.
Fault Fault::withSense(uint8_t opcode, const Sense &s, int first, int count, uint32_t status) {
  Fault f;
  f.opcode = opcode;
  f.first = first;
  f.count = count;
  f.phase = Phase::Status;
  f.action = PeerStatus;
  f.status = status;
  f.hasSense = true;
  f.sense = s;
  return f;
}

// Carries no sense data, so a REQUEST SENSE that follows finds what was pending before, if
// anything.
Fault Fault::peerStatus(uint8_t opcode, Phase phase, uint32_t status, int first, int count) {
  Fault f;
  f.opcode = opcode;
  f.first = first;
  f.count = count;
  f.phase = phase;
  f.action = PeerStatus;
  f.status = status;
  return f;
}

Fault Fault::oversize(uint8_t opcode, uint32_t extra, Phase phase, int first) {
  Fault f;
  f.opcode = opcode;
  f.first = first;
  f.phase = phase;
  f.action = Oversize;
  // The number of bytes added to what the worker asked for: a read of 96 with an amount of 4
  // announces and sends 100.
  f.amount = extra;
  f.hasSense = true;
  f.sense = kSenseHardware;
  return f;
}

Fault Fault::shortData(uint8_t opcode, uint32_t delivered, const Sense &s, int first) {
  Fault f;
  f.opcode = opcode;
  f.first = first;
  f.phase = Phase::Data;
  f.action = ShortData;
  // Here amount is the number of bytes that still arrive, not the number missing.
  f.amount = delivered;
  f.hasSense = true;
  f.sense = s;
  return f;
}

namespace {
// A fault of the channel itself: it acts once, in one phase.
Fault channelFaultAt(uint8_t opcode, Phase phase, Fault::Action action, int first) {
  Fault f;
  f.opcode = opcode;
  f.first = first;
  f.phase = phase;
  f.action = action;
  return f;
}
}  // namespace

Fault Fault::closeChannel(uint8_t opcode, Phase phase, int first) {
  return channelFaultAt(opcode, phase, CloseChannel, first);
}

Fault Fault::silence(uint8_t opcode, Phase phase, int first) {
  return channelFaultAt(opcode, phase, Silence, first);
}

Fault Fault::strayByte(uint8_t opcode, Phase phase, uint8_t byte, int first) {
  Fault f = channelFaultAt(opcode, phase, StrayByte, first);
  // The byte travels in amount; channelFault() takes it out again.
  f.amount = byte;
  return f;
}

std::vector<uint8_t> LogEntry::cdb() const {
  // A packet is a 12-byte header and then the 12-byte command block. Shorter packets are logged as
  // well, so the length is checked before slicing.
  if (packet.size() < 24) return {};
  return std::vector<uint8_t>(packet.begin() + 12, packet.begin() + 24);
}

std::vector<uint8_t> LogEntry::params() const {
  if (dataPacket.size() < 12) return {};
  return std::vector<uint8_t>(dataPacket.begin() + 12, dataPacket.end());
}

// Everything the scanner knows; guarded by SimScanner::mutex_.
struct SimScanner::State {
  Config config;
  std::deque<Sheet> stack;
  int sheetsTaken = 0;  // index of the next sheet
  bool coverOpen = false;

  struct ArmedFault {
    Fault fault;
    // Counts the commands with the fault's opcode since it was armed; takeFault() compares it with
    // first and count.
    int seen = 0;
  };
  std::vector<ArmedFault> faults;
  std::vector<PageFault> pageFaults;
  std::vector<JpegFault> jpegFaults;

  std::vector<LogEntry> log;
  std::vector<std::string> errors;
  std::vector<ServedPage> pages;
  int resets = 0;

  // The command in progress.
  enum Step { Idle, AwaitParams, AwaitData, AwaitStatus };
  // A command goes from Idle to AwaitParams if it has a parameter list, then to AwaitData if its
  // block asks for data, then to AwaitStatus and back to Idle. handleWrite() and handleRead()
  // decide by this what a packet or a read means.
  Step step = Idle;
  size_t entry = 0;       // its log index
  uint8_t cdb[12] = {};
  bool hasFault = false;  // a fault fires for this command
  Fault fault;
  bool failed = false;    // a check condition: status block answers 9
  Sense failSense;
  std::vector<uint8_t> params;

  // Outlives the command that caused it, so that a REQUEST SENSE can fetch it. Reading it clears
  // it, and so does the start of any other command.
  Sense pendingSense;
  bool hasPendingSense = false;

  // Scanner state.
  Window windows[2];
  bool scanning = false;
  bool duplexScan = false;
  bool autoSize = false;
  bool batch = false;
  // Indexed by the page number in the command block; execute() accepts pages 0, 2 and 3. SCAN
  // takes the batch flag from page 2 and the automatic size flag from page 3.
  uint8_t e5[4][16] = {};
  bool sheetLoaded = false;
  Sheet sheet;
  int sheetIndex = -1;
  int side = 0;
  bool stuck = false;  // a jam or cover open in the middle of a page
  Sense stuckSense;
  bool pageActive = false;
  uint64_t pagePos = 0;
  uint64_t pageStopAt = ~0ull;  // a page fault's byte position
  Sense pageStopSense;
  PageSource source;
  int pollsThisPage = 0;
  // Image bytes of the READ being answered that the serving loop renders
  // into the reply piece by piece (offset in the page, count).
  uint64_t imageFrom = 0;
  uint64_t imageBytes = 0;

  // Replies (filled under the lock, written after it) and a data buffer.
  std::vector<uint8_t> reply;
  std::vector<uint8_t> data;
  bool closeNow = false;
  // Faults of the channel itself: replies no longer sent, or one byte put
  // in front of the next reply.
  bool silent = false;
  bool stray = false;
  uint8_t strayValue = 0;
};

SimScanner::SimScanner(const Config &config) : s_(new State) {
  s_->config = config;
  // Without a pipe both ends stay at -1, and waitFd() then polls the channel alone.
  if (pipe(wakePipe_) != 0) wakePipe_[0] = wakePipe_[1] = -1;
}

SimScanner::~SimScanner() {
  // The serving thread uses the wake pipe and the state, so it must have ended before either goes
  // away.
  stop();
  if (wakePipe_[0] >= 0) close(wakePipe_[0]);
  if (wakePipe_[1] >= 0) close(wakePipe_[1]);
}

void SimScanner::start(int fromWorker, int toWorker) {
  stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Drain an old wake-up.
    char b[16];
    // Non-blocking, so that the drain loop ends at an empty pipe. A byte can be left over when the
    // old thread had already ended by itself, and it would stop the new thread at once.
    fcntl(wakePipe_[0], F_SETFL, O_NONBLOCK);
    while (read(wakePipe_[0], b, sizeof b) > 0) {
    }
  }
  // The descriptors pass to the thread: serve() closes both when it returns.
  thread_ = std::thread([this, fromWorker, toWorker] { serve(fromWorker, toWorker); });
}

void SimScanner::stop() {
  if (thread_.joinable()) {
    char c = 1;
    // The serving loop does not read this byte, so the pipe stays readable and each further
    // waitFd() also reports the stop. A serve() running directly in a caller's thread has nothing
    // to join here and is not woken.
    if (write(wakePipe_[1], &c, 1) < 0) {
    }
    thread_.join();
  }
}

bool SimScanner::serving() const { return running_; }

void SimScanner::setConfig(const Config &config) {
  std::lock_guard<std::mutex> lock(mutex_);
  s_->config = config;
}

Config SimScanner::config() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return s_->config;
}

// n must not be negative, since it is converted to an unsigned size.
void SimScanner::loadSheets(int n) { setSheets(std::vector<Sheet>(static_cast<size_t>(n))); }

void SimScanner::setSheets(const std::vector<Sheet> &sheets) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces the feeder's contents. A sheet already loaded stays in the path, and the sheet
  // numbering goes on.
  s_->stack.assign(sheets.begin(), sheets.end());
}

int SimScanner::sheetsLeft() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(s_->stack.size());
}

void SimScanner::setCoverOpen(bool open) {
  std::lock_guard<std::mutex> lock(mutex_);
  s_->coverOpen = open;
}

void SimScanner::addFault(const Fault &fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  s_->faults.push_back({fault, 0});
}

void SimScanner::addPageFault(const PageFault &fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  s_->pageFaults.push_back(fault);
}

void SimScanner::addJpegFault(const JpegFault &fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  s_->jpegFaults.push_back(fault);
}

void SimScanner::clearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Drops faults still waiting. The command in progress works on its own copy, so a fault it has
  // already taken still acts.
  s_->faults.clear();
  s_->pageFaults.clear();
  s_->jpegFaults.clear();
}

std::vector<LogEntry> SimScanner::log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return s_->log;
}

std::vector<std::string> SimScanner::trace() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const LogEntry &e : s_->log) names.push_back(e.name);
  return names;
}

void SimScanner::clearLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A command in progress keeps its entry, so its later steps are logged.
  const bool busy = s_->step != State::Idle && s_->entry < s_->log.size();
  LogEntry current = busy ? s_->log[s_->entry] : LogEntry();
  s_->log.clear();
  // The kept entry is now the first one, and the index of the command in progress must point to
  // it.
  s_->entry = 0;
  if (busy) s_->log.push_back(current);
}

int SimScanner::resetCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return s_->resets;
}

std::vector<std::string> SimScanner::protocolErrors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return s_->errors;
}

std::vector<ServedPage> SimScanner::servedPages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return s_->pages;
}

bool SimScanner::waitForLogSize(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The wait releases the mutex, so serving goes on meanwhile; serveLoop() notifies after each
  // request it handles. The result is false if the log is still shorter than n at the timeout.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return s_->log.size() >= n; });
}

// ---------------------------------------------------------------------------
// Command handling. Every function below runs with mutex_ held.
namespace {

std::string commandName(const uint8_t *cdb) {
  switch (cdb[0]) {
    case 0x00:
      return "TEST UNIT READY";
    case 0x03:
      return "REQUEST SENSE";
    case 0x12:
      // Bit 0 asks for a vital product data page, whose code is then part of the name.
      return (cdb[1] & 1) ? "INQUIRY " + hex2(cdb[2]) : "INQUIRY";
    case 0x1A:
      return "MODE SENSE";
    case 0x31:
      return (cdb[1] & 7) == 1 ? "LOAD" : ((cdb[1] & 7) == 0 ? "UNLOAD" : "OBJECT POSITION");
    case 0xD8:
      return "CANCEL BATCH";
    case 0x1B:
      return "SCAN";
    case 0x28:
      if (cdb[2] == 0x80) return cdb[5] == 2 ? "READ SIZE" : "READ 80";
      return "READ";
    case 0x24:
      return "SET WINDOW";  // the identifier is added when the list arrives
    case 0xE5:
      return "E5 " + std::to_string(cdb[2]);
    case 0xD6:
      return "D6";
    default:
      return "UNKNOWN " + hex2(cdb[0]);
  }
}

// Expected parameter list length of a command, or -1 for none.
int paramListLength(const uint8_t *cdb) {
  switch (cdb[0]) {
    case 0x24:
      return 52;
    case 0x1B:
      // The list holds one byte per window. A length of 0 takes the path without parameters in
      // handleWrite(), which refuses it.
      return cdb[4];
    case 0xE5:
      return 16;
    case 0xD6:
      return 20;
    default:
      return -1;
  }
}

// Data-in length asked by the command block.
uint32_t dataInLength(const uint8_t *cdb) {
  switch (cdb[0]) {
    case 0x03:
    case 0x12:
    case 0x1A:
      return cdb[4];
    case 0x28:
      // A 24-bit count: the bytes 01 00 00 ask for 65536. A length of 0 from this function means
      // the command has no data phase.
      return (static_cast<uint32_t>(cdb[6]) << 16) | (static_cast<uint32_t>(cdb[7]) << 8) | cdb[8];
    default:
      return 0;
  }
}

}  // namespace

void SimScanner::serve(int fromWorker, int toWorker) {
  running_ = true;
  // A write to a pipe the worker has closed then fails with an error that ends the loop, instead
  // of killing the process.
  signal(SIGPIPE, SIG_IGN);
  // Non-blocking descriptors let the loops below come back to waitFd(), where a stop is noticed; a
  // blocking read or write would hold stop() up.
  fcntl(fromWorker, F_SETFL, fcntl(fromWorker, F_GETFL) | O_NONBLOCK);
  fcntl(toWorker, F_SETFL, fcntl(toWorker, F_GETFL) | O_NONBLOCK);
  serveLoop(fromWorker, toWorker);
  close(fromWorker);
  close(toWorker);
  running_ = false;
  std::lock_guard<std::mutex> lock(mutex_);
  changed_.notify_all();
}

namespace {

// A worker that talks to the scanner usually sends its next request within
// microseconds of a reply: the scanner looks for it this long before it
// sleeps, as a device that answers at once would, instead of paying a
// thread wake-up for every step of every command.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(100);

// Waits for fd to be ready (POLLIN or POLLOUT) or for a wake-up; false when
// the scanner must stop.
bool waitFd(int fd, short events, int wakeFd) {
  const auto spinUntil = std::chrono::steady_clock::now() + kSpinBeforeSleep;
  bool spinning = true;
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    // Polls with no timeout while spinning and without limit afterwards. The clock is checked
    // after a fruitless poll, so the descriptor is looked at least once.
    int n = poll(p, wakeFd >= 0 ? 2 : 1, spinning ? 0 : -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // Checked before the channel, so a stop wins even while requests keep arriving.
    if (wakeFd >= 0 && (p[1].revents & POLLIN)) return false;
    // Any event counts, hang-up and error included; the read or write that follows finds out which
    // it was.
    if (p[0].revents) return true;
    if (spinning) spinning = std::chrono::steady_clock::now() < spinUntil;
  }
}

bool readAll(int fd, uint8_t *buf, size_t n, int wakeFd) {
  while (n > 0) {
    // Tries the read first and waits when nothing is there. An end of file gives false even in the
    // middle of a request, and what was read so far is dropped.
    ssize_t got = read(fd, buf, n);
    if (got > 0) {
      buf += got;
      n -= static_cast<size_t>(got);
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return false;
    if (!waitFd(fd, POLLIN, wakeFd)) return false;
  }
  return true;
}

bool writeAll(int fd, const uint8_t *buf, size_t n, int wakeFd) {
  while (n > 0) {
    ssize_t put = write(fd, buf, n);
    if (put > 0) {
      buf += put;
      n -= static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) return false;
    if (!waitFd(fd, POLLOUT, wakeFd)) return false;
  }
  return true;
}

// Large replies (image data) are handed to the pipe by reference rather
// than copied into it: the peer reads a whole reply before it sends its
// next request, and the buffer is not touched before that request, so the
// pages stay as they were until they are read. Descriptors that are not
// pipes take the plain write.
constexpr size_t kSpliceFrom = 64 * 1024;
// Image data rendered at a time by the serving loop.
constexpr size_t kImagePiece = 128 * 1024;

bool spliceAll(int fd, const uint8_t *buf, size_t n, int wakeFd) {
  while (n > 0) {
    struct iovec v;
    v.iov_base = const_cast<uint8_t *>(buf);
    v.iov_len = n;
    // The pages are lent to the pipe, so buf must keep its contents and its place until the peer
    // has read them. A full pipe gives EAGAIN and is waited for.
    ssize_t put = vmsplice(fd, &v, 1, 0);
    if (put > 0) {
      buf += put;
      n -= static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN) {
      if (!waitFd(fd, POLLOUT, wakeFd)) return false;
      continue;
    }
    // buf and n have moved past what was already handed over, so the plain write sends just the
    // rest.
    return writeAll(fd, buf, n, wakeFd);
  }
  return true;
}

void replyWord(std::vector<uint8_t> &r, uint32_t v) {
  uint8_t b[4];
  putBe32(b, v);
  r.insert(r.end(), b, b + 4);
}

// c, the resolution the scanner works at for a window.
int gridResolution(const Window &w) {
  // Without the top flag bit a 600 dpi window works on a 300 dpi grid, while a 200 dpi window
  // keeps 200.
  if (w.flags42 & 0x80) return w.resolutionX;
  return std::min(w.resolutionX, 300);
}

// Pixels of a window length that came through q(): q cut the value to the
// scan grid, so round up to the grid point it came from.
int windowPixels(int32_t v, int c, int res, int base) {
  if (c <= 0 || base <= 0 || v <= 0) return 0;
  // For v = 101, base 1200, c = 300 and res = 600 the grid count is (30300 + 1199) / 1200 = 26,
  // giving 52 pixels. Rounding down would lose a grid point and give 50.
  int64_t k = (static_cast<int64_t>(v) * c + base - 1) / base;
  return static_cast<int>(k * res / c);
}

// Pixels of a length in base units as the worker computes them.
int plainPixels(int32_t v, int c, int res, int base) {
  if (c <= 0 || base <= 0 || v <= 0) return 0;
  // The division by base has to come first, cutting to whole grid points. For v = 102, base 1200,
  // c = 300 and res = 600 this gives 25 and then 50 pixels; a single division at the end would
  // give 51.
  return static_cast<int>((static_cast<int64_t>(v) * c / base) * res / c);
}

}  // namespace

void SimScanner::serveLoop(int fromWorker, int toWorker) {
  // Each request starts with a four-byte operation: 1 reads and 2 writes, each with a length word
  // after it, and 3 resets. The lock is held while a request changes the state, not while bytes
  // are read or written, so the control methods are not blocked by a slow worker.
  const int wakeFd = wakePipe_[0];
  std::vector<uint8_t> request;
  std::vector<uint8_t> reply;
  for (;;) {
    uint8_t word[4];
    uint64_t imageFrom = 0, imageBytes = 0;
    if (!waitFd(fromWorker, POLLIN, wakeFd)) return;
    if (!readAll(fromWorker, word, 4, wakeFd)) return;
    const uint32_t op = be32(word);
    reply.clear();
    bool closeNow = false;
    if (op == 1) {
      if (!readAll(fromWorker, word, 4, wakeFd)) return;
      const uint32_t max = be32(word);
      std::lock_guard<std::mutex> lock(mutex_);
      State &s = *s_;
      s.reply.clear();
      s.closeNow = false;
      handleRead(max);
      // Swapping takes the bytes out of the shared state, so they can be written after the lock is
      // released, and both buffers keep their capacity.
      reply.swap(s.reply);
      closeNow = s.closeNow;
      imageFrom = s.imageFrom;
      imageBytes = s.imageBytes;
      // Cleared once taken over, or the next read would send the same image bytes again.
      s.imageBytes = 0;
      changed_.notify_all();
    } else if (op == 2) {
      if (!readAll(fromWorker, word, 4, wakeFd)) return;
      const uint32_t length = be32(word);
      bool drained = false;
      if (length > kMaxWrite) {
        // Not a packet of this command set; drop it without holding it.
        uint8_t scratch[4096];
        uint32_t left = length;
        while (left > 0) {
          uint32_t step = std::min<uint32_t>(left, sizeof scratch);
          // The bytes still have to be read off the pipe, or the next operation word would be
          // taken from the middle of this packet.
          if (!readAll(fromWorker, scratch, step, wakeFd)) return;
          left -= step;
        }
        drained = true;
      } else {
        request.resize(length);
        if (length > 0 && !readAll(fromWorker, request.data(), length, wakeFd)) return;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      State &s = *s_;
      s.reply.clear();
      s.closeNow = false;
      if (drained) {
        s.errors.push_back("COM_WRITE of " + std::to_string(length) + " bytes");
        replyWord(s.reply, 9);
      } else {
        handleWrite(request);
      }
      reply.swap(s.reply);
      closeNow = s.closeNow;
      changed_.notify_all();
    } else if (op == 3) {
      std::lock_guard<std::mutex> lock(mutex_);
      State &s = *s_;
      LogEntry e;
      e.kind = LogEntry::Reset;
      e.name = "RESET";
      s.log.push_back(e);
      s.resets++;
      // A reset ends the command in progress and nothing else: the loaded sheet, windows, modes
      // and pending sense stay.
      s.step = State::Idle;
      replyWord(reply, 0);
      changed_.notify_all();
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      s_->errors.push_back("unknown operation " + std::to_string(op));
      changed_.notify_all();
      return;  // the framing is lost
    }
    // Returning makes serve() close both descriptors, which the worker sees as the end of the
    // channel.
    if (closeNow) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      State &s = *s_;
      // Once set, this holds for each later request too, resets included; requests are still
      // handled and logged.
      if (s.silent) continue;  // the request was taken; no answer goes back
      if (s.stray) {
        // Everything the worker reads from here on is shifted by one byte. The flag is cleared, so
        // one reply is hit.
        reply.insert(reply.begin(), s.strayValue);
        s.stray = false;
      }
    }
    if (imageBytes > 0) {
      // Image data is rendered and handed on in pieces, so that the worker
      // reads the first piece while the scanner renders the next. The
      // reply is reserved whole first: pieces in the pipe never move.
      reply.reserve(reply.size() + imageBytes);
      // The first piece takes the eight header bytes along. An image of 300000 bytes goes out as
      // 131072, 131072 and 37856 bytes.
      size_t sentTo = 0;
      for (uint64_t done = 0; done < imageBytes;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(kImagePiece, imageBytes - done));
        {
          // Taken for each piece rather than for the whole image, so other threads get at the
          // state between pieces.
          std::lock_guard<std::mutex> lock(mutex_);
          s_->source.append(imageFrom + done, piece, reply);
        }
        done += piece;
        if (!spliceAll(toWorker, reply.data() + sentTo, reply.size() - sentTo, wakeFd)) return;
        sentTo = reply.size();
      }
      continue;
    }
    const bool sent = reply.size() >= kSpliceFrom
                          ? spliceAll(toWorker, reply.data(), reply.size(), wakeFd)
                          : writeAll(toWorker, reply.data(), reply.size(), wakeFd);
    if (!sent) return;
  }
}

// ---------------------------------------------------------------------------
// Command handling, with mutex_ held.
namespace {

using State = SimScanner::State;

// Records the failure twice: failed makes the status phase of this command answer 9, and the
// pending sense serves the REQUEST SENSE after it. A second call replaces the sense.
void fail(State &s, const Sense &sense) {
  s.failed = true;
  s.failSense = sense;
  s.pendingSense = sense;
  s.hasPendingSense = true;
}

bool takeFault(State &s, uint8_t opcode, Fault *out) {
  bool found = false;
  for (auto it = s.faults.begin(); it != s.faults.end();) {
    Fault &f = it->fault;
    if (f.opcode != opcode) {
      ++it;
      continue;
    }
    // Each matching fault counts the command, even when an earlier one in the list has already
    // fired. With first 2 and count 3 a fault fires on commands 2, 3 and 4 and is then removed; a
    // negative count keeps it firing.
    it->seen++;
    const bool fires = it->seen >= f.first && (f.count < 0 || it->seen < f.first + f.count);
    const bool done = f.count >= 0 && it->seen >= f.first + f.count - 1;
    if (fires && !found) {
      *out = f;
      found = true;
    }
    if (fires && done)
      it = s.faults.erase(it);
    else
      ++it;
  }
  return found;
}

// The fault of the command in progress, if it acts in this phase.
const Fault *faultAt(const State &s, Phase phase) {
  if (!s.hasFault || s.fault.phase != phase) return nullptr;
  return &s.fault;
}

void noteFaultSense(State &s, const Fault &f) {
  // Leaves failed alone: the fault itself decides the status the worker sees, and this just
  // prepares the answer to REQUEST SENSE.
  if (f.hasSense) {
    s.pendingSense = f.sense;
    s.hasPendingSense = true;
  }
}

// A fault of the channel itself in the phase at hand: it changes what goes
// back on the wire, not the command.
void channelFault(State &s, const Fault *f) {
  if (f == nullptr) return;
  if (f->action == Fault::Silence) s.silent = true;
  if (f->action == Fault::StrayByte) {
    s.stray = true;
    s.strayValue = static_cast<uint8_t>(f->amount);
  }
}

void beginPage(State &s) {
  // Runs at the first image READ of a page, so the window as it stands then decides the format.
  // The back side in duplex uses the second window.
  const Window &w = s.windows[s.duplexScan ? s.side : 0];
  const int base = s.config.baseResolution;
  const int res = w.resolutionX;
  const int c = gridResolution(w);
  PageFormat f;
  f.kind = w.composition == 5 ? PageFormat::Rgb : (w.bits == 1 ? PageFormat::Bits : PageFormat::Gray);
  f.resolution = res;
  if (s.autoSize) {
    // A sheet without a size of its own takes the size of the window.
    int32_t sw = s.sheet.width > 0 ? s.sheet.width : w.width;
    int32_t sl = s.sheet.length > 0 ? s.sheet.length : w.length;
    // Keeps the page to 65500 lines: with base 1200 at 600 dpi the limit is 131000 units, which
    // plainPixels() turns into 65500.
    if (res > 0) sl = std::min<int32_t>(sl, static_cast<int32_t>(int64_t(base) * 65500 / res));
    f.width = plainPixels(sw, c, res, base);
    f.lines = plainPixels(sl, c, res, base);
  } else {
    f.width = windowPixels(w.width, c, res, base);
    f.lines = windowPixels(w.length, c, res, base);
  }
  // Each side gets its own text: sheet 0 has seeds 1 and 2, sheet 1 has 3 and 4.
  f.seed = static_cast<uint32_t>(s.sheetIndex * 2 + s.side + 1);
  const bool jpeg = w.compression == 0x80;
  s.source.begin(f, jpeg, w.compressionArg);
  s.pageActive = true;
  s.pagePos = 0;
  s.pageStopAt = ~0ull;
  ServedPage page;
  page.format = f;
  page.sheet = s.sheetIndex;
  page.side = s.side;
  page.jpeg = jpeg && f.kind != PageFormat::Bits;
  page.jpegQuality = w.compressionArg;
  s.pages.push_back(page);
  // Pages are numbered from 1 over the life of the scanner, and a fault's page is compared with
  // that number.
  const int number = static_cast<int>(s.pages.size());
  for (const JpegFault &jf : s.jpegFaults)
    if (jf.page == number) s.source.damage(jf);
  for (const PageFault &pf : s.pageFaults) {
    if (pf.page != number) continue;
    uint64_t at = page.jpeg ? (f.lines > 0 ? s.source.total() * pf.line / f.lines : 0)
                            : f.bytes() / std::max(1, f.lines) * pf.line;
    s.pageStopAt = std::min(s.pageStopAt, at);
    s.pageStopSense = pf.sense;
  }
}

void endPage(State &s) {
  s.pageActive = false;
  s.pollsThisPage = 0;
  if (!s.pages.empty()) s.pages.back().complete = true;
  // After the front of a duplex sheet the sheet stays loaded and the next READ begins its back.
  // Otherwise it leaves, and a new LOAD is needed before more image data.
  if (s.duplexScan && s.side == 0)
    s.side = 1;
  else
    s.sheetLoaded = false;
}

// READ of image data: appends what the scanner delivers to out (or, with
// out NULL, leaves it to the serving loop in imageFrom and imageBytes) and
// returns its length.
uint32_t serveImage(State &s, uint32_t max, std::vector<uint8_t> *out) {
  if (s.coverOpen) {
    fail(s, kSenseCoverOpen);
    return 0;
  }
  if (s.stuck) {
    // Not a failure of the command: the status phase still answers good, and the worker learns of
    // the jam from the missing data and the pending sense.
    s.pendingSense = s.stuckSense;
    s.hasPendingSense = true;
    return 0;
  }
  if (!s.scanning) {
    fail(s, Sense{5, 0x2C, 0x00, false, false, 0});
    return 0;
  }
  if (!s.sheetLoaded) {
    fail(s, kSenseNoDocs);
    return 0;
  }
  if (!s.pageActive) beginPage(s);
  // Capped at what is left of the page. total() is not below pagePos, so the subtraction cannot
  // wrap.
  uint64_t n = std::min<uint64_t>(max, s.source.total() - s.pagePos);
  bool stop = false;
  if (s.pageStopAt != ~0ull && s.pagePos + n > s.pageStopAt) {
    n = s.pageStopAt > s.pagePos ? s.pageStopAt - s.pagePos : 0;
    stop = true;
  }
  if (n > 0 && out != nullptr) s.source.append(s.pagePos, static_cast<size_t>(n), *out);
  if (n > 0 && out == nullptr) {
    s.imageFrom = s.pagePos;
    s.imageBytes = n;
  }
  // Moves on even when the bytes are rendered later; the serving loop works from the saved
  // imageFrom instead.
  s.pagePos += n;
  s.pages.back().bytesSent += n;
  if (stop) {
    // Later reads deliver nothing and LOAD fails until an UNLOAD clears this.
    s.stuck = true;
    s.stuckSense = s.pageStopSense;
    s.pendingSense = s.pageStopSense;
    s.hasPendingSense = true;
    return static_cast<uint32_t>(n);
  }
  // A short read marks the end of the page. With 150000 bytes read 65536 at a time, the third read
  // gives 18928 and reports 46608 missing. If the page ends exactly on a read, the next one
  // delivers nothing and ends it.
  if (n < max) {
    Sense ili;
    ili.ili = true;
    ili.info = static_cast<uint32_t>(max - n);
    s.pendingSense = ili;
    s.hasPendingSense = true;
    endPage(s);
  }
  return static_cast<uint32_t>(n);
}

void serveSize(State &s, std::vector<uint8_t> &data) {
  data.assign(16, 0);
  if (!s.sheetLoaded && s.stack.empty()) return fail(s, kSenseNoDocs);
  // Looks at the next sheet in the feeder without taking it, so the size can be asked for before
  // LOAD.
  const Sheet &sheet = s.sheetLoaded ? s.sheet : s.stack.front();
  const Window &w = s.windows[0];
  const int unknown = s.config.autoSizeUnknownPolls;
  // With a setting of 2 the first two polls answer all ones and the third gives the size; a
  // negative setting keeps it unknown.
  const bool known = unknown >= 0 && s.pollsThisPage >= unknown;
  s.pollsThisPage++;
  uint32_t width = 0xFFFFFFFFu, length = 0xFFFFFFFFu;
  if (known) {
    width = static_cast<uint32_t>(sheet.width > 0 ? sheet.width : w.width);
    length = static_cast<uint32_t>(sheet.length > 0 ? sheet.length : w.length);
  }
  putBe32(data.data() + 8, width);
  putBe32(data.data() + 12, length);
}

// Effects of a command once its parameters (if any) have arrived.
void execute(State &s) {
  const uint8_t *cdb = s.cdb;
  LogEntry &e = s.log[s.entry];
  switch (cdb[0]) {
    case 0x00:
      if (s.coverOpen) fail(s, kSenseCoverOpen);
      break;
    case 0x03:
    case 0x12:
    case 0x1A:
      // These change nothing here; handleRead() builds their answers in the data phase.
      break;
    case 0x31: {
      const int fn = cdb[1] & 7;
      if ((cdb[1] & ~7) != 0) {
        fail(s, kSenseInvalidField);
      } else if (fn == 1) {
        if (s.coverOpen) {
          fail(s, kSenseCoverOpen);
        } else if (s.stuck) {
          fail(s, s.stuckSense);
        } else if (!s.sheetLoaded) {
          if (s.stack.empty()) {
            fail(s, kSenseNoDocs);
          } else {
            s.sheet = s.stack.front();
            s.stack.pop_front();
            s.sheetIndex = s.sheetsTaken++;
            s.sheetLoaded = true;
            s.side = 0;
            s.pollsThisPage = 0;
            s.pageActive = false;
          }
        }
      } else if (fn == 0) {
        // Besides letting the sheet go, this clears a jam and ends the scan, so SCAN has to come
        // again before image data.
        s.sheetLoaded = false;
        s.pageActive = false;
        s.stuck = false;
        s.scanning = false;
      } else {
        fail(s, kSenseInvalidField);
      }
      break;
    }
    case 0xD8:
      s.batch = false;
      s.scanning = false;
      break;
    case 0x1B: {
      // The list must be window 0, or windows 0 and 1 in that order, each set before. {0} is
      // simplex and {0, 1} duplex, while {1} alone is refused.
      bool ok = !s.params.empty() && s.params.size() <= 2;
      for (size_t i = 0; ok && i < s.params.size(); ++i)
        ok = s.params[i] == i && s.windows[i].set;
      if (!ok) {
        fail(s, Sense{5, 0x2C, 0x00, false, false, 0});
        break;
      }
      s.scanning = true;
      s.duplexScan = s.params.size() == 2;
      // The mode pages are read at this moment; an E5 that arrives during a scan takes effect with
      // the next SCAN.
      s.autoSize = (s.e5[3][6] & 0x20) != 0;
      s.batch = (s.e5[2][6] & 0x40) != 0;
      break;
    }
    case 0x24: {
      const uint8_t *l = s.params.data();
      const uint8_t *d = l + 8;
      // The list is an 8-byte header and a descriptor of 0x2C = 44 bytes, together the 52 that
      // handleWrite() has already checked. The identifier is checked before it is used as an
      // index.
      if (be16(l + 6) != 0x2C || d[0] > 1) {
        fail(s, kSenseInvalidField);
        break;
      }
      e.name = "SET WINDOW " + std::to_string(d[0]);
      Window &w = s.windows[d[0]];
      w.set = true;
      w.resolutionX = static_cast<int>(be16(d + 2));
      w.resolutionY = static_cast<int>(be16(d + 4));
      w.x = static_cast<int32_t>(be32(d + 6));
      w.y = static_cast<int32_t>(be32(d + 10));
      w.width = static_cast<int32_t>(be32(d + 14));
      w.length = static_cast<int32_t>(be32(d + 18));
      w.composition = d[25];
      w.bits = d[26];
      w.flags42 = d[42];
      w.compression = d[32];
      w.compressionArg = d[33];
      if (w.resolutionX <= 0 || w.width <= 0 || w.length <= 0) fail(s, kSenseInvalidField);
      break;
    }
    case 0xE5: {
      const uint8_t page = cdb[2];
      // The check also keeps the index within the four rows of e5.
      if (page != 0 && page != 2 && page != 3) {
        fail(s, kSenseInvalidField);
        break;
      }
      memcpy(s.e5[page], s.params.data(), 16);
      break;
    }
    case 0xD6:
      e.name = "D6 " + hex2(s.params.size() > 4 ? s.params[4] : 0);
      break;
    case 0x28:
      if (cdb[2] != 0x00 && cdb[2] != 0x80) fail(s, kSenseInvalidField);
      break;
    default:
      // Illegal request with the additional code for an unknown operation.
      fail(s, Sense{5, 0x20, 0x00, false, false, 0});
      break;
  }
}

// After the command packet and any parameters: run it and expect the next
// step.
void commandReady(State &s) {
  if (!(s.hasFault && (s.fault.action == Fault::PeerStatus ||
                       s.fault.action == Fault::ShortData)) &&
      !s.failed)
    execute(s);
  // A command that failed still goes through its data phase, where handleRead() serves filler, so
  // the failure reaches the worker with the status.
  s.step = dataInLength(s.cdb) > 0 ? State::AwaitData : State::AwaitStatus;
}

}  // namespace

void SimScanner::handleWrite(const std::vector<uint8_t> &packet) {
  State &s = *s_;
  std::vector<uint8_t> &r = s.reply;
  if (packet.size() < 12) {
    s.errors.push_back("packet of " + std::to_string(packet.size()) + " bytes");
    replyWord(r, 9);
    return;
  }
  const uint8_t *p = packet.data();
  const uint32_t length = be32(p);
  const uint32_t kind = be16(p + 4);
  const bool restOk = p[7] == 0 && be32(p + 8) == 0;
  if (kind == 1) {
    // The header is a length, a kind, a code byte and zeros. The length does not count its own
    // four bytes, so a packet of 24 bytes carries 0x14 = 20.
    bool ok = packet.size() == 24 && length == 0x14 && p[6] == 0x90 && restOk;
    if (s.step != State::Idle)
      s.errors.push_back("command " + hex2(p[12 < packet.size() ? 12 : 0]) +
                         " while a command is in progress");
    // The block is cleared first because a packet can be too short to fill it; the missing bytes
    // then read as 0.
    memset(s.cdb, 0, sizeof s.cdb);
    memcpy(s.cdb, p + 12, std::min<size_t>(12, packet.size() - 12));
    s.params.clear();
    s.failed = false;
    if (s.cdb[0] != 0x03) s.hasPendingSense = false;
    LogEntry e;
    e.packet = packet;
    e.name = commandName(s.cdb);
    s.log.push_back(e);
    // An index rather than a pointer, since the log may move when it grows.
    s.entry = s.log.size() - 1;
    if (!ok) {
      s.errors.push_back("bad command header for " + e.name);
      fail(s, kSenseInvalidField);
    }
    // Taken even when the header was bad, so a fault counts commands as they arrive.
    s.hasFault = takeFault(s, s.cdb[0], &s.fault);
    if (const Fault *f = faultAt(s, Phase::Command)) {
      channelFault(s, f);
      if (f->action == Fault::CloseChannel) {
        s.closeNow = true;
        return;
      }
      if (f->action == Fault::PeerStatus) {
        noteFaultSense(s, *f);
        s.log[s.entry].failStatus = f->status;
        // The command ends here: the worker gets this one word, and no data or status phase
        // follows.
        s.step = State::Idle;
        replyWord(r, f->status);
        return;
      }
    }
    if (paramListLength(s.cdb) > 0) {
      s.step = State::AwaitParams;
    } else {
      if (s.cdb[0] == 0x1B) {
        s.errors.push_back("SCAN without a window list");
        fail(s, kSenseInvalidField);
      }
      commandReady(s);
    }
    // Zero means the packet was received. A command that has already failed gets it too and
    // reports the failure in its status phase.
    replyWord(r, 0);
    return;
  }
  if (kind == 2) {
    if (s.step != State::AwaitParams) {
      s.errors.push_back("data packet with no command awaiting one");
      replyWord(r, 9);
      return;
    }
    const int listLength = paramListLength(s.cdb);
    // SET WINDOW must carry 60 and a SCAN of two windows 10, which is the packet without its
    // length word; E5 and D6 carry the bare list length.
    const uint32_t headerLength =
        (s.cdb[0] == 0xE5 || s.cdb[0] == 0xD6) ? 0x10 : static_cast<uint32_t>(8 + listLength);
    LogEntry &e = s.log[s.entry];
    e.dataPacket = packet;
    if (packet.size() != static_cast<size_t>(12 + listLength) || length != headerLength ||
        p[6] != 0xB0 || !restOk) {
      s.errors.push_back("bad data packet for " + e.name);
      // params stays empty in this case, and execute() reads it without checking its size; the
      // failure set here keeps execute() from running.
      fail(s, kSenseInvalidField);
    } else {
      s.params.assign(packet.begin() + 12, packet.end());
    }
    if (const Fault *f = faultAt(s, Phase::Params)) {
      channelFault(s, f);
      if (f->action == Fault::CloseChannel) {
        s.closeNow = true;
        return;
      }
      if (f->action == Fault::PeerStatus) {
        noteFaultSense(s, *f);
        e.failStatus = f->status;
        s.step = State::Idle;
        replyWord(r, f->status);
        return;
      }
    }
    commandReady(s);
    replyWord(r, 0);
    return;
  }
  s.errors.push_back("packet of kind " + std::to_string(kind));
  replyWord(r, 9);
}

void SimScanner::handleRead(uint32_t max) {
  State &s = *s_;
  std::vector<uint8_t> &r = s.reply;
  if (s.step == State::AwaitData) {
    LogEntry &e = s.log[s.entry];
    e.dataRequested = max;
    const uint32_t natural = dataInLength(s.cdb);
    // A mismatch is noted but the read is still answered, by the length the worker asked for.
    if (max != natural)
      s.errors.push_back(e.name + ": data read of " + std::to_string(max) + " for a block asking " +
                         std::to_string(natural));
    const Fault *f = faultAt(s, Phase::Data);
    channelFault(s, f);
    if (f && f->action == Fault::CloseChannel) {
      s.closeNow = true;
      return;
    }
    if (f && f->action == Fault::PeerStatus) {
      noteFaultSense(s, *f);
      e.failStatus = f->status;
      s.step = State::Idle;
      replyWord(r, f->status);
      replyWord(r, 0);
      return;
    }
    if (f && f->action == Fault::Oversize) {
      const uint32_t count = max + f->amount;
      noteFaultSense(s, *f);
      // No status phase follows an oversized reply; the next packet has to start a new command.
      s.step = State::Idle;
      replyWord(r, 0);
      replyWord(r, count);
      r.resize(r.size() + count, 0xA5);
      e.dataSent = count;
      return;
    }
    if (s.cdb[0] == 0x28 && s.cdb[2] == 0x00 && !s.failed && !s.hasFault) {
      // Image data goes straight into the reply, rendered by the serving
      // loop after the lock: one copy per byte.
      r.resize(8);
      putBe32(r.data(), 0);
      // The count is known before any byte is rendered, so the header can be completed now.
      // Commands with a fault in any phase do not come this way.
      const uint32_t n = serveImage(s, max, nullptr);
      putBe32(r.data() + 4, n);
      e.dataSent = n;
      s.step = State::AwaitStatus;
      return;
    }
    std::vector<uint8_t> &data = s.data;
    data.clear();
    // A command that fails or whose data a fault cuts short serves filler
    // and changes nothing (no page advances).
    const bool skip = (s.hasFault && (s.fault.action == Fault::PeerStatus ||
                                      s.fault.action == Fault::ShortData)) ||
                      s.failed;
    if (skip) {
      data.assign(std::min(max, natural), 0);
    } else {
      switch (s.cdb[0]) {
        case 0x03: {
          Sense sense = s.hasPendingSense ? s.pendingSense : kSenseNone;
          // Sense data is delivered once; a second request gets the empty sense.
          s.hasPendingSense = false;
          auto b = sense.bytes();
          data.assign(b.begin(), b.end());
          break;
        }
        case 0x12:
          if (s.cdb[1] & 1) {
            data.assign(40, 0);
            data[1] = 0xF0;
            putBe16(data.data() + 5, s.config.limitResolutionW);
            putBe16(data.data() + 7, s.config.limitResolutionL);
            putBe32(data.data() + 20, s.config.limitWidth);
            putBe32(data.data() + 24, s.config.limitLength);
          } else {
            // Text fields are padded with spaces, and byte 4 counts the 31 bytes after it, 36 in
            // all.
            data.assign(36, ' ');
            data[0] = 0x06;  // scanner device
            data[1] = 0x00;
            data[2] = 0x02;
            data[3] = 0x02;
            data[4] = 31;
            data[5] = data[6] = data[7] = 0;
            memcpy(data.data() + 8, "HALVREN VK3300M         0100", 28);
          }
          break;
        case 0x1A:
          data.assign(12, 0);
          data[0] = 11;
          data[4] = 0x03;
          data[5] = 6;
          putBe16(data.data() + 8, s.config.baseResolution);
          break;
        case 0x28:
          // Reached when the command carries a fault that does not act on its data, such as one in
          // the status phase; the image is then rendered into the buffer here.
          if (s.cdb[2] == 0x00) {
            data.clear();
            serveImage(s, max, &data);
          } else if (s.cdb[5] == 2) {
            serveSize(s, data);
          } else {
            data.assign(16, 0);
          }
          break;
        default:
          data.assign(natural, 0);
          break;
      }
      // A worker may ask for less than a block holds: an INQUIRY for 5 bytes gets the first 5 of
      // 36.
      if (data.size() > max) data.resize(max);
    }
    if (f && f->action == Fault::ShortData) {
      // Data shorter than the amount is left as it is. The command is not marked failed, so its
      // status phase answers good and the sense explains the gap.
      if (data.size() > f->amount) data.resize(f->amount);
      noteFaultSense(s, *f);
    }
    replyWord(r, 0);
    replyWord(r, static_cast<uint32_t>(data.size()));
    r.insert(r.end(), data.begin(), data.end());
    e.dataSent = static_cast<uint32_t>(data.size());
    s.step = State::AwaitStatus;
    return;
  }
  if (s.step == State::AwaitStatus) {
    LogEntry &e = s.log[s.entry];
    // Set before the faults are looked at, so the command is over however its status is answered.
    s.step = State::Idle;
    if (max != 4) s.errors.push_back(e.name + ": status read of " + std::to_string(max));
    const Fault *f = faultAt(s, Phase::Status);
    channelFault(s, f);
    if (f && f->action == Fault::CloseChannel) {
      s.closeNow = true;
      return;
    }
    if (f && f->action == Fault::PeerStatus) {
      noteFaultSense(s, *f);
      e.failStatus = f->status;
      replyWord(r, f->status);
      replyWord(r, 4);
      const uint8_t check[4] = {0x02, 0, 0, 0};
      r.insert(r.end(), check, check + 4);
      return;
    }
    if (f && f->action == Fault::Oversize) {
      noteFaultSense(s, *f);
      replyWord(r, 0);
      replyWord(r, max + f->amount);
      r.resize(r.size() + max + f->amount, 0xA5);
      return;
    }
    uint8_t block[4] = {0, 0, 0, 0};
    // A failed command shows it twice: 9 in the status word and the check condition in the first
    // byte of the block, whose four bytes still follow.
    if (s.failed) {
      block[0] = 0x02;  // check condition
      e.failStatus = 9;
      replyWord(r, 9);
    } else {
      replyWord(r, 0);
    }
    replyWord(r, 4);
    r.insert(r.end(), block, block + 4);
    return;
  }
  s.errors.push_back("COM_READ of " + std::to_string(max) + " with no command in progress");
  replyWord(r, 9);
  // A zero count keeps the form of a read reply, so the worker finds both words it expects.
  replyWord(r, 0);
}

}  // namespace simscanner

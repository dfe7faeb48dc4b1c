// Simulated scanner: the far end of the worker's com channel.
//
// SimScanner plays the process that owns the device together with the
// scanner behind it. It speaks the three channel operations (1 read, 2
// write, 3 reset; big-endian words), checks the 12-byte packet header of
// every packet, answers every command of the worker's command set and serves
// image data of a synthetic document.
//
// Use in a test (in-process, on its own thread):
//
//   int toScanner[2], toWorker[2];
//   pipe(toScanner); pipe(toWorker);
//   simscanner::SimScanner scanner;
//   scanner.loadSheets(3);                          // paper in the feeder
//   scanner.addFault(simscanner::Fault::withSense(0x00, simscanner::kSenseNotReady));
//   scanner.start(toScanner[0], toWorker[1]);       // takes both descriptors
//   comSetFds(toWorker[0], toScanner[1]);           // worker side
//   ... cmdTestUnitReady(), or run the real worker on the other two ends ...
//   EXPECT_EQ(scanner.trace(), (std::vector<std::string>{"TEST UNIT READY",
//             "RESET", "REQUEST SENSE"}));
//   scanner.stop();                                 // or close the worker ends
//
// serve() runs on the caller's thread instead of start(). Serving ends at
// end of file from the worker, at stop(), or at a CloseChannel fault; the
// scanner then closes both of its descriptors (it owns them from start or
// serve on). SIGPIPE is ignored process-wide once serving starts.
//
// Everything is thread-safe: configure, inject faults and read the log from
// any thread while the scanner serves.
//
// Pages: after SET WINDOW and SCAN every READ of image data delivers the
// current page in the window's format (RGB, 8-bit gray, or 1 bit per pixel
// where a set bit is white, the scanner's own sense), or as a baseline JPEG
// stream whose frame header carries a height of 0xFFFF when the window asks
// for JPEG. A page ends with a short READ; the following REQUEST SENSE
// reports ILI with the residue. servedPages() tells which pages were served
// and renderPage() gives their exact pixels.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace simscanner {

// Fixed-format sense data.
struct Sense {
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
  bool eom = false;
  bool ili = false;
  uint32_t info = 0;  // bytes 3-6
  // The 14 bytes the scanner answers REQUEST SENSE with.
  std::array<uint8_t, 14> bytes() const;
};

constexpr Sense kSenseNone{};
constexpr Sense kSenseNotReady{2, 0x04, 0x00, false, false, 0};
constexpr Sense kSenseJam{3, 0x80, 0x00, false, false, 0};
constexpr Sense kSenseCoverOpen{3, 0x80, 0x01, false, false, 0};
constexpr Sense kSenseNoDocs{3, 0x3A, 0x00, false, false, 0};
constexpr Sense kSenseInvalidField{5, 0x24, 0x00, false, false, 0};
constexpr Sense kSenseHardware{3, 0x44, 0x00, false, false, 0};

// The steps of one command on the channel.
enum class Phase {
  Command,  // COM_WRITE of the command packet
  Params,   // COM_WRITE of the parameter packet
  Data,     // COM_READ of the data phase
  Status,   // COM_READ of the 4-byte status block
};

// A fault that hits a command, counted by opcode: it fires on the
// first-th to (first + count - 1)-th time the opcode arrives after the
// fault was added (count -1: every time from first on).
struct Fault {
  enum Action {
    PeerStatus,    // answer `status` in `phase`; the command ends there
    Oversize,      // the Data (or Status) reply announces `amount` bytes more than asked
    ShortData,     // the data phase delivers only `amount` bytes, status block good
    CloseChannel,  // close both descriptors when `phase` is reached
    Silence,       // from `phase` on answer nothing, with the channel left open
    StrayByte,     // one byte (`amount`) more in front of the reply of `phase`
  };
  uint8_t opcode = 0;
  int first = 1;
  int count = 1;
  Phase phase = Phase::Status;
  Action action = PeerStatus;
  uint32_t status = 9;
  uint32_t amount = 0;
  bool hasSense = false;  // the next REQUEST SENSE reports `sense`
  Sense sense;

  // The command fails at its status block with peer status 9 (or the one
  // given) and REQUEST SENSE reports s.
  static Fault withSense(uint8_t opcode, const Sense &s, int first = 1, int count = 1,
                     uint32_t status = 9);
  static Fault peerStatus(uint8_t opcode, Phase phase, uint32_t status, int first = 1,
                          int count = 1);
  static Fault oversize(uint8_t opcode, uint32_t extra, Phase phase = Phase::Data,
                        int first = 1);
  static Fault shortData(uint8_t opcode, uint32_t delivered, const Sense &s, int first = 1);
  static Fault closeChannel(uint8_t opcode, Phase phase, int first = 1);
  static Fault silence(uint8_t opcode, Phase phase, int first = 1);
  static Fault strayByte(uint8_t opcode, Phase phase, uint8_t byte = 0, int first = 1);
};

// A page fault: on page `page` (counted over all pages served, from 1) the
// READ that reaches line `line` stops there; the scanner then reports
// `sense` (a jam, a cover open) for every READ and load until an unload.
struct PageFault {
  int page = 1;
  int line = 0;
  Sense sense = kSenseJam;
};

// A fault in the JPEG stream of one page (counted as for PageFault); the
// page is served, and ends, as usual.
struct JpegFault {
  enum Kind {
    BadPrecision,  // the frame header claims 12-bit samples: refused at the header
    SecondFrame,   // at `percent` of the stream the image data stop and a second frame header follows
    Truncated,     // the stream stops after `percent` of its bytes
  };
  int page = 1;
  Kind kind = BadPrecision;
  int percent = 50;
};

struct Config {
  uint16_t baseResolution = 600;  // MODE SENSE page 3
  // INQUIRY page F0: the maximum width W and length L in resolutions Rw, Rl.
  uint32_t limitWidth = 5100;
  uint32_t limitLength = 8400;
  uint16_t limitResolutionW = 600;
  uint16_t limitResolutionL = 600;
  // Auto-size polls answered "not known yet" (0xFFFFFFFF) before the size of
  // each page is reported; -1: never known.
  int autoSizeUnknownPolls = 2;
};

// A sheet in the feeder. In auto-size mode the scanner reports and serves
// the sheet's own size (base-resolution units); 0 takes the window.
struct Sheet {
  int32_t width = 0;
  int32_t length = 0;
};

// Geometry and format of one page as the scanner sends it.
struct PageFormat {
  enum Kind { Rgb, Gray, Bits };
  Kind kind = Gray;
  int width = 0;  // pixels per line
  int lines = 0;
  int resolution = 300;
  uint32_t seed = 1;  // which page of the stack: the document differs per page
  int bytesPerLine() const;
  uint64_t bytes() const { return static_cast<uint64_t>(bytesPerLine()) * lines; }
};

// The exact pixels of a page in the scanner's format (1-bit: set bit white,
// most significant bit first).
std::vector<uint8_t> renderPage(const PageFormat &format);
// One line of the page, bytesPerLine() bytes.
void renderLine(const PageFormat &format, int y, uint8_t *out);
// Colour of one pixel of the document, computed plainly (no line cache).
std::array<uint8_t, 3> documentPixel(const PageFormat &format, int x, int y);
// The JPEG stream the scanner sends for a page (Rgb or Gray): baseline, no
// JFIF marker of its own, frame header height 0xFFFF.
std::vector<uint8_t> scannerJpeg(const PageFormat &format, int quality);

// One page the scanner served (or began to serve).
struct ServedPage {
  PageFormat format;
  int sheet = 0;  // index in the stack, from 0
  int side = 0;   // 0 front, 1 back
  bool jpeg = false;
  int jpegQuality = 0;
  uint64_t bytesSent = 0;
  bool complete = false;  // ended with the short READ
};

// One entry of the command log.
struct LogEntry {
  enum Kind { Command, Reset };
  Kind kind = Command;
  std::string name;                 // as in trace()
  std::vector<uint8_t> packet;      // the command packet as written (24 bytes)
  std::vector<uint8_t> dataPacket;  // the parameter packet as written, empty if none
  uint32_t dataRequested = 0;       // max of the data-phase COM_READ
  uint32_t dataSent = 0;
  uint32_t failStatus = 0;          // non-zero peer status answered, if any
  uint8_t opcode() const { return packet.size() > 12 ? packet[12] : 0; }
  // The 12-byte command block and the parameter list (without its header).
  std::vector<uint8_t> cdb() const;
  std::vector<uint8_t> params() const;
};

class SimScanner {
 public:
  explicit SimScanner(const Config &config = Config());
  ~SimScanner();
  SimScanner(const SimScanner &) = delete;
  SimScanner &operator=(const SimScanner &) = delete;

  // Serves on the caller's thread until the channel ends.
  void serve(int fromWorker, int toWorker);
  // Serves on a thread of its own; stop() ends it and waits.
  void start(int fromWorker, int toWorker);
  void stop();
  // Serving now (false once the channel has ended, whatever ended it).
  bool serving() const;

  void setConfig(const Config &config);
  Config config() const;
  // Paper: n sheets of the window's size, or the given sheets.
  void loadSheets(int n);
  void setSheets(const std::vector<Sheet> &sheets);
  int sheetsLeft() const;
  // Cover open: TEST UNIT READY, loads and READs fail with kSenseCoverOpen.
  void setCoverOpen(bool open);

  void addFault(const Fault &fault);
  void addPageFault(const PageFault &fault);
  void addJpegFault(const JpegFault &fault);
  void clearFaults();

  // The log. trace() names each entry: "INQUIRY", "INQUIRY F0", "TEST UNIT
  // READY", "MODE SENSE", "LOAD", "UNLOAD", "CANCEL BATCH", "SET WINDOW 0",
  // "SET WINDOW 1", "E5 0", "E5 2", "E5 3", "D6 30", "D6 32", "SCAN", "READ",
  // "READ SIZE", "READ 80", "REQUEST SENSE", "RESET", "UNKNOWN xx".
  std::vector<LogEntry> log() const;
  std::vector<std::string> trace() const;
  void clearLog();
  int resetCount() const;
  // Packets that broke the channel's rules (headers, lengths, order). A
  // sound worker leaves this empty.
  std::vector<std::string> protocolErrors() const;
  std::vector<ServedPage> servedPages() const;
  // Waits until the log holds at least n entries; false at the time-out.
  bool waitForLogSize(size_t n, int timeoutMs) const;

 // Internal: the scanner's state, behind the mutex.
  struct State;

 private:
  void serveLoop(int fromWorker, int toWorker);
  // Handle one COM_READ or COM_WRITE with the mutex held.
  void handleRead(uint32_t max);
  void handleWrite(const std::vector<uint8_t> &packet);
  std::unique_ptr<State> s_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  int wakePipe_[2] = {-1, -1};
};

}  // namespace simscanner

// Shared pieces of the end-to-end scan tests: a scan session on the real
// worker (harness, client, data pipe) and the expected page bytes from the
// simulated scanner's own page function.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/worker_harness.h"
#include "tools/saneclient/datapipe.h"
#include "tools/saneclient/saneclient.h"
#include "tools/simscanner/simscanner.h"

namespace scantest {

using saneclient::DataPage;
using saneclient::DataPipe;

// A scan area of w x h millimetres at the top left ("User Defined").
struct Area {
  double widthMm = 40;
  double heightMm = 30;
};

struct ScanSettings {
  std::string mode = "Gray";
  int resolution = 300;
  std::string size = "User Defined";  // anything else: that page size name
  Area area;
  bool duplex = false;
  int batch = -1;
  bool jpegFromScanner = false;
  bool jpegToFrontend = false;
  int jpegQuality = -1;  // -1: leave the option alone
};

inline int32_t fixedMm(double mm) { return static_cast<int32_t>(mm * 65536.0); }

class ScanSession {
 public:
  explicit ScanSession(int sheets = 1, std::function<void(simscanner::SimScanner &)> configure = {},
                       int timeoutMs = 20000) {
    harness::WorkerOptions o;
    o.timeoutMs = timeoutMs;
    o.configure = [sheets, configure](simscanner::SimScanner &s) {
      s.loadSheets(sheets);
      if (configure) configure(s);
    };
    h_ = std::make_unique<harness::WorkerHarness>(o);
    EXPECT_EQ(h_->initAndOpen(), 0);
    options_ = h_->client().getOptionDescriptors();
  }

  saneclient::Client &client() { return h_->client(); }
  simscanner::SimScanner &scanner() { return h_->scanner(); }
  harness::WorkerHarness &harness() { return *h_; }
  pid_t pid() const { return h_->pid(); }

  int option(const std::string &name) const {
    int i = saneclient::Client::indexOf(options_, name);
    EXPECT_GE(i, 0) << name;
    return i;
  }

  void apply(const ScanSettings &s) {
    auto &c = client();
    EXPECT_EQ(c.setString(option("mode"), s.mode).status, 0);
    EXPECT_EQ(c.setWord(option("resolution"), s.resolution).status, 0);
    EXPECT_EQ(c.setString(option("ScanMode"), s.duplex ? "Duplex" : "Simplex").status, 0);
    EXPECT_EQ(c.setWord(option("batchMode"), s.batch).status, 0);
    EXPECT_EQ(c.setWord(option("jpegFromScanner"), s.jpegFromScanner ? 1 : 0, 0).status, 0);
    EXPECT_EQ(c.setWord(option("jpegToFrontend"), s.jpegToFrontend ? 1 : 0, 0).status, 0);
    if (s.jpegQuality >= 0) {
      EXPECT_EQ(c.setWord(option("jpegQuality"), s.jpegQuality).status, 0);
    }
    EXPECT_EQ(c.setString(option("Size"), s.size).status, 0);
    if (s.size == "User Defined") {
      EXPECT_EQ(c.setWord(option("tl-x"), 0, 2).status, 0);
      EXPECT_EQ(c.setWord(option("tl-y"), 0, 2).status, 0);
      EXPECT_EQ(c.setWord(option("br-x"), fixedMm(s.area.widthMm), 2).status, 0);
      EXPECT_EQ(c.setWord(option("br-y"), fixedMm(s.area.heightMm), 2).status, 0);
    }
  }

  // SANE_NET_START; on success opens the data pipe when it is new.
  saneclient::StartReply start() {
    saneclient::StartReply r = client().start();
    if (r.status == 0 && r.port >= 0 && (!pipe_.isOpen() || r.port != port_)) {
      pipe_.open(pid(), r.port);
      port_ = r.port;
    }
    return r;
  }

  DataPipe &pipe() { return pipe_; }
  DataPage readPage(int timeoutMs = 20000) { return pipe_.readPage(timeoutMs); }

  int32_t cancel() {
    int32_t r = client().cancel();
    return r;
  }
  // A cancel ends the data pipe; the next start makes a new one.
  void dropPipe() {
    pipe_.close();
    port_ = -1;
  }

 private:
  std::unique_ptr<harness::WorkerHarness> h_;
  std::vector<saneclient::OptionDescriptor> options_;
  DataPipe pipe_;
  int port_ = -1;
};

// The bytes the client must receive for a page the scanner served: the
// scanner's pixels, with 1-bit data turned into the client's sense (a set
// bit is black) by the worker.
inline std::string expectedClientBytes(const simscanner::ServedPage &p) {
  std::vector<uint8_t> px = simscanner::renderPage(p.format);
  std::string s(px.begin(), px.end());
  if (p.format.kind == simscanner::PageFormat::Bits)
    for (auto &c : s) c = static_cast<char>(~static_cast<unsigned char>(c));
  return s;
}

// Waits until cond holds or ms pass.
template <typename F>
bool waitFor(F cond, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

// Lines of the page per data record must be whole and at most what a block
// holds.
inline void expectWholeLineRecords(const DataPage &page, int bytesPerLine, uint32_t blockSize) {
  ASSERT_GT(bytesPerLine, 0);
  uint32_t maxLines = (blockSize - 4) / static_cast<uint32_t>(bytesPerLine);
  for (size_t i = 0; i < page.recordLengths.size(); ++i) {
    EXPECT_EQ(page.recordLengths[i] % static_cast<uint32_t>(bytesPerLine), 0u) << "record " << i;
    EXPECT_LE(page.recordLengths[i] / static_cast<uint32_t>(bytesPerLine), maxLines) << i;
  }
}

// Transfer lengths of the READ commands of image data in the scanner's log.
inline std::vector<uint32_t> readLengths(simscanner::SimScanner &s) {
  std::vector<uint32_t> out;
  for (const auto &e : s.log())
    if (e.kind == simscanner::LogEntry::Command && e.name == "READ") out.push_back(e.dataRequested);
  return out;
}

// Parameters a client reads right now.
inline saneclient::ParametersReply params(saneclient::Client &c) { return c.getParameters(); }

}  // namespace scantest

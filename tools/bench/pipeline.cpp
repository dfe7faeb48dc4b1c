// Throughput of the page pipeline: pages pushed through the real worker by
// the simulated scanner as fast as it answers, against a plain pipe copy of
// the same bytes (and libjpeg alone for the worker's JPEG compression) in
// the same run.
//
// Counters: pages_per_s, MB_per_s (client bytes), and ratio = worker rate /
// reference rate (plain pipe copy of the client's bytes; for JPEG, libjpeg
// compressing the same pages in memory). The reference runs right before
// and right after the worker's pages and its mean time is taken, so that a
// change of load on a shared machine weighs on both sides alike. Every case
// is repeated; read the medians. first_page_ms and later_page_ms split the
// session into its first page (the scanner's full start, fresh blocks) and
// the mean of the pages after it; ratio_later_pages is the ratio of those.
//
// BM_ClarexDuplex600 gives sides per minute of Clarex at 600 dpi duplex and
// the worker's peak resident set relative to one scanned side;
// BM_GrayDuplex600 the same for gray, where no filter step runs.
//
// OSTRINE_WORKER=<path> runs another worker binary in place of the one
// built beside the benchmark.
//
// BM_JpegStage* measure the worker's JPEG compression alone: the page's
// lines handed to the writer stage's callback in blocks as the filter
// thread cuts them, the records drained from a pipe by a reading thread,
// against libjpeg alone on the same pages.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/saneclient/datapipe.h"
#include "tools/saneclient/saneclient.h"
#include "tools/simscanner/simscanner.h"
#include "worker/device.h"
#include "worker/jpeg.h"
#include "worker/options.h"
#include "worker/records.h"

namespace {

double nowSec() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Session {
  pid_t pid = -1;
  int toWorker = -1, fromWorker = -1;
  std::unique_ptr<simscanner::SimScanner> scanner;
  std::unique_ptr<saneclient::Client> client;

  explicit Session(int sheets) {
    signal(SIGPIPE, SIG_IGN);
    int req[2], rep[2], c2s[2], s2c[2];
    if (pipe(req) || pipe(rep) || pipe(c2s) || pipe(s2c)) abort();
    // The scanner answers as fast as it can: big com pipes.
    fcntl(s2c[1], F_SETPIPE_SZ, 1 << 20);
    fcntl(c2s[1], F_SETPIPE_SZ, 1 << 20);
    // OSTRINE_WORKER names another worker binary, to compare two builds
    // back to back on the same machine.
    const char *other = getenv("OSTRINE_WORKER");
    std::string worker = other != nullptr && *other != '\0'
                             ? std::string(other)
                             : std::string(OSTRINE_BIN_DIR) + "/ostrine-worker";
    pid = fork();
    if (pid == 0) {
      dup2(req[0], 0);
      dup2(rep[1], 1);
      int r = dup(s2c[0]);
      int w = dup(c2s[1]);
      dup2(r, 3);
      dup2(w, 4);
      for (int fd = 5; fd < 256; ++fd) close(fd);
      execl(worker.c_str(), worker.c_str(), "-r", "3", "-w", "4", "VK3300M",
            static_cast<char *>(nullptr));
      _exit(127);
    }
    close(req[0]);
    close(rep[1]);
    close(c2s[1]);
    close(s2c[0]);
    toWorker = req[1];
    fromWorker = rep[0];
    scanner = std::make_unique<simscanner::SimScanner>();
    scanner->loadSheets(sheets);
    scanner->start(c2s[0], s2c[1]);
    client = std::make_unique<saneclient::Client>(toWorker, fromWorker, 120000);
    client->init();
    client->open();
  }
  ~Session() {
    try {
      client->cancel();
      client->exit();
    } catch (...) {
    }
    close(toWorker);
    close(fromWorker);
    int st;
    for (int i = 0; i < 300 && waitpid(pid, &st, WNOHANG) != pid; ++i) usleep(10000);
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    scanner->stop();
  }
  void set(const std::string &mode, int res, bool jpegOut, int quality, bool duplex = false) {
    auto opts = client->getOptionDescriptors();
    auto idx = [&](const char *n) { return saneclient::Client::indexOf(opts, n); };
    client->setString(idx("mode"), mode);
    client->setString(idx("ScanMode"), duplex ? "Duplex" : "Simplex");
    client->setWord(idx("resolution"), res);
    client->setWord(idx("batchMode"), 0);  // batch, no page limit
    client->setWord(idx("jpegToFrontend"), jpegOut ? 1 : 0, 0);
    client->setWord(idx("jpegQuality"), quality);
    client->setString(idx("Size"), "A4");
  }
};

// Plain pipe copy of the same bytes: the page's pixels, `pages` times,
// written in chunks of `chunk` bytes by one thread and read into a page
// buffer by another (as a client reads a page).
double pipeCopySeconds(const std::vector<uint8_t> &page, int pages, size_t chunk) {
  int fds[2];
  if (pipe(fds)) abort();
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  double t0 = nowSec();
  std::thread writer([&] {
    for (int p = 0; p < pages; ++p) {
      size_t off = 0;
      while (off < page.size()) {
        size_t n = std::min(chunk, page.size() - off);
        ssize_t k = write(fds[1], page.data() + off, n);
        if (k <= 0) break;
        off += size_t(k);
      }
    }
    close(fds[1]);
  });
  std::vector<char> in(page.size() + 1);
  size_t at = 0;
  for (;;) {
    ssize_t k = read(fds[0], in.data() + at, in.size() - at);
    if (k <= 0) break;
    at = (at + size_t(k)) % page.size();
  }
  writer.join();
  close(fds[0]);
  return nowSec() - t0;
}

double libjpegSeconds(const std::vector<uint8_t> &px, int w, int h, int comps, int quality,
                      int pages) {
  double t0 = nowSec();
  for (int p = 0; p < pages; ++p) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = comps;
    c.in_color_space = comps == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < h; ++y) {
      JSAMPROW row = const_cast<JSAMPROW>(px.data() + size_t(y) * w * comps);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    free(mem);
    jpeg_destroy_compress(&c);
  }
  return nowSec() - t0;
}

// The worker's peak resident set in bytes (VmHWM), 0 when unknown.
double peakRssBytes(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) return 0;
  char line[256];
  double kb = 0;
  while (fgets(line, sizeof line, f) != nullptr)
    if (strncmp(line, "VmHWM:", 6) == 0) kb = atof(line + 6);
  fclose(f);
  return kb * 1024;
}

// Runs the pages of one session; false (with the benchmark's error set) when
// a page fails.
// pageEnds, when given, receives the time each page was read to its end.
bool scanPages(benchmark::State &state, Session &s, int pages, uint64_t *clientBytes,
               std::vector<double> *pageEnds = nullptr) {
  saneclient::DataPipe pipe;
  for (int i = 0; i < pages; ++i) {
    auto r = s.client->start();
    if (r.status != 0) {
      state.SkipWithError("start failed");
      return false;
    }
    if (!pipe.isOpen()) pipe.open(s.pid, r.port);
    auto page = pipe.readPage(300000, 64u << 20, false);
    if (page.status != 5) {
      state.SkipWithError("page failed");
      return false;
    }
    for (uint32_t n : page.recordLengths) *clientBytes += n;
    if (pageEnds != nullptr) pageEnds->push_back(nowSec());
  }
  return true;
}

// The format of the pages the scanner serves for a case, learnt once from a
// session of one page.
bool pageFormat(benchmark::State &state, const std::string &mode, int res, bool jpegOut,
                int quality, simscanner::PageFormat *out) {
  static std::map<std::string, simscanner::PageFormat> known;
  std::string key = mode + "/" + std::to_string(res) + (jpegOut ? "/jpeg" : "/raw");
  auto it = known.find(key);
  if (it == known.end()) {
    Session s(1);
    s.set(mode, res, jpegOut, quality);
    uint64_t bytes = 0;
    if (!scanPages(state, s, 1, &bytes)) return false;
    it = known.emplace(key, s.scanner->servedPages().front().format).first;
  }
  *out = it->second;
  return true;
}

double referenceSeconds(const simscanner::PageFormat &f, bool jpegOut, int quality, int pages,
                        const std::vector<uint8_t> &px) {
  if (jpegOut) {
    int comps = f.kind == simscanner::PageFormat::Rgb ? 3 : 1;
    return libjpegSeconds(px, f.width, f.lines, comps, quality, pages);
  }
  return pipeCopySeconds(px, pages, 0xb8000);
}

void runPages(benchmark::State &state, const std::string &mode, int res, bool jpegOut) {
  const int pages = static_cast<int>(state.range(0));
  const int quality = 75;
  simscanner::PageFormat f;
  if (!pageFormat(state, mode, res, jpegOut, quality, &f)) return;
  const auto px = simscanner::renderPage(f);
  for (auto _ : state) {
    double refBefore = referenceSeconds(f, jpegOut, quality, pages, px);
    uint64_t clientBytes = 0;
    double secs, t0;
    std::vector<double> ends;
    {
      Session s(pages);
      s.set(mode, res, jpegOut, quality);
      t0 = nowSec();
      if (!scanPages(state, s, pages, &clientBytes, &ends)) return;
      secs = nowSec() - t0;
    }
    // The session's first page (the scanner's full start, fresh blocks)
    // against the mean of the pages after it.
    state.counters["first_page_ms"] = (ends.front() - t0) * 1e3;
    if (ends.size() > 1)
      state.counters["later_page_ms"] = (ends.back() - ends.front()) * 1e3 / double(ends.size() - 1);
    double refAfter = referenceSeconds(f, jpegOut, quality, pages, px);
    double refSecs = (refBefore + refAfter) / 2;
    state.SetIterationTime(secs);
    state.counters["pages_per_s"] = pages / secs;
    state.counters["MB_per_s"] = double(clientBytes) / 1e6 / secs;
    if (jpegOut) {
      state.counters["libjpeg_pages_per_s"] = pages / refSecs;
    } else {
      state.counters["pipe_MB_per_s"] = double(clientBytes) / 1e6 / refSecs;
    }
    state.counters["ratio"] = refSecs / secs;
    // The same ratio for the pages after the first: the reference's time per
    // page against the worker's once its scan is under way.
    if (ends.size() > 1) {
      const double later = (ends.back() - ends.front()) / double(ends.size() - 1);
      state.counters["ratio_later_pages"] = (refSecs / pages) / later;
    }
  }
}

// Clarex at 600 dpi, duplex, through the real worker: sides per minute, and
// the worker's peak resident set against the bytes of one scanned side
// (8-bit gray). Each side is a page of its own with its own start.
void runDuplex600(benchmark::State &state, const char *mode) {
  const int sheets = static_cast<int>(state.range(0));
  const int sides = 2 * sheets;
  simscanner::PageFormat f;
  for (auto _ : state) {
    uint64_t clientBytes = 0;
    double secs, rss;
    {
      Session s(sheets);
      s.set(mode, 600, false, 75, true);
      double t0 = nowSec();
      if (!scanPages(state, s, sides, &clientBytes)) return;
      secs = nowSec() - t0;
      rss = peakRssBytes(s.pid);
      f = s.scanner->servedPages().front().format;
    }
    state.SetIterationTime(secs);
    state.counters["sides_per_min"] = 60.0 * sides / secs;
    state.counters["peak_rss_x_page"] = rss / double(f.bytes());
  }
}

void BM_ClarexDuplex600(benchmark::State &s) { runDuplex600(s, "Clarex"); }
// The same pages in gray, where no filter step runs: the pipeline's own
// share of the resident set beside the filters'.
void BM_GrayDuplex600(benchmark::State &s) { runDuplex600(s, "Gray"); }

// The writer stage's JPEG callback on its own: blocks of as many whole lines
// as fit in the block size, then the page-end record, into a pipe that a
// thread drains as a client would.
void runJpegStage(benchmark::State &state, int mode, int res) {
  const int pages = static_cast<int>(state.range(0));
  const int quality = 75;
  simscanner::PageFormat f;
  f.kind = mode == MODE_COLOR ? simscanner::PageFormat::Rgb : simscanner::PageFormat::Gray;
  f.width = 4960 * res / 600;
  f.lines = 7014 * res / 600;
  const auto px = simscanner::renderPage(f);
  const int comps = mode == MODE_COLOR ? 3 : 1;
  const size_t bpl = size_t(f.width) * comps;
  const uint32_t blockSize = px.size() < 0x900000 ? 0x300000 : 0x508000;
  const size_t linesPerBlock = (blockSize - 4) / bpl;
  // The page's blocks, made once: the filter thread's copy is not part of
  // the compression.
  std::vector<std::vector<unsigned char>> blocks;
  for (size_t y = 0; y < size_t(f.lines); y += linesPerBlock) {
    size_t n = std::min(linesPerBlock, size_t(f.lines) - y) * bpl;
    std::vector<unsigned char> b(n + 4);
    recordPutWord(b.data(), uint32_t(n));
    memcpy(b.data() + 4, px.data() + y * bpl, n);
    blocks.push_back(std::move(b));
  }
  for (auto _ : state) {
    double refBefore = libjpegSeconds(px, f.width, f.lines, comps, quality, pages);
    int fds[2];
    if (pipe(fds)) abort();
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    uint64_t drained = 0;
    std::thread reader([&] {
      std::vector<char> in(1 << 20);
      for (;;) {
        ssize_t k = read(fds[0], in.data(), in.size());
        if (k <= 0) break;
        drained += uint64_t(k);
      }
    });
    ScanDevice dev;
    memset(&dev, 0, sizeof dev);
    dev.mode = mode;
    dev.jpegQuality = quality;
    SANE_Parameters job{};
    job.pixels_per_line = f.width;
    job.lines = f.lines;
    job.bytes_per_line = int(bpl);
    job.depth = 8;
    double t0 = nowSec();
    jpegCompressBegin(&dev);
    for (int p = 0; p < pages; ++p) {
      for (auto &b : blocks) jpegCompressData(&dev, fds[1], b.data(), int(b.size()), &job);
      unsigned char end[5] = {0xFF, 0xFF, 0xFF, 0xFF, 5};
      jpegCompressData(&dev, fds[1], end, 5, &job);
    }
    jpegCompressEnd(&dev);
    close(fds[1]);
    reader.join();
    double secs = nowSec() - t0;
    close(fds[0]);
    double refAfter = libjpegSeconds(px, f.width, f.lines, comps, quality, pages);
    double refSecs = (refBefore + refAfter) / 2;
    state.SetIterationTime(secs);
    state.counters["pages_per_s"] = pages / secs;
    state.counters["MB_per_s"] = double(drained) / 1e6 / secs;
    state.counters["libjpeg_pages_per_s"] = pages / refSecs;
    state.counters["ratio"] = refSecs / secs;
  }
}

void BM_RawGrayA4_300(benchmark::State &s) { runPages(s, "Gray", 300, false); }
void BM_RawGrayA4_400(benchmark::State &s) { runPages(s, "Gray", 400, false); }
void BM_RawGrayA4_600(benchmark::State &s) { runPages(s, "Gray", 600, false); }
void BM_RawColorA4_300(benchmark::State &s) { runPages(s, "Color", 300, false); }
void BM_RawColorA4_400(benchmark::State &s) { runPages(s, "Color", 400, false); }
void BM_RawColorA4_600(benchmark::State &s) { runPages(s, "Color", 600, false); }
void BM_RawBwA4_300(benchmark::State &s) { runPages(s, "Black & White", 300, false); }
void BM_RawBwA4_600(benchmark::State &s) { runPages(s, "Black & White", 600, false); }
void BM_RawErrorDiffusionA4_400(benchmark::State &s) { runPages(s, "Error Diffusion", 400, false); }
void BM_JpegGrayA4_300(benchmark::State &s) { runPages(s, "Gray", 300, true); }
void BM_JpegColorA4_300(benchmark::State &s) { runPages(s, "Color", 300, true); }

void BM_JpegStageGrayA4_300(benchmark::State &s) { runJpegStage(s, MODE_GRAY, 300); }
void BM_JpegStageColorA4_300(benchmark::State &s) { runJpegStage(s, MODE_COLOR, 300); }

void cases(benchmark::internal::Benchmark *b) {
  b->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseManualTime()->Unit(
      benchmark::kMillisecond);
}
BENCHMARK(BM_RawGrayA4_300)->Arg(20)->Apply(cases);
BENCHMARK(BM_RawGrayA4_400)->Arg(10)->Apply(cases);
BENCHMARK(BM_RawGrayA4_600)->Arg(10)->Apply(cases);
BENCHMARK(BM_RawColorA4_300)->Arg(10)->Apply(cases);
BENCHMARK(BM_RawColorA4_400)->Arg(5)->Apply(cases);
BENCHMARK(BM_RawColorA4_600)->Arg(5)->Apply(cases);
BENCHMARK(BM_RawBwA4_300)->Arg(20)->Apply(cases);
BENCHMARK(BM_RawBwA4_600)->Arg(20)->Apply(cases);
BENCHMARK(BM_RawErrorDiffusionA4_400)->Arg(20)->Apply(cases);
BENCHMARK(BM_ClarexDuplex600)->Arg(3)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrayDuplex600)->Arg(3)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegGrayA4_300)->Arg(10)->Apply(cases);
BENCHMARK(BM_JpegColorA4_300)->Arg(5)->Apply(cases);
BENCHMARK(BM_JpegStageGrayA4_300)->Arg(5)->Apply(cases);
BENCHMARK(BM_JpegStageColorA4_300)->Arg(5)->Apply(cases);

}  // namespace

BENCHMARK_MAIN();

// Throughput of the page pipeline: pages pushed through the real worker by
// the simulated scanner as fast as it answers, against a plain pipe copy of
// the same bytes (and libjpeg alone for the worker's JPEG compression) in
// the same run.
//
// Counters: pages_per_s, MB_per_s (client bytes), and ratio = worker rate /
// reference rate (plain pipe copy of the client's bytes; for JPEG, libjpeg
// compressing the same pages in memory).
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
#include <string>
#include <thread>
#include <vector>

#include "tools/saneclient/datapipe.h"
#include "tools/saneclient/saneclient.h"
#include "tools/simscanner/simscanner.h"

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
    std::string worker = std::string(OSTRINE_BIN_DIR) + "/ostrine-worker";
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
  void set(const std::string &mode, int res, bool jpegOut, int quality) {
    auto opts = client->getOptionDescriptors();
    auto idx = [&](const char *n) { return saneclient::Client::indexOf(opts, n); };
    client->setString(idx("mode"), mode);
    client->setWord(idx("resolution"), res);
    client->setWord(idx("batchMode"), 0);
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

void runPages(benchmark::State &state, const std::string &mode, int res, bool jpegOut) {
  const int pages = static_cast<int>(state.range(0));
  const int quality = 75;
  for (auto _ : state) {
    Session s(pages);
    s.set(mode, res, jpegOut, quality);
    saneclient::DataPipe pipe;
    uint64_t clientBytes = 0;
    double t0 = nowSec();
    for (int i = 0; i < pages; ++i) {
      auto r = s.client->start();
      if (r.status != 0) {
        state.SkipWithError("start failed");
        return;
      }
      if (!pipe.isOpen()) pipe.open(s.pid, r.port);
      auto page = pipe.readPage(300000, 64u << 20, false);
      if (page.status != 5) {
        state.SkipWithError("page failed");
        return;
      }
      for (uint32_t n : page.recordLengths) clientBytes += n;
    }
    double secs = nowSec() - t0;
    auto served = s.scanner->servedPages();
    const auto &f = served.front().format;
    state.SetIterationTime(secs);
    state.counters["pages_per_s"] = pages / secs;
    state.counters["MB_per_s"] = double(clientBytes) / 1e6 / secs;
    double refSecs;
    if (jpegOut) {
      auto px = simscanner::renderPage(f);
      int comps = f.kind == simscanner::PageFormat::Rgb ? 3 : 1;
      refSecs = libjpegSeconds(px, f.width, f.lines, comps, quality, pages);
      state.counters["libjpeg_pages_per_s"] = pages / refSecs;
    } else {
      refSecs = pipeCopySeconds(simscanner::renderPage(f), pages, 0xb8000);
      state.counters["pipe_MB_per_s"] = double(clientBytes) / 1e6 / refSecs;
    }
    state.counters["ratio"] = refSecs / secs;
  }
}

void BM_RawGrayA4_300(benchmark::State &s) { runPages(s, "Gray", 300, false); }
void BM_RawGrayA4_600(benchmark::State &s) { runPages(s, "Gray", 600, false); }
void BM_RawColorA4_300(benchmark::State &s) { runPages(s, "Color", 300, false); }
void BM_RawColorA4_600(benchmark::State &s) { runPages(s, "Color", 600, false); }
void BM_JpegGrayA4_300(benchmark::State &s) { runPages(s, "Gray", 300, true); }
void BM_JpegColorA4_300(benchmark::State &s) { runPages(s, "Color", 300, true); }

BENCHMARK(BM_RawGrayA4_300)->Arg(20)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawGrayA4_600)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawColorA4_300)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawColorA4_600)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegGrayA4_300)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegColorA4_300)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

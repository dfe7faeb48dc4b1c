// How fast the simulated scanner serves pages over the com channel, read
// through the worker's own READ command, next to a plain pipe copy of the
// same bytes in the same run. Pages: A4 (4960 x 7014 base units at base
// 600) in gray and colour at 300 and 600 dpi, READ chunks of about 5 MiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "tools/simscanner/simscanner.h"
#include "worker/comchannel.h"
#include "worker/commands.h"
#include "worker/device.h"
#include "worker/options.h"

namespace {

// Moves whole pages in two ways over the same modes and resolutions: BM_ServePage drives a
// SimScanner with the worker's commands, and BM_PipeCopy sends pages of the same nominal size
// through a bare pipe as the yardstick. Channel joins both sides with two pipes and registers the
// worker's ends through comSetFds, so it has to exist before the first command and outlive the
// last. Both benchmarks take their mode and resolution from the argument pairs set in pages.
struct Channel {
  simscanner::SimScanner scanner;
  int workerRead = -1, workerWrite = -1;
  Channel() {
    int toScanner[2], toWorker[2];
    if (pipe(toScanner) != 0 || pipe(toWorker) != 0) abort();
    // Only the pipe that carries image data is enlarged, to 1 MiB. If the system refuses, the pipe
    // keeps its old size and still works.
    fcntl(toWorker[1], F_SETPIPE_SZ, 1 << 20);
    workerRead = toWorker[0];
    workerWrite = toScanner[1];
    scanner.loadSheets(1 << 20);
    scanner.start(toScanner[0], toWorker[1]);
    comSetFds(workerRead, workerWrite);
  }
  ~Channel() {
    // The scanner is stopped while the worker's ends are still open, so it does not lose its peer
    // in the middle of a transfer.
    scanner.stop();
    close(workerRead);
    close(workerWrite);
  }
};

void setA4(ScanDevice &dev, int mode, int resolution) {
  // Fields not assigned below stay zero, also when dev held other values before.
  memset(&dev, 0, sizeof dev);
  dev.baseResolution = 600;
  dev.resolution = resolution;
  dev.qualityPriority = 1;
  dev.mode = mode;
  dev.areaWidth = dev.windowWidth = 4960;
  dev.areaHeight = dev.windowHeight = 7014;
}

void BM_ServePage(benchmark::State &state) {
  const int mode = static_cast<int>(state.range(0));
  const int resolution = static_cast<int>(state.range(1));
  Channel ch;
  ScanDevice dev;
  setA4(dev, mode, resolution);
  cmdSetWindow(&dev, 0);
  cmdSetOptions(&dev);
  cmdScan(&dev);
  // Multiplying before dividing keeps the result exact: colour at 300 dpi gives 3 * 4960 * 300 /
  // 600 = 7440 bytes per line.
  const int bpl = (mode == MODE_COLOR ? 3 : 1) * 4960 * resolution / 600;
  // Rounds the chunk down to an even number of whole lines. With 7440 bytes per line, 5275648 /
  // 7440 gives 709, then 708 lines, or 5267520 bytes.
  const int chunk = (0x508000 / bpl) / 2 * 2 * bpl;
  std::vector<unsigned char> buf(static_cast<size_t>(chunk));
  uint64_t bytes = 0;
  for (auto _ : state) {
    cmdObjectPosition(&dev, 1);
    for (;;) {
      SANE_Int got = 0;
      SANE_Status st = cmdReadImage(&dev, buf.data(), chunk, &got);
      // Added before the status is tested, so bytes delivered together with the closing status
      // count too.
      bytes += static_cast<uint64_t>(got);
      if (st != SANE_STATUS_GOOD) break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

// The same page size moved through one pipe by a plain write/read loop.
void BM_PipeCopy(benchmark::State &state) {
  const int mode = static_cast<int>(state.range(0));
  const int resolution = static_cast<int>(state.range(1));
  const size_t bpl = static_cast<size_t>((mode == MODE_COLOR ? 3 : 1) * 4960 * resolution / 600);
  // At 300 dpi this is 3507 lines, so a colour page has 26092080 bytes.
  const size_t page = bpl * static_cast<size_t>(7014 * resolution / 600);
  const size_t chunk = (0x508000 / bpl) / 2 * 2 * bpl;
  int p[2];
  if (pipe(p) != 0) abort();
  fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
  std::vector<unsigned char> src(chunk, 0x5A), dst(chunk);
  uint64_t bytes = 0;
  for (auto _ : state) {
    // The writer needs its own thread because a page is larger than the pipe: a single thread
    // would block in write with nobody reading.
    std::thread writer([&] {
      size_t left = page;
      while (left > 0) {
        size_t n = std::min(left, chunk);
        size_t off = 0;
        while (off < n) {
          ssize_t w = write(p[1], src.data() + off, n - off);
          if (w <= 0) return;
          off += static_cast<size_t>(w);
        }
        left -= n;
      }
    });
    size_t got = 0;
    while (got < page) {
      ssize_t r = read(p[0], dst.data(), std::min(chunk, page - got));
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    // Joining ends this page's writer before the next iteration starts another; destroying a
    // thread that is still joinable would terminate the program.
    writer.join();
    bytes += got;
  }
  close(p[0]);
  close(p[1]);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void pages(benchmark::internal::Benchmark *b) {
  for (int mode : {MODE_GRAY, MODE_COLOR})
    for (int res : {300, 600}) b->Args({mode, res});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ServePage)->Apply(pages);
BENCHMARK(BM_PipeCopy)->Apply(pages);

}  // namespace

BENCHMARK_MAIN();

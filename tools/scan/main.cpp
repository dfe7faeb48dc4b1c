// ostrine-scan: scans pages with the real worker against the simulated
// scanner and writes each page to a file: PNM (P4 bitmap, P5 gray, P6
// colour) for raw pages and .jpg for JPEG pages.
//
//   ostrine-scan [options]
//     --worker PATH      worker program (default: ostrine-worker beside this one)
//     --model NAME       model name (default VK3300M)
//     --out DIR          folder for the pages (default .)
//     --mode TEXT        Gray, Color, "Black & White", "Error Diffusion", Clarex
//     --resolution DPI   default 300
//     --size NAME        page size (default A4); "User Defined" takes --area
//     --area WxH         scan area in mm for "User Defined"
//     --sheets N         sheets in the feeder (default 1)
//     --duplex           both sides of every sheet
//     --batch N          batch mode, N pages (0: until the feeder is empty)
//     --jpeg-from-scanner, --jpeg-to-frontend, --quality Q
//     --quiet
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/saneclient/datapipe.h"
#include "tools/saneclient/saneclient.h"
#include "tools/simscanner/simscanner.h"

namespace {

struct Flags {
  std::string worker;
  std::string model = "VK3300M";
  std::string out = ".";
  std::string mode = "Gray";
  int resolution = 300;
  std::string size = "A4";
  double areaW = 100, areaH = 100;
  int sheets = 1;
  bool duplex = false;
  int batch = -1;
  bool jpegFromScanner = false;
  bool jpegToFrontend = false;
  int quality = -1;
  bool quiet = false;
};

[[noreturn]] void usage(const char *prog) {
  fprintf(stderr,
          "usage: %s [--worker PATH] [--model NAME] [--out DIR] [--mode TEXT]\n"
          "          [--resolution DPI] [--size NAME] [--area WxH] [--sheets N] [--duplex]\n"
          "          [--batch N] [--jpeg-from-scanner] [--jpeg-to-frontend] [--quality Q]\n"
          "          [--quiet]\n",
          prog);
  exit(2);
}

Flags parse(int argc, char **argv) {
  Flags f;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(argv[0]);
      return argv[++i];
    };
    if (a == "--worker") f.worker = value();
    else if (a == "--model") f.model = value();
    else if (a == "--out") f.out = value();
    else if (a == "--mode") f.mode = value();
    else if (a == "--resolution") f.resolution = atoi(value().c_str());
    else if (a == "--size") f.size = value();
    else if (a == "--area") {
      std::string v = value();
      if (sscanf(v.c_str(), "%lfx%lf", &f.areaW, &f.areaH) != 2) usage(argv[0]);
      f.size = "User Defined";
    } else if (a == "--sheets") f.sheets = atoi(value().c_str());
    else if (a == "--duplex") f.duplex = true;
    else if (a == "--batch") f.batch = atoi(value().c_str());
    else if (a == "--jpeg-from-scanner") f.jpegFromScanner = true;
    else if (a == "--jpeg-to-frontend") f.jpegToFrontend = true;
    else if (a == "--quality") f.quality = atoi(value().c_str());
    else if (a == "--quiet") f.quiet = true;
    else usage(argv[0]);
  }
  if (f.worker.empty()) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string dir = ".";
    if (n > 0) {
      self[n] = 0;
      dir = self;
      dir = dir.substr(0, dir.rfind('/'));
    }
    f.worker = dir + "/ostrine-worker";
  }
  return f;
}

// The worker as a child: stdin and stdout on pipes to us, the com channel
// on descriptors 3 (read) and 4 (write) to the simulated scanner.
struct Worker {
  pid_t pid = -1;
  int toWorker = -1, fromWorker = -1;
  int comFromWorker = -1, comToWorker = -1;
};

bool launch(const Flags &f, Worker &w) {
  int req[2], rep[2], c2s[2], s2c[2];
  if (pipe(req) || pipe(rep) || pipe(c2s) || pipe(s2c)) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(req[0], 0);
    dup2(rep[1], 1);
    int r = dup(s2c[0]);
    int wr = dup(c2s[1]);
    dup2(r, 3);
    dup2(wr, 4);
    for (int fd = 5; fd < 256; ++fd) close(fd);
    execl(f.worker.c_str(), f.worker.c_str(), "-r", "3", "-w", "4", f.model.c_str(),
          static_cast<char *>(nullptr));
    fprintf(stderr, "cannot start %s: %s\n", f.worker.c_str(), strerror(errno));
    _exit(127);
  }
  close(req[0]);
  close(rep[1]);
  close(c2s[1]);
  close(s2c[0]);
  w.pid = pid;
  w.toWorker = req[1];
  w.fromWorker = rep[0];
  w.comFromWorker = c2s[0];
  w.comToWorker = s2c[1];
  return true;
}

bool writeFile(const std::string &path, const std::string &head, const std::string &body) {
  FILE *fp = fopen(path.c_str(), "wb");
  if (!fp) return false;
  bool ok = fwrite(head.data(), 1, head.size(), fp) == head.size() &&
            fwrite(body.data(), 1, body.size(), fp) == body.size();
  return fclose(fp) == 0 && ok;
}

// Writes a page by its parameters; returns the file name or "".
std::string savePage(const Flags &f, int n, const saneclient::ParametersReply &p,
                     const std::string &bytes) {
  char name[64];
  std::string head;
  int w = p.pixelsPerLine, h = p.lines;
  if (p.format == 11) {
    snprintf(name, sizeof(name), "page-%03d.jpg", n);
  } else if (p.format == 1) {
    snprintf(name, sizeof(name), "page-%03d.ppm", n);
    head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  } else if (p.depth == 1 && bytes.size() != size_t(w) * h) {
    snprintf(name, sizeof(name), "page-%03d.pbm", n);
    head = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
  } else {
    // 8-bit gray (also what the scanner sends for Clarex above 300 dpi).
    snprintf(name, sizeof(name), "page-%03d.pgm", n);
    if (h > 0 && w > 0) h = static_cast<int>(bytes.size() / size_t(w));
    head = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  }
  std::string path = f.out + "/" + name;
  return writeFile(path, head, bytes) ? path : "";
}

int run(const Flags &f) {
  signal(SIGPIPE, SIG_IGN);
  mkdir(f.out.c_str(), 0777);
  Worker w;
  if (!launch(f, w)) {
    fprintf(stderr, "cannot start the worker\n");
    return 1;
  }
  simscanner::SimScanner scanner;
  scanner.loadSheets(f.sheets);
  scanner.start(w.comFromWorker, w.comToWorker);
  int rc = 0;
  try {
    saneclient::Client c(w.toWorker, w.fromWorker, 60000);
    c.init();
    auto o = c.open();
    if (o.status != 0) throw std::runtime_error("open failed with status " + std::to_string(o.status));
    auto opts = c.getOptionDescriptors();
    auto idx = [&](const char *name) {
      int i = saneclient::Client::indexOf(opts, name);
      if (i < 0) throw std::runtime_error(std::string("no option ") + name);
      return i;
    };
    c.setString(idx("mode"), f.mode);
    c.setWord(idx("resolution"), f.resolution);
    c.setString(idx("ScanMode"), f.duplex ? "Duplex" : "Simplex");
    c.setWord(idx("batchMode"), f.batch);
    c.setWord(idx("jpegFromScanner"), f.jpegFromScanner, 0);
    c.setWord(idx("jpegToFrontend"), f.jpegToFrontend, 0);
    if (f.quality >= 0) c.setWord(idx("jpegQuality"), f.quality);
    c.setString(idx("Size"), f.size);
    if (f.size == "User Defined") {
      c.setWord(idx("tl-x"), 0, 2);
      c.setWord(idx("tl-y"), 0, 2);
      c.setWord(idx("br-x"), static_cast<int32_t>(f.areaW * 65536), 2);
      c.setWord(idx("br-y"), static_cast<int32_t>(f.areaH * 65536), 2);
    }
    int wanted = f.sheets * (f.duplex ? 2 : 1);
    if (f.batch > 0 && f.batch < wanted) wanted = f.batch;
    saneclient::DataPipe pipe;
    int port = -1;
    for (int n = 1; n <= wanted; ++n) {
      auto r = c.start();
      if (r.status != 0) {
        if (!f.quiet) fprintf(stderr, "page %d: start status %d\n", n, r.status);
        if (n == 1) rc = 1;
        break;
      }
      if (!pipe.isOpen() || r.port != port) {
        pipe.open(w.pid, r.port);
        port = r.port;
      }
      auto p = c.getParameters();
      auto page = pipe.readPage(120000);
      if (page.status != 5) {
        if (!f.quiet) fprintf(stderr, "page %d: ended with status %d\n", n, page.status);
        rc = 1;
        break;
      }
      std::string path = savePage(f, n, p, page.bytes);
      if (path.empty()) {
        fprintf(stderr, "page %d: cannot write the file\n", n);
        rc = 1;
        break;
      }
      if (!f.quiet)
        printf("%s  %dx%d  %zu bytes in %zu records\n", path.c_str(), p.pixelsPerLine, p.lines,
               page.bytes.size(), page.recordLengths.size());
    }
    c.cancel();
    c.exit();
  } catch (const std::exception &e) {
    fprintf(stderr, "ostrine-scan: %s\n", e.what());
    rc = 1;
  }
  close(w.toWorker);
  close(w.fromWorker);
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (waitpid(w.pid, &status, WNOHANG) == w.pid) {
      w.pid = -1;
      break;
    }
    usleep(10000);
  }
  if (w.pid > 0) {
    kill(w.pid, SIGKILL);
    waitpid(w.pid, &status, 0);
  }
  scanner.stop();
  return rc;
}

}  // namespace

int main(int argc, char **argv) { return run(parse(argc, argv)); }

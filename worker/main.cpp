// ostrine-worker: command line, start-up, the request loop and shutdown.
//
// The starting process passes the com-channel descriptors and the model
// name on the command line and speaks the SANE network protocol on standard
// input and output. The main thread serves one request after another while
// the four pipeline threads move page data.
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "worker/comchannel.h"
#include "worker/device.h"
#include "worker/pipeline.h"
#include "worker/protocol.h"
#include "worker/startcancel.h"
#include "worker/wire.h"

namespace {

constexpr uint32_t kInitialBlockSize = 0x300000;
constexpr int kScanPollMs = 10;

// Set once the loop has ended and the pipeline threads are joined.
bool gOrderlyShutdown = false;

// A fatal error (a broken request or com channel) ends the process with
// exit(2) from whatever layer found it, while the pipeline threads still
// wait on their conditions. Destroying a condition that threads wait on
// blocks for ever, so such an exit is cut short here, before the static
// destructors run. Registered after static initialisation, so it runs
// before them.
void endFatalExitNow() {
  if (gOrderlyShutdown) return;
  std::fflush(stderr);
  _exit(2);
}

[[noreturn]] void usage(const char *program) {
  std::fprintf(stderr, "Usage:%s -r <rfd for com> -w <wfd for com> <model>\n", program);
  std::exit(2);
}

struct CommandLine {
  int readFd = 1;
  int writeFd = 1;
  const char *model = nullptr;
};

// Decimal conversion as strtol does it (text that is not a number gives 0);
// a value that does not fit a descriptor number gives -1, which the caller
// refuses.
int descriptorValue(const char *text) {
  long v = std::strtol(text, nullptr, 10);
  if (v < 0 || v > INT_MAX) return -1;
  return static_cast<int>(v);
}

CommandLine parseCommandLine(int argc, char **argv) {
  const char *program = argc > 0 && argv[0] ? argv[0] : "ostrine-worker";
  CommandLine cl;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (arg[0] != '-') {
      if (cl.model != nullptr) usage(program);
      cl.model = arg;
      continue;
    }
    // Only the option's second character counts; its value is the next
    // argument.
    const char letter = arg[1];
    if ((letter != 'r' && letter != 'w') || i + 1 >= argc) usage(program);
    const int value = descriptorValue(argv[++i]);
    if (letter == 'r')
      cl.readFd = value;
    else
      cl.writeFd = value;
  }
  if (cl.model == nullptr || cl.readFd < 0 || cl.writeFd < 0) usage(program);
  return cl;
}

// Serves requests until one ends the loop; returns the loop's code.
int requestLoop() {
  for (;;) {
    struct pollfd pfd;
    pfd.fd = 0;
    pfd.events = POLLIN;
    pfd.revents = 0;
    // Idle, the loop sleeps until a request comes. While a scan runs it
    // comes round again at least every few milliseconds instead of
    // blocking; poll still returns the moment a request arrives, so a
    // cancel is served at once, without the loop spinning on the CPU the
    // pipeline threads need.
    const int timeout = getScanActive() ? kScanPollMs : -1;
    const int n = poll(&pfd, 1, timeout);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return 2;
    }
    if (n == 0) continue;

    const uint32_t procedure = static_cast<uint32_t>(wireGetWord());
    switch (procedure) {
      case SANE_NET_INIT:
        handleInit();
        break;
      case SANE_NET_OPEN:
        handleOpen();
        break;
      case SANE_NET_CLOSE:
        handleClose();
        break;
      case SANE_NET_GET_OPTION_DESCRIPTORS:
        handleGetOptionDescriptors();
        break;
      case SANE_NET_CONTROL_OPTION:
        handleControlOption();
        break;
      case SANE_NET_GET_PARAMETERS:
        handleGetParameters();
        break;
      case SANE_NET_START:
        handleStart();
        break;
      case SANE_NET_CANCEL:
        handleCancel();
        break;
      case SANE_NET_EXIT:
        handleExit();
        return 0;
      default:  // 1, 9 and anything above 10
        return 2;
    }
    wireFlush();
  }
}

// The filter stage allocates and frees page-sized buffers for every record
// (the filter module's result bands). With the allocator's defaults a freed
// buffer of that size goes back to the kernel (unmapped, or trimmed off the
// top of the heap) and the next one is faulted in afresh, page by page,
// which costs more than the data's own copies. Keeping freed memory up to
// these sizes in the heap lets the next record reuse it; the pipeline's
// steady state then holds about one page's worth of buffers more.
void keepPageBuffersInHeap() {
  (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
  (void)mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace

int main(int argc, char **argv) {
  const CommandLine cl = parseCommandLine(argc, argv);

  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  // Requests are read through stdin, but the loop waits for them with poll
  // on descriptor 0; an input buffer could hold a request that poll would
  // never announce, so standard input reads only what each request needs.
  std::setvbuf(stdin, nullptr, _IONBF, 0);

  std::atexit(endFatalExitNow);
  keepPageBuffersInHeap();

  comSetFds(cl.readFd, cl.writeFd);
  setModelName(cl.model);
  setBlockSize(kInitialBlockSize);
  if (startPipelineThreads() != 0) {
    std::fputs("can't create pipeline threads\n", stderr);
    return 2;
  }

  const int code = requestLoop();

  shutdownPipeline();
  gOrderlyShutdown = true;
  close(0);
  close(1);
  freeReaderBlocks();
  freeWriterBlocks();
  return code;
}

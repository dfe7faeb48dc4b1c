// End-to-end harness for the worker binary.
#include "tests/support/worker_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>


namespace harness {

namespace {

void makePipe(int fds[2]) {
  // Close-on-exec keeps the test's pipe ends out of the worker. If the worker inherited the write
  // end of its own stdin pipe, it would never read end of file there.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

void closeFd(int &fd) {
  if (fd >= 0) ::close(fd);
  // The -1 makes a second call harmless, as when the destructor runs after closeRequestChannel.
  fd = -1;
}

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::atomic<int> gUniqueCounter{0};

// Every program of the build lands in one folder, so the worker sits beside
// the test program that runs it.
std::string defaultWorkerPath() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "ostrine-worker";
  // readlink does not terminate the text, which is why one byte of the buffer was held back.
  self[n] = '\0';
  std::string path(self);
  size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
         "/ostrine-worker";
}

}  // namespace

std::string uniqueModelName(const std::string &tag) {
  // The pid separates test programs running at once and the counter separates calls within one, as
  // in ctl-tag-1234-0 and then ctl-tag-1234-1.
  return "ctl-" + tag + "-" + std::to_string(getpid()) + "-" +
         std::to_string(gUniqueCounter.fetch_add(1));
}

WorkerHarness::WorkerHarness(const WorkerOptions &options) {
  int request[2], reply[2], comOut[2], comIn[2];
  makePipe(request);  // test writes [1], worker reads [0] as stdin
  makePipe(reply);    // worker writes [1] as stdout, test reads [0]
  makePipe(comOut);   // worker writes [1] (-w), peer reads [0]
  makePipe(comIn);    // peer writes [1], worker reads [0] (-r)

  char tmpl[] = "/tmp/ostrine-worker-stderr-XXXXXX";
  int errFd = mkostemp(tmpl, O_CLOEXEC);
  if (errFd < 0) throw std::runtime_error("mkostemp failed");
  stderrPath_ = tmpl;

  std::vector<std::string> args;
  args.push_back(options.program.empty() ? defaultWorkerPath() : options.program);
  if (!options.args) {
    args.push_back("-r");
    args.push_back(std::to_string(options.comReadFd));
    args.push_back("-w");
    args.push_back(std::to_string(options.comWriteFd));
    args.push_back(options.model);
    for (const std::string &a : options.extraArgs) args.push_back(a);
  } else {
    for (const std::string &a : *options.args) args.push_back(a);
  }
  std::vector<char *> argv;
  // These pointers refer into the strings of args, so args must not change between here and execv.
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  const int comReadTarget = options.comReadFd;
  const int comWriteTarget = options.comWriteFd;

  if (options.withScanner || !options.comPeer) {
    scanner_ = std::make_unique<simscanner::SimScanner>();
    if (options.configure) options.configure(*scanner_);
  }

  // The peer thread starts only after the fork, and the argument list is built before it, so the
  // child has little left to do but move descriptors and exec.
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Child: move every descriptor out of the way first, so that no target
    // number is taken by another source, then put each in its place.
    int src[5] = {request[0], reply[1], comIn[0], comOut[1], errFd};
    for (int &fd : src) fd = fcntl(fd, F_DUPFD_CLOEXEC, 100);
    // dup2 leaves close-on-exec off on the copy, so the target numbers survive execv while the
    // sources at 100 and above close by themselves.
    if (dup2(src[0], 0) < 0 || dup2(src[1], 1) < 0 || dup2(src[4], 2) < 0) _exit(127);
    // Targets 0 to 2 are skipped, since the standard streams were just placed there.
    if (comReadTarget > 2 && dup2(src[2], comReadTarget) < 0) _exit(127);
    if (comWriteTarget > 2 && dup2(src[3], comWriteTarget) < 0) _exit(127);
    execv(argv[0], argv.data());
    const char msg[] = "worker harness: exec failed\n";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    (void)ignored;
    _exit(127);
  }

  // The parent must drop the child's ends. If it kept reply[1] or comOut[1], reads on those pipes
  // would not reach end of file when the worker dies.
  closeFd(request[0]);
  closeFd(reply[1]);
  closeFd(comIn[0]);
  closeFd(comOut[1]);
  ::close(errFd);
  toWorker_ = request[1];
  fromWorker_ = reply[0];
  comFromWorker_ = comOut[0];
  comToWorker_ = comIn[1];
  client_ = std::make_unique<saneclient::Client>(toWorker_, fromWorker_, options.timeoutMs);

  const int peerIn = comFromWorker_, peerOut = comToWorker_;
  if (options.comPeer && !options.withScanner) {
    auto peer = options.comPeer;
    // The peer function is captured by copy because options may be gone while the thread still
    // runs.
    peer_ = std::thread([peer, peerIn, peerOut] { peer(peerIn, peerOut); });
  } else {
    simscanner::SimScanner *sim = scanner_.get();
    peer_ = std::thread([sim, peerIn, peerOut] { sim->serve(peerIn, peerOut); });
  }
}

WorkerHarness::~WorkerHarness() {
  // The worker has to be dead before stopPeer joins the thread, since its exit is what ends the
  // peer's read. A reaped pid is not signalled again, as the system may have reused it.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  closeFd(toWorker_);
  closeFd(fromWorker_);
  stopPeer();
  if (!stderrPath_.empty()) unlink(stderrPath_.c_str());
}

void WorkerHarness::stopPeer() {
  // With the worker gone its ends of the com pipes are closed, so the peer
  // reads end of file (or fails to write) and returns. The peer owns its
  // two descriptors and closes them.
  if (peer_.joinable()) peer_.join();
  comFromWorker_ = comToWorker_ = -1;
}

int WorkerHarness::initAndOpen() {
  client_->init();
  return client_->open().status;
}

bool WorkerHarness::running() {
  if (reaped_) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    // A worker ended by signal 9 is reported as 128 + 9 = 137.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

int WorkerHarness::waitExit(int timeoutMs) {
  const int64_t deadline = nowMs() + timeoutMs;
  while (running()) {
    // The deadline is checked only after running() found the worker alive, so an exit noticed on
    // the last poll still gives its real code.
    if (nowMs() >= deadline) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      exitStatus_ = -1;
      return -1;
    }
    struct timespec t = {0, 2 * 1000 * 1000};
    nanosleep(&t, nullptr);
  }
  return exitStatus_;
}

void WorkerHarness::closeRequestChannel() { closeFd(toWorker_); }

std::string WorkerHarness::stderrText() const {
  std::ifstream in(stderrPath_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ModelFile::ModelFile(const std::string &tag, const std::string &contents)
    : model_(uniqueModelName(tag)) {
  const char *dirs[] = {"/opt/Halvren", "/opt/Halvren/etc", "/opt/Halvren/etc/sane.d",
                        "/opt/Halvren/etc/sane.d/ostrine"};
  // Parents come before children because mkdir makes one level at a time. Results are ignored
  // since the folders may already exist; a real failure shows when the file is opened.
  for (const char *d : dirs) mkdir(d, 0755);
  char path[4096];
  std::snprintf(path, sizeof path, "/opt/Halvren/etc/sane.d/ostrine/%s.conf", model_.c_str());
  path_ = path;
  std::ofstream out(path_);
  if (!out) throw std::runtime_error("cannot write " + path_);
  // The stream closes at the end of the constructor, so the file is complete before a worker can
  // be started with this model.
  out << contents;
}

ModelFile::~ModelFile() { unlink(path_.c_str()); }

}  // namespace harness

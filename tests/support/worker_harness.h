// End-to-end harness: starts the real ostrine-worker with real pipes.
//
//   test process                         worker (child)
//   client  --request pipe-->            stdin
//   client  <--reply pipe--              stdout
//   com peer <--com pipe (worker -w)--   fd given with -w
//   com peer --com pipe (worker -r)-->   fd given with -r
//   stderr file                          stderr
//
// The com peer is, by default, the in-process simulated scanner running on a
// thread of its own. The child is killed and reaped by its pid when the
// harness goes away; every wait has a time-out, so a test never hangs.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/saneclient/saneclient.h"
#include "tools/simscanner/simscanner.h"

namespace harness {

struct WorkerOptions {
  // Model name on the command line.
  std::string model = "ctl-harness-default";
  // Descriptor numbers of the com pipes in the child.
  int comReadFd = 3;
  int comWriteFd = 4;
  // The command line after the program name. Unset: "-r <comReadFd> -w
  // <comWriteFd> <model>" and extraArgs. Otherwise taken as it is (an empty
  // list starts the program without arguments).
  std::optional<std::vector<std::string>> args;
  // Arguments added after the standard ones (ignored when args is given).
  std::vector<std::string> extraArgs;
  // Program to start (default: ostrine-worker in the test program's own
  // folder, where the build puts every program).
  std::string program;
  // Serve the com channel with the simulated scanner.
  bool withScanner = true;
  // A com peer of the test's own instead of the simulated scanner (called on
  // a thread with the descriptors to read from and write to, which it owns
  // and closes); it must return when its read descriptor reaches end of
  // file.
  std::function<void(int fromWorker, int toWorker)> comPeer;
  // Time-out of every client wait.
  int timeoutMs = 10000;
  // Prepares the simulated scanner before the worker starts (faults, values).
  std::function<void(simscanner::SimScanner &)> configure;
};

class WorkerHarness {
 public:
  explicit WorkerHarness(const WorkerOptions &options = WorkerOptions());
  ~WorkerHarness();
  WorkerHarness(const WorkerHarness &) = delete;
  WorkerHarness &operator=(const WorkerHarness &) = delete;

  pid_t pid() const { return pid_; }
  saneclient::Client &client() { return *client_; }
  simscanner::SimScanner &scanner() { return *scanner_; }

  // init and open; returns the open status.
  int initAndOpen();

  // Waits for the worker to end. Returns its exit code, 128 + signal when a
  // signal ended it, or -1 when it is still running after timeoutMs (it is
  // then killed).
  int waitExit(int timeoutMs = 10000);
  bool running();
  // Closes the test's end of the request channel (the worker reads EOF).
  void closeRequestChannel();
  // What the worker wrote to standard error so far.
  std::string stderrText() const;
  // Descriptors of the test's ends of the request channel.
  int requestFd() const { return toWorker_; }
  int replyFd() const { return fromWorker_; }

 private:
  void stopPeer();
  pid_t pid_ = -1;
  int exitStatus_ = -1;
  bool reaped_ = false;
  int toWorker_ = -1;
  int fromWorker_ = -1;
  int comFromWorker_ = -1;  // peer reads what the worker writes
  int comToWorker_ = -1;    // peer writes what the worker reads
  std::string stderrPath_;
  std::unique_ptr<saneclient::Client> client_;
  std::unique_ptr<simscanner::SimScanner> scanner_;
  std::thread peer_;
};

// A model configuration file in the fixed place, under a unique model name;
// removed again when the object goes away.
class ModelFile {
 public:
  // contents: the file's text. The model name is made unique from tag.
  ModelFile(const std::string &tag, const std::string &contents);
  ~ModelFile();
  const std::string &model() const { return model_; }

 private:
  std::string model_;
  std::string path_;
};

// A model name no file exists for.
std::string uniqueModelName(const std::string &tag);

}  // namespace harness

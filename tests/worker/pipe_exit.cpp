// exit() while the four pipeline threads wait on their conditions: the
// process ends at once with the code given. The pipeline's mutexes and
// conditions outlive the static destructors, so nothing that a waiting
// thread uses is torn down under it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "worker/pipeline.h"

namespace {

// Waits up to ms for the child; its exit code, 128 + signal, or -1 when it
// is still running (it is then killed and reaped).
int waitChild(pid_t pid, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

TEST(PipelineExit, ExitWhileStagesWaitEndsTheProcessPromptly) {
  for (bool fromStageLikeThread : {false, true}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (startPipelineThreads() != 0) _exit(10);
      // Let every stage reach its wait.
      for (int i = 0; i < 200 && !stagesIdle(); ++i) usleep(5000);
      if (!stagesIdle()) _exit(11);
      if (fromStageLikeThread) {
        // As the com channel does it: exit from a thread other than main.
        std::thread([] { std::exit(3); }).join();
      }
      std::exit(3);
    }
    EXPECT_EQ(waitChild(pid, 5000), 3) << (fromStageLikeThread ? "from a thread" : "from main");
  }
}

}  // namespace

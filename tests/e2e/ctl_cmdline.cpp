// The worker's command line and the end of its request loop, against the
// real binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/worker_harness.h"

namespace {

using harness::WorkerHarness;
using harness::WorkerOptions;

// Starts the worker with bad argument lists and expects a refusal, with neither scanner nor client
// involved. A UsageCase supplies the arguments, the harness runs the binary with them, and the
// test checks exit code and stderr. Stderr is compared for equality, so any extra output fails the
// test too.
const std::string kUsage =
    std::string("Usage:") + OSTRINE_WORKER_PATH + " -r <rfd for com> -w <wfd for com> <model>\n";

struct UsageCase {
  // Becomes part of the gtest name, so it has to be unique and free of spaces and punctuation.
  const char *name;
  std::vector<std::string> args;
};

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, PrintsTheUsageLineAndExitsWith2) {
  WorkerOptions o;
  o.args = GetParam().args;
  o.withScanner = false;
  // No request is exchanged, so the peer just closes both descriptors.
  o.comPeer = [](int a, int b) { close(a); close(b); };
  WorkerHarness h(o);
  EXPECT_EQ(h.waitExit(), 2);
  EXPECT_EQ(h.stderrText(), kUsage);
}

// 4294967301 is 2^32 + 5 and would wrap to a small valid number; 2147483648 is 2^31, one above the
// largest 32-bit int, and would wrap to a negative one.
INSTANTIATE_TEST_SUITE_P(
    Errors, UsageTest,
    ::testing::Values(UsageCase{"NoArguments", {}}, UsageCase{"TwoModels", {"a", "b"}},
                      UsageCase{"OtherOptionLetter", {"-x", "3", "m"}},
                      UsageCase{"BareDash", {"-", "3", "m"}},
                      UsageCase{"ReadOptionLast", {"m", "-r"}},
                      UsageCase{"WriteOptionLast", {"m", "-w"}},
                      UsageCase{"NegativeReadDescriptor", {"-r", "-1", "m"}},
                      UsageCase{"NegativeWriteDescriptor", {"-w", "-7", "m"}},
                      UsageCase{"ValueTakesTheModelName", {"-r5", "m"}},
                      // A value beyond the range of descriptor numbers is refused rather
                      // than wrapped to a small descriptor (4294967301 would become 5).
                      UsageCase{"ReadDescriptorBeyondIntRange", {"-r", "4294967301", "m"}},
                      UsageCase{"WriteDescriptorBeyondIntRange", {"-w", "2147483648", "m"}},
                      UsageCase{"OnlyOptions", {"-r", "3", "-w", "4"}}),
    [](const ::testing::TestParamInfo<UsageCase> &i) { return std::string(i.param.name); });

}  // namespace

// A fixture for tests of the worker's command set: the worker's com channel
// joined over two real pipes to the simulated scanner, which runs on a
// thread of its own, and a zeroed device in gray mode with base resolution
// 600. A derived fixture sets the resolution and area it needs after
// calling SetUp. TearDown expects no protocol errors from the scanner
// unless the test sets expectProtocolErrors_.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/simscanner/simscanner.h"
#include "worker/comchannel.h"
#include "worker/device.h"
#include "worker/options.h"

class SimComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int toScanner[2], toWorker[2];
    ASSERT_EQ(pipe(toScanner), 0);
    ASSERT_EQ(pipe(toWorker), 0);
    workerRead_ = toWorker[0];
    workerWrite_ = toScanner[1];
    scanner_.start(toScanner[0], toWorker[1]);
    comSetFds(workerRead_, workerWrite_);
    memset(&dev_, 0, sizeof dev_);
    dev_.baseResolution = 600;
    dev_.mode = MODE_GRAY;
  }
  void TearDown() override {
    if (!expectProtocolErrors_) {
      EXPECT_EQ(scanner_.protocolErrors(), std::vector<std::string>());
    }
    scanner_.stop();
    close(workerRead_);
    close(workerWrite_);
  }
  simscanner::SimScanner scanner_;
  ScanDevice dev_;
  int workerRead_ = -1, workerWrite_ = -1;
  bool expectProtocolErrors_ = false;
};

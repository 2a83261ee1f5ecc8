// A test fixture whose main loop runs on a fresh manual clock at 0, so timers fire only when
// the test advances time. Tear-down lets outside work (transfers a test left running, such
// as beacons nobody waits for) finish first, so none outlives the test's objects or races
// the process's exit.
#pragma once

#include <gtest/gtest.h>

#include "platform/MainLoop.h"

namespace quorin::testing {

class ManualClockTest : public ::testing::Test {
 protected:
  void SetUp() override { loop().reset(platform::MainLoop::ClockKind::Manual, 0.0); }
  void TearDown() override {
    loop().runUntil([] { return loop().outsideWorkInFlight() == 0; }, 20.0);
    loop().reset(platform::MainLoop::ClockKind::Manual, 0.0);
  }
  static platform::MainLoop& loop() { return platform::MainLoop::shared(); }
};

}  // namespace quorin::testing

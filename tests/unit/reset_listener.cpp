// Every test starts from the process-wide state of a fresh run (timers, cflmax, random
// generator, print stream, grid reference faces), whatever the tests before it left.
#include <gtest/gtest.h>

#include "driver/reset.hpp"

namespace {

class ResetBeforeEachTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { ko5::reset_run_globals(); }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetBeforeEachTest);
  return true;
}();

}  // namespace

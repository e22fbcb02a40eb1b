// A scratch file of this test process: the process id in the name keeps test binaries run
// side by side (two builds, two checkouts) from writing the same file.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace ko5::test {

inline std::string scratch_file(const std::string& name) {
  return ::testing::TempDir() + "ko5_" + std::to_string(::getpid()) + "_" + name;
}

}  // namespace ko5::test

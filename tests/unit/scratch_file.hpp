// A scratch file of this test binary's run: named for the working folder (each build runs its
// tests in its own), so test binaries of two builds or checkouts run side by side do not write
// the same file. The name does not depend on the process, so a death test's child, which
// runs the binary again, finds the file its parent named.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace ko5::test {

inline std::string scratch_file(const std::string& name) {
  const std::size_t h = std::hash<std::string>{}(std::filesystem::current_path().string());
  return ::testing::TempDir() + "ko5_" + std::to_string(h) + "_" + name;
}

}  // namespace ko5::test

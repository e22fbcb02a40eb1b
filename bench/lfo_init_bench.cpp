// Wall-clock of the LFO constants and tables (lfoice_init), the rebuild an adaptive step pays at
// each change of dt: mean over repeats, banner off.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/records.hpp"
#include "microphysics/startup.hpp"

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 200;
  ko5::paraml.doprint = false;
  ko5::lfoice_init(6.0f);
  const auto t0 = std::chrono::steady_clock::now();
  for (int n = 0; n < repeats; ++n) ko5::lfoice_init(6.0f + 0.01f * static_cast<float>(n));
  const auto t1 = std::chrono::steady_clock::now();
  std::printf("lfoice_init: %.3f ms per call (mean of %d)\n",
              std::chrono::duration<double, std::milli>(t1 - t0).count() / repeats, repeats);
  return 0;
}

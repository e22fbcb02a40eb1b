#include "core/log.hpp"

#include <cstdlib>

#include "core/stop.hpp"

namespace ko5 {
namespace {
std::FILE* g_print = nullptr;

void put(std::FILE* f, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
}
}  // namespace

void write_stdout(std::string_view line) {
  put(stdout, line);
  std::fflush(stdout);
}

std::FILE* print_stream() { return g_print ? g_print : stdout; }

void set_print_stream(std::FILE* f) { g_print = f; }

void write_print(std::string_view line) { put(print_stream(), line); }

void open_print_file(int rank) {
  const std::string name = ffmt("('proc',i6.6,'.print.out')", rank);
  std::FILE* f = std::fopen(name.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "cannot open print file %s\n", name.c_str());
    stopko5();
  }
  g_print = f;
}

void flush_output() { std::fflush(nullptr); }

}  // namespace ko5

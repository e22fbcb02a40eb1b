/*
 * Sends text lines to standard output or to a print stream, which falls back to standard output
 * while none is set. A print file opened here by name is checked: a failed write or flush passes
 * through print_file_failure to output_file_failure, which reports it and stops the run. Stopping
 * flushes the output again, so a failing file leaves the shared state before the report.
 */
#include "core/log.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/stop.hpp"

namespace ko5 {
namespace {
std::FILE* g_print = nullptr;
std::string g_print_name;  // of the per-process print file; empty for another stream

bool print_file_open() { return g_print && !g_print_name.empty(); }

// The print file lost lines: it is given up first, so that the message and the stop's
// flush go to standard output.
[[noreturn]] void print_file_failure(const char* what) {
  // Saved first, because fclose may overwrite errno.
  const int err = errno;
  std::FILE* f = g_print;
  g_print = nullptr;
  std::fclose(f);
  output_file_failure(what, "print file", g_print_name, err);
}

void put(std::FILE* f, std::string_view line) {
  const bool whole =
      std::fwrite(line.data(), 1, line.size(), f) == line.size() && std::fputc('\n', f) != EOF;
  // A failed write to standard output or to a stream from set_print_stream is ignored.
  if (!whole && f == g_print && print_file_open()) print_file_failure("write");
}
}  // namespace

void output_file_failure(std::string_view what, std::string_view kind, const std::string& name,
                         int err, std::int64_t rec) {
  const char* reason = err != 0 ? std::strerror(err) : "unknown reason";
  if (rec > 0)
    say("  cannot ", what, " record", static_cast<long long>(rec), " of ", kind, " ", name,
        " : ", reason);
  else
    say("  cannot ", what, " ", kind, " ", name, " : ", reason);
  stopko5();
}

void write_stdout(std::string_view line) {
  put(stdout, line);
  std::fflush(stdout);
}

std::FILE* print_stream() { return g_print ? g_print : stdout; }

void set_print_stream(std::FILE* f) {
  g_print = f;
  // With no name, close_print_file leaves the caller's stream open.
  g_print_name.clear();
}

void write_print(std::string_view line) { put(print_stream(), line); }

void open_print_file(int rank) {
  // Rank 3 gives proc000003.print.out.
  const std::string name = ffmt("('proc',i6.6,'.print.out')", rank);
  errno = 0;
  std::FILE* f = std::fopen(name.c_str(), "w");
  if (!f) output_file_failure("open", "print file", name, errno);
  g_print = f;
  g_print_name = name;
}

void close_print_file() {
  if (!print_file_open()) return;
  errno = 0;
  if (std::fflush(g_print) != 0) print_file_failure("write");
  std::FILE* f = g_print;
  // Cleared before fclose, so that a failure report cannot flush a closed stream.
  g_print = nullptr;
  if (std::fclose(f) != 0) output_file_failure("close", "print file", g_print_name, errno);
}

void flush_output() {
  if (print_file_open()) {
    errno = 0;
    if (std::fflush(g_print) != 0) print_file_failure("write");
  }
  std::fflush(nullptr);
}

}  // namespace ko5

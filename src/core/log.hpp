// The two output streams: standard output, and the print unit (rank 0's standard output, or
// the per-process print file), written only where doprint is set.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "platform/fortran_format.hpp"
#include "platform/free_format.hpp"

namespace ko5 {

void write_stdout(std::string_view line);
void write_print(std::string_view line);  // to the print unit, whatever doprint says
// Opens the per-process print file "procXXXXXX.print.out" as the print unit; a line it
// cannot take ends the run (from whichever process finds it).
void open_print_file(int rank);
// Closes the print file, checked: at the end of the run, after its last line.
void close_print_file();
std::FILE* print_stream();
// Sends the print unit to another stream (tests); nullptr restores standard output.
void set_print_stream(std::FILE* f);
// Flushes both streams (before every barrier and every abort).
void flush_output();

// A failed open, write or close of an output file (kind "statistics file", ...; rec the
// record, when there is one): the file and the system's reason (err, an errno value) on
// standard output, then stopko5 ends every process.
[[noreturn]] void output_file_failure(std::string_view what, std::string_view kind,
                                      const std::string& name, int err, std::int64_t rec = 0);

// Free-format line on standard output.
template <class... A>
void say(const A&... a) {
  write_stdout(free_line(a...));
}
// Free-format line on the print unit, where this process prints.
template <class... A>
void prt(const A&... a) {
  if (paraml.doprint) write_print(free_line(a...));
}
// Edit-descriptor line(s) on the print unit, where this process prints.
template <class... A>
void prtf(std::string_view layout, const A&... a) {
  if (paraml.doprint) write_print(ffmt(layout, a...));
}
template <class... A>
void sayf(std::string_view layout, const A&... a) {
  write_stdout(ffmt(layout, a...));
}

}  // namespace ko5

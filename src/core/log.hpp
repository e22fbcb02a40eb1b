// The two output streams: standard output, and the print unit (rank 0's standard output, or
// the per-process print file), written only where doprint is set.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "platform/fortran_format.hpp"
#include "platform/free_format.hpp"

namespace ko5 {

void write_stdout(std::string_view line);
void write_print(std::string_view line);  // to the print unit, whatever doprint says
// Opens the per-process print file "procXXXXXX.print.out" as the print unit.
void open_print_file(int rank);
std::FILE* print_stream();
// Sends the print unit to another stream (tests); nullptr restores standard output.
void set_print_stream(std::FILE* f);
// Flushes both streams (before every barrier and every abort).
void flush_output();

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

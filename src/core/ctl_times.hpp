// GrADS descriptor files and their time count. A descriptor is first written with the
// output times its run plans, then again after each output time with the times its data
// file holds, so that it never names a time that was not written (a run stopped early, a
// step longer than the output interval).
#pragma once
#include <string>

namespace ko5 {

// text with the count of its tdef line ("tdef " and the count in ten columns) set to n;
// unchanged when no line starts with "tdef ".
std::string with_time_count(std::string text, int n);

// Writes a descriptor file whole; any failure names the file and the system's reason and
// ends the run.
void write_descriptor_file(const std::string& name, const std::string& text);

// A descriptor as written with its planned times, kept to be written again.
struct KeptDescriptor {
  std::string name, text;
  int count = -1;  // the times the file names once written again; -1: the planned ones
  // Written again naming n times; nothing when none was written, n < 1 or the file names
  // them already.
  void name_times(int n);
};

}  // namespace ko5

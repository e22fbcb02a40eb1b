/*
 * Replaces the tdef count in a copy of the kept descriptor text and writes the whole file again,
 * remembering the count to skip needless rewrites.
 */
#include "core/ctl_times.hpp"

#include <cerrno>

#include "core/log.hpp"
#include "platform/fortran_format.hpp"
#include "platform/record_file.hpp"

namespace ko5 {

std::string with_time_count(std::string text, int n) {
  std::size_t at = 0;
  if (text.compare(0, 5, "tdef ") != 0) {
    at = text.find("\ntdef ");
    if (at == std::string::npos) return text;
    at += 1;
  }
  if (text.size() < at + 15) return text;
  // Exactly ten columns are replaced, so the text keeps its length; 24 becomes eight blanks and
  // 24.
  text.replace(at + 5, 10, ffmt("(i10)", n));
  return text;
}

void write_descriptor_file(const std::string& name, const std::string& text) {
  if (const char* step = write_text_file(name, text))
    output_file_failure(step, "descriptor file", name, errno);
}

void KeptDescriptor::name_times(int n) {
  if (name.empty() || n < 1 || n == count) return;
  write_descriptor_file(name, with_time_count(text, n));
  count = n;
}

}  // namespace ko5

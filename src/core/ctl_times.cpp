#include "core/ctl_times.hpp"

#include "platform/fortran_format.hpp"

namespace ko5 {

std::string with_time_count(std::string text, int n) {
  std::size_t at = 0;
  if (text.compare(0, 5, "tdef ") != 0) {
    at = text.find("\ntdef ");
    if (at == std::string::npos) return text;
    at += 1;
  }
  if (text.size() < at + 15) return text;
  text.replace(at + 5, 10, ffmt("(i10)", n));
  return text;
}

}  // namespace ko5

/*
 * Holds the global configuration records and strips the padding from their fixed-length text
 * fields.
 */
#include "core/records.hpp"

namespace ko5 {

ParamI parami;
ParamR paramr;
ParamL paraml;
ParamC paramc;

std::string trimmed(const Str70& s) {
  std::size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return std::string(s.data(), n);
}

}  // namespace ko5

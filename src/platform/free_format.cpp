#include "platform/free_format.hpp"

#include <charconv>
#include <cmath>

namespace ko5 {
namespace {
template <class F>
std::string real_text(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  // Shortest digits that read back to the value: plain decimals in the everyday range,
  // an exponent outside it.
  const F a = std::fabs(v);
  auto r = (a == F(0) || (a >= F(1e-3) && a < F(1e9)))
               ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
               : std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}
}  // namespace

std::string free_value(long long v) { return std::to_string(v); }
std::string free_value(float v) { return real_text(v); }
std::string free_value(double v) { return real_text(v); }
std::string free_value(bool v) { return v ? "T" : "F"; }

}  // namespace ko5

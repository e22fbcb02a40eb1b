// Free-format lines: text items as they stand, each value after one separating blank.
// Integers in decimal; reals in the shortest form that reads back to the same value
// (with a decimal point or an exponent, so a real never looks like an integer);
// logicals as T or F.
#pragma once
#include <concepts>
#include <string>
#include <string_view>

namespace ko5 {

std::string free_value(long long v);
std::string free_value(float v);
std::string free_value(double v);
std::string free_value(bool v);
inline std::string free_value(int v) { return free_value(static_cast<long long>(v)); }

namespace detail {
template <class T>
void append_free(std::string& s, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    s += ' ';
    s += free_value(v);
  } else if constexpr (std::is_integral_v<T>) {
    s += ' ';
    s += free_value(static_cast<long long>(v));
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    s += ' ';
    s += free_value(v);
  } else {
    s += std::string_view(v);
  }
}
}  // namespace detail

template <class... A>
std::string free_line(const A&... a) {
  std::string s;
  (detail::append_free(s, a), ...);
  return s;
}

}  // namespace ko5

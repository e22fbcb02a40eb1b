// Formatted output following Fortran edit-descriptor layouts, e.g. "(2x,i12,4x,f18.6,a5)".
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace ko5 {

// One output item. A 4-byte real is widened to double exactly, so F/E editing of a float
// rounds the float's own binary value.
using FmtItem = std::variant<long long, double, std::string, bool>;

// Formats the items under the layout (the outer parentheses included). A '/' in the layout,
// and format reversion when items remain at the end of the layout, start a new record:
// records are separated by '\n' in the result, with no trailing newline.
// A layout that cannot be parsed, or an item whose type does not suit its descriptor,
// throws std::invalid_argument.
std::string fortran_format(std::string_view layout, std::span<const FmtItem> items);

namespace detail {
template <class T>
FmtItem to_fmt_item(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return FmtItem{v};
  } else if constexpr (std::is_integral_v<T>) {
    return FmtItem{static_cast<long long>(v)};
  } else if constexpr (std::is_floating_point_v<T>) {
    return FmtItem{static_cast<double>(v)};
  } else {
    return FmtItem{std::string(std::string_view(v))};
  }
}
}  // namespace detail

template <class... A>
std::string ffmt(std::string_view layout, const A&... a) {
  std::vector<FmtItem> items{detail::to_fmt_item(a)...};
  return fortran_format(layout, items);
}

}  // namespace ko5

// Reading of namelist groups ("&name key = value, ... /") from a text file.
// Groups are described by tables of keys; the reader assigns the values it finds to the
// members the table points at, leaving omitted keys untouched.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace ko5::nml {

// Where a key's value goes. A string target is a fixed-length character field
// (Fortran CHARACTER(len=n)): a shorter value is padded with blanks, a longer one is cut.
using Target = std::variant<std::int32_t*, float*, double*, bool*, std::span<char>>;

struct Key {
  std::string_view name;  // lower case
  Target target;
};

enum class Status {
  ok,         // group found and every assignment taken
  not_found,  // end of text before the group's header
  error,      // unknown key, or a value that cannot be converted to the key's type
};

struct Result {
  Status status = Status::ok;
  std::string detail;  // a human-readable reason when status is not ok
};

class Reader {
 public:
  explicit Reader(std::string text);
  // Reads the whole file; nullopt when it cannot be opened or read.
  static std::optional<Reader> open(const std::string& path);

  // Searches forward from the end of the previous group for "&group" (names are not
  // case-sensitive), skipping any other text and groups, and reads it up to its '/'.
  // The search never goes back: a group standing before the current position is not found.
  Result read_group(std::string_view group, std::span<const Key> keys);

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

}  // namespace ko5::nml

// Namelist groups are read with list-directed rules for one value per key:
//   &name key = value, key = 'text' ! comment
//   /
// Not accepted: repeat counts ("3*1.0"), array elements ("a(2) = ...") and several values
// for one key ("a = 1, 2"); each is an error of the group. A key followed only by '=' and
// then a separator, the closing '/', or the next "key =" keeps its value (null value).
// A header "&name" counts only at the start of the text or after a blank or '/'; text after
// '!' is a comment, inside groups and out. Other groups are skipped up to their closing '/'
// outside quotes. A real that overflows its type is an error; one that underflows becomes
// zero or subnormal. String values must be quoted.
#include "platform/namelist.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <type_traits>
#include <utility>

namespace ko5::nml {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_alpha(c) || is_digit(c) || c == '_'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// Ends an unquoted value.
bool is_value_end(char c) { return is_blank(c) || c == ',' || c == '/' || c == '!'; }

// Text quoted in a message, shortened when long.
std::string shown(std::string_view s) {
  constexpr std::size_t max_len = 40;
  std::string out(s.substr(0, max_len));
  if (s.size() > max_len) out += "...";
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return "'" + out + "'";
}

class Scanner {
 public:
  Scanner(std::string_view text, std::size_t pos) : t_(text), i_(pos) {}

  std::size_t pos() const { return i_; }
  void set_pos(std::size_t i) { i_ = i; }
  bool at_end() const { return i_ >= t_.size(); }
  char peek(std::size_t ahead = 0) const { return i_ + ahead < t_.size() ? t_[i_ + ahead] : '\0'; }

  // A group header "&name" at i: the '&' stands at the start of the text or after a blank
  // or '/', and the name is followed by a blank, '/', '!' or the end. Returns the name,
  // empty when there is no header at i.
  std::string_view header_at(std::size_t i) const {
    if (i >= t_.size() || t_[i] != '&') return {};
    if (i > 0 && !is_blank(t_[i - 1]) && t_[i - 1] != '/') return {};
    std::size_t j = i + 1;
    if (j >= t_.size() || !is_alpha(t_[j])) return {};
    while (j < t_.size() && is_name_char(t_[j])) ++j;
    if (j < t_.size() && !is_blank(t_[j]) && t_[j] != '/' && t_[j] != '!') return {};
    return t_.substr(i + 1, j - i - 1);
  }

  void skip_comment() {
    while (i_ < t_.size() && t_[i_] != '\n') ++i_;
  }

  // Blanks, line ends and comments.
  void skip_space() {
    while (i_ < t_.size()) {
      if (is_blank(t_[i_])) {
        ++i_;
      } else if (t_[i_] == '!') {
        skip_comment();
      } else {
        break;
      }
    }
  }

  // Blanks, line ends, comments and commas between assignments.
  void skip_separators() {
    while (true) {
      skip_space();
      if (peek() != ',') break;
      ++i_;
    }
  }

  // Moves past the end of the group whose contents start here: past its '/' or "&end",
  // or up to the header of a following group when the closing slash is missing.
  // Quoted strings and comments are passed over whole.
  void skip_group() {
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '!') {
        skip_comment();
      } else if (c == '\'' || c == '"') {
        const std::size_t close = t_.find(c, i_ + 1);
        i_ = close == std::string_view::npos ? t_.size() : close + 1;
      } else if (c == '/') {
        ++i_;
        return;
      } else if (c == '&' && !header_at(i_).empty()) {
        const std::string_view name = header_at(i_);
        if (same_name(name, "end")) i_ += 1 + name.size();
        return;
      } else {
        ++i_;
      }
    }
  }

  // Searches for the header "&group" and moves past it. Other groups are skipped whole.
  bool find_header(std::string_view group) {
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '!') {
        skip_comment();
        continue;
      }
      const std::string_view name = c == '&' ? header_at(i_) : std::string_view{};
      if (name.empty()) {
        ++i_;
        continue;
      }
      i_ += 1 + name.size();
      if (same_name(name, group)) return true;
      if (!same_name(name, "end")) skip_group();
    }
    return false;
  }

  std::string_view name() {
    const std::size_t start = i_;
    while (i_ < t_.size() && is_name_char(t_[i_])) ++i_;
    return t_.substr(start, i_ - start);
  }

  // An unquoted token up to the next separator.
  std::string_view token() {
    const std::size_t start = i_;
    while (i_ < t_.size() && !is_value_end(t_[i_])) ++i_;
    if (i_ == start && i_ < t_.size()) ++i_;  // a lone separator character
    return t_.substr(start, i_ - start);
  }

  // A quoted string starting at the quote; a doubled quote stands for one, and line ends
  // inside the string add no characters. False when the closing quote is missing.
  bool quoted(std::string& out) {
    const char q = t_[i_++];
    out.clear();
    while (i_ < t_.size()) {
      const char c = t_[i_++];
      if (c == q) {
        if (i_ < t_.size() && t_[i_] == q) {
          out += q;
          ++i_;
        } else {
          return true;
        }
      } else if (c != '\n' && c != '\r') {
        out += c;
      }
    }
    return false;
  }

  // True when a name followed by '=' starts here (the next assignment).
  bool at_assignment() const {
    if (!is_alpha(peek())) return false;
    std::size_t j = i_;
    while (j < t_.size() && is_name_char(t_[j])) ++j;
    while (j < t_.size() && is_blank(t_[j])) ++j;
    return j < t_.size() && t_[j] == '=';
  }

  std::string_view slice(std::size_t from, std::size_t to) const {
    return t_.substr(from, to - from);
  }

 private:
  std::string_view t_;
  std::size_t i_;
};

bool parse_integer(std::string_view s, std::int32_t& out) {
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
  std::int32_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return false;
  out = v;
  return true;
}

// Fortran real forms: [sign] digits [. [digits]] | [sign] . digits, then optionally an
// exponent letter e/d/q (any case) with [sign] digits, or a bare signed exponent ("1.0+5").
// Overflow is refused; underflow gives zero or a subnormal value.
template <class T>
bool parse_real(std::string_view s, T& out) {
  std::string norm;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) norm += s[i++];
  std::size_t mantissa_digits = 0;
  while (i < s.size() && is_digit(s[i])) {
    norm += s[i++];
    ++mantissa_digits;
  }
  if (i < s.size() && s[i] == '.') {
    norm += s[i++];
    while (i < s.size() && is_digit(s[i])) {
      norm += s[i++];
      ++mantissa_digits;
    }
  }
  if (mantissa_digits == 0) return false;
  if (i < s.size()) {
    const char e = to_lower(s[i]);
    if (e == 'e' || e == 'd' || e == 'q') {
      ++i;
    } else if (s[i] != '+' && s[i] != '-') {
      return false;
    }
    norm += 'e';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) norm += s[i++];
    if (i >= s.size()) return false;
    while (i < s.size()) {
      if (!is_digit(s[i])) return false;
      norm += s[i++];
    }
  }
  const char* first = norm.data() + (norm.front() == '+' ? 1 : 0);
  const char* last = norm.data() + norm.size();
  T v{};
  auto r = std::from_chars(first, last, v);
  if (r.ec == std::errc::result_out_of_range) {
    long double wide = 0;
    r = std::from_chars(first, last, wide);
    if (r.ec != std::errc{}) return false;
    v = static_cast<T>(wide);
    if (std::isinf(v)) return false;
  } else if (r.ec != std::errc{}) {
    return false;
  }
  if (r.ptr != last) return false;
  out = v;
  return true;
}

// Fortran logical forms: an optional period, then t or f (any case); the rest is ignored.
bool parse_logical(std::string_view s, bool& out) {
  if (!s.empty() && s.front() == '.') s.remove_prefix(1);
  if (s.empty()) return false;
  const char c = to_lower(s.front());
  if (c != 't' && c != 'f') return false;
  out = c == 't';
  return true;
}

void assign_chars(std::span<char> field, std::string_view value) {
  const std::size_t n = std::min(field.size(), value.size());
  for (std::size_t i = 0; i < n; ++i) field[i] = value[i];
  for (std::size_t i = n; i < field.size(); ++i) field[i] = ' ';
}

const char* type_name(const Target& t) {
  switch (t.index()) {
    case 0:
      return "integer";
    case 1:
    case 2:
      return "real";
    case 3:
      return "logical";
    default:
      return "string";
  }
}

const Key* find_key(std::span<const Key> keys, std::string_view name) {
  for (const Key& k : keys) {
    if (same_name(k.name, name)) return &k;
  }
  return nullptr;
}

}  // namespace

Reader::Reader(std::string text) : text_(std::move(text)) {}

std::optional<Reader> Reader::open(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buf[1 << 16];
  while (true) {
    in.read(buf, sizeof buf);
    text.append(buf, static_cast<std::size_t>(in.gcount()));
    if (!in) break;
  }
  if (in.bad()) return std::nullopt;
  return Reader(std::move(text));
}

Result Reader::read_group(std::string_view group, std::span<const Key> keys) {
  Scanner s(text_, pos_);
  const std::string prefix = std::string(group) + ": ";

  if (!s.find_header(group)) {
    pos_ = text_.size();
    return {Status::not_found, prefix + "group not found"};
  }

  // Ends the read with an error; the next search starts after this group, resuming the
  // skip at 'from' (the start of the offending item).
  auto fail = [&](std::size_t from, std::string why) {
    s.set_pos(from);
    s.skip_group();
    pos_ = s.pos();
    return Result{Status::error, prefix + why};
  };

  while (true) {
    s.skip_separators();
    if (s.at_end()) {
      pos_ = text_.size();
      return {Status::error, prefix + "end of text before the closing '/'"};
    }
    const std::size_t item = s.pos();
    if (s.peek() == '/') {
      pos_ = item + 1;
      return {};
    }
    if (s.peek() == '&') {
      const std::string_view next = s.header_at(item);
      if (same_name(next, "end")) {
        pos_ = item + 1 + next.size();
        return {};
      }
      if (!next.empty()) {
        pos_ = item;  // the following group stays readable
        return {Status::error, prefix + "missing '/' before '&" + std::string(next) + "'"};
      }
    }
    if (!is_alpha(s.peek())) {
      const std::string_view junk = s.token();
      return fail(item, "unexpected text " + shown(junk));
    }

    const std::string_view name = s.name();
    const Key* key = find_key(keys, name);
    if (key == nullptr) return fail(item, "unknown key " + shown(name));
    s.skip_space();
    if (s.peek() != '=') {
      if (s.peek() == '(' || s.peek() == '%') {
        s.set_pos(item);
        return fail(item, "array elements and components are not supported: " + shown(s.token()));
      }
      return fail(item, "expected '=' after " + shown(name));
    }
    s.set_pos(s.pos() + 1);
    s.skip_space();

    // Null value: the key keeps what it holds.
    if (s.at_end()) continue;
    if (s.peek() == ',') {
      s.set_pos(s.pos() + 1);
      continue;
    }
    if (s.peek() == '/' || !s.header_at(s.pos()).empty() || s.at_assignment()) continue;

    const std::size_t value_at = s.pos();
    const bool is_quoted = s.peek() == '\'' || s.peek() == '"';
    std::string text;
    std::string_view raw;
    if (is_quoted) {
      if (!s.quoted(text)) {
        pos_ = text_.size();
        return {Status::error, prefix + "unterminated string for key " + shown(name)};
      }
      raw = s.slice(value_at, s.pos());
      if (!s.at_end() && !is_value_end(s.peek())) {
        const std::string_view rest = s.token();
        return fail(value_at,
                    "unexpected text " + shown(rest) + " after the value of key " + shown(name));
      }
    } else {
      raw = s.token();
      if (raw.find('*') != std::string_view::npos) {
        return fail(value_at,
                    "repeat counts are not supported: " + shown(raw) + " for key " + shown(name));
      }
    }

    const bool ok = std::visit(
        [&](auto target) {
          using T = decltype(target);
          if constexpr (std::is_same_v<T, std::span<char>>) {
            if (!is_quoted) return false;
            assign_chars(target, text);
            return true;
          } else {
            if (is_quoted) return false;
            if constexpr (std::is_same_v<T, std::int32_t*>) {
              return parse_integer(raw, *target);
            } else if constexpr (std::is_same_v<T, bool*>) {
              return parse_logical(raw, *target);
            } else {
              return parse_real(raw, *target);
            }
          }
        },
        key->target);
    if (!ok) {
      std::string why = "bad " + std::string(type_name(key->target)) + " value " + shown(raw) +
                        " for key " + shown(name);
      if (key->target.index() == 4 && !is_quoted) why += " (strings need quotes)";
      return fail(value_at, why);
    }
  }
}

}  // namespace ko5::nml

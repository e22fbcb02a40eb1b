// Fortran edit-descriptor formatting. The layout is parsed into a flat list of nodes
// (a group node records where its contents end), then walked against the items.
//
// Numeric fields follow gfortran: values are rounded correctly from their binary value
// (ties to even), a field too narrow for its value is filled with '*', the optional
// leading zero of F and E fields is written only when it fits, and a negative value that
// rounds to zero keeps its minus sign. Blanks from X and T editing that reach the end of
// a record without anything written after them are not output.
#include "platform/fortran_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace ko5 {
namespace {

// The order matters: wrong_type uses the value of a data kind as an index into its table of names,
// so int_edit to logical_edit must stay at 2 to 7.
enum class Kind : std::uint8_t {
  group,
  literal,
  int_edit,      // Iw, Iw.m
  fixed_edit,    // Fw.d
  exp_edit,      // Ew.d, Ew.dEe, Dw.d
  sci_edit,      // ESw.d, ESw.dEe
  char_edit,     // A, Aw
  logical_edit,  // Lw
  skip_right,    // nX, TRn
  skip_left,     // TLn
  tab,           // Tn
  slash,         // r/
  colon,         // :
  sign_plus,     // SP
  sign_default,  // S, SS
};

// These are the kinds that use up an item; all others only place text, move the position or change
// state.
bool is_data(Kind k) {
  return k == Kind::int_edit || k == Kind::fixed_edit || k == Kind::exp_edit ||
         k == Kind::sci_edit || k == Kind::char_edit || k == Kind::logical_edit;
}

constexpr int absent = -1;

struct Node {
  Kind kind;
  char exp_letter = 'E';
  int repeat = 1;       // repeat count of a group or data descriptor; record count of '/'
  int w = absent;       // field width, or the count of X/T/TL/TR
  int d = absent;       // digits after the point (F, E, ES), minimum digits (I)
  int e = absent;       // exponent digits (E, ES)
  bool general = false;  // Gw.d: F or E editing by magnitude
  std::size_t end = 0;  // group: index one past its last contained node
  std::size_t text_pos = 0, text_len = 0;  // literal: slice of the text pool
};

struct Layout {
  std::vector<Node> nodes;
  std::string text;           // literal contents, quotes unescaped
  // Index of the last group opened directly inside the outer parentheses, or 0 without one. For
  // (I3,2(F5.1),A) the nodes are I, group, F, A, so it is 1 and the group's repeat count applies
  // again.
  std::size_t revert_at = 0;  // where format reversion resumes
  bool has_data = false;
  // Tells the writer whether another pass can use up items; without that, reversion would never
  // end.
  bool data_after_revert = false;
};

[[noreturn]] void fail(std::string_view layout, std::size_t at, const char* why) {
  std::string msg = "fortran_format: ";
  msg += why;
  msg += " at column " + std::to_string(at + 1) + " of layout \"";
  msg += layout;
  msg += '"';
  throw std::invalid_argument(msg);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Recursive descent over the layout: parse_list handles separators and the closing parenthesis,
// parse_item one descriptor, and a nested group calls parse_list again. Both move the shared
// position i_ and append to out_. An object serves for one parse, as the result is moved out.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Layout parse() {
    skip_blanks();
    if (peek() != '(') fail(s_, i_, "layout must start with '('");
    ++i_;
    parse_list(0);
    skip_blanks();
    if (i_ != s_.size()) fail(s_, i_, "unexpected text after the closing ')'");
    // Done after the whole list is read, because revert_at is final only then.
    for (std::size_t k = 0; k < out_.nodes.size(); ++k) {
      if (!is_data(out_.nodes[k].kind)) continue;
      out_.has_data = true;
      if (k >= out_.revert_at) out_.data_after_revert = true;
    }
    return std::move(out_);
  }

 private:
  // The end of the layout reads as a null character, which matches no descriptor, so callers need
  // no separate length test.
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

  void skip_blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }

  // Digits, blanks between them ignored; absent when no digit follows.
  int number() {
    skip_blanks();
    if (!is_digit(peek())) return absent;
    long long v = 0;
    while (is_digit(peek())) {
      v = v * 10 + (peek() - '0');
      // Tested after each digit, so v can't overflow and the result fits an int.
      if (v > 100000000) fail(s_, i_, "number too large");
      ++i_;
      skip_blanks();
    }
    return static_cast<int>(v);
  }

  int required_number(const char* why) {
    const int v = number();
    if (v == absent) fail(s_, i_, why);
    return v;
  }

  // Takes c in lower case and matches either case. Blanks before it are consumed even when the
  // answer is false.
  bool accept(char c) {
    skip_blanks();
    if (lower(peek()) != c) return false;
    ++i_;
    return true;
  }

  // Parses items up to and including the ')' closing the current group.
  void parse_list(int depth) {
    skip_blanks();
    if (peek() == ')') {
      ++i_;
      return;
    }
    for (;;) {
      parse_item(depth);
      skip_blanks();
      if (peek() == ')') {
        ++i_;
        return;
      }
      if (peek() == '\0') fail(s_, i_, "missing ')'");
      if (peek() == ',') {
        ++i_;
        skip_blanks();
        if (peek() == ')' || peek() == ',') fail(s_, i_, "missing edit descriptor after ','");
      }
      // Otherwise a descriptor follows without a comma, as after a literal or '/'.
    }
  }

  void parse_item(int depth) {
    // A leading number is read before its meaning is known: it repeats a group, data descriptor or
    // slash, but for X it is the distance. The start is kept so that errors point at the number.
    const std::size_t start = i_;
    const int count = number();
    if (count == 0) fail(s_, start, "zero repeat count or width");
    const char c = lower(peek());
    if (c == '\0') fail(s_, i_, "missing ')'");
    ++i_;
    Node n{};
    n.repeat = count == absent ? 1 : count;

    if (c == '(') {
      n.kind = Kind::group;
      // An index is kept, not a reference, because the nested parse_list appends to the same
      // vector and may move its elements.
      const std::size_t at = out_.nodes.size();
      out_.nodes.push_back(n);
      parse_list(depth + 1);
      out_.nodes[at].end = out_.nodes.size();
      // Later top-level groups overwrite earlier ones, so the last one wins; deeper groups don't
      // count.
      if (depth == 0) out_.revert_at = at;
      return;
    }
    if (c == '\'' || c == '"') {
      if (count != absent) fail(s_, start, "repeat count before a literal");
      parse_literal(c);
      return;
    }
    if (c == '/') {
      n.kind = Kind::slash;
      out_.nodes.push_back(n);
      return;
    }
    if (c == ':' || c == ',' || c == ')') {
      if (count != absent || c != ':') fail(s_, start, "edit descriptor expected");
      n.kind = Kind::colon;
      out_.nodes.push_back(n);
      return;
    }

    switch (c) {
      case 'x':
        n.kind = Kind::skip_right;
        // 3X becomes one move of three columns, so the writer has no repeat to handle.
        n.w = n.repeat;
        n.repeat = 1;
        break;
      case 'i':
        n.kind = Kind::int_edit;
        n.w = required_number("I editing needs a width");
        if (accept('.')) {
          n.d = required_number("I editing needs a digit count after '.'");
          // Width 0 is exempt because such a field grows to hold its digits.
          if (n.w > 0 && n.d > n.w) fail(s_, i_, "minimum digits exceed the field width");
        }
        break;
      case 'f':
        n.kind = Kind::fixed_edit;
        n.w = required_number("F editing needs a width");
        if (!accept('.')) fail(s_, i_, "F editing needs '.d'");
        n.d = required_number("F editing needs a digit count after '.'");
        break;
      case 'd':
      case 'e':
        if (c == 'e' && accept('s')) {
          n.kind = Kind::sci_edit;
        } else if (c == 'e' && lower(peek()) == 'n') {
          fail(s_, i_, "EN editing is not supported");
        } else {
          n.kind = Kind::exp_edit;
          n.exp_letter = c == 'd' ? 'D' : 'E';
        }
        if (n.kind == Kind::sci_edit) {
          n.w = required_number("ES editing needs a width");
          if (n.w == 0) fail(s_, i_, "ES editing needs a positive width");
          if (!accept('.')) fail(s_, i_, "ES editing needs '.d'");
          n.d = required_number("ES editing needs a digit count after '.'");
        } else {
          n.w = required_number("E editing needs a width");
          if (n.w == 0) fail(s_, i_, "E editing needs a positive width");
          if (!accept('.')) fail(s_, i_, "E editing needs '.d'");
          n.d = required_number("E editing needs a digit count after '.'");
          if (n.d == 0) fail(s_, i_, "E editing needs d > 0");
        }
        if (c == 'e') {
          // An exponent width follows only as 'E' and digits.
          skip_blanks();
          // Looks ahead without consuming, since commas are optional and the next E may start a
          // new descriptor. In E12.4ES10.3 the letter after E is no digit, so ES10.3 is left for
          // the next item; in E12.4E3 the 3 is the exponent width.
          std::size_t j = i_ + 1;
          while (j < s_.size() && s_[j] == ' ') ++j;
          if (lower(peek()) == 'e' && j < s_.size() && is_digit(s_[j])) {
            ++i_;
            n.e = required_number("exponent width expected");
            if (n.e == 0) fail(s_, i_, "exponent width must be positive");
          }
        }
        break;
      case 'g':
        n.kind = Kind::exp_edit;
        n.general = true;
        n.w = required_number("G editing needs a width");
        // edit_general sets four columns aside for the blanks that stand in for an exponent, so
        // something must remain for the number.
        if (n.w <= 4) fail(s_, i_, "G editing needs a width above 4");
        if (!accept('.')) fail(s_, i_, "G editing needs '.d'");
        n.d = required_number("G editing needs a digit count after '.'");
        if (n.d == 0) fail(s_, i_, "G editing needs d > 0");
        break;
      case 'a':
        n.kind = Kind::char_edit;
        n.w = number();
        if (n.w == 0) fail(s_, i_, "A editing needs a positive width");
        break;
      case 'l':
        n.kind = Kind::logical_edit;
        n.w = number();
        if (n.w == 0) fail(s_, i_, "L editing needs a positive width");
        // A plain L acts as L1, which keeps the width minus one used in writing from going
        // negative.
        if (n.w == absent) n.w = 1;
        break;
      case 't': {
        if (count != absent) fail(s_, start, "repeat count before T editing");
        n.kind = accept('l') ? Kind::skip_left : accept('r') ? Kind::skip_right : Kind::tab;
        n.w = required_number("T editing needs a column count");
        if (n.w == 0) fail(s_, i_, "T editing needs a positive count");
        break;
      }
      case 's':
        if (count != absent) fail(s_, start, "repeat count before a sign descriptor");
        // S and SS mean the same here, so a second s is consumed and the result of accept is
        // dropped.
        n.kind = accept('p') ? Kind::sign_plus : (accept('s'), Kind::sign_default);
        break;
      case 'p':
        fail(s_, start, "scale factors (P editing) are not supported");
      default:
        fail(s_, i_ - 1, "unknown or unsupported edit descriptor");
    }
    if (count != absent && !is_data(n.kind) && n.kind != Kind::skip_right)
      fail(s_, start, "repeat count not allowed here");
    out_.nodes.push_back(n);
  }

  void parse_literal(char quote) {
    Node n{};
    n.kind = Kind::literal;
    // The slice is stored as an offset, because the pool can move as later literals are added.
    n.text_pos = out_.text.size();
    for (;;) {
      if (i_ >= s_.size()) fail(s_, i_, "unterminated literal");
      const char c = s_[i_++];
      if (c == quote) {
        if (peek() != quote) break;
        ++i_;  // doubled quote stands for one
      }
      out_.text += c;
    }
    n.text_len = out_.text.size() - n.text_pos;
    out_.nodes.push_back(n);
  }

  std::string_view s_;
  std::size_t i_ = 0;
  Layout out_;
};

const char* type_name(const FmtItem& v) {
  switch (v.index()) {
    case 0:
      return "an integer";
    case 1:
      return "a real";
    case 2:
      return "a string";
    default:
      return "a logical";
  }
}

// Walks the parsed nodes while taking items in order. All fields end in put_n, the one place that
// writes within a record. The layout is held by reference and must outlive the writer, and the
// finished text is moved out, so run is called once.
class Writer {
 public:
  Writer(std::string_view layout, const Layout& lay, std::span<const FmtItem> items)
      : layout_(layout), lay_(lay), items_(items) {}

  std::string run() {
    if (!items_.empty() && !lay_.has_data)
      throw std::invalid_argument("fortran_format: items given but layout \"" +
                                  std::string(layout_) + "\" has no data edit descriptor");
    out_.reserve(64);
    // False means a data descriptor or a colon found no item left, which is the normal early end,
    // not an error.
    if (!walk(0, lay_.nodes.size())) return std::move(out_);
    // Items left over start a new record from the reversion point: (I3) with 1 and 2 gives two
    // lines. If the items run out exactly at the end of the layout, the loop is skipped and no
    // empty record follows.
    while (next_ < items_.size()) {
      if (!lay_.data_after_revert)
        throw std::invalid_argument("fortran_format: items remain but layout \"" +
                                    std::string(layout_) +
                                    "\" has no data edit descriptor to revert to");
      new_record();
      if (!walk(lay_.revert_at, lay_.nodes.size())) break;
    }
    return std::move(out_);
  }

 private:
  // Walks nodes [begin, end); false when output stops for want of items.
  bool walk(std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end;) {
      const Node& n = lay_.nodes[k];
      switch (n.kind) {
        case Kind::group:
          // A stop inside a nested group is passed up through all enclosing groups, so nothing
          // after it is written.
          for (int r = 0; r < n.repeat; ++r)
            if (!walk(k + 1, n.end)) return false;
          k = n.end;
          continue;
        case Kind::literal:
          put(std::string_view(lay_.text).substr(n.text_pos, n.text_len));
          break;
        // Only the position moves; the blanks appear when something is later written beyond them.
        case Kind::skip_right:
          pos_ += static_cast<std::size_t>(n.w);
          break;
        case Kind::skip_left:
          // Clamped at the start of the record, since the unsigned position would otherwise wrap
          // round.
          pos_ -= std::min(pos_, static_cast<std::size_t>(n.w));
          break;
        case Kind::tab:
          // Columns count from 1 in the layout and from 0 in pos_.
          pos_ = static_cast<std::size_t>(n.w - 1);
          break;
        case Kind::slash:
          for (int r = 0; r < n.repeat; ++r) new_record();
          break;
        case Kind::colon:
          if (next_ == items_.size()) return false;
          break;
        case Kind::sign_plus:
          // Stays in force for later fields, also across records and reversion, until S or SS.
          plus_ = true;
          break;
        case Kind::sign_default:
          plus_ = false;
          break;
        default:
          for (int r = 0; r < n.repeat; ++r) {
            // Tested before each repetition, so 5I3 with two items writes two fields and stops.
            if (next_ == items_.size()) return false;
            edit(n, items_[next_]);
            ++next_;
          }
      }
      ++k;
    }
    return true;
  }

  void new_record() {
    out_ += '\n';
    rec_ = out_.size();
    pos_ = 0;
  }

  // Writes at the current position of the record, first filling any gap left by X or T
  // with blanks and overwriting what a TL or T moved back over.
  void put(std::string_view s) { put_n(s.data(), s.size(), '\0'); }
  void put_fill(std::size_t count, char c) { put_n(nullptr, count, c); }
  void put_char(char c) { put_n(nullptr, 1, c); }

  void put_n(const char* s, std::size_t count, char fill) {
    // An empty write must not fill a pending gap, or blanks would trail at the end of the record.
    if (count == 0) return;
    const std::size_t len = out_.size() - rec_;
    if (pos_ > len) out_.append(pos_ - len, ' ');
    // The part that falls on existing text is overwritten and the rest appended. With abcdef in
    // the record, TL2 and then XYZ, pos_ is 4 and over is 2: XY replaces ef and Z is added, giving
    // abcdXYZ.
    const std::size_t over = pos_ < len ? std::min(count, len - pos_) : 0;
    // Taken after the gap is filled, because that append may move the buffer.
    char* dst = out_.data() + rec_ + pos_;
    if (s) {
      std::copy(s, s + over, dst);
      out_.append(s + over, count - over);
    } else {
      std::fill(dst, dst + over, fill);
      out_.append(count - over, fill);
    }
    pos_ += count;
  }

  [[noreturn]] void wrong_type(const Node& n, const FmtItem& v, const char* wanted) const {
    static constexpr const char* names[] = {"group", "", "I", "F", "E", "ES", "A", "L"};
    std::string msg = "fortran_format: item " + std::to_string(next_ + 1) + " is ";
    msg += type_name(v);
    msg += " but ";
    msg += n.kind == Kind::exp_edit && n.exp_letter == 'D' ? "D" : names[static_cast<int>(n.kind)];
    msg += " editing wants ";
    msg += wanted;
    msg += " (layout \"";
    msg += layout_;
    msg += "\")";
    throw std::invalid_argument(msg);
  }

  // Types must match exactly; an integer given to F editing throws instead of being converted.
  void edit(const Node& n, const FmtItem& v) {
    switch (n.kind) {
      case Kind::int_edit:
        if (const auto* p = std::get_if<long long>(&v)) return edit_int(n, *p);
        wrong_type(n, v, "an integer");
      case Kind::fixed_edit:
      case Kind::exp_edit:
      case Kind::sci_edit:
        if (const auto* p = std::get_if<double>(&v)) return edit_real(n, *p);
        wrong_type(n, v, "a real");
      case Kind::char_edit:
        if (const auto* p = std::get_if<std::string>(&v)) return edit_chars(n, *p);
        wrong_type(n, v, "a string");
      default:
        if (const auto* p = std::get_if<bool>(&v)) {
          put_fill(static_cast<std::size_t>(n.w - 1), ' ');
          return put_char(*p ? 'T' : 'F');
        }
        wrong_type(n, v, "a logical");
    }
  }

  void stars(int w) { put_fill(static_cast<std::size_t>(w), '*'); }

  void edit_chars(const Node& n, const std::string& s) {
    if (n.w == absent) return put(s);
    const auto w = static_cast<std::size_t>(n.w);
    // A short string is padded on the left and a long one keeps its leftmost characters: abcdef
    // under A3 gives abc.
    if (s.size() < w) put_fill(w - s.size(), ' ');
    put(std::string_view(s).substr(0, w));
  }

  void edit_int(const Node& n, long long v) {
    char digits[24];
    // Negated as unsigned, because the magnitude of the most negative value doesn't fit in a
    // signed long long.
    const unsigned long long mag =
        v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    std::size_t nd =
        static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, mag).ptr - digits);
    const bool blank = mag == 0 && n.d == 0;  // Iw.0 writes zero as blanks, unsigned
    if (blank) nd = 0;
    // I5.3 with 7 has nd = 1, so two zeros are added, len is 3 and two blanks lead: 007 at the
    // right of the field.
    const std::size_t zeros = n.d > static_cast<int>(nd) ? static_cast<std::size_t>(n.d) - nd : 0;
    const char sign = v < 0 ? '-' : plus_ && !blank ? '+' : '\0';
    const std::size_t len = (sign ? 1 : 0) + zeros + nd;
    std::size_t w = static_cast<std::size_t>(n.w);
    // At least one column, so I0.0 with zero writes a single blank.
    if (w == 0) w = std::max<std::size_t>(len, 1);
    if (len > w) return stars(n.w);
    put_fill(w - len, ' ');
    if (sign) put_char(sign);
    put_fill(zeros, '0');
    put(std::string_view(digits, nd));
  }

  void edit_real(const Node& n, double x) {
    if (!std::isfinite(x)) return edit_nonfinite(n.w, x);
    // signbit also catches negative zero, which x < 0 would miss.
    const bool neg = std::signbit(x);
    const double ax = std::fabs(x);
    const char sign = neg ? '-' : plus_ ? '+' : '\0';
    if (n.kind == Kind::fixed_edit) return edit_fixed(n, ax, sign);
    if (n.general) return edit_general(n, ax, sign);
    edit_exp(n, ax, sign);
  }

  // Gw.d: when the value rounded to d digits has k integer digits, 0 <= k <= d, F(w-4).(d-k)
  // and four blanks (zero as F(w-4).(d-1)); Ew.d otherwise.
  void edit_general(const Node& n, double ax, char sign) {
    // k is taken from the value after rounding, since rounding can add a digit. G12.4 with 123.456
    // rounds to 1.235e+02, so k = 3 and F8.1 writes 123.5 before four blanks. With 9999.9 it
    // rounds to 1.000e+04, so k = 5 exceeds d and E editing is used. Zero keeps k = 1.
    int k = 1;
    if (ax != 0) {
      char b[64];
      char* e = std::to_chars(b, b + sizeof b, ax, std::chars_format::scientific, n.d - 1).ptr;
      char* ep = std::find(b, e, 'e');
      int x = 0;
      // from_chars rejects a leading plus, so that is stepped over, while a minus is left for it
      // to read.
      std::from_chars(ep + (ep[1] == '+' ? 2 : 1), e, x);
      k = x + 1;
    }
    if (k < 0 || k > n.d) return edit_exp(n, ax, sign);
    Node f = n;
    f.kind = Kind::fixed_edit;
    f.w = n.w - 4;
    f.d = n.d - k;
    edit_fixed(f, ax, sign);
    put_fill(4, ' ');
  }

  // "NaN", "Inf" or "Infinity", right-justified, as the width allows.
  void edit_nonfinite(int w, double x) {
    std::string_view s;
    if (std::isnan(x)) {
      s = "NaN";
    } else if (std::signbit(x)) {
      // The long form needs nine columns with its sign. Below four columns it is chosen too, but
      // then it doesn't fit and the field becomes stars.
      s = w == 0 || (w >= 4 && w < 9) ? "-Inf" : "-Infinity";
    } else if (plus_) {
      // At exactly three columns the plus is dropped so that Inf still fits; a minus is never
      // dropped this way.
      s = w == 3 ? "Inf" : w == 0 || w < 9 ? "+Inf" : "+Infinity";
    } else {
      s = w == 0 || w < 8 ? "Inf" : "Infinity";
    }
    if (w == 0) return put(s);
    if (static_cast<int>(s.size()) > w) return stars(w);
    put_fill(static_cast<std::size_t>(w) - s.size(), ' ');
    put(s);
  }

  // Fw.d: [sign][integer digits]"."[d digits]; the lone zero before the point is
  // optional (written when it fits, or always when d is zero).
  void edit_fixed(const Node& n, double ax, char sign) {
    // The largest double has 309 integer digits, so the buffer holds them, the point and d
    // decimals. num_ only grows and is reused between fields.
    const std::size_t need = 312 + static_cast<std::size_t>(n.d);
    if (num_.size() < need) num_.resize(need);
    char* b = num_.data();
    char* e = std::to_chars(b, b + need, ax, std::chars_format::fixed, n.d).ptr;
    // to_chars writes no point when d is 0, so only otherwise are the point and decimals taken
    // off: 123.50 with d = 2 has 6 characters, hence nint = 3.
    const std::size_t nint =
        n.d > 0 ? static_cast<std::size_t>(e - b) - 1 - static_cast<std::size_t>(n.d)
                : static_cast<std::size_t>(e - b);
    const bool int_zero = nint == 1 && b[0] == '0';
    const std::size_t frac_len = static_cast<std::size_t>(n.d);
    const char* frac = b + nint + (n.d > 0 ? 1 : 0);
    std::size_t len = (sign ? 1 : 0) + (int_zero ? 0 : nint) + 1 + frac_len;
    // With no decimals the zero is the only digit, so it counts as required: F3.0 with 0 gives a
    // blank and 0. in the field.
    bool zero = int_zero && n.d == 0;
    if (zero) ++len;
    std::size_t w = static_cast<std::size_t>(n.w);
    if (w == 0) w = len;
    if (len > w) return stars(n.w);
    // 0.25 needs three columns as .25, so F4.2 writes 0.25 but F3.2 writes .25. F0.2 takes the
    // shortest length and also gives .25.
    if (int_zero && !zero && len < w) {
      zero = true;
      ++len;
    }
    put_fill(w - len, ' ');
    if (sign) put_char(sign);
    if (!int_zero) put(std::string_view(b, nint));
    if (zero) put_char('0');
    put_char('.');
    put(std::string_view(frac, frac_len));
  }

  // Ew.d: [sign][0].[d digits]E±xx; ESw.d: [sign]d.[d digits]E±xx. Without an exponent
  // width, exponents beyond 99 take three digits in place of the letter.
  void edit_exp(const Node& n, double ax, char sign) {
    const bool sci = n.kind == Kind::sci_edit;
    // E editing puts all d digits after the point, while to_chars puts one before it, so it asks
    // for one fewer. For 1250 under E10.3 that gives 1.25e+03; the digits become 125 and the
    // exponent 4, written as 0.125E+04 after one blank.
    const int prec = sci ? n.d : n.d - 1;
    const std::size_t need = 32 + static_cast<std::size_t>(prec);
    if (num_.size() < need) num_.resize(need);
    char* b = num_.data();
    char* e = std::to_chars(b, b + need, ax, std::chars_format::scientific, prec).ptr;
    char* ep = std::find(b, e, 'e');
    int x = 0;
    std::from_chars(ep + (ep[1] == '+' ? 2 : 1), e, x);
    // Moving the point left of the first digit raises the exponent by one. Zero is left out so
    // that it prints with exponent 0.
    if (!sci && ax != 0) ++x;
    // Mantissa digits without the point.
    if (prec > 0) std::copy(b + 2, ep, b + 1);
    const std::size_t nd = static_cast<std::size_t>(prec) + 1;

    char xbuf[16];
    std::size_t xl = 0;
    const unsigned ux = static_cast<unsigned>(x < 0 ? -x : x);
    char xd[8];
    const std::size_t xn = static_cast<std::size_t>(std::to_chars(xd, xd + sizeof xd, ux).ptr - xd);
    std::size_t xw;
    if (n.e == absent) {
      // An exponent of -5 becomes E-05, while -123 becomes -123 without the letter, so both take
      // four columns.
      if (ux <= 99) {
        xbuf[xl++] = n.exp_letter;
        xw = 2;
      } else {
        xw = 3;
      }
    } else {
      xbuf[xl++] = 'E';
      xw = static_cast<std::size_t>(n.e);
    }
    // Exponent digits are never cut: if they don't fit the given exponent width, the whole field
    // is starred.
    if (xn > xw) return stars(n.w);
    xbuf[xl++] = x < 0 ? '-' : '+';
    for (std::size_t k = xn; k < xw; ++k) xbuf[xl++] = '0';
    std::copy(xd, xd + xn, xbuf + xl);
    xl += xn;

    const std::size_t w = static_cast<std::size_t>(n.w);
    std::size_t len = (sign ? 1 : 0) + nd + 1 + xl;
    if (len > w) return stars(n.w);
    // Only E editing has an optional zero; under ES the digit before the point is part of the
    // value and is already counted in nd.
    const bool zero = !sci && len < w;
    if (zero) ++len;
    put_fill(w - len, ' ');
    if (sign) put_char(sign);
    if (sci) {
      put_char(b[0]);
      put_char('.');
      put(std::string_view(b + 1, nd - 1));
    } else {
      if (zero) put_char('0');
      put_char('.');
      put(std::string_view(b, nd));
    }
    put(std::string_view(xbuf, xl));
  }

  std::string_view layout_;
  const Layout& lay_;
  std::span<const FmtItem> items_;
  std::size_t next_ = 0;
  std::string out_;
  std::size_t rec_ = 0;  // start of the current record in out_
  std::size_t pos_ = 0;  // column within the current record
  bool plus_ = false;
  std::string num_;  // digit scratch
};

}  // namespace

// The layout is parsed in full before any output, so a malformed one throws even if the items
// would never reach the bad part. Both layout and item errors arrive as std::invalid_argument, and
// no partial text is returned.
std::string fortran_format(std::string_view layout, std::span<const FmtItem> items) {
  const Layout lay = Parser(layout).parse();
  return Writer(layout, lay, items).run();
}

}  // namespace ko5

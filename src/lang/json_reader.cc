// The JSON reader of json.loads: what it accepts, its values, its error texts and positions.
#include <charconv>
#include <iterator>
#include <limits>
#include <vector>

#include "host/interrupt.h"
#include "lang/errors.h"
#include "lang/json.h"
#include "lang/path.h"
#include "lang/regular_file.h"
#include "lang/repr.h"
#include "lang/utf8.h"

namespace kestrun::lang {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works on byte offsets; an error converts its offset to the code-point index Python reports.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text), n_(text.size()) {}

  // Containers are read onto an explicit stack, so deep documents cannot exhaust the C++ one.
  Value read() {
    if (s_.starts_with("\xEF\xBB\xBF")) fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
    size_t i = skip_space(0);
    Value value;
    for (;;) {
      if (++values_read_ % kValuesPerPoll == 0) host::poll_interrupt();
      if (!read_value_or_open(i, value)) continue;  // opened a container: read its first item
      // A complete value: hand it to the open containers, closing those it completes.
      for (;;) {
        if (stack_.empty()) {
          i = skip_space(i);
          if (i != n_) fail("Extra data", i);
          return value;
        }
        Open& top = stack_.back();
        if (top.is_dict) {
          open_entries_.push_back(Dict::Entry{std::move(top.key), std::move(value)});
        } else {
          open_items_.push_back(std::move(value));
        }
        char closer = top.is_dict ? '}' : ']';
        i = skip_space(i);
        if (i < n_ && s_[i] == closer) {
          value = close(top);
          stack_.pop_back();
          ++i;
          continue;
        }
        if (i >= n_ || s_[i] != ',') fail("Expecting ',' delimiter", i);
        size_t comma = i;
        i = skip_space(i + 1);
        if (i < n_ && s_[i] == closer) {
          fail(top.is_dict ? "Illegal trailing comma before end of object"
                           : "Illegal trailing comma before end of array",
               comma);
        }
        if (top.is_dict) i = read_key(i, top.key);
        break;
      }
    }
  }

 private:
  // A container being read; its items wait in open_entries_/open_items_ from `first` on, so
  // that it is built once at its size instead of growing item by item.
  struct Open {
    bool is_dict;
    size_t first;
    std::string key;  // dicts: the key whose value is being read
  };

  Value close(const Open& open) {
    if (open.is_dict) {
      Value dict = Value::dict();
      Dict& entries = dict.as_dict();
      entries.reserve(open_entries_.size() - open.first);
      for (size_t k = open.first; k < open_entries_.size(); ++k) {
        entries.insert_or_assign(std::move(open_entries_[k].key),
                                 std::move(open_entries_[k].value));
      }
      open_entries_.resize(open.first);
      return dict;
    }
    const auto first = open_items_.begin() + static_cast<std::ptrdiff_t>(open.first);
    Value list = Value::list(
        List(std::make_move_iterator(first), std::make_move_iterator(open_items_.end())));
    open_items_.erase(first, open_items_.end());
    return list;
  }

  [[noreturn]] void fail(const char* message, size_t byte_offset) const {
    throw JsonDecodeError(message, std::string(s_), utf8::code_point_index(s_, byte_offset));
  }

  size_t skip_space(size_t i) const {
    while (i < n_ && is_json_space(s_[i])) ++i;
    return i;
  }

  // Reads the value at `i` into `value` and returns true, or opens a non-empty container
  // (left on the stack with `i` at its first item) and returns false.
  bool read_value_or_open(size_t& i, Value& value) {
    if (i >= n_) fail("Expecting value", i);
    switch (s_[i]) {
      case '"':
        value = Value(read_string(i, i));
        return true;
      case '{':
      case '[':
        return !open(i, value);
      case 'n':
        if (read_word(i, "null", Value(), value)) return true;
        break;
      case 't':
        if (read_word(i, "true", Value(true), value)) return true;
        break;
      case 'f':
        if (read_word(i, "false", Value(false), value)) return true;
        break;
      case 'N':
        if (read_word(i, "NaN", Value(std::numeric_limits<double>::quiet_NaN()), value))
          return true;
        break;
      case 'I':
        if (read_word(i, "Infinity", Value(kInfinity), value)) return true;
        break;
      case '-':
        if (read_word(i, "-Infinity", Value(-kInfinity), value)) return true;
        break;
    }
    value = read_number(i);
    return true;
  }

  // A constant spelled `word` at `i` becomes `value`.
  bool read_word(size_t& i, std::string_view word, Value constant, Value& value) const {
    if (s_.substr(i, word.size()) != word) return false;
    i += word.size();
    value = std::move(constant);
    return true;
  }

  // At '{' or '[': an empty container becomes `value` (returns false); otherwise the container
  // is pushed and `i` moves to its first item (returns true).
  bool open(size_t& i, Value& value) {
    bool is_dict = s_[i] == '{';
    if (stack_.size() >= kMaxNestingDepth) {
      throw PyError(PyErrorKind::RecursionError,
                    is_dict ? "maximum recursion depth exceeded while decoding a JSON object "
                              "from a unicode string"
                            : "maximum recursion depth exceeded while decoding a JSON array "
                              "from a unicode string");
    }
    char closer = is_dict ? '}' : ']';
    i = skip_space(i + 1);
    if (i < n_ && s_[i] == closer) {
      value = is_dict ? Value::dict() : Value::list();
      ++i;
      return false;
    }
    stack_.push_back(Open{is_dict, is_dict ? open_entries_.size() : open_items_.size(), {}});
    if (is_dict) i = read_key(i, stack_.back().key);
    return true;
  }

  // A key, the ':' and the space after it; returns the position of the value.
  size_t read_key(size_t i, std::string& key) {
    if (i >= n_ || s_[i] != '"') fail("Expecting property name enclosed in double quotes", i);
    key = read_string(i, i);
    i = skip_space(i);
    if (i >= n_ || s_[i] != ':') fail("Expecting ':' delimiter", i);
    return skip_space(i + 1);
  }

  // The string whose opening quote is at `quote`; `end` receives the position after it.
  std::string read_string(size_t quote, size_t& end) {
    std::string out;
    size_t i = quote + 1;
    for (;;) {
      size_t chunk = i;
      while (i < n_ && s_[i] != '"' && s_[i] != '\\') {
        if (static_cast<unsigned char>(s_[i]) < 0x20) fail("Invalid control character at", i);
        ++i;
      }
      if (i >= n_) fail("Unterminated string starting at", quote);
      out.append(s_.data() + chunk, i - chunk);
      if (s_[i] == '"') {
        end = i + 1;
        return out;
      }
      if (++i == n_) fail("Unterminated string starting at", quote);
      if (s_[i] == 'u') {
        i = read_unicode_escape(i, out);
        continue;
      }
      switch (s_[i]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        default:
          fail("Invalid \\escape", i - 1);
      }
      ++i;
    }
  }

  // Four hex digits after the 'u' at `u`, with at least one character after them (the
  // interpreter asks for that room before it looks at the digits); -1 when not.
  int hex4_after(size_t u) const {
    if (u + 5 >= n_) return -1;
    int value = 0;
    for (size_t k = u + 1; k <= u + 4; ++k) {
      int digit = hex_value(s_[k]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  // \uXXXX at `u` (the 'u'); a high surrogate followed by an escaped low one joins it, any
  // other surrogate stays alone. Returns the position after the escape.
  size_t read_unicode_escape(size_t u, std::string& out) {
    int unit = hex4_after(u);
    if (unit < 0) fail("Invalid \\uXXXX escape", u);
    auto c = static_cast<char32_t>(unit);
    size_t i = u + 5;
    if (c >= 0xd800 && c <= 0xdbff && i + 6 < n_ && s_[i] == '\\' && s_[i + 1] == 'u') {
      int low = hex4_after(i + 1);
      if (low < 0) fail("Invalid \\uXXXX escape", i + 1);
      if (low >= 0xdc00 && low <= 0xdfff) {
        c = 0x10000 + ((c - 0xd800) << 10) + static_cast<char32_t>(low - 0xdc00);
        i += 6;
      }
    }
    utf8::append(out, c);
    return i;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)? at `i`.
  Value read_number(size_t& i) const {
    size_t start = i;
    size_t k = i;
    if (k < n_ && s_[k] == '-') ++k;
    if (k < n_ && s_[k] >= '1' && s_[k] <= '9') {
      while (++k < n_ && is_digit(s_[k])) {
      }
    } else if (k < n_ && s_[k] == '0') {
      ++k;
    } else {
      fail("Expecting value", start);
    }
    bool is_float = false;
    if (k + 1 < n_ && s_[k] == '.' && is_digit(s_[k + 1])) {
      is_float = true;
      k += 2;
      while (k < n_ && is_digit(s_[k])) ++k;
    }
    if (k < n_ && (s_[k] == 'e' || s_[k] == 'E')) {
      size_t e = k + 1;
      if (e < n_ && (s_[e] == '-' || s_[e] == '+')) ++e;
      size_t digits = e;
      while (e < n_ && is_digit(s_[e])) ++e;
      if (e > digits) {
        is_float = true;
        k = e;
      }
    }
    i = k;
    std::string_view number = s_.substr(start, k - start);
    if (!is_float) return Value::int_from_decimal(number);
    double d = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), d);
    // Overflow and underflow: float() gives inf and 0.0 where the fast path gives up.
    if (error != std::errc() || end != number.data() + number.size()) return *parse_float(number);
    return Value(d);
  }

  // Enough values for the poll's cost to vanish, few enough to take well under a millisecond.
  static constexpr size_t kValuesPerPoll = 1024;

  std::string_view s_;
  size_t n_;
  std::vector<Open> stack_;
  std::vector<Dict::Entry> open_entries_;
  List open_items_;
  size_t values_read_ = 0;
};

}  // namespace

Value json_loads(std::string_view text) { return JsonReader(text).read(); }

Value json_load_bytes(std::string_view data) {
  require_utf8(data);
  return json_loads(data);
}

Value json_load_file(const std::string& path) { return json_load_bytes(path::read_file(path)); }

Value json_load_regular_file(std::string_view path, size_t max_size) {
  return json_load_bytes(read_regular_file(path, max_size));
}

}  // namespace kestrun::lang

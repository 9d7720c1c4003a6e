// float(text) and int(text, base) with the interpreter's acceptance rules.
#include <charconv>
#include <cmath>
#include <limits>

#include "lang/int_text.h"
#include "lang/repr.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::lang {

namespace {

// The interpreter's C isspace: ASCII only, so U+001C..U+001F do not count here.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Before parsing, the interpreter maps non-ASCII white space to ' ' and non-ASCII decimal
// digits to ASCII ones; any other non-ASCII character (or DEL) makes the text invalid, and so
// does an embedded NUL.
std::optional<std::string> to_ascii_number_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char byte = text[i];
    if (byte == '\0') return std::nullopt;
    if (static_cast<unsigned char>(byte) < 0x7f) {
      out += byte;
      ++i;
      continue;
    }
    char32_t c = utf8::next(text, i);
    if (text::is_space(c)) {
      out += ' ';
    } else if (int digit = text::decimal_value(c); digit >= 0) {
      out += static_cast<char>('0' + digit);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string_view strip_ascii_space(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Drops a leading + or -; true when it was a minus.
bool take_sign(std::string_view& s) {
  if (s.empty() || (s.front() != '+' && s.front() != '-')) return false;
  const bool negative = s.front() == '-';
  s.remove_prefix(1);
  return negative;
}

// float(): underscores only between two digits, anywhere in the text.
std::optional<std::string> without_float_underscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char prev = '\0';
  for (char c : s) {
    if (c == '_') {
      if (!is_ascii_digit(prev)) return std::nullopt;
    } else {
      if (prev == '_' && !is_ascii_digit(c)) return std::nullopt;
      out += c;
    }
    prev = c;
  }
  if (prev == '_') return std::nullopt;
  return out;
}

bool equals_ignoring_case(std::string_view s, std::string_view lower_word) {
  if (s.size() != lower_word.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// [digits][.digits][e[sign]digits] with at least one mantissa digit, the whole text.
bool is_decimal_float(std::string_view s) {
  size_t i = 0;
  size_t mantissa_digits = 0;
  while (i < s.size() && is_ascii_digit(s[i])) ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent_start = i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i;
    if (i == exponent_start) return false;
  }
  return i == s.size();
}

// For a decimal text too large or too small for a double: whether it overflows (rather
// than underflows), from the position of its first significant digit.
bool overflows(std::string_view s) {
  int64_t position = 0;  // decimal exponent of the first non-zero digit, plus one
  bool seen_point = false;
  bool seen_nonzero = false;
  size_t i = 0;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      seen_point = true;
    } else if (!seen_nonzero) {
      if (s[i] != '0') {
        seen_nonzero = true;
        if (!seen_point) ++position;
      } else if (seen_point) {
        --position;
      }
    } else if (!seen_point) {
      ++position;
    }
  }
  if (i < s.size()) {
    int64_t exponent = 0;
    bool negative = s[i + 1] == '-';
    for (size_t j = i + 1; j < s.size(); ++j) {
      if (is_ascii_digit(s[j]) && exponent < 1'000'000'000) exponent = exponent * 10 + (s[j] - '0');
    }
    position += negative ? -exponent : exponent;
  }
  return position > 0;
}

}  // namespace

std::optional<double> parse_float(std::string_view text) {
  std::optional<std::string> ascii = to_ascii_number_text(text);
  if (!ascii) return std::nullopt;
  if (ascii->find('_') != std::string::npos) {
    ascii = without_float_underscores(*ascii);
    if (!ascii) return std::nullopt;
  }
  std::string_view s = strip_ascii_space(*ascii);
  const double sign = take_sign(s) ? -1.0 : 1.0;
  if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(s, "nan")) return sign * std::numeric_limits<double>::quiet_NaN();
  if (!is_decimal_float(s)) return std::nullopt;
  double magnitude = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (error == std::errc::result_out_of_range) {
    magnitude = overflows(s) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return sign * magnitude;
}

std::optional<Value> parse_int(std::string_view text, int base) {
  if ((base != 0 && base < 2) || base > 36) return std::nullopt;
  std::optional<std::string> ascii = to_ascii_number_text(text);
  if (!ascii) return std::nullopt;
  std::string_view s = strip_ascii_space(*ascii);
  const bool negative = take_sign(s);
  auto has_prefix = [&](char letter) {
    return s.size() >= 2 && s[0] == '0' && (s[1] == letter || s[1] == letter - 'a' + 'A');
  };
  // A base-0 text with a leading zero and no prefix must be zero (old octal is refused).
  bool must_be_zero = false;
  if (base == 0) {
    base = has_prefix('x') ? 16 : has_prefix('o') ? 8 : has_prefix('b') ? 2 : 10;
    must_be_zero = base == 10 && !s.empty() && s[0] == '0';
  }
  if ((base == 16 && has_prefix('x')) || (base == 8 && has_prefix('o')) ||
      (base == 2 && has_prefix('b'))) {
    s.remove_prefix(2);
    if (!s.empty() && s.front() == '_') s.remove_prefix(1);
  }
  // Digits with single underscores between them.
  std::string digits;
  digits.reserve(s.size());
  char prev = '_';
  for (char c : s) {
    if (c == '_') {
      if (prev == '_') return std::nullopt;
    } else if (digit_value(c) < base) {
      digits += c;
    } else {
      return std::nullopt;
    }
    prev = c;
  }
  if (prev == '_') return std::nullopt;  // also refuses an empty text
  if (must_be_zero && digits.find_first_not_of('0') != std::string::npos) return std::nullopt;
  std::string decimal = base == 10 ? std::move(digits) : decimal_from_digits(digits, base);
  if (negative) decimal.insert(decimal.begin(), '-');
  return Value::int_from_decimal(decimal);
}

}  // namespace kestrun::lang

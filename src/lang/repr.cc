/*
 * Produces Python-style repr text for interpreter values: strings, bytes, floats and nested
 * containers. Scalars are formatted directly. For containers, ContainerWalk drives the ReprBuilder
 * hooks, calling open, before_item, key and scalar, and then close for each container. The builder
 * keeps the identities of the containers currently open, so a container met inside itself prints
 * as an ellipsis. ascii_str reuses repr_str's output and escapes whatever non-ASCII text it kept
 * raw.
 */
#include "lang/repr.h"

#include <charconv>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "lang/container_walk.h"
#include "lang/errors.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::lang {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// This emits the low `digits` nibbles from the most significant down; for example, value 0x1f with
// 2 digits gives "1f".
void append_hex(std::string& out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += kHexDigits[(value >> shift) & 0xf];
}

// The quote repr() picks: single unless the text holds a single quote and no double quote.
char quote_for(std::string_view text) {
  // For example, "it's" is quoted with double quotes, while text holding both kinds keeps single
  // quotes and escapes its own.
  bool has_single = text.find('\'') != std::string_view::npos;
  bool has_double = text.find('"') != std::string_view::npos;
  return has_single && !has_double ? '"' : '\'';
}

// The escapes str and bytes share for ASCII; `byte` is below 0x80.
void append_ascii_escaped(std::string& out, unsigned char byte, char quote) {
  // Only the chosen quote is escaped, and the other kind passes unchanged. Backslash, control
  // bytes and DEL go to append_unicode_escape, giving \\, \t, \n, \r or \xNN (0x07 gives \x07).
  if (byte == static_cast<unsigned char>(quote)) {
    out += '\\';
    out += quote;
  } else if (byte == '\\' || byte < 0x20 || byte == 0x7f) {
    append_unicode_escape(out, byte);
  } else {
    out += static_cast<char>(byte);
  }
}

// repr of containers; a container met again inside itself shows as [...], {...} or (...).
class ReprBuilder {
 public:
  // With sort_keys false, dict keys keep their stored order. out_ is moved out, so a builder
  // builds only once.
  std::string build(const Value& root) {
    ContainerWalk<ReprBuilder>(*this, /*sort_keys=*/false).run(root);
    return std::move(out_);
  }

  // Called by ContainerWalk.
  void scalar(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::None:
        out_ += "None";
        return;
      case Value::Kind::Bool:
        out_ += v.as_bool() ? "True" : "False";
        return;
      case Value::Kind::Int:
        out_ += std::to_string(v.as_int());
        return;
      case Value::Kind::BigInt:
        out_ += v.as_bigint().decimal;
        return;
      case Value::Kind::Float:
        append_repr_float(out_, v.as_float());
        return;
      case Value::Kind::Str:
        out_ += repr_str(v.as_str());
        return;
      default:  // containers: ContainerWalk opens them
        return;
    }
  }

  // This raises RecursionError with the repr message; both arguments are unused.
  [[noreturn]] void too_deep(const Value& /*opening*/, const std::vector<const Value*>& /*open*/) {
    throw PyError(PyErrorKind::RecursionError,
                  "maximum recursion depth exceeded while getting the repr of an object");
  }

  // A false return means the builder has already written the whole container. Empty containers
  // print their brackets before the cycle check, so they never show as an ellipsis and never enter
  // open_. An identity that is already open means the container is being printed inside itself, so
  // a list holding itself prints [[...]].
  bool open(const Value& v, size_t size) {
    const char* brackets = v.is_dict() ? "{}" : v.is_tuple() ? "()" : "[]";
    if (size == 0) {
      out_ += brackets;
      return false;
    }
    if (!open_.insert(v.identity()).second) {
      out_ += brackets[0];
      out_ += "...";
      out_ += brackets[1];
      return false;
    }
    out_ += brackets[0];
    return true;
  }

  void before_item(bool first, size_t /*depth*/) {
    if (!first) out_ += ", ";
  }

  void key(const std::string& key) {
    out_ += repr_str(key);
    out_ += ": ";
  }

  void close(const Value& v, size_t size, size_t /*depth*/) {
    if (v.is_dict()) {
      out_ += '}';
    } else if (v.is_tuple()) {
      // A one-item tuple needs the trailing comma, as in (1,).
      out_ += size == 1 ? ",)" : ")";
    } else {
      out_ += ']';
    }
    // The identity is erased on close, so only the chain of containers currently open counts as a
    // cycle. The same list appearing twice side by side prints in full both times.
    open_.erase(v.identity());
  }

 private:
  std::string out_;
  std::unordered_set<const void*> open_;
};

}  // namespace

void append_unicode_escape(std::string& out, char32_t c) {
  switch (c) {
    case '\\':
      out += "\\\\";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
  }
  if (c <= 0xff) {
    out += "\\x";
    append_hex(out, c, 2);
  } else if (c <= 0xffff) {
    out += "\\u";
    append_hex(out, c, 4);
  } else {
    out += "\\U";
    append_hex(out, c, 8);
  }
}

std::string repr(const Value& value) { return ReprBuilder().build(value); }

std::string str(const Value& value) { return value.is_str() ? value.as_str() : repr(value); }

std::string repr_str(std::string_view text) {
  char quote = quote_for(text);
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      append_ascii_escaped(out, byte, quote);
      ++i;
      continue;
    }
    size_t start = i;
    // Non-ASCII bytes are decoded as one UTF-8 sequence. A printable code point is copied as its
    // original bytes, and any other is escaped.
    char32_t c = utf8::next(text, i);
    if (text::is_printable(c)) {
      out.append(text.substr(start, i - start));
    } else {
      append_unicode_escape(out, c);
    }
  }
  out += quote;
  return out;
}

std::string ascii_str(std::string_view text) {
  // The quoting and ASCII escapes come from repr_str, so only the printable non-ASCII text it kept
  // raw is escaped here; 'é' becomes '\xe9'.
  const std::string repr = repr_str(text);
  std::string out;
  out.reserve(repr.size());
  for (size_t i = 0; i < repr.size();) {
    if (static_cast<unsigned char>(repr[i]) < 0x80) {
      out += repr[i++];
    } else {
      append_unicode_escape(out, utf8::next(repr, i));
    }
  }
  return out;
}

std::string repr_bytes(std::string_view bytes) {
  // The quote is chosen as repr_str chooses it. Bytes are not decoded, so each byte from 0x80 up
  // is written as \xNN.
  char quote = quote_for(bytes);
  std::string out = "b";
  out.reserve(bytes.size() + 3);
  out += quote;
  for (char ch : bytes) {
    auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80) {
      append_ascii_escaped(out, byte, quote);
    } else {
      append_unicode_escape(out, byte);
    }
  }
  out += quote;
  return out;
}

void append_repr_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "inf" : "-inf";
    return;
  }
  // Shortest round-trip digits in scientific form ("-1.2345e+17"), laid out again the way
  // float.__repr__ does: positional from 1e-4 up to (not including) 1e16.
  char buffer[32];
  // This to_chars overload, with no precision, gives the shortest digits that round-trip; 32 bytes
  // holds any scientific form of a double.
  char* end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string_view sci(buffer, static_cast<size_t>(end - buffer));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  digits.reserve(17);
  for (char ch : sci.substr(0, e)) {
    if (ch != '.') digits += ch;
  }
  int exponent = 0;
  std::string_view exponent_text = sci.substr(e + 1);
  // from_chars rejects a leading '+', so it is dropped here, while a '-' is parsed as part of the
  // number.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // Scientific form keeps a two-digit exponent, so 1e16 becomes "1e+16" and 1e-5 becomes "1e-05".
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  } else if (exponent < 0) {
    // For example, 0.00015 arrives as "1.5e-04", giving digits "15" and exponent -4, and becomes
    // "0." plus three zeros plus "15", which is "0.00015".
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    // The exponent plus one digits come before the point. For 100.0 ("1e+02") that is 3 places, so
    // "1" is padded to "100.0". For 1234.5 ("1.2345e+03") it is 4 places, giving "1234.5".
    auto integer_digits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= integer_digits) {
      out += digits;
      out.append(integer_digits - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, integer_digits);
      out += '.';
      out.append(digits, integer_digits);
    }
  }
}

std::string repr_float(double value) {
  std::string out;
  append_repr_float(out, value);
  return out;
}

}  // namespace kestrun::lang

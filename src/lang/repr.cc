#include "lang/repr.h"

#include <charconv>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "lang/errors.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::lang {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_hex(std::string& out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += kHexDigits[(value >> shift) & 0xf];
}

// The quote repr() picks: single unless the text holds a single quote and no double quote.
char quote_for(std::string_view text) {
  bool has_single = text.find('\'') != std::string_view::npos;
  bool has_double = text.find('"') != std::string_view::npos;
  return has_single && !has_double ? '"' : '\'';
}

// The escapes str and bytes share for ASCII; `byte` is below 0x80.
void append_ascii_escaped(std::string& out, unsigned char byte, char quote) {
  switch (byte) {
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
  if (byte == static_cast<unsigned char>(quote)) {
    out += '\\';
    out += quote;
  } else if (byte < 0x20 || byte == 0x7f) {
    out += "\\x";
    append_hex(out, byte, 2);
  } else {
    out += static_cast<char>(byte);
  }
}

void append_code_point_escape(std::string& out, char32_t c) {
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

// repr of containers without recursing on the C++ stack: a stack of open containers, the
// dict entries of every open dict kept on one shared stack of their own.
class ReprBuilder {
 public:
  std::string build(const Value& root) {
    open_or_append(root);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.end) {
        close(top);
        continue;
      }
      if (top.next != top.begin) out_ += ", ";
      const Value* item;
      if (top.value->is_dict()) {
        const Dict::Entry* entry = dict_entries_[top.next++];
        out_ += repr_str(entry->key);
        out_ += ": ";
        item = &entry->value;
      } else {
        item = &items_of(*top.value)[top.next++];
      }
      open_or_append(*item);  // may grow stack_: `top` is not used after this
    }
    return std::move(out_);
  }

 private:
  struct Frame {
    const Value* value;
    size_t begin;  // dicts: positions in dict_entries_; lists and tuples: item indices
    size_t next;
    size_t end;
  };

  static const List& items_of(const Value& v) { return v.is_tuple() ? v.as_tuple() : v.as_list(); }

  void open_or_append(const Value& v) {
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
      case Value::Kind::List:
      case Value::Kind::Tuple:
      case Value::Kind::Dict:
        open(v);
        return;
    }
  }

  void open(const Value& v) {
    if (stack_.size() >= kMaxNestingDepth) {
      throw PyError(PyErrorKind::RecursionError,
                    "maximum recursion depth exceeded while getting the repr of an object");
    }
    const char* brackets = v.is_dict() ? "{}" : v.is_tuple() ? "()" : "[]";
    size_t size = v.is_dict() ? v.as_dict().size() : items_of(v).size();
    if (size == 0) {
      out_ += brackets;
      return;
    }
    if (!open_.insert(v.identity()).second) {
      out_ += brackets[0];
      out_ += "...";
      out_ += brackets[1];
      return;
    }
    out_ += brackets[0];
    if (v.is_dict()) {
      size_t begin = dict_entries_.size();
      for (const auto& entry : v.as_dict()) dict_entries_.push_back(&entry);
      stack_.push_back(Frame{&v, begin, begin, dict_entries_.size()});
    } else {
      stack_.push_back(Frame{&v, 0, 0, size});
    }
  }

  void close(const Frame& frame) {
    const Value& v = *frame.value;
    if (v.is_dict()) {
      dict_entries_.resize(frame.begin);
      out_ += '}';
    } else if (v.is_tuple()) {
      out_ += frame.end == 1 ? ",)" : ")";
    } else {
      out_ += ']';
    }
    open_.erase(v.identity());
    stack_.pop_back();
  }

  std::string out_;
  std::vector<Frame> stack_;
  std::vector<const Dict::Entry*> dict_entries_;
  std::unordered_set<const void*> open_;
};

}  // namespace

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
    char32_t c = utf8::next(text, i);
    if (text::is_printable(c)) {
      out.append(text.substr(start, i - start));
    } else {
      append_code_point_escape(out, c);
    }
  }
  out += quote;
  return out;
}

std::string repr_bytes(std::string_view bytes) {
  char quote = quote_for(bytes);
  std::string out = "b";
  out.reserve(bytes.size() + 3);
  out += quote;
  for (char ch : bytes) {
    auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80) {
      append_ascii_escaped(out, byte, quote);
    } else {
      out += "\\x";
      append_hex(out, byte, 2);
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
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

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
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else {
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

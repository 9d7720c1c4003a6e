// One JSON writer with json.dumps' options, writing straight into a string.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "lang/errors.h"
#include "lang/json.h"
#include "lang/path.h"
#include "lang/repr.h"
#include "lang/utf8.h"

namespace kestrun::lang {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_u_escape(std::string& out, char32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(unit >> shift) & 0xf];
}

class JsonWriter {
 public:
  JsonWriter(std::string& out, const JsonOptions& options)
      : out_(out),
        indent_(options.indent ? std::max(*options.indent, 0) : -1),
        escaped_(escaped_bytes(options.ensure_ascii)),
        sort_keys_(options.sort_keys),
        item_separator_(options.item_separator.value_or(options.indent ? "," : ", ")),
        key_separator_(options.key_separator.value_or(": ")) {}

  // Containers are written from an explicit stack, so deep values cannot exhaust the C++ one.
  void write(const Value& root) {
    write_scalar_or_open(root);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.end) {
        close(top);
        continue;
      }
      if (top.next != top.begin) out_ += item_separator_;
      if (indent_ >= 0) write_newline(stack_.size());
      const Value* item;
      if (top.value->is_dict()) {
        const Dict::Entry* entry = dict_entries_[top.next++];
        write_string(entry->key);
        out_ += key_separator_;
        item = &entry->value;
      } else {
        item = &items_of(*top.value)[top.next++];
      }
      write_scalar_or_open(*item);  // may grow stack_: `top` is not used after this
    }
  }

 private:
  struct Frame {
    const Value* value;
    size_t begin;  // dicts: positions in dict_entries_; lists and tuples: item indices
    size_t next;
    size_t end;
  };

  static const List& items_of(const Value& v) { return v.is_tuple() ? v.as_tuple() : v.as_list(); }

  void write_scalar_or_open(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::None:
        out_ += "null";
        return;
      case Value::Kind::Bool:
        out_ += v.as_bool() ? "true" : "false";
        return;
      case Value::Kind::Int:
        write_int(v.as_int());
        return;
      case Value::Kind::BigInt:
        out_ += v.as_bigint().decimal;
        return;
      case Value::Kind::Float:
        write_float(v.as_float());
        return;
      case Value::Kind::Str:
        write_string(v.as_str());
        return;
      case Value::Kind::List:
      case Value::Kind::Tuple:
      case Value::Kind::Dict:
        open(v);
        return;
    }
  }

  void open(const Value& v) {
    if (stack_.size() >= kMaxNestingDepth) throw_too_deep(v);
    bool is_dict = v.is_dict();
    size_t size = is_dict ? v.as_dict().size() : items_of(v).size();
    if (size == 0) {
      out_ += is_dict ? "{}" : "[]";
      return;
    }
    out_ += is_dict ? '{' : '[';
    if (!is_dict) {
      stack_.push_back(Frame{&v, 0, 0, size});
      return;
    }
    size_t begin = dict_entries_.size();
    for (const auto& entry : v.as_dict()) dict_entries_.push_back(&entry);
    if (sort_keys_) {
      // Byte order of UTF-8 is code-point order, which is how the interpreter sorts str.
      std::sort(dict_entries_.begin() + static_cast<std::ptrdiff_t>(begin), dict_entries_.end(),
                [](const Dict::Entry* a, const Dict::Entry* b) { return a->key < b->key; });
    }
    stack_.push_back(Frame{&v, begin, begin, dict_entries_.size()});
  }

  // A cycle nests without end, so it is looked for only once the nesting is too deep: the
  // caller gets the interpreter's error for it without a lookup per container.
  [[noreturn]] void throw_too_deep(const Value& opening) const {
    std::unordered_set<const void*> open{opening.identity()};
    for (const Frame& frame : stack_) {
      if (!open.insert(frame.value->identity()).second) {
        throw PyError(PyErrorKind::ValueError, "Circular reference detected");
      }
    }
    throw PyError(PyErrorKind::RecursionError,
                  "maximum recursion depth exceeded while encoding a JSON object");
  }

  void close(const Frame& frame) {
    bool is_dict = frame.value->is_dict();
    if (is_dict) dict_entries_.resize(frame.begin);
    stack_.pop_back();
    if (indent_ >= 0) write_newline(stack_.size());
    out_ += is_dict ? '}' : ']';
  }

  void write_newline(size_t depth) {
    out_ += '\n';
    out_.append(depth * static_cast<size_t>(indent_), ' ');
  }

  void write_int(int64_t i) {
    char buffer[24];
    char* end = std::to_chars(buffer, buffer + sizeof buffer, i).ptr;
    out_.append(buffer, end);
  }

  void write_float(double d) {
    if (std::isnan(d)) {
      out_ += "NaN";
    } else if (std::isinf(d)) {
      out_ += d > 0 ? "Infinity" : "-Infinity";
    } else {
      append_repr_float(out_, d);
    }
  }

  static std::array<bool, 256> escaped_bytes(bool ensure_ascii) {
    std::array<bool, 256> escaped{};
    for (int byte = 0; byte < 256; ++byte) {
      escaped[byte] = byte < 0x20 || byte == '"' || byte == '\\' || (ensure_ascii && byte >= 0x7f);
    }
    return escaped;
  }

  void write_string(std::string_view s) {
    out_ += '"';
    size_t plain_start = 0;
    for (size_t i = 0; i < s.size();) {
      auto byte = static_cast<unsigned char>(s[i]);
      if (!escaped_[byte]) {
        ++i;
        continue;
      }
      out_.append(s.data() + plain_start, i - plain_start);
      if (byte < 0x80) {
        write_ascii_escape(byte);
        ++i;
      } else {
        char32_t c = utf8::next(s, i);
        if (c >= 0x10000) {
          c -= 0x10000;
          append_u_escape(out_, 0xd800 + (c >> 10));
          append_u_escape(out_, 0xdc00 + (c & 0x3ff));
        } else {
          append_u_escape(out_, c);
        }
      }
      plain_start = i;
    }
    out_.append(s.data() + plain_start, s.size() - plain_start);
    out_ += '"';
  }

  void write_ascii_escape(unsigned char byte) {
    switch (byte) {
      case '"':
        out_ += "\\\"";
        return;
      case '\\':
        out_ += "\\\\";
        return;
      case '\b':
        out_ += "\\b";
        return;
      case '\f':
        out_ += "\\f";
        return;
      case '\n':
        out_ += "\\n";
        return;
      case '\r':
        out_ += "\\r";
        return;
      case '\t':
        out_ += "\\t";
        return;
      default:
        append_u_escape(out_, byte);
    }
  }

  std::string& out_;
  int indent_;                     // -1: one line
  std::array<bool, 256> escaped_;  // bytes written as escapes
  bool sort_keys_;
  std::string item_separator_;
  std::string key_separator_;
  std::vector<Frame> stack_;
  std::vector<const Dict::Entry*> dict_entries_;
};

}  // namespace

void json_dump_append(std::string& out, const Value& value, const JsonOptions& options) {
  size_t original_size = out.size();
  try {
    JsonWriter(out, options).write(value);
  } catch (...) {
    out.resize(original_size);  // no half-written record
    throw;
  }
}

std::string json_dumps(const Value& value, const JsonOptions& options) {
  std::string out;
  JsonWriter(out, options).write(value);
  return out;
}

void json_write_file(const std::string& path, const Value& value, const JsonOptions& options) {
  lang::path::write_file(path, json_dumps(value, options));
}

}  // namespace kestrun::lang

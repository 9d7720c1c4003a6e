// One JSON writer with json.dumps' options, writing straight into a string.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "lang/container_walk.h"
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
  // `utf8_file`: the text goes to a file opened as UTF-8, which refuses lone surrogates the
  // way the interpreter's encoder does when it writes each chunk of json.dump.
  // With a `sink`, the text written so far goes to it whenever a megabyte has gathered, so that
  // a large document never needs to be held whole.
  JsonWriter(std::string& out, const JsonOptions& options, bool utf8_file = false,
             const path::ContentWriter* sink = nullptr)
      : out_(out),
        sink_(sink),
        utf8_file_(utf8_file && !options.ensure_ascii && !options.escape_lone_surrogates),
        non_ascii_kept_(!options.ensure_ascii),
        indent_(options.indent ? std::max(*options.indent, 0) : -1),
        escaped_(escaped_bytes(options.ensure_ascii, options.escape_lone_surrogates)),
        sort_keys_(options.sort_keys),
        item_separator_(options.item_separator.value_or(options.indent ? "," : ", ")),
        key_separator_(options.key_separator.value_or(": ")) {}

  void write(const Value& root) { ContainerWalk<JsonWriter>(*this, sort_keys_).run(root); }

  // Called by ContainerWalk.
  void scalar(const Value& v) {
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
        if (list_openings_.empty() || list_openings_.back() == kNotAList)
          chunk_start_ = out_.size();
        write_string(v.as_str());
        return;
      default:  // containers: ContainerWalk opens them
        return;
    }
  }

  // A cycle nests without end, so it is looked for only once the nesting is too deep: the
  // caller gets the interpreter's error for it without a lookup per container.
  [[noreturn]] void too_deep(const Value& opening, const std::vector<const Value*>& open) const {
    std::unordered_set<const void*> identities{opening.identity()};
    for (const Value* container : open) {
      if (!identities.insert(container->identity()).second) {
        throw PyError(PyErrorKind::ValueError, "Circular reference detected");
      }
    }
    throw PyError(PyErrorKind::RecursionError,
                  "maximum recursion depth exceeded while encoding a JSON object");
  }

  bool open(const Value& v, size_t size) {
    bool is_dict = v.is_dict();
    if (size == 0) {
      out_ += is_dict ? "{}" : "[]";
      return false;
    }
    list_openings_.push_back(is_dict ? kNotAList : out_.size());
    out_ += is_dict ? '{' : '[';
    return true;
  }

  void before_item(bool first, size_t depth) {
    // Past a list's first item no position written so far is looked at again.
    if (sink_ && !first && out_.size() >= kSinkBytes) {
      (*sink_)(out_);
      out_.clear();
    }
    // json.dump writes a list item's separator and its text as one chunk.
    if (list_openings_.back() != kNotAList)
      chunk_start_ = first ? list_openings_.back() : out_.size();
    if (!first) out_ += item_separator_;
    if (indent_ >= 0) write_newline(depth);
  }

  void key(const std::string& key) {
    chunk_start_ = out_.size();
    write_string(key);
    out_ += key_separator_;
  }

  void close(const Value& v, size_t /*size*/, size_t depth) {
    list_openings_.pop_back();
    if (indent_ >= 0) write_newline(depth);
    out_ += v.is_dict() ? '}' : ']';
  }

 private:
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

  static std::array<bool, 256> escaped_bytes(bool ensure_ascii, bool escape_lone_surrogates) {
    std::array<bool, 256> escaped{};
    for (int byte = 0; byte < 256; ++byte) {
      escaped[byte] = byte < 0x20 || byte == '"' || byte == '\\' || (ensure_ascii && byte >= 0x7f);
    }
    // Every surrogate's UTF-8 form starts with this byte; other characters starting with it
    // are written as they stand.
    if (escape_lone_surrogates) escaped[0xed] = true;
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
        const size_t start = i;
        char32_t c = utf8::next(s, i);
        if (non_ascii_kept_ && !utf8::is_surrogate(c)) {
          out_.append(s.data() + start, i - start);
        } else if (c >= 0x10000) {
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
    if (utf8_file_ && s.find('\xed') != std::string_view::npos) refuse_surrogates();
  }

  // The UnicodeEncodeError of the chunk being written, positions counted in it.
  void refuse_surrogates() const {
    const std::string_view chunk = std::string_view(out_).substr(chunk_start_);
    size_t first = std::string_view::npos;
    size_t count = 0;
    size_t index = 0;
    for (size_t i = 0; i < chunk.size(); ++index) {
      const bool surrogate = utf8::is_surrogate(utf8::next(chunk, i));
      if (surrogate && first == std::string_view::npos) first = index;
      if (first != std::string_view::npos) {
        if (!surrogate) break;
        ++count;
      }
    }
    if (first == std::string_view::npos) return;
    throw UnicodeEncodeError("utf-8", std::string(chunk), first, first + count,
                             "surrogates not allowed");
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

  static constexpr size_t kNotAList = static_cast<size_t>(-1);
  static constexpr size_t kSinkBytes = size_t{1} << 20;

  std::string& out_;
  const path::ContentWriter* sink_;
  bool utf8_file_;
  bool non_ascii_kept_;
  std::vector<size_t> list_openings_;  // per open container: where its "[" is, or kNotAList
  size_t chunk_start_ = 0;
  int indent_;                     // -1: one line
  std::array<bool, 256> escaped_;  // bytes written as escapes
  bool sort_keys_;
  std::string item_separator_;
  std::string key_separator_;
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

void json_dump_chunks(const Value& value, const JsonOptions& options,
                      const path::ContentWriter& write) {
  std::string out;
  JsonWriter(out, options, /*utf8_file=*/true, &write).write(value);
  write(out);
}

void json_write_file(const std::string& path, const Value& value, const JsonOptions& options) {
  lang::path::write_file(
      path, [&](const path::ContentWriter& write) { json_dump_chunks(value, options, write); });
}

}  // namespace kestrun::lang

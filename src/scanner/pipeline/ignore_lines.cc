#include "scanner/pipeline/ignore_lines.h"

#include <functional>
#include <optional>

#include "lang/path.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::scanner::pipeline {

namespace {

// Splits at "\r\n", "\r" and "\n", as a file read as text splits; `decode` turns each line's
// bytes into text or nullopt.
template <typename Decode>
void for_each_line(std::string_view bytes, size_t unit, Decode decode,
                   const std::function<void(size_t, std::optional<std::string>)>& visit) {
  auto code_unit = [&](size_t i) -> char32_t {
    if (unit == 1) return static_cast<unsigned char>(bytes[i]);
    return decode.unit(bytes, i);
  };
  size_t number = 0;
  size_t start = 0;
  for (size_t i = 0; i + unit <= bytes.size();) {
    const char32_t c = code_unit(i);
    if (c != '\n' && c != '\r') {
      i += unit;
      continue;
    }
    visit(++number, decode(bytes.substr(start, i - start)));
    i += unit;
    if (c == '\r' && i + unit <= bytes.size() && code_unit(i) == '\n') i += unit;
    start = i;
  }
  if (start < bytes.size()) visit(++number, decode(bytes.substr(start)));
}

struct Utf8Line {
  std::optional<std::string> operator()(std::string_view line) const {
    if (lang::utf8::strict_decode_error(line)) return std::nullopt;
    return std::string(line);
  }
  char32_t unit(std::string_view, size_t) const { return 0; }
};

struct Utf16Line {
  bool big_endian;
  char32_t unit(std::string_view bytes, size_t i) const {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (first << 8 | second) : (second << 8 | first);
  }
  std::optional<std::string> operator()(std::string_view line) const {
    if (line.size() % 2 != 0) return std::nullopt;
    std::string text;
    for (size_t i = 0; i < line.size(); i += 2) {
      char32_t c = unit(line, i);
      if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
      if (c >= 0xD800 && c <= 0xDBFF) {
        if (i + 2 >= line.size()) return std::nullopt;
        const char32_t low = unit(line, i + 2);
        if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
      lang::utf8::append(text, c);
    }
    return text;
  }
};

void add_line(std::string_view folder, size_t number, std::string_view text, IgnoreFileLines& out) {
  std::string line = lang::text::strip(text);
  if (line.empty() || line[0] == '#') return;
  const bool negated = line[0] == '!';
  if (negated) line.erase(0, 1);
  line = lang::text::lstrip(line, "/");
  const std::string body =
      lang::path::normalize(lang::path::join(folder, line));
  out.lines.push_back({number, negated ? "!" + body : body});
}

}  // namespace

IgnoreFileLines read_ignore_lines(std::string_view folder, std::string_view bytes) {
  IgnoreFileLines out;
  auto visit = [&](size_t number, std::optional<std::string> text) {
    if (text) {
      add_line(folder, number, *text, out);
    } else {
      out.undecodable.push_back(number);
    }
  };
  const bool little = bytes.starts_with("\xFF\xFE");
  if (little || bytes.starts_with("\xFE\xFF")) {
    for_each_line(bytes.substr(2), 2, Utf16Line{!little}, visit);
  } else {
    for_each_line(bytes, 1, Utf8Line{}, visit);
  }
  return out;
}

}  // namespace kestrun::scanner::pipeline

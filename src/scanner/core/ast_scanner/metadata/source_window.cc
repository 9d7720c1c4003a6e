/*
 * Indexes the start of every line of a source once, so that a window of lines costs two lookups
 * and one substring. It also cuts a span of code points around a byte offset for fingerprinting.
 */
#include "scanner/core/ast_scanner/metadata/source_window.h"

#include <algorithm>

#include "lang/utf8.h"

namespace kestrun::scanner::ast_scanner {

SourceLines::SourceLines(std::string_view source) : source_(source) {
  line_starts_.push_back(0);
  for (size_t i = source.find('\n'); i != source.npos; i = source.find('\n', i + 1)) {
    line_starts_.push_back(i + 1);
  }
  // This sentinel acts like a newline after the last line, so end - 1 lands on the source's end.
  // For "a\nb" the starts are [0, 2, 4], and window(0, 0, 2) gives bytes 0 to 3, "a\nb".
  line_starts_.push_back(source.size() + 1);
}

std::string_view SourceLines::window(int64_t line, int64_t before, int64_t after) const {
  const auto count = static_cast<int64_t>(line_starts_.size()) - 1;
  int64_t first = std::max<int64_t>(0, line - before);
  int64_t stop = std::min(count, line + after);
  // Wraps a negative end as Python does: with 5 lines and line + after = -2, stop becomes 3.
  if (stop < 0) stop = std::max<int64_t>(0, stop + count);  // a negative slice end
  if (first >= stop) return {};
  size_t begin = line_starts_[first];
  size_t end = line_starts_[stop] - 1;  // without the "\n" that ends the last line
  return source_.substr(begin, end - begin);
}

std::string_view code_point_span(std::string_view text, size_t at, size_t before, size_t after) {
  size_t begin = at;
  // Steps back one code point at a time and stops at the start of the text, so fewer than `before`
  // code points may be taken.
  for (size_t i = 0; i < before && begin > 0; ++i) lang::utf8::previous(text, begin);
  size_t end = at;
  for (size_t i = 0; i < after && end < text.size(); ++i) lang::utf8::next(text, end);
  return text.substr(begin, end - begin);
}

}  // namespace kestrun::scanner::ast_scanner

// Windows of source lines around a record's line, cut once per file so that every record's
// window costs only its own length.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrun::scanner::ast_scanner {

class SourceLines {
 public:
  explicit SourceLines(std::string_view source);

  // The lines (split at "\n") with 0-based positions from `line - before` up to but excluding
  // `line + after`, clipped to the file like a Python slice, joined by "\n".
  std::string_view window(int64_t line, int64_t before, int64_t after) const;

 private:
  std::string_view source_;
  std::vector<size_t> line_starts_;  // byte offset of each line, then one past the end
};

// text[at - before : at + after] in code points, `at` a byte offset of a character start.
std::string_view code_point_span(std::string_view text, size_t at, size_t before, size_t after);

}  // namespace kestrun::scanner::ast_scanner

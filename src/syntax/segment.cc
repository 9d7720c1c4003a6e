/*
 * Cuts the exact text of a node out of the source, using the node's four position fields. A helper
 * splits off only as many lines as the end line needs, and each line keeps its line break. A
 * second helper clamps byte columns so they stay inside a line. A node on one line takes a single
 * slice. A node that spans lines joins the tail of its first line, every middle line whole, and
 * the head of its last line.
 */
#include "syntax/segment.h"

#include <vector>

#include "lang/errors.h"

namespace kestrun::syntax {

namespace {

// The first `count` lines, each with its line break.
std::vector<std::string_view> first_lines(std::string_view source, size_t count) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (lines.size() < count && start < source.size()) {
    size_t end = source.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      end = source.size();
    } else if (source[end] == '\r' && end + 1 < source.size() && source[end + 1] == '\n') {
      end += 2;
    } else {
      end += 1;
    }
    lines.push_back(source.substr(start, end - start));
    start = end;
  }
  // The interpreter's line pattern also yields an empty line at the very end.
  if (lines.size() < count) lines.push_back(std::string_view());
  return lines;
}

std::string_view cut(std::string_view line, size_t from, size_t to) {
  from = std::min(from, line.size());
  // An end column before the start column gives an empty slice instead of a negative length. For
  // example, from 5 and to 2 yield "".
  to = std::min(std::max(to, from), line.size());
  return line.substr(from, to - from);
}

}  // namespace

std::optional<std::string> get_source_segment(std::string_view source, Node node) {
  if (!node.has_position()) return std::nullopt;
  const Position& at = node.position();
  if (at.lineno == Position::kAbsent || at.col_offset == Position::kAbsent ||
      at.end_lineno == Position::kAbsent || at.end_col_offset == Position::kAbsent) {
    return std::nullopt;
  }
  // A negative or reversed position raises the same IndexError as a line past the end. The casts
  // below rely on this check.
  if (at.lineno < 1 || at.end_lineno < at.lineno || at.col_offset < 0 || at.end_col_offset < 0) {
    throw lang::PyError(lang::PyErrorKind::IndexError, "list index out of range");
  }
  auto first = static_cast<size_t>(at.lineno - 1);
  auto last = static_cast<size_t>(at.end_lineno - 1);
  std::vector<std::string_view> lines = first_lines(source, last + 1);
  if (last >= lines.size()) {
    throw lang::PyError(lang::PyErrorKind::IndexError, "list index out of range");
  }
  auto col = static_cast<size_t>(at.col_offset);
  auto end_col = static_cast<size_t>(at.end_col_offset);
  // Columns past the line's length are clamped by cut, not rejected. So end_col_offset 99 on the
  // line "ab\n" returns "\n" when col_offset is 2.
  if (first == last) return std::string(cut(lines[first], col, end_col));
  std::string segment(cut(lines[first], col, std::string_view::npos));
  for (size_t i = first + 1; i < last; ++i) segment += lines[i];
  segment += cut(lines[last], 0, end_col);
  return segment;
}

}  // namespace kestrun::syntax

/*
 * Reads a docstring the way the interpreter's ast module does. get_docstring accepts only module,
 * class and function nodes and takes the first body statement only if it is an expression holding
 * a string constant. It then optionally passes that text through cleandoc, which strips a shared
 * left margin and blank end lines.
 */
#include "syntax/docstring.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "lang/errors.h"
#include "lang/text.h"

namespace kestrun::syntax {

std::optional<std::string> get_docstring(Node node, bool clean) {
  if (!node.is(Kind::FunctionDef) && !node.is(Kind::AsyncFunctionDef) && !node.is(Kind::ClassDef) &&
      !node.is(Kind::Module)) {
    throw lang::PyError(lang::PyErrorKind::TypeError,
                        "'" + std::string(node.type_name()) + "' can't have docstrings");
  }
  NodeList body = node.list("body");
  if (body.empty() || !body[0].is(Kind::Expr)) return std::nullopt;
  Node value = body[0].field("value");
  if (!value.is_str_constant()) return std::nullopt;
  const std::string& text = value.constant().text();
  return clean ? cleandoc(text) : text;
}

std::string cleandoc(std::string_view doc) {
  std::vector<std::string> lines = lang::text::split(lang::text::expandtabs(doc), "\n");
  // Only spaces count as indentation here (3.13), so byte and code-point counts agree.
  size_t margin = std::numeric_limits<size_t>::max();
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t indent = lines[i].find_first_not_of(' ');
    if (indent != std::string::npos) margin = std::min(margin, indent);
  }
  // The first line loses all its leading spaces and does not count toward the margin; a line of
  // only spaces becomes empty.
  if (!lines.empty()) lines[0].erase(0, std::min(lines[0].find_first_not_of(' '), lines[0].size()));
  if (margin != std::numeric_limits<size_t>::max()) {
    // With margin 4, the lines "Sum.", "    a", "      b" become "Sum.", "a", "  b"; lines of only
    // spaces never set the margin.
    for (size_t i = 1; i < lines.size(); ++i) lines[i].erase(0, std::min(margin, lines[i].size()));
  }
  size_t last = lines.size();
  while (last > 0 && lines[last - 1].empty()) --last;
  size_t first = 0;
  while (first < last && lines[first].empty()) ++first;
  lines = std::vector<std::string>(lines.begin() + static_cast<ptrdiff_t>(first),
                                   lines.begin() + static_cast<ptrdiff_t>(last));
  return lang::text::join(lines, "\n");
}

}  // namespace kestrun::syntax

/*
 * Turns the expression assigned to a prompt into text. A string literal is used as is, and a call
 * gives its first positional literal or its template= literal. An f-string shows each placeholder
 * as "{...}", and anything else gives its source segment. extract_prompt_content runs this under
 * guarded, so any failure is logged at debug level and yields empty text.
 */
#include <optional>

#include "lang/text.h"
#include "lang/utf8.h"
#include "scanner/core/ast_scanner/global/analysis_host.h"
#include "scanner/core/ast_scanner/global/prompt_reading.h"
#include "scanner/core/ast_scanner/logger.h"
#include "syntax/segment.h"

namespace kestrun::scanner::ast_scanner::global {

namespace {

using syntax::Kind;
using syntax::Node;

std::optional<std::string> call_literal(Node call) {
  syntax::NodeList args = call.list("args");
  // A first positional constant wins over a template keyword.
  if (!args.empty() && args.front().is(Kind::Constant)) return args.front().constant().str();
  for (Node keyword : call.list("keywords")) {
    if (keyword.str("arg") == "template" && keyword.field("value").is(Kind::Constant)) {
      return keyword.field("value").constant().str();
    }
  }
  return std::nullopt;
}

std::string fstring_text(Node joined) {
  std::string text;
  for (Node part : joined.list("values")) {
    // For example, f"Hi {name}!" gives "Hi {...}!".
    text += part.is(Kind::Constant) ? part.constant().str() : "{...}";
  }
  return text;
}

// A from_template call written around something other than a literal: the text between its
// outermost brackets, one character cut from each end when it opens with a quotation mark.
std::string from_template_argument(const std::string& segment) {
  const size_t start = segment.find('(');
  const size_t end = segment.rfind(')');
  if (start == std::string::npos || end == std::string::npos) return segment;
  const std::string inner =
      lang::text::strip(end > start ? std::string_view(segment).substr(start + 1, end - start - 1)
                                    : std::string_view());
  if (!inner.empty() && (inner.front() == '"' || inner.front() == '\'')) {
    // For example, `Prompt.from_template(BASE)` gives "BASE".
    return lang::utf8::slice(inner, 1, -1);
  }
  return inner;
}

std::string content_of(Node value, const GivenSource& source) {
  if (value.is(Kind::Constant) && value.constant().is_str()) return value.constant().text();
  if (value.is(Kind::Call)) {
    if (std::optional<std::string> literal = call_literal(value)) return *literal;
  } else if (value.is(Kind::JoinedStr)) {
    return fstring_text(value);
  }
  // A node without a position has no source segment, so it gives empty text.
  if (!value.has_position()) return "";
  // A non-empty type_name marks a source that is not text; the TypeError mirrors Python's len()
  // and ends in the guarded debug log.
  if (!source.type_name.empty()) {
    throw lang::PyError(lang::PyErrorKind::TypeError,
                        "object of type '" + source.type_name + "' has no len()");
  }
  const std::optional<std::string> segment = syntax::get_source_segment(source.text, value);
  if (!segment || segment->empty()) return "";
  if (lang::text::contains(*segment, "from_template")) return from_template_argument(*segment);
  return *segment;
}

}  // namespace

std::string extract_prompt_content(Node value, std::string_view source) {
  // Wraps the node in a reader, with the text as source and an empty type name.
  return extract_prompt_content([value] { return value; }, GivenSource{source, {}});
}

std::string extract_prompt_content(const std::function<Node()>& read_value,
                                   const GivenSource& source) {
  std::string content;
  // read_value runs inside the guard, so errors from reading the node are caught too; clearing
  // makes any failure return empty text.
  guarded([&] { content = content_of(read_value(), source); },
          [&](const std::string& error) {
            module_logger().debug("Error extracting prompt content: " + error);
            content.clear();
          });
  return content;
}

}  // namespace kestrun::scanner::ast_scanner::global

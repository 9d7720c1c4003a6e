/*
 * Splits dotted call text into components and caches a lower-cased copy for the call rules.
 */
#include "scanner/core/ast_scanner/detection/dotted_name.h"

#include "lang/text.h"

namespace kestrun::scanner::ast_scanner {

std::vector<std::string_view> dotted_components(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Empty segments are kept: "a..b" gives "a", "", "b", and "" gives one empty part.
  for (size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', start)) {
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::string_view last_component(std::string_view text) {
  size_t dot = text.rfind('.');
  return dot == std::string_view::npos ? text : text.substr(dot + 1);
}

// The lower_components views point into this object's own lower member, which the deleted copy
// operations keep from dangling.
CallText::CallText(std::string_view call_string)
    : text(call_string),
      lower(lang::text::lower(call_string)),
      components(dotted_components(text)),
      lower_components(dotted_components(lower)) {}

}  // namespace kestrun::scanner::ast_scanner

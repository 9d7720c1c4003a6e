// How prompt linking reads a prompt: the text of the value a constant is assigned, and the
// role in which a window of source lines uses the prompt.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "syntax/node.h"

namespace kestrun::scanner::ast_scanner::global {

// "" when no text was found; errors are logged at debug level and give "".
std::string extract_prompt_content(syntax::Node value, std::string_view source);

// The source text a caller handed in: the text, or the name of the type given in its place,
// which only a rule that reads the source fails on.
struct GivenSource {
  std::string_view text;
  std::string type_name;  // empty when `text` holds the source
};

// The same for a caller's own arguments: `read_value` converts the value's node inside the
// guard, so a node that cannot be read is logged and gives "" as the rules' own errors do.
std::string extract_prompt_content(const std::function<syntax::Node()>& read_value,
                                   const GivenSource& source);

// "system", "user", "assistant" or "unknown"; a window that does not parse gives "unknown".
std::string detect_prompt_role(std::string_view context, std::string_view prompt_name);

}  // namespace kestrun::scanner::ast_scanner::global

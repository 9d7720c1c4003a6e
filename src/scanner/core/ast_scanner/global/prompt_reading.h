// How prompt linking reads a prompt: the text of the value a constant is assigned, and the
// role in which a window of source lines uses the prompt.
#pragma once

#include <string>
#include <string_view>

#include "syntax/node.h"

namespace kestrun::scanner::ast_scanner::global {

// "" when no text was found; errors are logged at debug level and give "".
std::string extract_prompt_content(syntax::Node value, std::string_view source);

// "system", "user", "assistant" or "unknown"; a window that does not parse gives "unknown".
std::string detect_prompt_role(std::string_view context, std::string_view prompt_name);

}  // namespace kestrun::scanner::ast_scanner::global

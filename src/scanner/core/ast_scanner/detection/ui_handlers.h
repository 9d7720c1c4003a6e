// `if` statements whose condition is a UI widget call (a button, a chat input...): the body
// is that widget's event handler.
#pragma once

#include <optional>
#include <string>

#include "syntax/node.h"

namespace kestrun::scanner::ast_scanner {

// The handler label ("button:Go", "chat_input:handler"), or nullopt.
std::optional<std::string> detect_streamlit_handler(syntax::Node if_statement);

}  // namespace kestrun::scanner::ast_scanner

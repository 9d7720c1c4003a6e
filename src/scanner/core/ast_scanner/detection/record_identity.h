// Where a record stands (the text of its "function" key) and its feature id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lang/value.h"

namespace kestrun::scanner::ast_scanner {

// The scope stack (outermost first; "class:", "func:" and "handler:" entries) as text:
// "<module>", "A.b", "<handler:button:Go>" or "A.b (in button:Go)".
std::string enclosing_context(const std::vector<std::string>& scope_stack);

// 16 hexadecimal digits of SHA-256 over "path:line:callee", backslashes in the path as "/".
// The line enters as its text (str(line)), so any number the caller gives hashes as Python would.
std::string generate_feature_id(std::string_view file_path, const lang::Value& line,
                                std::string_view callee);

}  // namespace kestrun::scanner::ast_scanner

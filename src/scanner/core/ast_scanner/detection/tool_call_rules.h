// Calls that construct, register or invoke a tool, judged on the resolved call text alone.
#pragma once

#include <optional>
#include <string_view>

namespace kestrun::scanner::ast_scanner {

// The matched constructor row; the registration and invocation rules answer the call text.
std::optional<std::string_view> match_tool_constructor(std::string_view call_string);
std::optional<std::string_view> match_tool_registration(std::string_view call_string);
std::optional<std::string_view> match_tool_invocation(std::string_view call_string);

}  // namespace kestrun::scanner::ast_scanner

// Calls that construct, register or invoke a tool, judged on the resolved call text alone.
#pragma once

#include <optional>
#include <string_view>

#include "scanner/core/ast_scanner/detection/dotted_name.h"

namespace kestrun::scanner::ast_scanner {

// The matched constructor row; the registration and invocation rules answer the call text.
std::optional<std::string_view> match_tool_constructor(std::string_view call_string);
std::optional<std::string_view> match_tool_registration(std::string_view call_string);
std::optional<std::string_view> match_tool_invocation(std::string_view call_string);

// The same rules on a call text split once.
std::optional<std::string_view> match_tool_constructor(const CallText& call);
std::optional<std::string_view> match_tool_registration(const CallText& call);
std::optional<std::string_view> match_tool_invocation(const CallText& call);

}  // namespace kestrun::scanner::ast_scanner

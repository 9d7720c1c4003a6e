// Functions exposed as tools through a decorator (@tool, @mcp.tool, @register_tool...).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lang/value.h"
#include "syntax/node.h"

namespace kestrun::scanner::ast_scanner {

// The decorator as written: a name, an attribute chain, or the called one of either.
std::optional<std::string> get_decorator_name(syntax::Node decorator);
bool is_tool_decorator(std::string_view decorator_name);

// One tool-definition record per tool decorator of a function definition, in decorator order.
std::vector<lang::Value> tool_definition_records(syntax::Node function,
                                                 const std::string& file_path);

}  // namespace kestrun::scanner::ast_scanner

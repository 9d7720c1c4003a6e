#include "scanner/core/ast_scanner/detection/tool_call_rules.h"

#include <string>

#include "scanner/core/ast_scanner/detection/dotted_name.h"
#include "scanner/core/ast_scanner/detection/tables.h"
#include "scanner/core/ast_scanner/logger.h"

namespace kestrun::scanner::ast_scanner {

namespace {

// The first row (in table order) that equals a whole component of the call text.
std::optional<std::string_view> row_equal_to_component(
    Names rows, const std::vector<std::string_view>& components) {
  for (std::string_view row : rows) {
    for (std::string_view component : components) {
      if (component == row) return row;
    }
  }
  return std::nullopt;
}

}  // namespace

// Tool classes such as Tool or StructuredTool; "Tool" inside ToolKit does not count.
std::optional<std::string_view> match_tool_constructor(const CallText& call) {
  auto row = row_equal_to_component(kToolConstructorPatterns, call.components);
  if (!row) return std::nullopt;
  module_logger().lazy(host::LogLevel::Debug, [&] {
    return "Matched tool constructor '" + std::string(*row) + "' in '" + std::string(call.text) +
           "'";
  });
  return row;
}

// Registration with some registry: a component named register, add_tool or register_tool.
std::optional<std::string_view> match_tool_registration(const CallText& call) {
  auto row = row_equal_to_component(kToolRegistrationPatterns, call.components);
  if (!row) return std::nullopt;
  module_logger().lazy(host::LogLevel::Debug, [&] {
    return "Matched tool registration '" + std::string(*row) + "' in '" + std::string(call.text) +
           "'";
  });
  return call.text;
}

// An invocation method (run, invoke, ...) called on an owner whose name mentions "tool".
std::optional<std::string_view> match_tool_invocation(const CallText& call) {
  const size_t count = call.components.size();
  if (count < 2) return std::nullopt;
  if (!contains_name(kToolInvocationMethods, call.components.back())) return std::nullopt;
  if (call.lower_components[count - 2].find("tool") == std::string_view::npos) {
    return std::nullopt;
  }
  module_logger().lazy(host::LogLevel::Debug,
                       [&] { return "Matched tool invocation '" + std::string(call.text) + "'"; });
  return call.text;
}

std::optional<std::string_view> match_tool_constructor(std::string_view call_string) {
  return match_tool_constructor(CallText(call_string));
}

std::optional<std::string_view> match_tool_registration(std::string_view call_string) {
  return match_tool_registration(CallText(call_string));
}

std::optional<std::string_view> match_tool_invocation(std::string_view call_string) {
  return match_tool_invocation(CallText(call_string));
}

}  // namespace kestrun::scanner::ast_scanner

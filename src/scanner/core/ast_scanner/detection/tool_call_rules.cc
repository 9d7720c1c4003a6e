#include "scanner/core/ast_scanner/detection/tool_call_rules.h"

#include <string>

#include "lang/text.h"
#include "scanner/core/ast_scanner/detection/dotted_name.h"
#include "scanner/core/ast_scanner/detection/tables.h"
#include "scanner/core/ast_scanner/logger.h"

namespace kestrun::scanner::ast_scanner {

namespace {

// The first row (in table order) that equals a whole component of the call text.
std::optional<std::string_view> row_equal_to_component(Names rows, std::string_view call) {
  const std::vector<std::string_view> components = dotted_components(call);
  for (std::string_view row : rows) {
    for (std::string_view component : components) {
      if (component == row) return row;
    }
  }
  return std::nullopt;
}

}  // namespace

// Tool classes such as Tool or StructuredTool; "Tool" inside ToolKit does not count.
std::optional<std::string_view> match_tool_constructor(std::string_view call_string) {
  auto row = row_equal_to_component(kToolConstructorPatterns, call_string);
  if (!row) return std::nullopt;
  module_logger().lazy(host::LogLevel::Debug, [&] {
    return "Matched tool constructor '" + std::string(*row) + "' in '" +
           std::string(call_string) + "'";
  });
  return row;
}

// Registration with some registry: a component named register, add_tool or register_tool.
std::optional<std::string_view> match_tool_registration(std::string_view call_string) {
  auto row = row_equal_to_component(kToolRegistrationPatterns, call_string);
  if (!row) return std::nullopt;
  module_logger().lazy(host::LogLevel::Debug, [&] {
    return "Matched tool registration '" + std::string(*row) + "' in '" +
           std::string(call_string) + "'";
  });
  return call_string;
}

// An invocation method (run, invoke, ...) called on an owner whose name mentions "tool".
std::optional<std::string_view> match_tool_invocation(std::string_view call_string) {
  const std::vector<std::string_view> components = dotted_components(call_string);
  if (components.size() < 2) return std::nullopt;
  std::string_view method = components.back();
  std::string_view owner = components[components.size() - 2];
  if (!contains_name(kToolInvocationMethods, method)) return std::nullopt;
  if (lang::text::lower(owner).find("tool") == std::string::npos) return std::nullopt;
  module_logger().lazy(host::LogLevel::Debug, [&] {
    return "Matched tool invocation '" + std::string(call_string) + "'";
  });
  return call_string;
}

}  // namespace kestrun::scanner::ast_scanner

/*
 * Finds function definitions whose decorators mark them as tools and builds one record per such
 * decorator. get_decorator_name reduces a decorator node to its dotted name. is_tool_decorator
 * then applies a case-insensitive substring test once a functools prefix is set aside. tool_record
 * captures the function's positional-or-keyword parameters with their annotations, and their
 * defaults as source text.
 */
#include "scanner/core/ast_scanner/detection/tool_decorators.h"

#include "lang/repr.h"
#include "lang/text.h"
#include "scanner/core/ast_scanner/detection/call_names.h"
#include "scanner/core/ast_scanner/detection/record_identity.h"
#include "scanner/core/ast_scanner/detection/tables.h"
#include "scanner/core/ast_scanner/logger.h"
#include "syntax/unparse.h"

namespace kestrun::scanner::ast_scanner {

namespace {

using syntax::Kind;
using syntax::Node;

// The standard library's functools module names "tool" without being one (lru_cache, wraps).
std::string_view without_functools(std::string_view name) {
  constexpr std::string_view kFunctools = "functools";
  // A bare "functools" becomes empty, which holds no row and so is never a tool. "functoolsx" is
  // left whole because a dot must follow the prefix.
  if (name == kFunctools) return "";
  if (name.starts_with(kFunctools) && name.size() > kFunctools.size() &&
      name[kFunctools.size()] == '.') {
    return name.substr(kFunctools.size() + 1);
  }
  return name;
}

// A default's text: repr for constants, the unparser's source for other expressions.
std::string default_text(Node value) {
  // For example, a default of 'x' becomes "'x'" with its quotes, and max(1, 2) becomes "max(1,
  // 2)".
  if (value.is(Kind::Constant)) return value.constant().repr();
  return syntax::unparse(value);
}

// Positional-or-keyword parameters only; positional defaults belong to the last parameters
// of positional-only and positional-or-keyword parameters together.
lang::Value signature_params(Node function) {
  Node arguments = function.field("args");
  syntax::NodeList params = arguments.list("args");
  lang::Value entries = lang::Value::list();
  for (Node param : params) {
    lang::Value entry = lang::Value::dict();
    entry.as_dict().set("name", std::string(param.text("arg")));
    Node annotation = param.field("annotation");
    entry.as_dict().set("annotation",
                        annotation ? lang::Value(syntax::unparse(annotation)) : lang::Value());
    entry.as_dict().set("default", lang::Value());
    entries.append(entry);
  }
  syntax::NodeList defaults = arguments.list("defaults");
  const int64_t count = static_cast<int64_t>(params.size());
  // Example: def f(a, /, b, c=1, d=2) has args [b, c, d] and defaults [1, 2], so the indexes are
  // 3-2+0=1 and 2, giving c and d.
  const int64_t n = static_cast<int64_t>(defaults.size());
  for (int64_t i = 0; i < n; ++i) {
    int64_t index = count - n + i;
    // A default that belongs to a positional-only parameter gives a negative index: def f(a=0, /,
    // b=1) sets only b's default.
    if (index < 0) continue;
    entries.as_list()[static_cast<size_t>(index)].as_dict().set(
        "default", default_text(defaults[static_cast<size_t>(i)]));
  }
  return entries;
}

lang::Value tool_record(Node function, Node decorator, const std::string& decorator_name,
                        const std::string& file_path) {
  // The "@" prefix keeps this callee text apart from a plain call of the same name in the feature
  // id.
  const std::string callee = "@" + decorator_name;
  lang::Value arguments = lang::Value::dict();
  arguments.as_dict().set("signature_params", signature_params(function));
  lang::Value record = lang::Value::dict();
  lang::Dict& fields = record.as_dict();
  fields.set("file", file_path);
  fields.set("stage", "detection");
  fields.set("function", std::string(function.text("name")));
  fields.set("call_type", "tool.definition");
  fields.set("callee", callee);
  fields.set("line", lang::or_none(decorator.line()));
  fields.set("confidence", 1.0);
  fields.set("arguments", arguments);
  // The record's line is the decorator's, but the id hashes the def line, so two tool decorators
  // on one function differ in the id only by callee.
  fields.set("feature_id", generate_feature_id(file_path, lang::or_none(function.line()), callee));
  return record;
}

}  // namespace

std::optional<std::string> get_decorator_name(Node decorator) {
  // For @tool(name="x") the called function is named, so the result equals that of a plain @tool.
  Node named = decorator.is(Kind::Call) ? decorator.field("func") : decorator;
  if (named.is(Kind::Name)) return std::optional<std::string>(named.str("id"));
  if (named.is(Kind::Attribute)) return get_full_attribute_name(named);
  return std::nullopt;
}

// Any name containing "tool" in any letter case, once a leading functools component is set
// aside; the longer table rows all contain "tool" and never change the outcome.
bool is_tool_decorator(std::string_view decorator_name) {
  // "functools.lru_cache" becomes "lru_cache" and fails; "MCP.Tool" becomes "mcp.tool" and
  // matches.
  const std::string name = lang::text::lower(without_functools(decorator_name));
  for (std::string_view row : kToolDecoratorPatterns) {
    if (name.find(lang::text::lower(row)) != std::string::npos) return true;
  }
  return false;
}

std::vector<lang::Value> tool_definition_records(Node function, const std::string& file_path) {
  std::vector<lang::Value> records;
  for (Node decorator : function.list("decorator_list")) {
    std::optional<std::string> name = get_decorator_name(decorator);
    // Decorators that are neither names, attributes nor calls of them, such as subscripts, give
    // nullopt and are skipped.
    if (!name || name->empty() || !is_tool_decorator(*name)) continue;
    records.push_back(tool_record(function, decorator, *name, file_path));
    module_logger().lazy(host::LogLevel::Debug, [&] {
      return "Tool decorator detection at line " + lang::str(lang::or_none(function.line())) +
             ": @" + *name;
    });
  }
  return records;
}

}  // namespace kestrun::scanner::ast_scanner

/*
 * Decides in which chat role a window of source lines uses a prompt constant. The window is parsed
 * and its calls visited breadth-first. A call that passes the prompt as a bare name takes its role
 * from a recognised keyword, or failing that from words in the called function's name. If no call
 * decides, each line containing the prompt name is checked for message-class markers; when neither
 * decides, or parsing throws, the role is "unknown".
 */
#include <optional>

#include "lang/text.h"
#include "scanner/core/ast_scanner/global/analysis_host.h"
#include "scanner/core/ast_scanner/global/prompt_reading.h"
#include "scanner/core/ast_scanner/logger.h"
#include "syntax/parser.h"
#include "syntax/walk.h"

namespace kestrun::scanner::ast_scanner::global {

namespace {

using syntax::Kind;
using syntax::Node;

// Exact keyword names only; any other keyword leaves the decision to the function name.
std::optional<std::string> keyword_role(std::string_view keyword) {
  if (keyword == "system" || keyword == "system_message") return "system";
  if (keyword == "user" || keyword == "human" || keyword == "human_message") return "user";
  if (keyword == "assistant" || keyword == "ai" || keyword == "ai_message") return "assistant";
  return std::nullopt;
}

// Substring tests on the lowercased name, checked in this order, so "SystemMessage" gives
// "system", "create_user_msg" gives "user" and "AIMessage" gives "assistant".
std::optional<std::string> function_role(std::string_view func_name) {
  const std::string lowered = lang::text::lower(func_name);
  if (lang::text::contains(lowered, "system")) return "system";
  if (lang::text::contains(lowered, "human") || lang::text::contains(lowered, "user")) {
    return "user";
  }
  if (lang::text::contains(lowered, "ai") || lang::text::contains(lowered, "assistant")) {
    return "assistant";
  }
  return std::nullopt;
}

// Only the message-class spellings listed here count, with "system" checked before "user" and
// "user" before "assistant".
std::optional<std::string> line_marker_role(std::string_view line) {
  const std::string lowered = lang::text::lower(line);
  auto has = [&](std::string_view marker) { return lang::text::contains(lowered, marker); };
  if (has("systemmessage") || has("system_message")) return "system";
  if (has("humanmessage") || has("human_message") || has("usermessage")) return "user";
  if (has("aimessage") || has("ai_message") || has("assistantmessage")) return "assistant";
  return std::nullopt;
}

bool is_prompt(Node node, std::string_view prompt_name) {
  return node.is(Kind::Name) && node.text("id") == prompt_name;
}

// A call that passes the prompt as a plain name: a role keyword decides first, then the
// called function's name.
std::optional<std::string> call_role(Node call, std::string_view prompt_name) {
  Node func = call.field("func");
  std::string_view func_name;
  if (func.is(Kind::Name)) {
    func_name = func.text("id");
  } else if (func.is(Kind::Attribute)) {
    func_name = func.str("attr").value_or("");
  }
  bool uses_prompt = false;
  for (Node arg : call.list("args")) {
    if (is_prompt(arg, prompt_name)) {
      uses_prompt = true;
      break;
    }
  }
  for (Node keyword : call.list("keywords")) {
    if (!is_prompt(keyword.field("value"), prompt_name)) continue;
    uses_prompt = true;
    // A `**kwargs` keyword has no arg name and so can only mark the prompt as used.
    if (std::optional<std::string_view> name = keyword.str("arg")) {
      if (std::optional<std::string> role = keyword_role(*name)) return role;
    }
  }
  return uses_prompt ? function_role(func_name) : std::nullopt;
}

std::string role_in(std::string_view context, std::string_view prompt_name) {
  // A parse failure leaves role_in at once, so the line-marker check below is skipped as well and
  // the caller gets "unknown".
  syntax::Tree tree = syntax::parse(context);
  for (Node node : syntax::walk_breadth_first(tree.root())) {
    if (!node.is(Kind::Call)) continue;
    if (std::optional<std::string> role = call_role(node, prompt_name)) return *role;
  }
  for (const std::string& line : lang::text::split(context, "\n")) {
    if (!lang::text::contains(line, prompt_name)) continue;
    if (std::optional<std::string> role = line_marker_role(line)) return *role;
  }
  return "unknown";
}

}  // namespace

std::string detect_prompt_role(std::string_view context, std::string_view prompt_name) {
  std::string role = "unknown";
  guarded([&] { role = role_in(context, prompt_name); },
          [&](const std::string& error) {
            module_logger().debug("Error detecting prompt role: " + error);
            role = "unknown";
          });
  return role;
}

}  // namespace kestrun::scanner::ast_scanner::global

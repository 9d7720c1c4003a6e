// Prompt texts written into the code: texts assigned to variables and texts given to agent
// or task constructors under prompt-like keywords.
#pragma once

#include <string>
#include <vector>

#include "lang/value.h"
#include "syntax/node.h"

namespace kestrun::scanner::ast_scanner {

struct PromptValue {
  std::string text;         // "" when the expression holds no prompt text
  bool is_fstring = false;  // an f-string with at least one interpolated part
};

PromptValue extract_prompt_from_value(syntax::Node value);

// What a prompt record needs to know about where it stands.
struct PromptSite {
  const std::string& file_path;
  const std::string& function;  // the enclosing context
};

// The records of an assignment's plain-name targets, left to right.
std::vector<lang::Value> assignment_prompt_records(syntax::Node assign, const PromptSite& site);
// The records of a constructor call's prompt keywords, in keyword order.
std::vector<lang::Value> keyword_prompt_records(syntax::Node call,
                                                const std::string& constructor_name,
                                                const PromptSite& site);

}  // namespace kestrun::scanner::ast_scanner

// Prompt facts of an LLM call, read from the syntax of its `prompt` and `messages` keywords:
// hashes and short copies of prompt texts, speaker roles and the few-shot turn count.
#pragma once

#include <optional>
#include <string_view>

#include "lang/value.h"
#include "syntax/node.h"

namespace kestrun::scanner::ast_scanner {

// Merges the facts of the call's "prompt" and "messages" keywords, in keyword order.
lang::Value extract_prompt_metadata(syntax::Node call);
// The value of a "prompt" keyword: a literal text, a prompt-like variable or a template call.
lang::Value extract_prompt_from_node(syntax::Node node);
// "system", "user" or nothing, by the role markers the text contains.
std::optional<std::string_view> infer_prompt_role_from_text(std::string_view text);
// The value of a "messages" keyword: a list literal of role/content dict literals.
lang::Value analyze_messages_list(syntax::Node messages);

}  // namespace kestrun::scanner::ast_scanner

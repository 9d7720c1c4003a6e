/*
 * Derives prompt facts from the syntax of an LLM call without evaluating it. Literal prompts are
 * hashed and, when short, copied, with a role guessed from marker phrases. Prompt-like variable
 * names and template factory calls are recorded by name. Messages lists yield the role sequence, a
 * few-shot count and per-role hashes. Each reader writes into a fresh dict, which
 * extract_prompt_metadata merges in keyword order.
 */
#include "scanner/core/ast_scanner/metadata/prompt_metadata.h"

#include <algorithm>
#include <array>
#include <string>

#include "lang/dynamic_access.h"
#include "lang/text.h"
#include "scanner/core/ast_scanner/detection/prompt_hashes.h"
#include "scanner/core/ast_scanner/metadata/keyword_values.h"

namespace kestrun::scanner::ast_scanner {

namespace {

using syntax::Kind;
using syntax::Node;

// Markers are matched as lower-case substrings of the lower-cased text, so "You are" and "YOU ARE"
// both mark a system prompt.
constexpr std::array<std::string_view, 5> kSystemMarkers = {"you are", "your role is", "act as",
                                                            "system:", "instructions:"};
constexpr std::array<std::string_view, 4> kUserMarkers = {"question:", "query:", "user:", "input:"};
constexpr std::array<std::string_view, 4> kPromptVariableWords = {"template", "prompt", "system",
                                                                  "user"};
constexpr std::array<std::string_view, 3> kTemplateTextKeywords = {"template", "text", "content"};

template <size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return text.find(word) != text.npos; });
}

template <size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// Sets `<prefix>_hash` and, for a short text, `<prefix>_pattern`.
void store_text(lang::Dict& out, std::string_view prefix, const std::string& text) {
  // The hash is always stored, so long texts can still be compared; only the copy is limited by
  // is_copyable.
  out.set(std::string(prefix) + "_hash", short_hash(text));
  if (is_copyable(text)) out.set(std::string(prefix) + "_pattern", text);
}

// A literal prompt: its hash, a short copy and the role its markers suggest.
void read_prompt_constant(lang::Dict& out, Node constant) {
  std::string text = constant.constant().str();
  // An empty literal adds no facts at all, not even a role.
  if (text.empty()) return;
  store_text(out, "prompt", text);
  if (auto role = infer_prompt_role_from_text(text)) out.set("prompt_role", *role);
}

// A variable whose name says it holds a prompt; "system"/"user" in the name give its role.
void read_prompt_variable(lang::Dict& out, std::string_view name) {
  std::string lower = lang::text::lower(name);
  if (!contains_any(lower, kPromptVariableWords)) return;
  out.set("prompt_template_var", name);
  // "system" is tested first, so a name like system_user_prompt gets the system role, while a name
  // such as my_template is recorded with no role.
  if (lower.find("system") != lower.npos) {
    out.set("prompt_role", "system");
  } else if (lower.find("user") != lower.npos) {
    out.set("prompt_role", "user");
  }
}

// A template factory such as `hub.from_template(template=...)`; only keyword texts are read.
void read_template_call(lang::Dict& out, Node call) {
  Node func = call.field("func");
  if (!func.is(Kind::Attribute)) return;
  // Only an attribute call whose attribute name contains "template" in any case counts, such as
  // from_template; a bare function call is ignored.
  if (lang::text::lower(func.str("attr").value_or("")).find("template") == std::string::npos) {
    return;
  }
  out.set("uses_prompt_template", true);
  for (Node keyword : call.list("keywords")) {
    if (!is_one_of(keyword.str("arg").value_or(""), kTemplateTextKeywords)) continue;
    Node value = keyword.field("value");
    // A non-literal value, such as a variable, leaves only uses_prompt_template set.
    if (!value.is(Kind::Constant)) continue;
    std::string text = value.constant().str();
    if (!text.empty()) store_text(out, "prompt_template", text);
  }
}

void merge_into(lang::Dict& out, const lang::Value& facts) {
  for (const auto& entry : facts.as_dict()) out.set(entry.key, entry.value);
}

}  // namespace

lang::Value extract_prompt_metadata(Node call) {
  lang::Value out = lang::Value::dict();
  for (Node keyword : call.list("keywords")) {
    std::optional<std::string_view> name = keyword.str("arg");
    // A keyword without a name, such as **kwargs, matches neither branch.
    if (name == "messages") {
      merge_into(out.as_dict(), analyze_messages_list(keyword.field("value")));
    } else if (name == "prompt") {
      merge_into(out.as_dict(), extract_prompt_from_node(keyword.field("value")));
    }
  }
  return out;
}

lang::Value extract_prompt_from_node(Node node) {
  lang::Value out = lang::Value::dict();
  if (node.is(Kind::Constant)) {
    read_prompt_constant(out.as_dict(), node);
  } else if (node.is(Kind::Name)) {
    const std::optional<std::string_view> name = node.str("id");
    // The variable's name is lower-cased first.
    if (!name) lang::dynamic::raise_no_attribute(lang::Value(), "lower");
    read_prompt_variable(out.as_dict(), *name);
  } else if (node.is(Kind::Call)) {
    read_template_call(out.as_dict(), node);
  }
  return out;
}

std::optional<std::string_view> infer_prompt_role_from_text(std::string_view text) {
  std::string lower = lang::text::lower(text);
  // System markers win: a text with both "you are" and "question:" is a system prompt.
  if (contains_any(lower, kSystemMarkers)) return "system";
  if (contains_any(lower, kUserMarkers)) return "user";
  return std::nullopt;
}

lang::Value analyze_messages_list(Node messages) {
  lang::Value out = lang::Value::dict();
  if (!messages.is(Kind::List)) return out;
  lang::Value roles = lang::Value::list();
  lang::Dict hashes;
  int64_t user_turns = 0;
  for (Node message : messages.list("elts")) {
    if (!message.is(Kind::Dict)) continue;
    std::string role;
    std::string content;
    syntax::NodeList values = message.list("values");
    syntax::NodeList keys = message.list("keys");
    for (size_t i = 0; i < keys.size(); ++i) {
      Node key = keys[i];
      Node value = values[i];
      // Only literal keys with literal values count, so a role or content given by a variable
      // leaves that message without it.
      if (!key.is(Kind::Constant) || !value.is(Kind::Constant)) continue;
      std::string key_text = key.constant().str();
      if (key_text == "role") {
        role = value.constant().str();
        // Every literal role key is appended, even an empty text or a second role key in the same
        // dict.
        roles.append(role);
        if (role == "user") ++user_turns;
      } else if (key_text == "content") {
        content = value.constant().str();
      }
    }
    // A message needs both a role and a content to be hashed, under <role>_prompt_hash and, for
    // short content, under <role>_prompt_pattern.
    if (!role.empty() && !content.empty()) store_text(hashes, role + "_prompt", content);
  }
  if (!roles.as_list().empty()) {
    // For the roles system, user, assistant, user, there are two user turns, so few_shot_count is
    // 1.
    out["prompt_roles"] = roles;
    // The turns before the last user message are examples; without any user turn there are none.
    out["few_shot_count"] = std::max<int64_t>(user_turns - 1, 0);
  }
  // The hash entries follow prompt_roles and few_shot_count in the result.
  for (const auto& entry : hashes) out.as_dict().set(entry.key, entry.value);
  return out;
}

}  // namespace kestrun::scanner::ast_scanner

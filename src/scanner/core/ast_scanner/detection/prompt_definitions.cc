/*
 * Finds prompt texts in parsed Python code and turns each one into a detection record.
 * extract_prompt_from_value reads a string constant, an f-string or a template constructor call
 * into a PromptValue, with empty text meaning no prompt. The assignment and keyword entry points
 * filter those values by variable name or keyword and by length. prompt_record then builds the
 * dictionary, adding the hash triple from prompt_hashes and a feature id from generate_feature_id.
 * Each kept record is logged lazily at debug level.
 */
#include "scanner/core/ast_scanner/detection/prompt_definitions.h"

#include <array>
#include <string_view>

#include "lang/dynamic_access.h"
#include "lang/repr.h"
#include "lang/text.h"
#include "lang/utf8.h"
#include "scanner/core/ast_scanner/detection/prompt_hashes.h"
#include "scanner/core/ast_scanner/detection/record_identity.h"
#include "scanner/core/ast_scanner/detection/tables.h"
#include "scanner/core/ast_scanner/logger.h"

namespace kestrun::scanner::ast_scanner {

namespace {

using syntax::Kind;
using syntax::Node;

constexpr std::string_view kPromptKeywords[] = {
    "instructions", "instruction", "description",   "desc",        "expected_output",
    "output",       "prompt",      "system_prompt", "user_prompt", "system_message",
    "user_message", "context",     "background"};
constexpr std::string_view kPromptConstructors[] = {
    "from_template", "PromptTemplate", "ChatPromptTemplate", "SystemMessagePromptTemplate",
    "HumanMessagePromptTemplate"};

constexpr size_t kPromptLikeLength = 50;  // an assigned text longer than this is a prompt
// A keyword value must be longer than this many characters: a 20-character description is dropped,
// a 21-character one kept.
constexpr size_t kKeywordPromptLength = 20;

// Joins the parts of an f-string: constants verbatim, a plain name as "{name}", any other
// expression as "{...}". For example, f"Hi {user.name}!" gives "Hi {...}!" with is_fstring true.
PromptValue fstring_prompt(Node joined) {
  PromptValue value;
  for (Node part : joined.list("values")) {
    if (part.is(Kind::Constant)) {
      value.text += part.constant().str();
    } else if (part.is(Kind::FormattedValue)) {
      value.is_fstring = true;
      Node expression = part.field("value");
      if (expression.is(Kind::Name)) {
        // Formatted into the part, so a None name reads "None".
        value.text.push_back('{');
        value.text.append(expression.str("id").value_or("None"));
        value.text.push_back('}');
      } else {
        value.text.append("{...}");
      }
    }
  }
  return value;
}

// PromptTemplate(...) and x.from_template(...) with a constant first argument.
PromptValue template_call_prompt(Node call) {
  Node func = call.field("func");
  // None when the tree holds None there: the substring test then raises.
  lang::Value call_name("");
  // Only the final attribute or the bare name is tested, so langchain.PromptTemplate(...)
  // qualifies through "PromptTemplate".
  if (func.is(Kind::Attribute)) call_name = lang::or_none(func.str("attr"));
  if (func.is(Kind::Name)) call_name = lang::or_none(func.str("id"));
  bool is_template = false;
  for (std::string_view fragment : kPromptConstructors) {
    // Each fragment is a substring test and every one runs, even after a match, so
    // "MyChatPromptTemplate" also counts.
    is_template = lang::dynamic::contains(call_name, fragment) || is_template;
  }
  syntax::NodeList args = call.list("args");
  // Only a constant first positional argument counts; template= as a keyword or a variable
  // argument gives the empty value.
  if (!is_template || args.empty() || !args.front().is(Kind::Constant)) return {};
  return {args.front().constant().str(), false};
}

// `statement`: the node whose line the record takes, read once the text is hashed.
lang::Value prompt_record(const PromptSite& site, const std::string& callee,
                          std::string_view variable, Node statement, const PromptValue& prompt,
                          const std::string& id_text) {
  const PromptHashes hashes = prompt_hashes(prompt.text);
  // An absent line enters both the record and the feature id as None.
  const lang::Value line = lang::or_none(statement.line());
  lang::Value record = lang::Value::dict();
  lang::Dict& fields = record.as_dict();
  fields.set("file", site.file_path);
  fields.set("stage", "detection");
  fields.set("function", site.function);
  fields.set("call_type", "prompt.definition");
  fields.set("callee", callee);
  fields.set("variable_name", variable);
  fields.set("prompt_reference", variable);
  fields.set("prompt_file", site.file_path);
  fields.set("line", line);
  fields.set("confidence", 1.0);
  fields.set("is_fstring", prompt.is_fstring);
  fields.set("raw_text", prompt.text);
  fields.set("normalized_text", hashes.normalized_text);
  fields.set("raw_hash", hashes.raw_hash);
  fields.set("normalized_hash", hashes.normalized_hash);
  fields.set("template_normalized_hash", hashes.template_normalized_hash);
  // The id text differs by source ("prompt_var_x" or "prompt_kwarg_x"), so same-named prompts on
  // one line get different ids.
  fields.set("feature_id", generate_feature_id(site.file_path, line, id_text));
  return record;
}

// Tested in this order, the first that holds decides.
bool is_prompt_like(std::string_view variable, const PromptValue& prompt) {
  // A 60-character one-line string in a variable named msg passes on length; a short "hi" in msg
  // fails every test.
  return lang::text::lower(variable).find("prompt") != std::string::npos ||
         prompt.text.find('\n') != std::string::npos ||
         lang::utf8::length(prompt.text) > kPromptLikeLength || prompt.is_fstring;
}

// Prints a flag the way Python does, for the debug messages.
const char* python_bool(bool value) { return value ? "True" : "False"; }

}  // namespace

PromptValue extract_prompt_from_value(Node value) {
  // A string constant is taken whole and never marked as an f-string; expression kinds not handled
  // here give the empty value.
  if (value.is_str_constant()) return {value.constant().text(), false};
  if (value.is(Kind::JoinedStr)) return fstring_prompt(value);
  if (value.is(Kind::Call)) return template_call_prompt(value);
  return {};
}

std::vector<lang::Value> assignment_prompt_records(Node assign, const PromptSite& site) {
  std::vector<lang::Value> records;
  for (Node target : assign.list("targets")) {
    // Tuple, attribute and subscript targets are skipped.
    if (!target.is(Kind::Name)) continue;
    const std::optional<std::string_view> id = target.str("id");
    // Read per target, so a = b = "long text" yields one record for a and one for b.
    const PromptValue prompt = extract_prompt_from_value(assign.field("value"));
    // Tested before the id, so a target without an id raises only when there is prompt text.
    if (prompt.text.empty()) continue;
    // The prompt-like test lower-cases the name first.
    if (!id) lang::dynamic::raise_no_attribute(lang::Value(), "lower");
    const std::string variable(*id);
    if (!is_prompt_like(variable, prompt)) continue;
    records.push_back(
        prompt_record(site, "=" + variable, variable, assign, prompt, "prompt_var_" + variable));
    module_logger().lazy(host::LogLevel::Debug, [&] {
      return "Prompt variable detection at line " + lang::str(lang::or_none(assign.line())) + ": " +
             variable + " (fstring=" + python_bool(prompt.is_fstring) + ")";
    });
  }
  return records;
}

std::vector<lang::Value> keyword_prompt_records(Node call, const std::string& constructor_name,
                                                const PromptSite& site) {
  std::vector<lang::Value> records;
  for (Node keyword : call.list("keywords")) {
    std::optional<std::string_view> name = keyword.str("arg");
    // Unnamed keywords (**kwargs spreads) and names outside the prompt keyword list are skipped;
    // names must match exactly.
    if (!name || !contains_name(kPromptKeywords, *name)) continue;
    const PromptValue prompt = extract_prompt_from_value(keyword.field("value"));
    // Empty extracts have length 0 and fall out here too.
    if (lang::utf8::length(prompt.text) <= kKeywordPromptLength) continue;
    const std::string keyword_name(*name);
    // For example, the callee is "Agent.instructions"; the record takes the call's line, not the
    // keyword's.
    records.push_back(prompt_record(site, constructor_name + "." + keyword_name, keyword_name, call,
                                    prompt, "prompt_kwarg_" + keyword_name));
    module_logger().lazy(host::LogLevel::Debug, [&] {
      return "Prompt kwarg detection at line " + lang::str(lang::or_none(call.line())) + ": " +
             constructor_name + "." + keyword_name + " (fstring=" + python_bool(prompt.is_fstring) +
             ")";
    });
  }
  return records;
}

}  // namespace kestrun::scanner::ast_scanner

/*
 * Assigns node types, call roles and edge categories from substrings of call types, callee names,
 * context fields and edge labels, and labels the edges between workflow steps. WorkflowEdgeLabeler
 * maps two call types to roles through the helpers and checks the pair against the workflow's
 * declared edges. It caches each outcome, an error included, per pair of known roles, while pairs
 * of other roles skip the cache. Throughout, the order of the checks matters, because the first
 * matching rule wins.
 */
#include "scanner/core/ast_scanner/workflows/node_typing.h"

#include <initializer_list>

#include "lang/dynamic_access.h"
#include "lang/text.h"
#include "scanner/core/ast_scanner/workflows/record_fields.h"

namespace kestrun::scanner::ast_scanner::workflows {

namespace {

bool has_substring(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

bool has_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (std::string_view needle : needles) {
    if (has_substring(text, needle)) return true;
  }
  return false;
}

// An LLM call whose callee reads like a judge validates, unless the name is a plain check.
bool reads_like_validator(std::string_view callee_lower) {
  // "judge_answer" validates. "check_exists" and "get_score" contain a judge word but also an
  // excluded one, so they stay plain LLM calls.
  return has_any(callee_lower,
                 {"judge", "validate", "verify", "evaluate", "assess", "check", "score"}) &&
         !has_any(callee_lower, {"check_exists", "is_valid", "has_", "get_", "fetch_"});
}

// The family of a call type; nullopt when it names none of them.
std::optional<std::string_view> call_family(std::string_view call_type,
                                            std::string_view callee_lower) {
  // "llm" is tested first, so a call type naming both llm and tool belongs to the LLM family;
  // validator call types are reached only when no earlier word matched.
  if (has_substring(call_type, "llm")) {
    return reads_like_validator(callee_lower) ? "validator" : "llm";
  }
  if (has_substring(call_type, "tool")) return "tool";
  if (has_substring(call_type, "retriever")) return "retriever";
  if (has_substring(call_type, "validation") || has_substring(call_type, "validator")) {
    return "validator";
  }
  return std::nullopt;
}

constexpr std::string_view kContextRoleTypes[] = {"llm",   "tool",     "retriever", "validator",
                                                  "agent", "workflow", "state"};

// These are the roles call_family can yield plus the "other" default, and their positions index
// the labeler's cache.
constexpr std::string_view kCallRoles[] = {"llm", "validator", "tool", "retriever", "other"};

// The position of a role the core gives, or kCallRoles' size for any other value.
size_t call_role_index(const lang::Value& role) {
  size_t i = 0;
  if (!role.is_str()) return std::size(kCallRoles);
  while (i < std::size(kCallRoles) && kCallRoles[i] != role.as_str()) ++i;
  return i;
}

// Reached only for pairs the workflow declares; a declared pair outside these five, such as tool
// to tool, reads "data_flow".
lang::Value pair_label(const lang::Value& source_role, const lang::Value& target_role) {
  auto is = [](const lang::Value& role, std::string_view name) {
    return role.is_str() && role.as_str() == name;
  };
  if (is(source_role, "retriever") && is(target_role, "llm")) return "data_flow";
  if (is(source_role, "tool") && is(target_role, "llm")) return "invocation";
  if (is(source_role, "llm") && is(target_role, "tool")) return "invocation";
  if (is(source_role, "llm") && is(target_role, "validator")) return "validation";
  if (is(source_role, "validator") && is(target_role, "llm")) return "regeneration";
  return "data_flow";
}

}  // namespace

std::string infer_node_type_from_context(const lang::Dict& context) {
  const lang::Value* role = context.find("role");
  const lang::Value* kind = context.find("symbol_kind");
  // An absent role counts as "other", which no context type matches, so it falls through to
  // symbol_kind just as a non-text role does. Role "agent" gives "agent", and no role with kind
  // "method" gives "function".
  if (!role || role->is_str()) {
    std::string_view role_text = role ? std::string_view(role->as_str()) : "other";
    for (std::string_view type : kContextRoleTypes) {
      if (role_text == type) return std::string(type);
    }
  }
  if (kind && kind->is_str()) {
    if (kind->as_str() == "function" || kind->as_str() == "method") return "function";
    if (kind->as_str() == "class") return "class";
  }
  return "other";
}

std::string infer_node_type_from_detection(const lang::Dict& detection) {
  std::string_view call_type = searched_field(detection, "call_type", "");
  std::string callee_lower = lang::text::lower(text_field(detection, "callee", ""));
  return std::string(call_family(call_type, callee_lower).value_or("call"));
}

std::string infer_role_from_call_type(std::string_view call_type, std::string_view callee) {
  std::string callee_lower = lang::text::lower(callee);
  return std::string(call_family(call_type, callee_lower).value_or("other"));
}

std::string infer_role_from_call_type(const lang::Value& call_type, const lang::Value& callee) {
  return infer_role_from_call_type(
      searched_text(call_type), callee ? lang::dynamic::text(callee, "lower") : std::string_view());
}

lang::Value normalize_node_name(const lang::Value& qualified_name) {
  if (!qualified_name) return qualified_name;
  std::string_view name = lang::dynamic::text(qualified_name, "split");
  const size_t last = name.rfind('.');
  if (last == std::string_view::npos) return qualified_name;
  // Keeps the last two dotted parts: "pkg.mod.Class.method" becomes "Class.method", "a.b" stays
  // whole because no dot precedes the last one, and a name without dots comes back unchanged.
  size_t start = 0;
  if (last > 0) {
    const size_t before = name.rfind('.', last - 1);
    if (before != std::string_view::npos) start = before + 1;
  }
  return lang::Value(name.substr(start));
}

std::string categorize_edge_type(std::string_view label) {
  std::string lowered = lang::text::lower(label);
  // The checks run from validation to data flow, so "feedback_loop" is regeneration even though
  // "feed" would also match data flow.
  if (has_any(lowered, {"validat", "check", "verify", "assess"})) return "validation";
  if (has_any(lowered, {"regener", "retry", "feedback", "loop"})) return "regeneration";
  if (has_any(lowered, {"feed", "flow", "pass", "data", "depend"})) return "data_flow";
  return "invocation";
}

WorkflowEdgeLabeler::WorkflowEdgeLabeler(const lang::Value& wf_edges, ModuleHelpers& helpers)
    : WorkflowEdgeLabeler(
          [wf_edges](size_t index) -> const lang::Value* {
            // Entries are read by index, and the answer is null past the end, which is what ends
            // the scan in pass_matches.
            const lang::List& items = items_of(wf_edges);
            return index < items.size() ? &items[index] : nullptr;
          },
          helpers) {}

lang::Value WorkflowEdgeLabeler::label(const lang::Value& source_type,
                                       const lang::Value& target_type) {
  // The roles come from the helpers, which may be replaced, and are asked without a callee, so
  // only the call type decides them.
  const lang::Value source_role = helpers_.infer_role_from_call_type(source_type, nullptr);
  const lang::Value target_role = helpers_.infer_role_from_call_type(target_type, nullptr);
  // A pair the workflow does not declare is always labeled "invocation".
  if (!pair_matches(source_role, target_role)) return "invocation";
  return pair_label(source_role, target_role);
}

bool WorkflowEdgeLabeler::pair_matches(const lang::Value& source_role,
                                       const lang::Value& target_role) {
  const size_t source = call_role_index(source_role);
  const size_t target = call_role_index(target_role);
  // A replaced role function may answer anything: such a pair gets a pass of its own.
  if (source == std::size(kCallRoles) || target == std::size(kCallRoles)) {
    // Roles outside kCallRoles have no cache slot, so such a pair is scanned again on every call.
    return pass_matches(source_role, target_role);
  }
  Answer& answer = answers_[source * kRoleCount + target];
  if (std::holds_alternative<std::monostate>(answer)) {
    try {
      // The outcome is stored even when it is an error, so a repeated pair answers, or throws the
      // same error, without scanning again.
      answer = pass_matches(source_role, target_role);
    } catch (const lang::PyError& error) {
      answer = error;
    }
  }
  if (const lang::PyError* error = std::get_if<lang::PyError>(&answer)) throw *error;
  return std::get<bool>(answer);
}

bool WorkflowEdgeLabeler::pass_matches(const lang::Value& source_role,
                                       const lang::Value& target_role) const {
  for (size_t i = 0; const lang::Value* entry = entries_(i); ++i) {
    // "to" is read only on entries whose "from" equals the source role, and the first full match
    // ends the scan.
    if (!(required_field(*entry, "from") == source_role)) continue;
    if (required_field(*entry, "to") == target_role) return true;
  }
  return false;
}

}  // namespace kestrun::scanner::ast_scanner::workflows

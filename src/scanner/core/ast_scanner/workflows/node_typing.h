// How the call graph types its nodes, gives detection nodes a role, shortens names for display,
// labels the edge between two consecutive workflow calls and sorts labels into edge types.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "lang/errors.h"
#include "lang/value.h"
#include "scanner/core/ast_scanner/workflows/module_helpers.h"

namespace kestrun::scanner::ast_scanner::workflows {

// "llm", "tool", "retriever", "validator", "agent", "workflow", "state", "function", "class"
// or "other".
std::string infer_node_type_from_context(const lang::Dict& context);
// "llm", "validator", "tool", "retriever" or "call".
std::string infer_node_type_from_detection(const lang::Dict& detection);
// "llm", "validator", "tool", "retriever" or "other"; an empty callee skips the judge test.
std::string infer_role_from_call_type(std::string_view call_type, std::string_view callee = {});
// The same for values as a caller passes them: a false callee (None included) counts as empty.
std::string infer_role_from_call_type(const lang::Value& call_type, const lang::Value& callee);
// The last two dotted parts; an empty (or otherwise false) value comes back unchanged.
lang::Value normalize_node_name(const lang::Value& qualified_name);
// "validation", "regeneration", "data_flow" or "invocation".
std::string categorize_edge_type(std::string_view label);

// The label of a workflow edge between two calls, from the role pair of their call types when
// the workflow's "edges" hold that pair; the roles come from `helpers`. A workflow labels many
// edges, so the answer of each of the few role pairs is found once by one pass over its edges
// (a malformed entry raises only for the pairs whose pass reaches it, as a pass per edge would).
class WorkflowEdgeLabeler {
 public:
  // The entry of the workflow's "edges" at `index`, or null past the last. A pass asks for them
  // in order and stops at its match, so a caller may read them only as they are reached.
  using Entries = std::function<const lang::Value*(size_t index)>;

  explicit WorkflowEdgeLabeler(const lang::Value& wf_edges,
                               ModuleHelpers& helpers = core_helpers());
  WorkflowEdgeLabeler(Entries entries, ModuleHelpers& helpers)
      : entries_(std::move(entries)), helpers_(helpers) {}
  lang::Value label(const lang::Value& source_type, const lang::Value& target_type);

 private:
  static constexpr size_t kRoleCount = 5;
  using Answer = std::variant<std::monostate, bool, lang::PyError>;  // bool: the pair matched

  bool pair_matches(const lang::Value& source_role, const lang::Value& target_role);
  bool pass_matches(const lang::Value& source_role, const lang::Value& target_role) const;

  Entries entries_;
  ModuleHelpers& helpers_;
  std::array<Answer, kRoleCount * kRoleCount> answers_;
};

}  // namespace kestrun::scanner::ast_scanner::workflows

/*
 * Counts the nodes by their "type" field and turns the first workflow's pattern into the primary
 * pattern text.
 */
#include "scanner/core/ast_scanner/workflows/graph_summary.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "lang/repr.h"
#include "scanner/core/ast_scanner/workflows/record_fields.h"

namespace kestrun::scanner::ast_scanner::workflows {

namespace {

lang::Value primary_pattern(const lang::Value& pattern) {
  // A falsy pattern, such as the empty list a workflow without "pattern" gets, reads "unknown";
  // ["retriever", "llm"] reads "retriever → llm".
  if (!pattern) return "unknown";
  return join_texts(items_of(pattern), " \u2192 ");
}

}  // namespace

lang::Value generate_graph_summary(const lang::Value& nodes, const lang::Value& edges,
                                   const lang::Value& workflows) {
  std::vector<std::string> types;
  std::unordered_map<std::string, int64_t> counts;
  for (const lang::Value& node : items_of(nodes)) {
    std::string type = lang::str(required_field(record_of(node), "type"));
    auto [found, added] = counts.try_emplace(type, 0);
    // types keeps first-seen order so the "<type>_nodes" keys follow it: types llm, tool, llm give
    // llm_nodes 2 and then tool_nodes 1.
    if (added) types.push_back(type);
    ++found->second;
  }
  std::vector<lang::Value> patterns;
  for (const lang::Value& workflow : items_of(workflows)) {
    patterns.push_back(field_or(record_of(workflow), "pattern", lang::Value::list()));
  }

  lang::Value summary = lang::Value::dict();
  lang::Dict& fields = summary.as_dict();
  fields.set("node_count", static_cast<int64_t>(items_of(nodes).size()));
  fields.set("edge_count", static_cast<int64_t>(items_of(edges).size()));
  fields.set("workflow_count", static_cast<int64_t>(patterns.size()));
  for (const std::string& type : types) fields.set(type + "_nodes", counts[type]);
  // Only the first workflow names the pattern, while workflow_count still counts every workflow.
  if (!patterns.empty()) fields.set("primary_pattern", primary_pattern(patterns.front()));
  return summary;
}

}  // namespace kestrun::scanner::ast_scanner::workflows

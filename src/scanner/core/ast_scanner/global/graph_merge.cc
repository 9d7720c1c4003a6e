/*
 * Builds the repository graph from state.file_results in four steps that merge_graphs runs in
 * order. merge_file_graphs joins each file's call-graph nodes, keeping the first of each id, and
 * all of its edges, tagging them with their file and module. resolve_cross_file_references then
 * adds edges from detections whose callee is bound by an import to a known symbol, and fills
 * prompt fields into detection metadata as it goes. deduplicate_edges keeps the first edge of each
 * triple, and summarize_merged_graph counts the final lists. Missing keys raise KeyError and
 * non-text name fields raise TypeError, as the matching Python would.
 */
#include "scanner/core/ast_scanner/global/graph_merge.h"

#include <unordered_set>

#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "lang/path.h"
#include "lang/repr.h"
#include "lang/text.h"
#include "scanner/core/ast_scanner/global/file_collection.h"

namespace kestrun::scanner::ast_scanner::global {

namespace {

// A missing key raises KeyError carrying the key's repr, the way a Python subscript fails.
const lang::Value& required(const lang::Value& record, std::string_view key) {
  const lang::Value* value = record.get(key);
  if (value == nullptr) throw lang::PyError(lang::PyErrorKind::KeyError, lang::repr_str(key));
  return *value;
}

// Record fields the merge joins into names are text; another type fails as concatenation would.
const std::string& text(const lang::Value& value) {
  if (!value.is_str()) {
    throw lang::PyError(
        lang::PyErrorKind::TypeError,
        "can only concatenate str (not \"" + std::string(lang::type_name(value)) + "\") to str");
  }
  return value.as_str();
}

// An absent or non-text value counts as empty, so a detection without a callee looks up the empty
// name in the import map.
std::string text_or_empty(const lang::Value& record, std::string_view key) {
  const lang::Value* value = record.get(key);
  return value && value->is_str() ? value->as_str() : "";
}

// An absent or non-list value gives one shared static empty list, so a call graph without "nodes"
// or "edges" adds nothing.
const lang::List& list_or_empty(const lang::Value& record, std::string_view key) {
  static const lang::List empty;
  const lang::Value* value = record.get(key);
  return value && value->is_list() ? value->as_list() : empty;
}

const ImportTarget* imported(const AnalyzerState& state, std::string_view file,
                             std::string_view local_name) {
  return state.import_map.find(file, local_name);
}

// For example, module "pkg.prompts" and name "SYSTEM" give "pkg.prompts.SYSTEM", the key form
// looked up in both the symbol and the constant tables.
std::string qualified(const ImportTarget& target) { return target.module + "." + target.name; }

void attach_prompt_constant(const AnalyzerState& state, std::string_view file,
                            const lang::Value& detection) {
  const lang::Value* metadata = detection.get("metadata");
  // Only a present, truthy metadata dict is touched, and it is written through to the detection
  // itself.
  if (metadata == nullptr || !*metadata || !metadata->is_dict()) return;
  const lang::Value* variable = metadata->get("prompt_template_var");
  if (variable == nullptr || !variable->is_str()) return;
  // The template variable must be imported into this file; a constant defined in the same file is
  // not resolved here.
  const ImportTarget* target = imported(state, file, variable->as_str());
  if (target == nullptr) return;
  const std::string constant_name = qualified(*target);
  const lang::Value* constant = state.constant_table.get(constant_name);
  if (constant == nullptr) return;
  lang::Dict& fields = metadata->as_dict();
  fields.set("prompt_reference", constant_name);
  // A constant entry lacking "value_hash" or "file" raises KeyError after "prompt_reference" has
  // already been set.
  fields.set("prompt_hash", required(*constant, "value_hash"));
  fields.set("prompt_file", required(*constant, "file"));
}

// "to_file" is the symbol's "file" value as stored, whatever its type.
lang::Value cross_file_edge(std::string from, std::string to, std::string label,
                            std::string_view from_file, const lang::Value& to_file) {
  lang::Value edge = lang::Value::dict();
  lang::Dict& fields = edge.as_dict();
  fields.set("from", std::move(from));
  fields.set("to", std::move(to));
  fields.set("label", std::move(label));
  fields.set("confidence", 1.0);
  fields.set("cross_file", true);
  fields.set("from_file", lang::Value(from_file));
  fields.set("to_file", to_file);
  return edge;
}

}  // namespace

std::string module_path_of(const AnalyzerState& state, std::string_view repo_relative) {
  return relative_module_path(state.root_path, lang::path::join(state.root_path, repo_relative));
}

// The checks run in order and the first match wins. Only the "class" test ignores case. For
// example, call type "llm.tool" with role "function" gives "invokes", not "calls_llm", because the
// tool check comes first.
std::string infer_edge_label(std::string_view call_type, std::string_view target_role) {
  if (lang::text::contains(lang::text::lower(target_role), "class")) return "instantiates";
  if (target_role == "agent") return "instantiates";
  if (call_type == "retriever.query" && lang::text::contains(target_role, "llm")) return "feeds";
  if (lang::text::contains(call_type, "tool") && lang::text::contains(target_role, "function")) {
    return "invokes";
  }
  if (lang::text::contains(call_type, "llm")) return "calls_llm";
  return "calls";
}

lang::Value resolve_cross_file_references(AnalyzerState& state) {
  lang::Value edges = lang::Value::list();
  for (const lang::Value& result : state.file_results.as_list()) {
    const std::string& file = text(required(result, "file"));
    // Computed at most once per file, and only when that file yields a first edge.
    std::optional<std::string> module_path;
    for (const lang::Value& detection : required(result, "detections").as_list()) {
      const std::string callee = text_or_empty(detection, "callee");
      // The callee is matched as a whole local name, so "mod.func" matches only if that exact
      // string was bound by an import.
      if (const ImportTarget* target = imported(state, file, callee)) {
        const std::string target_name = qualified(*target);
        if (const lang::Value* symbol = state.symbol_table.get(target_name)) {
          if (!module_path) module_path = module_path_of(state, file);
          const std::string label = infer_edge_label(text(required(detection, "call_type")),
                                                     text(required(*symbol, "role")));
          edges.append(cross_file_edge(*module_path + "." + text(required(detection, "function")),
                                       target_name, label, file, required(*symbol, "file")));
        }
      }
      // Runs for every detection, whether or not it produced an edge.
      attach_prompt_constant(state, file, detection);
    }
  }
  return edges;
}

lang::Value deduplicate_edges(const lang::Value& edges) {
  lang::Value kept = lang::Value::list();
  std::unordered_set<std::string> seen;
  // The triple is a tuple of the values as given, so 1 and "1" stay apart, as in a Python set.
  for (const lang::Value& edge : edges.as_list()) {
    // A missing from, to or label counts as the empty text, so edges lacking all three fields
    // collapse into one.
    const lang::Value& missing = lang::dynamic::empty_text();
    const lang::Value triple = lang::Value::tuple({lang::dynamic::get(edge, "from", missing),
                                                   lang::dynamic::get(edge, "to", missing),
                                                   lang::dynamic::get(edge, "label", missing)});
    if (seen.insert(lang::dynamic::hash_key(triple)).second) kept.append(edge);
  }
  return kept;
}

lang::Value merge_graphs(AnalyzerState& state) {
  lang::Value merged = merge_file_graphs(state);
  // A reference into the merged dict, so the reassignment below replaces the graph's own edge
  // list.
  lang::Value& edges = merged.as_dict()["edges"];
  const lang::Value cross_file_edges = resolve_cross_file_references(state);
  // Cross-file edges go after the file edges, so the dedupe keeps a file edge over a cross-file
  // one with the same triple. The summary runs last, so its counts are of the deduplicated list.
  for (const lang::Value& edge : cross_file_edges.as_list()) edges.append(edge);
  edges = deduplicate_edges(edges);
  summarize_merged_graph(state, merged);
  return merged;
}

lang::Value merge_file_graphs(const AnalyzerState& state) {
  lang::Value files = lang::Value::list();
  lang::Value nodes = lang::Value::list();
  lang::Value edges = lang::Value::list();
  std::unordered_set<std::string> seen_nodes;
  for (const lang::Value& result : state.file_results.as_list()) {
    const lang::Value& file = required(result, "file");
    const std::string module_path = module_path_of(state, text(file));
    lang::Value entry = lang::Value::dict();
    entry.as_dict().set("path", file);
    entry.as_dict().set("module", module_path);
    files.append(entry);
    const lang::Value& call_graph = required(result, "call_graph");
    for (const lang::Value& node : list_or_empty(call_graph, "nodes")) {
      const std::string id = text_or_empty(node, "id");
      // Nodes with an empty or missing id are dropped. A repeated id from a later file is skipped
      // and stays untagged.
      if (id.empty() || !seen_nodes.insert(id).second) continue;
      node.as_dict().set("file", file);
      node.as_dict().set("module", module_path);
      nodes.append(node);
    }
    for (const lang::Value& edge : list_or_empty(call_graph, "edges")) {
      // Every file-level edge is set to false, overwriting any flag it already had.
      edge.as_dict().set("cross_file", false);
      edges.append(edge);
    }
  }
  lang::Value merged = lang::Value::dict();
  lang::Dict& graph = merged.as_dict();
  graph.set("stage", "global_graph");
  graph.set("files", files);
  graph.set("nodes", nodes);
  graph.set("edges", edges);
  graph.set("summary", lang::Value::dict());
  return merged;
}

void summarize_merged_graph(const AnalyzerState& state, lang::Value& merged) {
  size_t cross_file_count = 0;
  const lang::Value& edges = required(merged, "edges");
  for (const lang::Value& edge : edges.as_list()) {
    // Only a truthy flag counts, so an edge with no flag is not counted as cross-file.
    if (const lang::Value* flag = edge.get("cross_file"); flag && *flag) ++cross_file_count;
  }
  lang::Value summary = lang::Value::dict();
  lang::Dict& counts = summary.as_dict();
  counts.set("file_count", required(merged, "files").as_list().size());
  counts.set("node_count", required(merged, "nodes").as_list().size());
  counts.set("edge_count", edges.as_list().size());
  counts.set("cross_file_edges", cross_file_count);
  // These three counts cover everything indexed in state, not only what appears in the merged
  // graph.
  counts.set("symbol_count", state.symbol_table.as_dict().size());
  counts.set("import_count", state.import_map.size());
  counts.set("constant_count", state.constant_table.as_dict().size());
  merged.as_dict().set("summary", summary);
}

}  // namespace kestrun::scanner::ast_scanner::global

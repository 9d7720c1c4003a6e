/*
 * Assembles the call-graph record from detections, workflow records and context records. Nodes
 * come first, one per distinct feature id, with context records before detections. Edges then link
 * consecutive detections of each workflow in line order. The data-flow helper then adds edges to
 * the same list and receives the EdgeIndex the workflow pass filled. The summary and a content
 * hash are taken over the finished nodes and edges, and ModuleHelpers supplies every typing,
 * naming, labeling and summary step.
 */
#include "scanner/core/ast_scanner/workflows/call_graph.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lang/dynamic_access.h"
#include "lang/repr.h"
#include "scanner/core/ast_scanner/detection/prompt_hashes.h"
#include "scanner/core/ast_scanner/workflows/data_flow.h"
#include "scanner/core/ast_scanner/workflows/detection_view.h"
#include "scanner/core/ast_scanner/workflows/edge_keys.h"
#include "scanner/core/ast_scanner/workflows/graph_summary.h"
#include "scanner/core/ast_scanner/workflows/node_typing.h"
#include "scanner/core/ast_scanner/workflows/record_fields.h"

namespace kestrun::scanner::ast_scanner::workflows {

namespace {

// Builds a node from a context record. qualified_name, feature_id, file and line must be present;
// the other fields fall back to defaults such as role "other" and symbol_kind "unknown".
lang::Value context_node(const lang::Value& item, ModuleHelpers& helpers) {
  const lang::Dict& context = record_of(item);
  const lang::Value& name = required_field(context, "qualified_name");
  lang::Value node = lang::Value::dict();
  lang::Dict& fields = node.as_dict();
  fields.set("id", required_field(context, "feature_id"));
  fields.set("name", name);
  fields.set("display_name", helpers.normalize_node_name(name));
  fields.set("type", helpers.infer_node_type_from_context(item));
  fields.set("role", field_or(context, "role", "other"));
  fields.set("file", required_field(context, "file"));
  fields.set("line", required_field(context, "line"));
  fields.set("class_context", field_or(context, "class_context", nullptr));
  fields.set("symbol_kind", field_or(context, "symbol_kind", "unknown"));
  return node;
}

// Builds a node from a detection, named by its callee. Its role comes from the call type together
// with the callee.
lang::Value detection_node(const DetectionView& detection, ModuleHelpers& helpers) {
  lang::Value type = helpers.infer_node_type_from_detection(detection);
  const lang::Value& callee = detection.callee();
  lang::Value node = lang::Value::dict();
  lang::Dict& fields = node.as_dict();
  fields.set("id", detection.feature_id());
  fields.set("name", callee);
  fields.set("display_name", helpers.normalize_node_name(callee));
  fields.set("type", std::move(type));
  const lang::Value& call_type = detection.call_type();
  fields.set("role", helpers.infer_role_from_call_type(call_type, &callee));
  fields.set("file", detection.file());
  fields.set("line", detection.line());
  fields.set("function", detection.function());
  fields.set("call_type", call_type);
  return node;
}

// The first record with an id makes its node: contexts first, then detections.
lang::List make_nodes(const std::vector<DetectionView>& detections, const lang::Value& contexts,
                      ModuleHelpers& helpers) {
  lang::List nodes;
  std::unordered_set<std::string> ids;
  for (const lang::Value& item : items_of(contexts)) {
    const lang::Dict& context = record_of(item);
    // Ids are compared through hash_key, and a later record with an id already seen is dropped. So
    // when a context and a detection share an id, the context's node is kept.
    if (ids.insert(lang::dynamic::hash_key(required_field(context, "feature_id"))).second) {
      nodes.push_back(context_node(item, helpers));
    }
  }
  for (const DetectionView& detection : detections) {
    if (ids.insert(lang::dynamic::hash_key(detection.feature_id())).second) {
      nodes.push_back(detection_node(detection, helpers));
    }
  }
  return nodes;
}

// Detection positions by file and function, and by function alone for workflow records that
// carry no file.
class DetectionsByFunction {
 public:
  // Every detection's position is indexed under both keys in one pass, so each position list stays
  // in detection order.
  explicit DetectionsByFunction(const std::vector<DetectionView>& detections)
      : detections_(detections) {
    for (size_t i = 0; i < detections.size(); ++i) {
      const lang::Value& file = detections[i].file();
      const lang::Value& function = detections[i].function();
      by_file_and_function_[pair_key(file, function)].push_back(i);
      by_function_[lang::dynamic::hash_key(function)].push_back(i);
    }
  }

  // The detections of the workflow's functions in line order (ties in the given order).
  std::vector<size_t> of_workflow(const lang::Dict& workflow) const {
    const lang::Value* file = workflow.find("file");
    std::vector<size_t> positions;
    std::unordered_set<std::string> seen;
    // A workflow without functions gives no steps and therefore no edges.
    const lang::Value functions = field_or(workflow, "functions", lang::Value::list());
    for (const lang::Value& function : items_of(functions)) {
      // With a file on the workflow, lookups use file and function together. Without one, any
      // detection in a function of that name matches, whatever its file.
      std::string key = file ? pair_key(*file, function) : lang::dynamic::hash_key(function);
      // A function listed twice is looked up once, so its detections are not repeated.
      if (!seen.insert(key).second) continue;
      const auto& index = file ? by_file_and_function_ : by_function_;
      auto found = index.find(key);
      if (found != index.end()) {
        positions.insert(positions.end(), found->second.begin(), found->second.end());
      }
    }
    // Sorting positions first and then stable-sorting by line keeps equal lines in detection
    // order, whatever order the functions were listed in.
    std::sort(positions.begin(), positions.end());
    std::stable_sort(positions.begin(), positions.end(), [this](size_t a, size_t b) {
      return less_than(detections_[a].line(), detections_[b].line());
    });
    return positions;
  }

 private:
  // The index holds the vector by reference, so the detections must outlive it, as they do inside
  // add_workflow_edges.
  const std::vector<DetectionView>& detections_;
  std::unordered_map<std::string, std::vector<size_t>> by_file_and_function_;
  std::unordered_map<std::string, std::vector<size_t>> by_function_;
};

lang::Value workflow_edge(const DetectionView& source, const DetectionView& target,
                          const lang::Value& label, const lang::Dict& workflow,
                          ModuleHelpers& helpers) {
  lang::Value edge = lang::Value::dict();
  lang::Dict& fields = edge.as_dict();
  fields.set("from", source.feature_id());
  fields.set("to", target.feature_id());
  fields.set("label", label);
  fields.set("edge_type", helpers.categorize_edge_type(label));
  fields.set("from_name", source.callee());
  fields.set("to_name", target.callee());
  fields.set("from_line", source.line());
  fields.set("to_line", target.line());
  fields.set("workflow_id", required_field(workflow, "workflow_id"));
  fields.set("evidence", helpers.extract_edge_evidence(source, target));
  return edge;
}

// Consecutive detections of each workflow in line order; an edge whose key an earlier
// workflow made keeps that workflow's id.
void add_workflow_edges(const std::vector<DetectionView>& detections, const lang::Value& workflows,
                        lang::List& edges, EdgeIndex& edge_index, ModuleHelpers& helpers) {
  const DetectionsByFunction index(detections);
  for (const lang::Value& item : items_of(workflows)) {
    const lang::Dict& workflow = record_of(item);
    std::vector<size_t> steps = index.of_workflow(workflow);
    const lang::Value wf_edges = field_or(workflow, "edges", lang::Value::list());
    WorkflowEdgeLabeler labeler(wf_edges, helpers);
    // Example: the steps a, b, c give edges a→b and b→c. Writing the bound as i + 1 < size means
    // an empty step list cannot underflow and yields no edges.
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
      const DetectionView& source = detections[steps[i]];
      const DetectionView& target = detections[steps[i + 1]];
      // The label comes from the two call types and the workflow's own edges. The labeler is built
      // once per workflow and reused for all its pairs.
      const lang::Value label = helpers.get_edge_label_from_workflow(
          source.call_type(), target.call_type(), wf_edges, labeler);
      // Endpoints and label are mapped to EdgeIndex ids for the duplicate check. The same from, to
      // and label seen again, in this workflow or an earlier one, adds no edge.
      const EdgeIndex::Id from = edge_index.id_of(source.feature_id());
      const EdgeIndex::Id to = edge_index.id_of(target.feature_id());
      const EdgeIndex::Id label_id = edge_index.id_of(label);
      if (edge_index.has_key(from, to, label_id)) continue;
      edges.push_back(workflow_edge(source, target, label, workflow, helpers));
      edge_index.add(from, to, label_id);
    }
  }
}

// Depends only on the node ids and the edge endpoints.
std::string graph_hash(const lang::List& nodes, const lang::List& edges) {
  std::vector<std::string> ids;
  ids.reserve(nodes.size());
  // Nodes built by make_nodes always carry "id", so it is read without a check.
  for (const lang::Value& node : nodes) ids.push_back(lang::str(*node.as_dict().find("id")));
  std::vector<std::string> ends;
  ends.reserve(edges.size());
  // A replaced data-flow helper may have left anything in the list.
  for (const lang::Value& edge : edges) {
    std::string end = lang::str(required_field(edge, "from")) + "->";
    ends.push_back(end + lang::str(required_field(edge, "to")));
  }
  // Sorting makes the hash independent of the order in which nodes and edges were added.
  std::sort(ids.begin(), ids.end());
  std::sort(ends.begin(), ends.end());
  std::string hash_input;
  // Example: nodes b and a with the edge a→b give "a|b::a->b" as the hash input.
  for (size_t i = 0; i < ids.size(); ++i) hash_input += (i ? "|" : "") + ids[i];
  hash_input += "::";
  for (size_t i = 0; i < ends.size(); ++i) hash_input += (i ? "|" : "") + ends[i];
  return short_hash(hash_input);
}

}  // namespace

lang::Value build_call_graph(const lang::Value& detections, const lang::Value& workflows,
                             const lang::Value& contexts, ModuleHelpers& helpers) {
  const std::vector<DetectionView> views = detection_views(detections);
  lang::Value nodes = lang::Value::list(make_nodes(views, contexts, helpers));
  lang::Value edges = lang::Value::list();
  EdgeIndex edge_index;
  add_workflow_edges(views, workflows, edges.as_list(), edge_index, helpers);
  // This runs after the workflow pass, so it sees the edges and index that pass left. It also
  // receives the raw detections alongside their views.
  helpers.infer_data_flow_edges(detections, views, edges, edge_index);
  lang::Value summary = helpers.generate_graph_summary(nodes, edges, workflows);
  // The hash is taken after the data-flow edges are added, so they count in it.
  lang::Value hash = graph_hash(nodes.as_list(), edges.as_list());
  const lang::List& workflow_list = items_of(workflows);
  // The graph is named after the first workflow's id, so "wf1" gives "wf1_graph". With no
  // workflows the name is "call_graph".
  lang::Value graph_id =
      workflow_list.empty()
          ? lang::Value("call_graph")
          : lang::Value(lang::str(required_field(record_of(workflow_list.front()), "workflow_id")) +
                        "_graph");

  lang::Value graph = lang::Value::dict();
  lang::Dict& fields = graph.as_dict();
  fields.set("stage", "call_graph");
  fields.set("graph_id", graph_id);
  fields.set("nodes", nodes);
  fields.set("edges", edges);
  fields.set("summary", summary);
  fields.set("hash", std::move(hash));
  return graph;
}

}  // namespace kestrun::scanner::ast_scanner::workflows

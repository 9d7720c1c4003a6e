// The module functions that workflow detection and the call graph call by their module names.
// The answers here are the core's own; the module's names (ModuleNames) answer with whatever a
// caller has put in their place.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "lang/value.h"

namespace kestrun::scanner::ast_scanner::workflows {

class DetectionView;
class EdgeIndex;
class WorkflowEdgeLabeler;

class ModuleHelpers {
 public:
  virtual ~ModuleHelpers() = default;

  // _classify_workflow(roles, context_name, file_path, functions).
  virtual lang::Value classify_workflow(const lang::Value& roles, const lang::Value& context_name,
                                        const lang::Value& file_path,
                                        const std::set<std::string>& functions);
  // _normalize_node_name(qualified_name).
  virtual lang::Value normalize_node_name(const lang::Value& qualified_name);
  // _infer_node_type_from_context(ctx).
  virtual lang::Value infer_node_type_from_context(const lang::Value& context);
  // _infer_node_type_from_detection(det).
  virtual lang::Value infer_node_type_from_detection(const DetectionView& detection);
  // _infer_role_from_call_type(call_type, callee), or with the call type alone when `callee`
  // is null.
  virtual lang::Value infer_role_from_call_type(const lang::Value& call_type,
                                                const lang::Value* callee);
  // _categorize_edge_type(label).
  virtual lang::Value categorize_edge_type(const lang::Value& label);
  // _get_edge_label_from_workflow(source_type, target_type, wf_edges); `labeler` is the one
  // made for this workflow's `wf_edges`.
  virtual lang::Value get_edge_label_from_workflow(const lang::Value& source_type,
                                                   const lang::Value& target_type,
                                                   const lang::Value& wf_edges,
                                                   WorkflowEdgeLabeler& labeler);
  // _extract_edge_evidence(source, target).
  virtual lang::Value extract_edge_evidence(const DetectionView& source,
                                            const DetectionView& target);
  // _infer_data_flow_edges(detections, edges, edge_set): `views` are the detections' views,
  // `index` knows every edge of `edges`. The edge list may be another one afterwards, which
  // `index` then does not know.
  virtual void infer_data_flow_edges(const lang::Value& detections,
                                     const std::vector<DetectionView>& views, lang::Value& edges,
                                     EdgeIndex& index);
  // _generate_graph_summary(nodes, edges, workflows).
  virtual lang::Value generate_graph_summary(const lang::Value& nodes, const lang::Value& edges,
                                             const lang::Value& workflows);
};

// The core's own helpers, for callers that have no module.
ModuleHelpers& core_helpers();

}  // namespace kestrun::scanner::ast_scanner::workflows

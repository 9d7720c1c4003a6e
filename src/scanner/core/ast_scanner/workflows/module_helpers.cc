/*
 * Gives each overridable module helper its core answer by forwarding to the free functions of the
 * workflows namespace. It converts between lang::Value arguments and the records, views and text
 * those functions take. Arguments the core does not use (file_path, functions, wf_edges and the
 * raw detections) are accepted and ignored, so a replacement helper can still read them.
 * core_helpers hands out one shared instance.
 */
#include "scanner/core/ast_scanner/workflows/module_helpers.h"

#include "lang/dynamic_access.h"
#include "scanner/core/ast_scanner/workflows/data_flow.h"
#include "scanner/core/ast_scanner/workflows/detection_view.h"
#include "scanner/core/ast_scanner/workflows/edge_keys.h"
#include "scanner/core/ast_scanner/workflows/graph_summary.h"
#include "scanner/core/ast_scanner/workflows/node_typing.h"
#include "scanner/core/ast_scanner/workflows/record_fields.h"
#include "scanner/core/ast_scanner/workflows/workflow_naming.h"

namespace kestrun::scanner::ast_scanner::workflows {

lang::Value ModuleHelpers::classify_workflow(const lang::Value& roles,
                                             const lang::Value& context_name, const lang::Value&,
                                             const std::set<std::string>&) {
  // roles must be a list, since it is read with as_list.
  return lang::Value(workflows::classify_workflow(roles.as_list(), context_name));
}

lang::Value ModuleHelpers::normalize_node_name(const lang::Value& qualified_name) {
  return workflows::normalize_node_name(qualified_name);
}

lang::Value ModuleHelpers::infer_node_type_from_context(const lang::Value& context) {
  return lang::Value(workflows::infer_node_type_from_context(record_of(context)));
}

lang::Value ModuleHelpers::infer_node_type_from_detection(const DetectionView& detection) {
  return lang::Value(workflows::infer_node_type_from_detection(detection.record()));
}

lang::Value ModuleHelpers::infer_role_from_call_type(const lang::Value& call_type,
                                                     const lang::Value* callee) {
  // A null callee means only the call type decides the role.
  if (!callee) return lang::Value(workflows::infer_role_from_call_type(searched_text(call_type)));
  return lang::Value(workflows::infer_role_from_call_type(call_type, *callee));
}

lang::Value ModuleHelpers::categorize_edge_type(const lang::Value& label) {
  return lang::Value(workflows::categorize_edge_type(lang::dynamic::text(label, "lower")));
}

lang::Value ModuleHelpers::get_edge_label_from_workflow(const lang::Value& source_type,
                                                        const lang::Value& target_type,
                                                        const lang::Value&,
                                                        WorkflowEdgeLabeler& labeler) {
  // The labeler already holds this workflow's edges, so wf_edges is not read here; the answer
  // comes through the labeler's per-role-pair cache.
  return labeler.label(source_type, target_type);
}

lang::Value ModuleHelpers::extract_edge_evidence(const DetectionView& source,
                                                 const DetectionView& target) {
  return workflows::extract_edge_evidence(source, target);
}

void ModuleHelpers::infer_data_flow_edges(const lang::Value&,
                                          const std::vector<DetectionView>& views,
                                          lang::Value& edges, EdgeIndex& index) {
  // edges must be a list; new edges are appended to it in place and recorded in index.
  workflows::infer_data_flow_edges(views, edges.as_list(), index);
}

lang::Value ModuleHelpers::generate_graph_summary(const lang::Value& nodes,
                                                  const lang::Value& edges,
                                                  const lang::Value& workflows) {
  return workflows::generate_graph_summary(nodes, edges, workflows);
}

ModuleHelpers& core_helpers() {
  // A function-local static, built on the first call and then the same object for every caller.
  static ModuleHelpers helpers;
  return helpers;
}

}  // namespace kestrun::scanner::ast_scanner::workflows

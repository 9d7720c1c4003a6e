#include "workflows.h"

#include "host/collector_pause.h"
#include "host/py_value.h"
#include "lang/dynamic_access.h"
#include "scanner/core/ast_scanner/workflows/call_graph.h"
#include "scanner/core/ast_scanner/workflows/data_flow.h"
#include "scanner/core/ast_scanner/workflows/graph_summary.h"
#include "scanner/core/ast_scanner/workflows/node_typing.h"
#include "scanner/core/ast_scanner/workflows/record_fields.h"
#include "scanner/core/ast_scanner/workflows/workflow_naming.h"
#include "scanner/core/ast_scanner/workflows/workflows.h"

namespace kestrun::bind::treelens {

namespace {

namespace core = scanner::ast_scanner::workflows;
using namespace pybind11::literals;

// Records come back as many fresh acyclic containers; the cyclic collector, run again and again
// over a growing heap while they are made, would cost more than making them.
py::object to_python_records(const lang::Value& records) {
  CollectorPause pause;
  return to_python(records);
}

py::object detect_workflow_patterns(py::handle detections, py::handle contexts) {
  return to_python_records(
      core::detect_workflow_patterns(from_python_items(detections), from_python_items(contexts)));
}

py::object build_call_graph(py::handle detections, py::handle workflows, py::handle contexts) {
  return to_python_records(core::build_call_graph(from_python_items(detections),
                                                  from_python_sized_items(workflows),
                                                  from_python_items(contexts)));
}

py::str infer_node_type_from_context(py::handle ctx) {
  lang::Value context = from_python(ctx);
  return to_pystr(core::infer_node_type_from_context(core::record_of(context)));
}

py::str infer_node_type_from_detection(py::handle det) {
  lang::Value detection = from_python(det);
  return to_pystr(core::infer_node_type_from_detection(core::record_of(detection)));
}

py::str infer_role_from_call_type(py::handle call_type, py::handle callee) {
  return to_pystr(core::infer_role_from_call_type(from_python(call_type), from_python(callee)));
}

py::object normalize_node_name(py::handle qualified_name) {
  return to_python(core::normalize_node_name(from_python(qualified_name)));
}

py::str categorize_edge_type(py::handle label) {
  lang::Value text = from_python(label);
  return to_pystr(core::categorize_edge_type(lang::dynamic::text(text, "lower")));
}

py::str get_edge_label_from_workflow(py::handle source_type, py::handle target_type,
                                     py::handle wf_edges) {
  lang::Value source = from_python(source_type);
  lang::Value target = from_python(target_type);
  core::WorkflowEdgeLabeler labeler(from_python_items(wf_edges));
  return to_pystr(labeler.label(core::searched_text(source), core::searched_text(target)));
}

// The caller's list and set grow in place by what the core added to their copies.
void infer_data_flow_edges(py::handle detections, py::handle edges, py::handle edge_set) {
  lang::Value edge_list = lang::Value::list(core::items_of(from_python(edges)));
  const size_t known = edge_list.as_list().size();
  lang::List key_members;
  for (py::handle member : edge_set) key_members.push_back(from_python(member));
  core::EdgeIndex index(edge_list.as_list(), key_members);
  core::infer_data_flow_edges(from_python_items(detections), edge_list.as_list(), index);
  py::object append = edges.attr("append");
  py::list added = to_python_records(
      lang::Value::list(lang::List(edge_list.as_list().begin() + static_cast<std::ptrdiff_t>(known),
                                   edge_list.as_list().end())));
  for (py::handle edge : added) append(edge);
  py::object add = edge_set.attr("add");
  for (const lang::Value& key : index.added_keys()) add(to_python(key));
}

py::object extract_edge_evidence(py::handle source, py::handle target) {
  lang::Value from = from_python(source);
  lang::Value to = from_python(target);
  return to_python(core::extract_edge_evidence(core::record_of(from), core::record_of(to)));
}

py::object generate_graph_summary(py::handle nodes, py::handle edges, py::handle workflows) {
  return to_python(core::generate_graph_summary(from_python_sized_items(nodes),
                                                from_python_sized_items(edges),
                                                from_python_sized_items(workflows)));
}

// Any iterable of roles; the file and the function names are accepted and not consulted.
py::str classify_workflow(py::handle roles, py::handle context_name, py::handle, py::handle) {
  lang::Value role_list = from_python(py::list(py::reinterpret_borrow<py::object>(roles)));
  return to_pystr(core::classify_workflow(role_list.as_list(), from_python(context_name)));
}

}  // namespace

void define_workflows(py::module_& m) {
  m.def("detect_workflow_patterns", &detect_workflow_patterns, "detections"_a, "contexts"_a);
  m.def("build_call_graph", &build_call_graph, "detections"_a, "workflows"_a, "contexts"_a);
  m.def("_infer_node_type_from_context", &infer_node_type_from_context, "ctx"_a);
  m.def("_infer_node_type_from_detection", &infer_node_type_from_detection, "det"_a);
  m.def("_infer_role_from_call_type", &infer_role_from_call_type, "call_type"_a, "callee"_a = "");
  m.def("_normalize_node_name", &normalize_node_name, "qualified_name"_a);
  m.def("_categorize_edge_type", &categorize_edge_type, "label"_a);
  m.def("_get_edge_label_from_workflow", &get_edge_label_from_workflow, "source_type"_a,
        "target_type"_a, "wf_edges"_a);
  m.def("_infer_data_flow_edges", &infer_data_flow_edges, "detections"_a, "edges"_a, "edge_set"_a);
  m.def("_extract_edge_evidence", &extract_edge_evidence, "source"_a, "target"_a);
  m.def("_generate_graph_summary", &generate_graph_summary, "nodes"_a, "edges"_a, "workflows"_a);
  m.def("_classify_workflow", &classify_workflow, "roles"_a, "context_name"_a, "file_path"_a,
        "functions"_a);
}

}  // namespace kestrun::bind::treelens

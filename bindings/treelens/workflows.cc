#include "workflows.h"

#include <deque>

#include "host/collector_pause.h"
#include "host/py_value.h"
#include "lang/dynamic_access.h"
#include "module_names.h"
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

// Where the module's names hold its own functions, the records are converted once each way;
// else the helpers that a caller replaced are handed the caller's own records, and the result
// holds the very objects those helpers were handed or gave back.
py::object detect_workflow_patterns(py::handle module, py::handle detections, py::handle contexts) {
  ModuleNamesNow names(module, nullptr);
  ThroughModule* through = names.through_module();
  if (!through) {
    return to_python_records(core::detect_workflow_patterns(
        from_python_items(detections), from_python_items(contexts), names.names()));
  }
  return through->give(core::detect_workflow_patterns(through->take_items(detections),
                                                      through->take_items(contexts), *through));
}

py::object build_call_graph(py::handle module, py::handle detections, py::handle workflows,
                            py::handle contexts) {
  ModuleNamesNow names(module, nullptr);
  ThroughModule* through = names.through_module();
  if (!through) {
    return to_python_records(core::build_call_graph(from_python_items(detections),
                                                    from_python_sized_items(workflows),
                                                    from_python_items(contexts), names.names()));
  }
  lang::Value detection_list = through->take_items(detections);
  if (PyObject_Size(workflows.ptr()) < 0) throw py::error_already_set();
  lang::Value workflow_list = through->take_items(workflows);
  return through->give(core::build_call_graph(detection_list, workflow_list,
                                              through->take_items(contexts), *through));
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

// The roles of the two call types come from the module's _infer_role_from_call_type. The edges
// are taken from the iterable as the pass reaches them, as the loop over them would: it stops at
// its match, so those behind it are never read (nor converted, call after call).
py::object get_edge_label_from_workflow(py::handle module, py::handle source_type,
                                        py::handle target_type, py::handle wf_edges) {
  ModuleNamesNow names(module, nullptr);
  lang::Value source = from_python(source_type);
  lang::Value target = from_python(target_type);
  py::object items;
  std::deque<lang::Value> read;
  core::WorkflowEdgeLabeler labeler(
      [&](size_t index) -> const lang::Value* {
        if (!items) items = py::reinterpret_steal<py::object>(PyObject_GetIter(wf_edges.ptr()));
        if (!items) throw py::error_already_set();
        while (read.size() <= index) {
          py::object entry = py::reinterpret_steal<py::object>(PyIter_Next(items.ptr()));
          if (!entry) {
            if (PyErr_Occurred()) throw py::error_already_set();
            return nullptr;
          }
          read.push_back(from_python(entry));
        }
        return &read[index];
      },
      names.names());
  return to_python(labeler.label(source, target));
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
  const std::vector<py::object> added = held_items(to_python_records(
      lang::Value::list(lang::List(edge_list.as_list().begin() + static_cast<std::ptrdiff_t>(known),
                                   edge_list.as_list().end()))));
  for (const py::object& edge : added) append(edge);
  py::object add = edge_set.attr("add");
  for (const lang::Value& key : index.added_keys()) add(to_python(key));
}

py::object extract_edge_evidence(py::handle source, py::handle target) {
  lang::Value from = from_python(source);
  lang::Value to = from_python(target);
  return to_python(core::extract_edge_evidence(from, to));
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
  py::handle self = m;
  m.def(
      "detect_workflow_patterns",
      [self](py::handle detections, py::handle contexts) {
        return detect_workflow_patterns(self, detections, contexts);
      },
      "detections"_a, "contexts"_a);
  m.def(
      "build_call_graph",
      [self](py::handle detections, py::handle workflows, py::handle contexts) {
        return build_call_graph(self, detections, workflows, contexts);
      },
      "detections"_a, "workflows"_a, "contexts"_a);
  m.def("_infer_node_type_from_context", &infer_node_type_from_context, "ctx"_a);
  m.def("_infer_node_type_from_detection", &infer_node_type_from_detection, "det"_a);
  m.def("_infer_role_from_call_type", &infer_role_from_call_type, "call_type"_a, "callee"_a = "");
  m.def("_normalize_node_name", &normalize_node_name, "qualified_name"_a);
  m.def("_categorize_edge_type", &categorize_edge_type, "label"_a);
  m.def(
      "_get_edge_label_from_workflow",
      [self](py::handle source_type, py::handle target_type, py::handle wf_edges) {
        return get_edge_label_from_workflow(self, source_type, target_type, wf_edges);
      },
      "source_type"_a, "target_type"_a, "wf_edges"_a);
  m.def("_infer_data_flow_edges", &infer_data_flow_edges, "detections"_a, "edges"_a, "edge_set"_a);
  m.def("_extract_edge_evidence", &extract_edge_evidence, "source"_a, "target"_a);
  m.def("_generate_graph_summary", &generate_graph_summary, "nodes"_a, "edges"_a, "workflows"_a);
  m.def("_classify_workflow", &classify_workflow, "roles"_a, "context_name"_a, "file_path"_a,
        "functions"_a);
}

}  // namespace kestrun::bind::treelens

/*
 * Decides, each time, whether the driver and workflow code use the core's own implementations or
 * go through the module's Python names. At module start, record_module_names stores the object
 * each name held. ModuleNamesNow compares the current names with those records, and also checks
 * FileWalker.walk_python_files and the scanner and extractor classes; it picks the core's
 * ModuleNames when all of them match, and ThroughModule otherwise. ThroughModule calls the
 * module's current objects, converting core values with give and Python results with take, yet its
 * helper methods still run in the core for each helper that holds its recorded function.
 * ScannerThroughModule and ExtractorThroughModule wrap the module's scanner and extractor
 * instances in the same way.
 */
#include "module_names.h"

#include <array>
#include <utility>
#include <vector>

#include "host/py_import.h"
#include "lang/path.h"
#include "scanner/core/ast_scanner/workflows/detection_view.h"
#include "scanner_class.h"
#include "signatures.h"

namespace kestrun::bind::treelens {

namespace {

namespace core = scanner::ast_scanner;
namespace workflows = core::workflows;

// Indexed by core::EntryPoint.
constexpr std::array<const char*, 8> kEntryPointNames = {
    "extract_signatures_from_file",
    "extract_signatures_from_directory",
    "extract_context_from_file",
    "extract_context_from_directory",
    "scan_file",
    "scan_directory",
    "extract_metadata_from_file",
    "extract_metadata_from_directory",
};

// Indexed by ThroughModule::Helper.
constexpr std::array<const char*, 10> kHelperNames = {
    "_classify_workflow",
    "_normalize_node_name",
    "_infer_node_type_from_context",
    "_infer_node_type_from_detection",
    "_infer_role_from_call_type",
    "_categorize_edge_type",
    "_get_edge_label_from_workflow",
    "_extract_edge_evidence",
    "_infer_data_flow_edges",
    "_generate_graph_summary",
};

// Presents a Python ASTScanner instance as the core's FileScanner, with every call going through
// that instance's methods.
class ScannerThroughModule : public core::FileScanner {
 public:
  // module is held by reference, so the ThroughModule must outlive this wrapper.
  ScannerThroughModule(py::object scanner, const std::string& source, ThroughModule& module)
      : scanner_(std::move(scanner)), source_(source), module_(module) {}
  lang::Value scan_source() override { return module_.take(scanner_.attr("scan_source")()); }
  lang::Value extract_metadata(const lang::Value& detections,
                               const lang::Value& args_data) override {
    return module_.take(scanner_.attr("extract_metadata")(
        module_.give(detections), module_.give(args_data), to_pystr(source_)));
  }
  // A scan through the module leaves no tree here, so the core is given none to reuse.
  std::shared_ptr<const core::ParsedSource> parsed() const override { return nullptr; }

 private:
  py::object scanner_;
  std::string source_;
  ThroughModule& module_;
};

class ExtractorThroughModule : public core::FileExtractor {
 public:
  ExtractorThroughModule(py::object extractor, ThroughModule& module)
      : extractor_(std::move(extractor)), module_(module) {}
  // The parsed tree argument is dropped, since the Python extractor takes only text.
  lang::Value extract_from_source(const std::string& source,
                                  std::shared_ptr<const core::ParsedSource>) override {
    return module_.take(extractor_.attr("extract_from_source")(to_pystr(source)));
  }
  lang::Value extract_context(const lang::Value& signatures, const std::string& source) override {
    return module_.take(
        extractor_.attr("extract_context")(module_.give(signatures), to_pystr(source)));
  }

 private:
  py::object extractor_;
  ThroughModule& module_;
};

// What the module's names held once it had defined them: (interned name, the object); the
// helpers last, in kHelperNames' order.
std::vector<std::pair<PyObject*, PyObject*>>* recorded = nullptr;  // leaked with the module
// The index in recorded of the first helper; record_module_names sets it to 7 plain names plus 8
// entry points, which is 15.
size_t first_helper = 0;
PyObject* file_walker = nullptr;
PyObject* walker_name = nullptr;
PyObject* walker_function = nullptr;

// Compares by identity, so a name rebound to an equal but different object counts as changed.
bool names_untouched(py::handle module) {
  PyObject* dict = PyModule_GetDict(module.ptr());
  for (const auto& [name, object] : *recorded) {
    // Null here means either a missing name, which counts as a change, or a lookup error, which
    // the next line rethrows.
    if (PyDict_GetItemWithError(dict, name) != object) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return false;
    }
  }
  // _PyType_Lookup searches the class and its bases without calling descriptors, so a
  // walk_python_files replaced on FileWalker is noticed.
  return _PyType_Lookup(reinterpret_cast<PyTypeObject*>(file_walker), walker_name) ==
             walker_function &&
         scanner_class_untouched() && extractor_class_untouched();
}

// A replacement may answer with anything: print() shows its str(), a file takes text only.
core::Rendered rendered(py::handle answer) {
  // A str answer passes through as is; any other answer gives its str() along with its type name,
  // so a dict answer gives its text and "dict".
  if (PyUnicode_Check(answer.ptr())) return {from_pystr(answer)};
  return {from_pystr(py::str(answer)), Py_TYPE(answer.ptr())->tp_name};
}

}  // namespace

// The order must match kHelperNames, because replaced() uses a Helper value to index the recorded
// helpers.
enum class ThroughModule::Helper : size_t {
  ClassifyWorkflow,
  NormalizeNodeName,
  InferNodeTypeFromContext,
  InferNodeTypeFromDetection,
  InferRoleFromCallType,
  CategorizeEdgeType,
  GetEdgeLabelFromWorkflow,
  ExtractEdgeEvidence,
  InferDataFlowEdges,
  GenerateGraphSummary,
};

// ASTScanner is looked up on each call, so a class rebound on the module is the one constructed.
std::unique_ptr<core::FileScanner> ThroughModule::scanner(const std::string& file_path,
                                                          const std::string& source) {
  py::object scanner = module_global(module_, "ASTScanner")(to_pystr(file_path), to_pystr(source));
  return std::make_unique<ScannerThroughModule>(std::move(scanner), source, *this);
}

std::unique_ptr<core::FileExtractor> ThroughModule::extractor(const std::string& file_path) {
  return std::make_unique<ExtractorThroughModule>(
      module_global(module_, "FeatureSignatureExtractor")(to_pystr(file_path)), *this);
}

lang::Value ThroughModule::detect_workflow_patterns(const lang::Value& detections,
                                                    const lang::Value& contexts) {
  return take(module_global(module_, "detect_workflow_patterns")(give(detections), give(contexts)));
}

lang::Value ThroughModule::build_call_graph(const lang::Value& detections,
                                            const lang::Value& workflows,
                                            const lang::Value& contexts) {
  return take(module_global(module_, "build_call_graph")(give(detections), give(workflows),
                                                         give(contexts)));
}

lang::Value ThroughModule::entry_point(core::EntryPoint entry, const std::string& path) {
  // The cast indexes kEntryPointNames, so core::EntryPoint's order must match that array.
  return take(module_global(module_, kEntryPointNames[static_cast<size_t>(entry)])(to_pystr(path)));
}

std::vector<std::string> ThroughModule::walk_python_files(const std::string& directory) {
  std::vector<std::string> paths;
  for (py::handle path :
       module_global(module_, "FileWalker").attr("walk_python_files")(to_pystr(directory))) {
    paths.push_back(from_pypath(path));
  }
  return paths;
}

core::Rendered ThroughModule::format_output(const lang::Value& results,
                                            const std::string& format_type) {
  return rendered(module_global(module_, "format_output")(give(results), to_pystr(format_type)));
}

core::Rendered ThroughModule::format_global_graph_pretty(const lang::Value& global_graph) {
  return rendered(module_global(module_, "_format_global_graph_pretty")(give(global_graph)));
}

void ThroughModule::write_output(const std::string& output_path, const lang::Value& results,
                                 const std::string& format_type) {
  // Goes through this object's format_output, so a replaced format_output decides what the file
  // contains.
  core::write_rendered(output_path, format_output(results, format_type));
}

py::object ThroughModule::give(const lang::Value& value) {
  given_.push_back(value);
  return conversion_.to_python(value);
}

// A null answer tells callers to run the core's version; any other object the name now holds gets
// called, even one equal to the recorded one.
py::object ThroughModule::replaced(Helper helper) {
  const auto& [name, own] = (*recorded)[first_helper + static_cast<size_t>(helper)];
  py::object current = module_global(module_, name);
  if (current.ptr() == own) return py::object();
  return current;
}

// A helper that holds the module's own function runs in the core: called through the module, it
// would convert the records it reads at every node and edge.

lang::Value ThroughModule::classify_workflow(const lang::Value& roles,
                                             const lang::Value& context_name,
                                             const lang::Value& file_path,
                                             const std::set<std::string>& functions) {
  py::object function = replaced(Helper::ClassifyWorkflow);
  if (!function) return ModuleNames::classify_workflow(roles, context_name, file_path, functions);
  py::set names;
  // The core's set of function names reaches Python as a set of str.
  for (const std::string& name : functions) names.add(to_pystr(name));
  return take(function(give(roles), give(context_name), give(file_path), names));
}

lang::Value ThroughModule::normalize_node_name(const lang::Value& qualified_name) {
  py::object function = replaced(Helper::NormalizeNodeName);
  if (!function) return ModuleNames::normalize_node_name(qualified_name);
  return take(function(give(qualified_name)));
}

lang::Value ThroughModule::infer_node_type_from_context(const lang::Value& context) {
  py::object function = replaced(Helper::InferNodeTypeFromContext);
  if (!function) return ModuleNames::infer_node_type_from_context(context);
  return take(function(give(context)));
}

lang::Value ThroughModule::infer_node_type_from_detection(
    const workflows::DetectionView& detection) {
  py::object function = replaced(Helper::InferNodeTypeFromDetection);
  if (!function) return ModuleNames::infer_node_type_from_detection(detection);
  // The replacement receives the record the view reads, not the view.
  return take(function(give(detection.item())));
}

lang::Value ThroughModule::infer_role_from_call_type(const lang::Value& call_type,
                                                     const lang::Value* callee) {
  py::object function = replaced(Helper::InferRoleFromCallType);
  if (!function) return ModuleNames::infer_role_from_call_type(call_type, callee);
  // With no callee, the replacement is called with one argument instead of being passed None as a
  // second.
  if (!callee) return take(function(give(call_type)));
  return take(function(give(call_type), give(*callee)));
}

lang::Value ThroughModule::categorize_edge_type(const lang::Value& label) {
  py::object function = replaced(Helper::CategorizeEdgeType);
  if (!function) return ModuleNames::categorize_edge_type(label);
  return take(function(give(label)));
}

lang::Value ThroughModule::get_edge_label_from_workflow(const lang::Value& source_type,
                                                        const lang::Value& target_type,
                                                        const lang::Value& wf_edges,
                                                        workflows::WorkflowEdgeLabeler& labeler) {
  py::object function = replaced(Helper::GetEdgeLabelFromWorkflow);
  if (!function) {
    return ModuleNames::get_edge_label_from_workflow(source_type, target_type, wf_edges, labeler);
  }
  // The labeler is not passed on; a replacement works only from the three values.
  return take(function(give(source_type), give(target_type), give(wf_edges)));
}

lang::Value ThroughModule::extract_edge_evidence(const workflows::DetectionView& source,
                                                 const workflows::DetectionView& target) {
  py::object function = replaced(Helper::ExtractEdgeEvidence);
  if (!function) return ModuleNames::extract_edge_evidence(source, target);
  return take(function(give(source.item()), give(target.item())));
}

// The replacement is handed the edge list and the set of the keys of its edges, and may change
// both in place; the list it leaves is the graph's.
void ThroughModule::infer_data_flow_edges(const lang::Value& detections,
                                          const std::vector<workflows::DetectionView>& views,
                                          lang::Value& edges, workflows::EdgeIndex& index) {
  py::object function = replaced(Helper::InferDataFlowEdges);
  if (!function) return ModuleNames::infer_data_flow_edges(detections, views, edges, index);
  py::object edge_list = give(edges);
  py::set edge_set;
  // Each edge must be a dict that holds from, to and label, since find's answers are dereferenced
  // without a check.
  for (const lang::Value& edge : edges.as_list()) {
    const lang::Dict& fields = edge.as_dict();
    edge_set.add(py::make_tuple(give(*fields.find("from")), give(*fields.find("to")),
                                give(*fields.find("label"))));
  }
  function(give(detections), edge_list, edge_set);
  // The list is read back because the replacement may add or remove edges in place; changes to
  // edge_set are not read, and index is left as it was.
  edges = take(edge_list);
}

lang::Value ThroughModule::generate_graph_summary(const lang::Value& nodes,
                                                  const lang::Value& edges,
                                                  const lang::Value& workflows) {
  py::object function = replaced(Helper::GenerateGraphSummary);
  if (!function) return ModuleNames::generate_graph_summary(nodes, edges, workflows);
  return take(function(give(nodes), give(edges), give(workflows)));
}

// The choice is made once, when this object is built; names rebound during its life are not
// noticed.
ModuleNamesNow::ModuleNamesNow(py::handle module, core::Catalogue* catalogue) {
  if (names_untouched(module)) {
    own_.emplace(catalogue);
  } else {
    through_module_.emplace(module);
  }
}

core::ModuleNames& ModuleNamesNow::names() {
  if (own_) return *own_;
  return *through_module_;
}

void record_module_names(py::handle module) {
  recorded = new std::vector<std::pair<PyObject*, PyObject*>>();
  std::vector<const char*> names = {"ASTScanner",
                                    "FeatureSignatureExtractor",
                                    "FileWalker",
                                    "detect_workflow_patterns",
                                    "build_call_graph",
                                    "format_output",
                                    "_format_global_graph_pretty"};
  names.insert(names.end(), kEntryPointNames.begin(), kEntryPointNames.end());
  first_helper = names.size();
  names.insert(names.end(), kHelperNames.begin(), kHelperNames.end());
  for (const char* name : names) {
    // Each recorded object gets a new reference that is never released, so it stays alive and its
    // identity stays distinct for the comparisons.
    recorded->emplace_back(PyUnicode_InternFromString(name),
                           py::object(module.attr(name)).release().ptr());
  }
  file_walker = module.attr("FileWalker").ptr();
  walker_name = PyUnicode_InternFromString("walk_python_files");
  // The lookup answers a borrowed pointer, or null when no class in FileWalker's chain defines the
  // method.
  walker_function = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(file_walker), walker_name);
}

}  // namespace kestrun::bind::treelens

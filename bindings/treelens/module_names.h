// The module's classes and functions as the module's own code reaches them at a call: the
// core's while the caller has replaced none of them (on the module, or a method of one of its
// classes), else each one looked up on the module and called there. The helpers of the workflow
// and call-graph code, called per node and edge, are called there only where they are replaced.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/py_value.h"
#include "scanner/core/ast_scanner/module_names.h"

// Hidden like pybind11's own types, which the classes here hold.
#pragma GCC visibility push(hidden)

namespace kestrun::bind::treelens {

namespace py = pybind11;

// The names through the module, whatever they hold now.
class ThroughModule : public scanner::ast_scanner::ModuleNames {
 public:
  explicit ThroughModule(py::handle module) : module_(module) {}
  std::unique_ptr<scanner::ast_scanner::FileScanner> scanner(const std::string& file_path,
                                                             const std::string& source) override;
  std::unique_ptr<scanner::ast_scanner::FileExtractor> extractor(
      const std::string& file_path) override;
  lang::Value detect_workflow_patterns(const lang::Value& detections,
                                       const lang::Value& contexts) override;
  lang::Value build_call_graph(const lang::Value& detections, const lang::Value& workflows,
                               const lang::Value& contexts) override;
  lang::Value entry_point(scanner::ast_scanner::EntryPoint entry, const std::string& path) override;
  std::vector<std::string> walk_python_files(const std::string& directory) override;
  scanner::ast_scanner::Rendered format_output(const lang::Value& results,
                                               const std::string& format_type) override;
  scanner::ast_scanner::Rendered format_global_graph_pretty(
      const lang::Value& global_graph) override;
  void write_output(const std::string& output_path, const lang::Value& results,
                    const std::string& format_type) override;

  lang::Value classify_workflow(const lang::Value& roles, const lang::Value& context_name,
                                const lang::Value& file_path,
                                const std::set<std::string>& functions) override;
  lang::Value normalize_node_name(const lang::Value& qualified_name) override;
  lang::Value infer_node_type_from_context(const lang::Value& context) override;
  lang::Value infer_node_type_from_detection(
      const scanner::ast_scanner::workflows::DetectionView& detection) override;
  lang::Value infer_role_from_call_type(const lang::Value& call_type,
                                        const lang::Value* callee) override;
  lang::Value categorize_edge_type(const lang::Value& label) override;
  lang::Value get_edge_label_from_workflow(
      const lang::Value& source_type, const lang::Value& target_type, const lang::Value& wf_edges,
      scanner::ast_scanner::workflows::WorkflowEdgeLabeler& labeler) override;
  lang::Value extract_edge_evidence(
      const scanner::ast_scanner::workflows::DetectionView& source,
      const scanner::ast_scanner::workflows::DetectionView& target) override;
  void infer_data_flow_edges(
      const lang::Value& detections,
      const std::vector<scanner::ast_scanner::workflows::DetectionView>& views, lang::Value& edges,
      scanner::ast_scanner::workflows::EdgeIndex& index) override;
  lang::Value generate_graph_summary(const lang::Value& nodes, const lang::Value& edges,
                                     const lang::Value& workflows) override;

  // One conversion for the whole call: a record handed back to the module is the very object
  // the module gave.
  lang::Value take(py::handle object) { return conversion_.from_python(object); }
  // What `for item in object` visits, as take() gives it.
  lang::Value take_items(py::handle object) { return conversion_.from_python_items(object); }
  py::object give(const lang::Value& value);

 private:
  // The module's object under a helper's name when a caller has replaced it; null while the
  // name holds the module's own function.
  enum class Helper : size_t;
  py::object replaced(Helper helper);

  py::handle module_;
  RoundTrip conversion_;
  // The conversion knows containers by address, so those it gave out must outlive it.
  std::vector<lang::Value> given_;
};

class ModuleNamesNow {
 public:
  // `catalogue` serves the core's own names.
  ModuleNamesNow(py::handle module, scanner::ast_scanner::Catalogue* catalogue);
  bool own() const { return own_.has_value(); }
  scanner::ast_scanner::ModuleNames& names();
  // Null while the core's own names serve.
  ThroughModule* through_module() { return through_module_ ? &*through_module_ : nullptr; }

 private:
  std::optional<scanner::ast_scanner::OwnModuleNames> own_;
  std::optional<ThroughModule> through_module_;
};

// Remembers what the module's names hold once the module has defined them all.
void record_module_names(py::handle module);

}  // namespace kestrun::bind::treelens

#pragma GCC visibility pop

// The stage-1 feature classifier's extension module.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "host/declared_signatures.h"
#include "host/interrupt.h"
#include "host/module_init.h"
#include "host/py_value.h"
#include "scanner/core/stage1_classifier/feature_file.h"
#include "scanner/core/stage1_classifier/feature_flags.h"
#include "scanner/core/stage1_classifier/feature_grouping.h"
#include "scanner/core/stage1_classifier/feature_record.h"

namespace kestrun::bind {

namespace {

namespace classifier = scanner::stage1_classifier;

// Feature nodes are read as walks and links as items before the core infers the flags.
py::object infer_flags_from_nodes(const py::handle& feature_nodes, const py::handle& links) {
  return to_python(classifier::infer_flags_from_nodes(from_python_walks(feature_nodes),
                                                      from_python_items(links)));
}

py::str determine_feature_kind(const py::handle& flags) {
  return to_pystr(classifier::determine_feature_kind(from_python(flags)));
}

py::object classify_feature(const py::handle& feature_nodes, const py::handle& links,
                            const py::handle& pulled_helper_count) {
  // pulled_helper_count is converted as a generic value; Python's default is 0.
  return to_python(classifier::classify_feature(from_python_walks(feature_nodes),
                                                from_python_items(links),
                                                from_python(pulled_helper_count)));
}

py::object feature_key_from_node(const py::handle& node) {
  return to_python(classifier::feature_key_from_node(from_python(node)));
}

// The document is converted once. drop_released runs only after the classifier's answer has been
// turned back into Python objects.
py::object classify_all_features(const py::handle& merged_data) {
  lang::Value document = from_python(merged_data);
  py::object features = to_python(classifier::classify_all_features(document));
  host::drop_released(document);
  return features;
}

py::str run_classifier(const py::handle& context_path, const py::handle& output_path) {
  // Both paths are converted before the core runs, and the core's text result comes back as a str.
  return to_pystr(classifier::run_classifier(from_pypath(context_path), from_pypath(output_path)));
}

// The arguments are read when main runs, so a caller may set sys.argv first.
void run_main() {
  // Every entry of sys.argv, including the program name at index 0, is converted to text and
  // passed in its order.
  std::vector<std::string> argv;
  for (const py::handle& argument : py::module_::import("sys").attr("argv")) {
    argv.push_back(from_pystr(argument));
  }
  classifier::run_command_line(argv);
}

}  // namespace

}  // namespace kestrun::bind

PYBIND11_MODULE(sortgate, m) {
  namespace py = pybind11;
  using namespace kestrun::bind;
  init_host_services(m);
  m.def("_infer_flags_from_nodes", &infer_flags_from_nodes, py::arg("feature_nodes"),
        py::arg("links"));
  m.def("_determine_feature_kind", &determine_feature_kind, py::arg("flags"));
  m.def("classify_feature", &classify_feature, py::arg("feature_nodes"), py::arg("links"),
        py::arg("pulled_helper_count") = 0);
  m.def("_feature_key_from_node", &feature_key_from_node, py::arg("node"));
  m.def("classify_all_features", &classify_all_features, py::arg("merged_data"));
  m.def("run_classifier", &run_classifier, py::arg("context_path"), py::arg("output_path"));
  // main takes no Python arguments and reads them from sys.argv instead.
  m.def("main", &run_main);
  kestrun::bind::declare_signatures(m);
}

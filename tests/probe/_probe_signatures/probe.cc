// Test-only: times the signature and context pass on a tree the caller already parsed, the
// way the global analysis hands its scanner's tree over.
#include <pybind11/pybind11.h>

#include <chrono>
#include <string>

#include "host/module_init.h"
#include "host/py_value.h"
#include "scanner/core/ast_scanner/signatures/context.h"
#include "scanner/core/ast_scanner/signatures/extractor.h"
#include "syntax/parser.h"

namespace py = pybind11;

namespace {

// (seconds spent on signatures and contexts, number of context records)
py::tuple signature_pass_seconds(py::handle source, py::handle filename) {
  namespace core = kestrun::scanner::ast_scanner;
  const std::string text = kestrun::bind::from_pystr(source);
  const std::string path = kestrun::bind::from_pystr(filename);
  kestrun::syntax::Tree tree = kestrun::syntax::parse(text, path);
  const auto start = std::chrono::steady_clock::now();
  kestrun::lang::Value signatures = core::extract_signatures(path, text, &tree);
  kestrun::lang::Value contexts = core::extract_contexts(path, signatures, text, &tree);
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  return py::make_tuple(spent.count(), contexts.as_list().size());
}

}  // namespace

PYBIND11_MODULE(_probe_signatures, m) {
  kestrun::bind::init_host_services(m);
  m.def("signature_pass_seconds", &signature_pass_seconds);
}

// kestrun.common.project_context: git facts, the fingerprint and project id, the local scan
// state file and the customer project context. Converts arguments, calls the core in
// src/common/project_context/, converts back.
#include <pybind11/pybind11.h>

#include "host/declared_signatures.h"
#include "host/module_init.h"
#include "module_name.h"

namespace kestrun::bind::originmark {

void bind_git_facts(pybind11::module_& m);
void bind_identity(pybind11::module_& m);
void bind_scan_state(pybind11::module_& m);
void bind_context(pybind11::module_& m);

std::string& module_name() {
  static std::string name;
  return name;
}

pybind11::object module_attribute(const char* name) {
  return pybind11::module_::import(module_name().c_str()).attr(name);
}

}  // namespace kestrun::bind::originmark

PYBIND11_MODULE(originmark, m) {
  namespace originmark = kestrun::bind::originmark;
  kestrun::bind::init_host_services(m);
  originmark::module_name() = pybind11::str(m.attr("__name__"));
  originmark::bind_git_facts(m);
  originmark::bind_identity(m);
  originmark::bind_scan_state(m);
  originmark::bind_context(m);
  kestrun::bind::declare_signatures(m);
}

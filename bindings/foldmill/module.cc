// The repository-digest preprocessor's extension module.
#include <pybind11/pybind11.h>

#include "host/declared_signatures.h"
#include "host/module_init.h"

namespace kestrun::bind {
void bind_extractors(pybind11::module_& m);
void bind_artifacts(pybind11::module_& m);
}  // namespace kestrun::bind

PYBIND11_MODULE(foldmill, m) {
  kestrun::bind::init_host_services(m);
  // In the order the module defines its names: extractors first, then the artifacts.
  kestrun::bind::bind_extractors(m);
  kestrun::bind::bind_artifacts(m);
  kestrun::bind::declare_signatures(m);
}

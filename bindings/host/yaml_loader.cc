// The YAML reader over PyYAML's safe loader. Timestamps are read as text. The document stays a
// Python object that the core reads part by part.
#include <pybind11/pybind11.h>

#include "host/py_document.h"
#include "host/py_value.h"
#include "host/yaml.h"

namespace kestrun::bind {

namespace {

class PyYamlReader : public host::YamlReader {
 public:
  PyYamlReader(py::object yaml, py::object loader_class)
      : yaml_(std::move(yaml)), loader_class_(std::move(loader_class)) {}

  lang::DocumentNode::Ptr load_file(lang::FileDescriptor opened, const std::string& path) override {
    try {
      // The opener hands over the core's descriptor, so the file object still carries the path.
      py::cpp_function opener([&opened](py::handle, py::handle) { return opened.release(); });
      py::object file = py::module_::import("io").attr("open")(
          to_pystr(path), "r", py::arg("encoding") = "utf-8", py::arg("opener") = opener);
      py::object document;
      try {
        document = yaml_.attr("load")(file, py::arg("Loader") = loader_class_);
      } catch (...) {
        file.attr("close")();
        throw;
      }
      file.attr("close")();
      return py_document(document);
    } catch (py::error_already_set& error) {
      // Interruptions and exit requests are no problem of the file: they pass unchanged.
      if (!error.matches(PyExc_Exception)) throw;
      throw host::YamlError(py::str(error.value()).cast<std::string>());
    } catch (const py::builtin_exception& error) {
      throw host::YamlError(error.what());
    }
  }

 private:
  py::object yaml_;
  py::object loader_class_;
};

}  // namespace

// nullptr when PyYAML cannot be imported. Leaked on purpose: it holds Python objects.
host::YamlReader* make_python_yaml_reader() {
  py::object yaml;
  try {
    yaml = py::module_::import("yaml");
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_ImportError)) throw;
    return nullptr;
  }
  py::object safe_loader = yaml.attr("SafeLoader");
  py::object loader_class =
      py::module_::import("builtins")
          .attr("type")("TextTimestampSafeLoader", py::make_tuple(safe_loader), py::dict());
  loader_class.attr("add_constructor")("tag:yaml.org,2002:timestamp",
                                       safe_loader.attr("construct_yaml_str"));
  return new PyYamlReader(std::move(yaml), std::move(loader_class));
}

}  // namespace kestrun::bind

// The extension module verbdesk (public name kestrun.scanner.commands): the "scan" sub-command.
// The scanner service and the configuration reader are the names bound at load, looked up at
// every call.
#include <pybind11/pybind11.h>

#include <string>

#include "host/declared_signatures.h"
#include "host/host_error.h"
#include "host/module_init.h"
#include "host/py_arguments.h"
#include "host/py_import.h"
#include "host/py_value.h"
#include "scanner/commands/scan_command.h"

namespace kestrun::bind {

namespace {

namespace core = scanner::commands;
using lang::HostError;
using lang::Value;

// A value with no core form is the handler's TypeError, reported as any other error.
Value core_value(py::handle value) {
  try {
    return from_python(value);
  } catch (const py::builtin_exception& error) {
    throw lang::PyError(lang::PyErrorKind::TypeError, error.what());
  }
}

// Flags are only tested for truth; a set path is a path (text or path object).
Value option_value(std::string_view name, py::handle value) {
  if (name == "verbose" || name == "skip_upload") return Value(is_true(value));
  if (name == "path" && is_true(value)) return Value(from_pypath(value));
  return core_value(value);
}

class ModuleHost : public core::CommandHost {
 public:
  ModuleHost(py::handle module, py::handle args, py::handle config = py::none())
      : module_(module), args_(args), config_(config) {}

  // The package's configuration and scan errors are told apart from every other error.
  template <typename Call>
  auto guarded(Call call) -> decltype(call()) {
    return guarded_call(call, [this](py::error_already_set& error) {
      if (error.matches(module_.attr("ConfigurationError"))) return HostError::Kind::Configuration;
      if (error.matches(module_.attr("ScanError"))) return HostError::Kind::Scan;
      return HostError::Kind::Other;
    });
  }

  // Absent attributes are left out.
  Value read_options(std::initializer_list<const char*> names) override {
    return guarded([&] {
      Value options = Value::dict();
      for (const char* name : names) {
        if (py::hasattr(args_, name)) options[name] = option_value(name, args_.attr(name));
      }
      return options;
    });
  }
  // Read through the map's own get, as the handler would read them.
  Value read_config(std::initializer_list<const char*> keys) override {
    return guarded([&] {
      Value config = Value::dict();
      py::object absent = py::module_::import("builtins").attr("object")();
      py::object get = config_.attr("get");
      for (const char* key : keys) {
        py::object value = get(key, absent);
        if (!value.is(absent)) config[key] = core_value(value);
      }
      return config;
    });
  }
  Value load_config_file() override {
    return guarded([&] { return from_python(module_.attr("load_config_file")()); });
  }
  void create_scanner(const Value& configure_arguments) override {
    guarded([&] {
      scanner_ = module_.attr("KestrunScanner")();
      py::dict keywords = to_python(configure_arguments);
      scanner_.attr("configure")(**keywords);
    });
  }
  Value scan(const Value& path, bool skip_upload) override {
    return guarded([&] {
      py::object result =
          scanner_.attr("scan")(to_python(path), py::arg("skip_upload") = skip_upload);
      Value fields = Value::dict();
      for (const char* name : {"status", "error", "scan_id", "local_output_dir"}) {
        fields[name] = from_python(result.attr(name));
      }
      fields["files_uploaded"] = py::len(result.attr("files_uploaded"));
      return fields;
    });
  }
  Value scanner_backend_url() override {
    return guarded([&] { return from_python(scanner_.attr("backend_url")); });
  }
  // Given the exception alone, the interpreter prints it also when it never passed a Python
  // frame and so has no traceback object.
  void print_traceback(std::exception_ptr error) override {
    py::module_::import("traceback").attr("print_exception")(exception_object(error));
  }

 private:
  py::handle module_;
  py::handle args_;
  py::handle config_;
  py::object scanner_;
};

void add_scanner_commands(py::handle module, py::handle subparsers) {
  host::CommandLineSpec spec = core::scan_command_spec();
  py::object parser =
      subparsers.attr("add_parser")("scan", py::arg("help") = to_pystr(spec.description));
  add_arguments(parser, spec);
  parser.attr("set_defaults")(py::arg("func") = module.attr("cmd_scan"));
}

}  // namespace

}  // namespace kestrun::bind

PYBIND11_MODULE(verbdesk, m) {
  using namespace kestrun::bind;
  init_host_services(m);
  m.attr("load_config_file") = import_name("kestrun.common", "load_config_file");
  for (const char* name : {"ConfigurationError", "ScanError"}) {
    m.attr(name) = import_name("kestrun.common.exceptions", name);
  }
  m.attr("KestrunScanner") = import_name("kestrun.scanner.scanner", "KestrunScanner");
  py::handle module = m;

  m.def(
      "add_scanner_commands",
      [module](py::handle subparsers) { add_scanner_commands(module, subparsers); },
      py::arg("subparsers"));
  m.def(
      "cmd_scan",
      [module](py::handle args) {
        ModuleHost host(module, args);
        return core::cmd_scan(host);
      },
      py::arg("args"));
  m.def(
      "run_scan",
      [module](py::handle args, py::handle config) {
        ModuleHost host(module, args, config);
        return core::run_scan(host);
      },
      py::arg("args"), py::arg("config"));
  kestrun::bind::declare_signatures(m);
}

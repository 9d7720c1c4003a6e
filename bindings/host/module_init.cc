#include "host/module_init.h"

#include <string>

#include "host/arg_parser.h"
#include "host/console.h"
#include "host/log.h"
#include "host/log_sink.h"
#include "host/yaml.h"

namespace kestrun::bind {

namespace py = pybind11;

host::Console* make_python_console();
host::ArgumentParser* make_python_argument_parser();
host::YamlReader* make_python_yaml_reader();
void register_error_translator();
void install_python_parser();
void install_interrupt_check();
void install_http_transport();
void install_clock();
void name_native_base();

namespace {

// The core's process-wide state (host services, the syntax bridge's node classes, the classes
// and modules the bindings keep) can hold one interpreter's objects only: the main one's. A
// legacy subinterpreter does not enforce the module's declaration, so the module does.
void refuse_subinterpreter(const py::module_& module) {
  if (PyInterpreterState_Get() == PyInterpreterState_Main()) return;
  throw py::import_error("module " + module.attr("__name__").cast<std::string>() +
                         " does not support loading in subinterpreters");
}

}  // namespace

void init_host_services(const py::module_& module) {
  refuse_subinterpreter(module);
  // The core keeps one sink and one console for the process; every module installs
  // equivalent ones, so whichever was installed last serves all.
  host::set_log_sink(make_python_log_sink());
  host::set_console(make_python_console());
  host::set_argument_parser(make_python_argument_parser());
  host::set_yaml_reader(make_python_yaml_reader());
  register_error_translator();
  install_python_parser();
  install_interrupt_check();
  install_http_transport();
  install_clock();
  name_native_base();
}

}  // namespace kestrun::bind

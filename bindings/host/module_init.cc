#include "host/module_init.h"

#include "host/arg_parser.h"
#include "host/console.h"
#include "host/log.h"
#include "host/yaml.h"

namespace kestrun::bind {

host::LogSink* make_python_log_sink();
host::Console* make_python_console();
host::ArgumentParser* make_python_argument_parser();
host::YamlReader* make_python_yaml_reader();
void register_error_translator();
void install_python_parser();
void install_interrupt_check();
void install_http_transport();
void install_clock();
void name_native_base();

void init_host_services() {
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

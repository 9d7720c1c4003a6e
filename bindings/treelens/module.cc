// The extension module treelens (public name kestrun.scanner.core.ast_scanner): logging set-up,
// the catalogue binding, the rule tables and the scanner class, in the order of the module's
// initialisation.
#include <pybind11/pybind11.h>

#include "declared_types.h"
#include "driver.h"
#include "global_analyzer.h"
#include "host/declared_signatures.h"
#include "host/log_sink.h"
#include "host/module_init.h"
#include "host/py_value.h"
#include "host/secret_log_handler.h"
#include "module_catalogue.h"
#include "module_names.h"
#include "scanner/core/ast_scanner/detection/tables.h"
#include "scanner/core/ast_scanner/logger.h"
#include "scanner_class.h"
#include "scanner_session.h"
#include "signatures.h"
#include "workflows.h"

namespace py = pybind11;

namespace {

namespace core = kestrun::scanner::ast_scanner;
using kestrun::bind::to_pystr;

// Converts a core name table into a Python list, keeping the table's order.
py::list name_list(core::Names names) {
  py::list out;
  for (std::string_view name : names) out.append(to_pystr(name));
  return out;
}

// Works like name_list but builds a set, so order is lost and duplicate names collapse into one.
py::set name_set(core::Names names) {
  py::set out;
  for (std::string_view name : names) out.add(to_pystr(name));
  return out;
}

// The interpreter facilities the module's code reads, under the names it reads them by.
void bind_facilities(py::module_& m) {
  // Each module becomes an attribute of this module, so code that looks up re or json among the
  // module's attributes finds the standard module.
  for (const char* name : {"argparse", "ast", "hashlib", "json", "logging", "os", "re", "sys"}) {
    m.attr(name) = py::module_::import(name);
  }
  m.attr("Path") = py::module_::import("pathlib").attr("Path");
  py::module_ typing = py::module_::import("typing");
  for (const char* name : {"Any", "Dict", "List", "Optional", "Set", "Union"}) {
    m.attr(name) = typing.attr(name);
  }
}

void configure_logging(py::module_& m) {
  py::module_ logging = py::module_::import("logging");
  // Set up only when the root logger has no handler: a process's own set-up stays as it was.
  py::object console = kestrun::bind::secret_handler_class(core::kModuleName)();
  logging.attr("basicConfig")(py::arg("handlers") = py::make_tuple(console),
                              py::arg("level") = logging.attr("INFO"),
                              py::arg("format") = "%(asctime)s - %(levelname)s - %(message)s",
                              py::arg("datefmt") = "%Y-%m-%d %H:%M:%S");
  // The logger is named after the module, so messages from the core and from Python share one
  // logger.
  m.attr("logger") = logging.attr("getLogger")(core::kModuleName);
  kestrun::bind::log_through_module(m, core::kModuleName);
}

void define_tables(py::module_& m) {
  py::dict llm_patterns;
  // Each provider becomes a key whose value is its list of fragments; a provider listed twice
  // keeps its last list.
  for (const core::ProviderFragments& entry : core::kLlmPatterns) {
    llm_patterns[to_pystr(entry.provider)] = name_list(entry.fragments);
  }
  m.attr("LLM_PATTERNS") = llm_patterns;
  m.attr("LLM_CONFIG_METHODS") = name_set(core::kLlmConfigMethods);
  m.attr("STREAMLIT_EVENT_PATTERNS") = name_set(core::kStreamlitEventPatterns);
  m.attr("TOOL_DECORATOR_PATTERNS") = name_list(core::kToolDecoratorPatterns);
  m.attr("TOOL_CONSTRUCTOR_PATTERNS") = name_list(core::kToolConstructorPatterns);
  m.attr("TOOL_REGISTRATION_PATTERNS") = name_list(core::kToolRegistrationPatterns);
  m.attr("TOOL_INVOCATION_METHODS") = name_list(core::kToolInvocationMethods);
  m.attr("AGENT_CONSTRUCTOR_PATTERNS") = name_list(core::kAgentConstructorPatterns);
  m.attr("TASK_CONSTRUCTOR_PATTERNS") = name_list(core::kTaskConstructorPatterns);
  m.attr("CREW_CONSTRUCTOR_PATTERNS") = name_list(core::kCrewConstructorPatterns);
  m.attr("MULTI_AGENT_ORCHESTRATION_METHODS") = name_list(core::kMultiAgentOrchestrationMethods);
  m.attr("AGENT_INVOCATION_METHODS") = name_list(core::kAgentInvocationMethods);
  m.attr("VALIDATION_PATTERNS") = name_list(core::kValidationPatterns);
}

}  // namespace

// record_module_names runs last because it reads every name it records from the module, ASTScanner
// and FileWalker among them, so each must already be set.
PYBIND11_MODULE(treelens, m) {
  kestrun::bind::init_host_services(m);
  kestrun::bind::treelens::set_scanner_module(m);
  bind_facilities(m);
  kestrun::bind::treelens::bind_catalogue(m);
  configure_logging(m);
  define_tables(m);
  m.attr("ASTScanner") = kestrun::bind::treelens::define_scanner_class();
  kestrun::bind::treelens::define_file_entry_points(m);
  kestrun::bind::treelens::define_signature_extractor(m);
  kestrun::bind::treelens::define_workflows(m);
  kestrun::bind::treelens::define_global_analyzer(m);
  kestrun::bind::treelens::define_driver(m);
  // Runs after every class and function has been defined on the module.
  kestrun::bind::declare_signatures(m, kestrun::bind::treelens::kDeclaredTypes);
  kestrun::bind::treelens::record_module_names(m);
}

/*
 * Puts the source-analysis driver on the module: the FileWalker class and skip tables, the file-
 * and directory-level entry points, the output renderings, run_scanner and main. Each call builds
 * a ModuleCatalogue and a ModuleNamesNow from the module as it is at that moment, and hands the
 * core that view of the names. run_scanner and main give the core DriverServices whose global_scan
 * runs the module's current GlobalAnalyzer. The scan runs wholly in the core when scan_all_in_core
 * accepts the class, and otherwise through an instance's Python scan_all.
 */
#include "driver.h"

#include <optional>
#include <string>

#include "global_analyzer.h"
#include "host/plain_class.h"
#include "host/py_import.h"
#include "host/py_value.h"
#include "lang/errors.h"
#include "module_catalogue.h"
#include "module_names.h"
#include "scanner/core/ast_scanner/driver/command_line.h"
#include "scanner/core/ast_scanner/driver/entry_points.h"
#include "scanner/core/ast_scanner/driver/file_walker.h"
#include "scanner/core/ast_scanner/driver/renderings.h"
#include "scanner/core/ast_scanner/driver/run_scanner.h"
#include "scanner/core/ast_scanner/logger.h"

namespace kestrun::bind::treelens {

namespace {

namespace core = scanner::ast_scanner;
using namespace pybind11::literals;

template <lang::Value (*EntryPoint)(const std::string&, core::ModuleNames&)>
py::object entry_point(py::handle module, py::handle path) {
  const std::string path_text = from_pypath(path);
  // The catalogue is declared before names, which keeps its address, so the catalogue is destroyed
  // after them.
  ModuleCatalogue catalogue(module);
  ModuleNamesNow names(module, &catalogue);
  return to_python(EntryPoint(path_text, names.names()));
}

// The caller's records: the JSON forms convert them whole, the report looks fields up with the
// record's own get(), so any Mapping serves it.
class PyResultRecords : public core::ResultRecords {
 public:
  // list() consumes any iterable once, a generator included, so the records can then be counted
  // and indexed. absent_ is a fresh object that no record can hold.
  explicit PyResultRecords(py::handle results)
      : records_(py::module_::import("builtins").attr("list")(results)),
        absent_(py::module_::import("builtins").attr("object")()) {}

  lang::Value values() const override { return from_python_for_json(records_); }
  size_t size() const override { return records_.size(); }
  std::optional<lang::Value> field(size_t index, std::string_view key) const override {
    // The sentinel tells a key holding None from a missing key. {'a': None} gives None for a,
    // while a missing b returns absent_ and becomes an empty optional.
    py::object value = records_[index].attr("get")(to_pystr(key), absent_);
    if (value.is(absent_)) return std::nullopt;
    return from_python(value);
  }

 private:
  py::list records_;
  py::object absent_;
};

py::object walk_python_files(py::handle root_path) {
  py::list out;
  for (const std::string& path : core::walk_python_files(from_pypath(root_path))) {
    out.append(to_pystr(path));
  }
  return out;
}

// The global analysis of this module: its GlobalAnalyzer, looked up when the run needs it. An
// analyzer of the interpreter's scan_all is handed `emit_mode` when the caller gave one, which
// may be any value; else the core's text.
lang::Value global_scan(py::handle module, const std::string& root,
                        const core::GlobalSwitches& switches, const std::string& emit_text,
                        py::object emit_mode, ModuleNamesNow& names) {
  py::object analyzer_class = module_global(module, "GlobalAnalyzer");
  // The core runs the whole scan only for the module's own GlobalAnalyzer, with its methods
  // unreplaced and names the core owns. Otherwise an empty optional falls through to a Python
  // instance.
  if (std::optional<lang::Value> results =
          scan_all_in_core(analyzer_class, to_pystr(root), switches, names, emit_text)) {
    return std::move(*results);
  }
  // A null emit_mode means the caller gave none, as main does. A given None or any other value is
  // passed on unchanged.
  if (!emit_mode) emit_mode = to_pystr(emit_text);
  py::object analyzer =
      analyzer_class(to_pystr(root), "emit_signatures"_a = switches.signatures,
                     "emit_context"_a = switches.context, "emit_detections"_a = switches.detections,
                     "emit_workflow"_a = switches.workflow, "emit_callgraph"_a = switches.callgraph,
                     "emit_metadata"_a = switches.metadata);
  return from_python(analyzer.attr("scan_all")("emit_mode"_a = emit_mode));
}

core::DriverServices services_of(py::handle module, ModuleNamesNow& names,
                                 py::object emit_mode = py::object()) {
  core::DriverServices services;
  services.names = &names.names();
  // The callback captures names by reference, so the ModuleNamesNow must outlive these services,
  // as it does in both callers below.
  services.global_scan = [module, &names, emit_mode](const std::string& root,
                                                     const core::GlobalSwitches& switches,
                                                     const std::string& emit_text) {
    return global_scan(module, root, switches, emit_text, emit_mode, names);
  };
  services.enable_debug_logging = [module] {
    py::module_ logging = py::module_::import("logging");
    module_global(module, "logger").attr("setLevel")(logging.attr("DEBUG"));
    // getLogger() without a name returns the root logger, so loggers without their own level
    // inherit DEBUG as well.
    logging.attr("getLogger")().attr("setLevel")(logging.attr("DEBUG"));
  };
  return services;
}

py::object run_scanner(py::handle module, py::handle repo_path, py::handle output_path,
                       py::handle global_mode, py::handle global_emit, py::handle output_format,
                       py::handle verbose) {
  ModuleCatalogue catalogue(module);
  const std::string output = from_pypath(output_path);
  ModuleNamesNow names(module, &catalogue);
  const core::DriverServices services =
      services_of(module, names, py::reinterpret_borrow<py::object>(global_emit));
  core::run_scanner(from_pypath(repo_path), output, is_true(global_mode),
                    emit_mode_text(global_emit), from_pystr(output_format), is_true(verbose),
                    services);
  // Returns the converted path text rather than the caller's object, so a pathlib.Path argument
  // comes back as str.
  return to_pystr(output);
}

void run_main(py::handle module) {
  ModuleCatalogue catalogue(module);
  ModuleNamesNow names(module, &catalogue);
  // No emit_mode object is given here, so a Python analyzer's scan_all receives the core's text.
  core::run_command_line(services_of(module, names));
}

}  // namespace

void define_file_entry_points(py::module_& module) {
  py::set skip_dirs;
  // The module-level SKIP_DIRS and SKIP_FILES are sets built from the core tables when the module
  // is defined.
  for (std::string_view name : core::kSkipDirs) skip_dirs.add(to_pystr(name));
  module.attr("SKIP_DIRS") = skip_dirs;
  py::set skip_files;
  for (std::string_view name : core::kSkipFiles) skip_files.add(to_pystr(name));
  module.attr("SKIP_FILES") = skip_files;

  py::dict walker;
  // Wrapped as a staticmethod so FileWalker.walk_python_files(root) works without an instance.
  // Results come back as a list of str in the core's order.
  walker["walk_python_files"] =
      py::module_::import("builtins")
          .attr("staticmethod")(
              py::cpp_function(&walk_python_files, "root_path"_a, py::name("walk_python_files")));
  module.attr("FileWalker") = make_plain_class(
      core::kModuleName, "FileWalker", py::tuple(),
      "Utility class for recursively discovering Python files in a directory tree.", walker);

  py::handle self = module;
  // Adapts a function of (module, path) to a one-argument Python function whose keyword is
  // `argument`. The module handle is borrowed.
  auto define = [&](const char* name, py::object (*function)(py::handle, py::handle),
                    const char* argument) {
    module.def(
        name, [self, function](py::handle path) { return function(self, path); },
        py::arg(argument));
  };
  define("extract_signatures_from_file", &entry_point<core::extract_signatures_from_file>,
         "file_path");
  define("extract_signatures_from_directory", &entry_point<core::extract_signatures_from_directory>,
         "directory_path");
  define("extract_context_from_file", &entry_point<core::extract_context_from_file>, "file_path");
  define("extract_context_from_directory", &entry_point<core::extract_context_from_directory>,
         "directory_path");
  define("scan_file", &entry_point<core::scan_file>, "file_path");
  define("scan_directory", &entry_point<core::scan_directory>, "directory_path");
  define("extract_metadata_from_file", &entry_point<core::extract_metadata_from_file>, "file_path");
  define("extract_metadata_from_directory", &entry_point<core::extract_metadata_from_directory>,
         "directory_path");
}

void define_driver(py::module_& module) {
  py::handle self = module;
  module.def(
      "format_output",
      [](py::handle results, py::handle format_type) {
        // format_type is passed through str(), so any object is accepted, and results may be any
        // iterable of mappings.
        return to_pystr(
            core::format_output(PyResultRecords(results), from_pystr(py::str(format_type))));
      },
      "results"_a, "format_type"_a = "jsonl");
  module.def(
      "_format_global_graph_pretty",
      [](py::handle global_graph) {
        return to_pystr(core::format_global_graph_pretty(from_python(global_graph)));
      },
      "global_graph"_a);
  module.def(
      "run_scanner",
      [self](py::handle repo_path, py::handle output_path, py::handle global_mode,
             py::handle global_emit, py::handle output_format, py::handle verbose) {
        return run_scanner(self, repo_path, output_path, global_mode, global_emit, output_format,
                           verbose);
      },
      "repo_path"_a, "output_path"_a, "global_mode"_a = true, "global_emit"_a = "all",
      "output_format"_a = "jsonl", "verbose"_a = false);
  module.def("main", [self] { run_main(self); });
}

}  // namespace kestrun::bind::treelens

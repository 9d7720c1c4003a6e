// The extension module chainrun (public name kestrun.scanner.pipeline): the local scan pipeline.
// The stage functions and the digest library are bound at load and looked up at every call.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "chainrun/digest_call.h"
#include "host/declared_signatures.h"
#include "host/module_init.h"
#include "host/py_import.h"
#include "host/py_path.h"
#include "host/py_value.h"
#include "lang/errors.h"
#include "scanner/pipeline/customer_prompts.h"
#include "scanner/pipeline/digest_step.h"
#include "scanner/pipeline/local_pipeline.h"
#include "scanner/pipeline/progress_log.h"

namespace py = pybind11;

namespace {

namespace core = kestrun::scanner::pipeline;
using namespace kestrun::bind;  // the host helpers: conversions, imports, calls

// summary, tree, content = result
py::list three_values(py::handle result) {
  // Matches Python's own unpacking rules: an object with neither `__iter__` nor `__getitem__` gets
  // the same TypeError text that `a, b, c = result` would give, while the old sequence protocol
  // alone is still accepted.
  if (!py::hasattr(result, "__iter__") && !py::hasattr(result, "__getitem__")) {
    throw py::type_error(std::string("cannot unpack non-iterable ") +
                         Py_TYPE(result.ptr())->tp_name + " object");
  }
  py::list values;
  for (py::handle value : py::iter(result)) {
    // Fails on the fourth element instead of reading the whole iterator, so an endless iterator
    // still ends with "too many values". For example, a 4-tuple raises here when its fourth item
    // arrives.
    if (values.size() == 3) throw py::value_error("too many values to unpack (expected 3)");
    values.append(value);
  }
  // For example, a 2-tuple gives "not enough values to unpack (expected 3, got 2)".
  if (values.size() < 3) {
    throw py::value_error("not enough values to unpack (expected 3, got " +
                          std::to_string(values.size()) + ")");
  }
  return values;
}

// The PipelineHost the core pipeline calls back into. It holds only the module's name, and it
// reaches stages and the digest library through that module's attributes at every call, so a name
// rebound after load is what runs.
class ModuleHost : public core::PipelineHost {
 public:
  explicit ModuleHost(std::string module_name) : module_name_(std::move(module_name)) {}

  void call_stage(std::string_view name, const kestrun::lang::Value& keyword_arguments) override {
    // The core's keyword arguments become a dict unpacked into the stage call. A SystemExit raised
    // by the stage becomes lang::SystemExit carrying its converted `code`, and any other Python
    // error propagates unchanged.
    py::dict arguments = to_python(keyword_arguments);
    try {
      attribute(name)(**arguments);
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_SystemExit)) throw;
      throw kestrun::lang::SystemExit(from_python(error.value().attr("code")));
    }
  }

  // Paths become path objects and are passed positionally, with `verbose` as the last argument. A
  // None result means the step produced no path.
  std::optional<std::string> call_step(std::string_view name, const std::vector<std::string>& paths,
                                       bool verbose) override {
    py::list arguments;
    for (const std::string& path : paths) arguments.append(to_pypath(path));
    arguments.append(verbose);
    py::object result = attribute(name)(*arguments);
    if (result.is_none()) return std::nullopt;
    return from_pypath(result);
  }

  void quiet_logger(std::string_view name) override {
    py::module_ logging = py::module_::import("logging");
    // Setting the level to WARNING drops the named logger's debug and info records only.
    logging.attr("getLogger")(to_pystr(name)).attr("setLevel")(logging.attr("WARNING"));
  }

  // Returns false only when loguru cannot be imported, so the caller knows nothing was switched.
  // Other import failures propagate. Otherwise it enables or disables loguru records from
  // "gitingest".
  bool switch_library_log(bool enabled) override {
    py::object logger;
    try {
      logger = py::module_::import("loguru").attr("logger");
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_ImportError)) throw;
      return false;
    }
    logger.attr(enabled ? "enable" : "disable")("gitingest");
    return true;
  }

  std::optional<std::vector<std::string>> remote_host_names() override {
    // Any Exception while importing or iterating the host list gives nullopt rather than an error.
    // Each host is taken through `str()`.
    try {
      py::object hosts =
          py::module_::import("gitingest.utils.query_parser_utils").attr("KNOWN_GIT_HOSTS");
      std::vector<std::string> names;
      for (py::handle host : hosts) names.push_back(from_pystr(py::str(host)));
      return names;
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_Exception)) throw;
      return std::nullopt;
    }
  }

  std::vector<std::string> default_exclusions() override {
    py::object patterns =
        py::module_::import("gitingest.utils.ignore_patterns").attr("DEFAULT_IGNORE_PATTERNS");
    std::vector<std::string> texts;
    // `sorted` gives a fixed order whatever the iteration order of the library's collection, so
    // the same defaults always come out in the same sequence.
    for (py::handle pattern : py::module_::import("builtins").attr("sorted")(patterns)) {
      texts.push_back(from_pystr(pattern));
    }
    return texts;
  }

  std::optional<size_t> deepest_listed_folder() override {
    // The name the library's traversal looks up when it checks a folder's depth.
    py::object limit = py::module_::import("gitingest.ingestion").attr("MAX_DIRECTORY_DEPTH");
    // An int subclass may answer the library's `depth > limit` its own way: no bound is read.
    if (!PyLong_CheckExact(limit.ptr()) && !PyBool_Check(limit.ptr())) return std::nullopt;
    // A value beyond long long, or a negative one, gives no bound. A bool passes the check above
    // and counts as an int, so True reads as depth 1.
    int overflow = 0;
    const long long depth = PyLong_AsLongLongAndOverflow(limit.ptr(), &overflow);
    if (overflow != 0 || depth < 0) return std::nullopt;
    return static_cast<size_t>(depth);
  }

  // Result i belongs to pattern i: each entry holds a regex and a negation flag, or a refusal
  // text, or neither.
  std::vector<core::TranslatedIgnorePattern> translate_ignore_patterns(
      const std::vector<std::string>& patterns) override {
    py::object factory =
        py::module_::import("pathspec.util").attr("lookup_pattern")("gitwildmatch");
    // The compiler warns of its own deprecation; a line is judged by what it translates to.
    py::module_ warnings = py::module_::import("warnings");
    // The warnings context is entered and exited by hand, on both the normal and the throwing
    // path. This keeps the "ignore" filter from outliving the call in the caller's warning state.
    py::object quiet = warnings.attr("catch_warnings")();
    quiet.attr("__enter__")();
    // Sized up front so that each translation is written at the index of its pattern.
    std::vector<core::TranslatedIgnorePattern> translated(patterns.size());
    try {
      warnings.attr("simplefilter")("ignore");
      for (size_t i = 0; i < patterns.size(); ++i) translated[i] = translate(factory, patterns[i]);
    } catch (...) {
      quiet.attr("__exit__")(py::none(), py::none(), py::none());
      throw;
    }
    quiet.attr("__exit__")(py::none(), py::none(), py::none());
    return translated;
  }

  core::DigestText ingest(std::string_view source, std::optional<std::string_view> output,
                          const std::vector<std::string>& left_out) override {
    // The left-out paths travel as a frozenset of str, the form that call_for_local_folder's
    // exclusion test looks names up in.
    py::set paths;
    for (const std::string& path : left_out) paths.add(to_pystr(path));
    py::object ingest = attribute("gitingest").attr("ingest");
    // None when no output is asked for, so the library is given no file to write.
    py::object file = output ? py::object(to_pystr(*output)) : py::none();
    // The lambda captures by reference, which holds because call_for_local_folder runs it before
    // returning. `include_gitignored=True` is always passed.
    py::list values = three_values(call_for_local_folder(py::frozenset(paths), [&] {
      return ingest(py::arg("source") = to_pystr(source), py::arg("output") = file,
                    py::arg("include_gitignored") = true);
    }));
    core::DigestText text;
    text.summary = from_pystr(py::str(values[0]));
    // Tree and content are read only when no output file was named. With one, only the summary is
    // kept and the two are left empty.
    if (!output) {
      text.tree = from_pystr(py::str(values[1]));
      text.content = from_pystr(py::str(values[2]));
    }
    return text;
  }

 private:
  py::object attribute(std::string_view name) {
    // Imported by name at each lookup, so the attribute currently bound on the module is the one
    // called.
    return py::module_::import(module_name_.c_str()).attr(std::string(name).c_str());
  }

  static core::TranslatedIgnorePattern translate(py::handle factory, const std::string& pattern) {
    core::TranslatedIgnorePattern translated;
    try {
      // `pattern_to_regex` answers a (regex, include) pair. If either is None the line translates
      // to nothing and the entry stays empty. An include of false marks a negated pattern.
      py::tuple result = factory.attr("pattern_to_regex")(to_pystr(pattern));
      py::object regex = result[0];
      py::object include = result[1];
      if (!include.is_none() && !regex.is_none()) {
        translated.regex = from_pystr(regex);
        translated.negation = !is_true(include);
      }
    } catch (py::error_already_set& error) {
      // Any Exception becomes the refusal text for that line, and the remaining lines are still
      // translated. Non-Exception errors such as KeyboardInterrupt propagate.
      if (!error.matches(PyExc_Exception)) throw;
      translated.refusal = from_pystr(py::str(error.value()));
    }
    return translated;
  }

  std::string module_name_;
};

void bind_stage(py::module_& m, const char* module_name, const char* name, const char* binding) {
  // Sets the imported stage function under its binding name, which may differ from the name in its
  // source module. For example, `run_scanner` becomes `run_ast_analysis`.
  m.attr(binding) = kestrun::bind::import_name(module_name, name);
}

}  // namespace

PYBIND11_MODULE(chainrun, m) {
  kestrun::bind::init_host_services(m);
  bind_stage(m, "kestrun.scanner.core.ast_scanner", "run_scanner", "run_ast_analysis");
  bind_stage(m, "kestrun.scanner.core.gitingest_preprocessor", "run_preprocessor",
             "run_preprocessor");
  bind_stage(m, "kestrun.scanner.core.merger", "run_merger", "run_merge_analysis");
  bind_stage(m, "kestrun.scanner.core.stage1_classifier", "run_classifier", "run_classifier");
  m.attr("gitingest") = kestrun::bind::import_keeping_logging("gitingest");

  // The name the module was actually loaded under, so ModuleHost later imports this same module
  // and sees its current attributes.
  std::string module_name = py::str(m.attr("__name__"));
  // Each entry point builds its own ModuleHost; no host outlives a call.
  auto host = [module_name] { return ModuleHost(module_name); };

  m.def(
      "_log",
      [](py::handle message, py::handle verbose, py::handle required_verbose) {
        // The message goes through `str()` and both flags through truthiness, so any objects are
        // accepted.
        core::log(from_pystr(py::str(message)), is_true(verbose), is_true(required_verbose));
      },
      py::arg("message"), py::arg("verbose") = false, py::arg("required_verbose") = false);
  m.def(
      "run_local_pipeline",
      [host](py::handle repo_path, py::handle output_dir, py::handle verbose) {
        ModuleHost module_host = host();
        return to_python(core::run_local_pipeline(module_host, from_pypath(repo_path),
                                                  from_pypath(output_dir), is_true(verbose)));
      },
      py::arg("repo_path"), py::arg("output_dir"), py::arg("verbose") = false);
  m.def(
      "run_ast_scanner",
      [host](py::handle repo_path, py::handle output_dir, py::handle verbose) {
        ModuleHost module_host = host();
        return to_pypath(core::run_ast_scanner(module_host, from_pypath(repo_path),
                                               from_pypath(output_dir), is_true(verbose)));
      },
      py::arg("repo_path"), py::arg("output_dir"), py::arg("verbose") = false);
  m.def(
      "extract_customer_prompts",
      [](py::handle ast_file, py::handle output_dir, py::handle verbose) -> py::object {
        std::optional<std::string> path = core::extract_customer_prompts(
            from_pypath(ast_file), from_pypath(output_dir), is_true(verbose));
        // None when the core reports that no prompts file was written.
        return path ? to_pypath(*path) : py::none();
      },
      py::arg("ast_file"), py::arg("output_dir"), py::arg("verbose") = false);
  m.def(
      "run_gitingest",
      [host](py::handle repo_path, py::handle output_dir, py::handle verbose) {
        ModuleHost module_host = host();
        return to_pypath(core::run_gitingest(module_host, from_pypath(repo_path),
                                             from_pypath(output_dir), is_true(verbose)));
      },
      py::arg("repo_path"), py::arg("output_dir"), py::arg("verbose") = false);
  m.def(
      "run_gitingest_preprocessor",
      [host](py::handle gitingest_file, py::handle output_dir, py::handle verbose) {
        ModuleHost module_host = host();
        return to_pypath(core::run_gitingest_preprocessor(
            module_host, from_pypath(gitingest_file), from_pypath(output_dir), is_true(verbose)));
      },
      py::arg("gitingest_file"), py::arg("output_dir"), py::arg("verbose") = false);
  m.def(
      "run_merger",
      [host](py::handle ast_file, py::handle gitingest_file, py::handle output_dir,
             py::handle verbose) {
        ModuleHost module_host = host();
        return to_pypath(core::run_merger(module_host, from_pypath(ast_file),
                                          from_pypath(gitingest_file), from_pypath(output_dir),
                                          is_true(verbose)));
      },
      py::arg("ast_file"), py::arg("gitingest_file"), py::arg("output_dir"),
      py::arg("verbose") = false);
  m.def(
      "run_stage1_classifier",
      [host](py::handle context_file, py::handle output_dir, py::handle verbose) {
        ModuleHost module_host = host();
        return to_pypath(core::run_stage1_classifier(module_host, from_pypath(context_file),
                                                     from_pypath(output_dir), is_true(verbose)));
      },
      py::arg("context_file"), py::arg("output_dir"), py::arg("verbose") = false);
  // Runs last, once every name it could describe is defined on the module.
  kestrun::bind::declare_signatures(m);
}

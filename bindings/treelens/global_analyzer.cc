// GlobalAnalyzer: a plain Python class whose state lives in its instance attributes. Each
// method lends that state to the core for one call and writes what the core changed back
// into the very objects the instance holds.
#include "global_analyzer.h"

#include <string>

#include "committed_session.h"
#include "host/plain_class.h"
#include "host/py_value.h"
#include "host/syntax_tree.h"
#include "module_catalogue.h"
#include "scanner/core/ast_scanner/global/analysis_host.h"
#include "scanner/core/ast_scanner/global/file_collection.h"
#include "scanner/core/ast_scanner/global/global_stages.h"
#include "scanner/core/ast_scanner/global/graph_merge.h"
#include "scanner/core/ast_scanner/global/indexes.h"
#include "scanner/core/ast_scanner/global/prompt_linking.h"
#include "scanner/core/ast_scanner/global/prompt_reading.h"
#include "scanner/core/ast_scanner/global/scan_all.h"
#include "scanner/core/ast_scanner/logger.h"

namespace kestrun::bind::treelens {

namespace {

namespace core = scanner::ast_scanner::global;
using namespace pybind11::literals;

// The interpreter's view of errors and of its recursion limit.
class InterpreterHost : public core::StandaloneHost {
 public:
  bool must_propagate(const std::exception& error) override {
    if (const auto* python = dynamic_cast<const py::error_already_set*>(&error)) {
      return !python->matches(PyExc_Exception);
    }
    return StandaloneHost::must_propagate(error);
  }
  std::string error_text(const std::exception& error) override {
    if (const auto* python = dynamic_cast<const py::error_already_set*>(&error)) {
      return from_pystr(py::str(python->value()));
    }
    return StandaloneHost::error_text(error);
  }
  bool is_recursion_error(const std::exception& error) override {
    if (const auto* python = dynamic_cast<const py::error_already_set*>(&error)) {
      return python->matches(PyExc_RecursionError);
    }
    return StandaloneHost::is_recursion_error(error);
  }
  int recursion_limit() override {
    return py::module_::import("sys").attr("getrecursionlimit")().cast<int>();
  }
  void set_recursion_limit(int limit) override {
    py::module_::import("sys").attr("setrecursionlimit")(limit);
  }
};

// SKIP_DIRS and MAX_FILE_SIZE as `owner` (an instance or the class) answers them now.
core::CollectionRules collection_rules(py::handle owner) {
  core::CollectionRules rules;
  for (py::handle name : owner.attr("SKIP_DIRS")) rules.skip_dirs.insert(from_pystr(name));
  rules.max_file_size = owner.attr("MAX_FILE_SIZE").cast<int64_t>();
  return rules;
}

// The instance's state for one call of the core; commit() writes it back in place.
class AnalyzerSession {
 public:
  explicit AnalyzerSession(py::handle self) : self_(self) {
    state_.root_path = from_pypath(self.attr("root_path"));
    state_.file_results = conversion_.from_python(self.attr("file_results"));
    state_.symbol_table = conversion_.from_python(self.attr("symbol_table"));
    state_.constant_table = conversion_.from_python(self.attr("constant_table"));
    import_map_ = self.attr("import_map");
    for (auto [key, value] : import_map_) {
      auto pair = [](py::handle item) {
        py::tuple items = py::reinterpret_borrow<py::tuple>(item);
        if (items.size() != 2) throw py::value_error("import map entries are pairs");
        return std::pair(from_pystr(items[0]), from_pystr(items[1]));
      };
      auto [file, local_name] = pair(key);
      auto [module, name] = pair(value);
      state_.import_map.set(file, local_name, {module, name});
    }
    core::EmitFlags& emit = state_.emit;
    emit.signatures = py::bool_(self.attr("emit_signatures"));
    emit.context = py::bool_(self.attr("emit_context"));
    emit.detections = py::bool_(self.attr("emit_detections"));
    emit.workflow = py::bool_(self.attr("emit_workflow"));
    emit.callgraph = py::bool_(self.attr("emit_callgraph"));
    emit.metadata = py::bool_(self.attr("emit_metadata"));
  }

  core::AnalyzerState& state() { return state_; }
  lang::Value take(py::handle object) { return conversion_.from_python(object); }
  py::object give(const lang::Value& value) { return conversion_.to_python(value); }

  // The class attributes, read through the instance at call time.
  void read_collection_rules() { state_.collection = collection_rules(self_); }

  void commit() {
    conversion_.write_back();
    for (const core::ImportMap::Entry& entry : state_.import_map.entries()) {
      import_map_[py::make_tuple(to_pystr(entry.file), to_pystr(entry.local_name))] =
          py::make_tuple(to_pystr(entry.target.module), to_pystr(entry.target.name));
    }
  }

 private:
  py::handle self_;
  RoundTrip conversion_;
  core::AnalyzerState state_;
  py::dict import_map_;
};

// Runs `work` on the instance's state; what changed is written back even when it fails.
template <typename Work>
py::object with_session(py::handle self, Work&& work) {
  AnalyzerSession session(self);
  return run_and_commit(session, std::forward<Work>(work));
}

py::object make_path_object(py::handle path) {
  return py::module_::import("pathlib").attr("Path")(path);
}

void init(py::handle self, py::handle root_path, py::handle emit_signatures,
          py::handle emit_context, py::handle emit_detections, py::handle emit_workflow,
          py::handle emit_callgraph, py::handle emit_metadata) {
  self.attr("root_path") = make_path_object(root_path);
  self.attr("file_results") = py::list();
  self.attr("symbol_table") = py::dict();
  self.attr("import_map") = py::dict();
  self.attr("constant_table") = py::dict();
  self.attr("emit_signatures") = emit_signatures;
  self.attr("emit_context") = emit_context;
  self.attr("emit_detections") = emit_detections;
  self.attr("emit_workflow") = emit_workflow;
  self.attr("emit_callgraph") = emit_callgraph;
  self.attr("emit_metadata") = emit_metadata;
}

py::list collect_files(py::handle self) {
  AnalyzerSession session(self);
  session.read_collection_rules();
  py::list paths;
  for (const std::string& file :
       core::collect_files(session.state().root_path, session.state().collection)) {
    paths.append(make_path_object(to_pystr(file)));
  }
  return paths;
}

py::str get_relative_module_path(py::handle self, py::handle file_path) {
  return to_pystr(
      core::relative_module_path(from_pypath(self.attr("root_path")), from_pypath(file_path)));
}

core::IndexedFile indexed_file(py::handle file_path, const std::string& source_code,
                               py::handle repo_relative_path) {
  core::IndexedFile file{from_pypath(file_path), source_code, std::nullopt, nullptr};
  if (!repo_relative_path.is_none()) file.repo_relative_path = from_pystr(repo_relative_path);
  return file;
}

py::object index_symbols(py::handle self, py::handle file_path, py::handle detections,
                         py::handle contexts, py::handle source_code,
                         py::handle repo_relative_path) {
  const std::string source = from_pystr(source_code);
  return with_session(self, [&](AnalyzerSession& session) {
    core::index_symbols(session.state(), indexed_file(file_path, source, repo_relative_path),
                        session.take(detections), session.take(contexts));
    return py::object(py::none());
  });
}

template <void (*Index)(core::AnalyzerState&, const core::IndexedFile&)>
py::object index_file(py::handle self, py::handle file_path, py::handle source_code,
                      py::handle repo_relative_path) {
  const std::string source = from_pystr(source_code);
  return with_session(self, [&](AnalyzerSession& session) {
    Index(session.state(), indexed_file(file_path, source, repo_relative_path));
    return py::object(py::none());
  });
}

py::object resolve_cross_file_references(py::handle self) {
  return with_session(self, [](AnalyzerSession& session) {
    return session.give(core::resolve_cross_file_references(session.state()));
  });
}

py::str infer_edge_label(py::handle, py::handle call_type, py::handle target_role) {
  return to_pystr(core::infer_edge_label(from_pystr(call_type), from_pystr(target_role)));
}

py::object merge_graphs(py::handle self) {
  return with_session(self, [](AnalyzerSession& session) {
    return session.give(core::merge_graphs(session.state()));
  });
}

py::object deduplicate_edges(py::handle, py::handle edges) {
  RoundTrip conversion;
  return conversion.to_python(core::deduplicate_edges(conversion.from_python_items(edges)));
}

py::object link_and_hash_prompts(py::handle self, py::handle merged_graph) {
  return with_session(self, [&](AnalyzerSession& session) {
    return session.give(core::link_and_hash_prompts(session.state(), session.take(merged_graph)));
  });
}

py::str detect_prompt_role(py::handle, py::handle context, py::handle prompt_name) {
  return to_pystr(core::detect_prompt_role(from_pystr(context), from_pystr(prompt_name)));
}

py::str extract_prompt_content(py::handle, py::handle value_node, py::handle source) {
  syntax::Tree tree = from_python_node(value_node);
  return to_pystr(core::extract_prompt_content(tree.root(), from_pystr(source)));
}

py::object build_global_stages(py::handle self, py::handle merged_graph, py::handle emit_mode) {
  return with_session(self, [&](AnalyzerSession& session) {
    return session.give(core::build_global_stages(session.state(), session.take(merged_graph),
                                                  emit_mode_text(emit_mode)));
  });
}

PyObject* analyzer_module = nullptr;  // borrowed; the module lives as long as the process

// The class as defined here and its two methods that a whole scan goes through; borrowed, the
// class keeps the methods alive unless they are replaced, and then they are only compared.
struct OwnScanMethods {
  PyObject* analyzer_class = nullptr;
  PyObject* init = nullptr;
  PyObject* scan_all = nullptr;
} own_scan_methods;

PyObject* class_attribute(py::handle cls, const char* name) {
  return PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, name);
}

py::object scan_all(py::handle self, py::handle emit_mode) {
  const std::string mode = emit_mode_text(emit_mode);
  return with_session(self, [&](AnalyzerSession& session) {
    session.read_collection_rules();
    ModuleCatalogue catalogue{py::handle(analyzer_module)};
    return session.give(core::scan_all(session.state(), &catalogue, mode));
  });
}

py::set skip_dirs() {
  py::set names;
  for (const char* name :
       {"venv",        ".venv",         "env",  ".env",        "virtualenv",  "node_modules",
        ".git",        ".hg",           ".svn", "__pycache__", ".mypy_cache", ".pytest_cache",
        ".ruff_cache", "build",         "dist", ".eggs",       "*.egg-info",  ".tox",
        ".nox",        "site-packages", "lib",  "lib64",       ".kestrun",    "kestrun_output"}) {
    names.add(py::str(name));
  }
  return names;
}

}  // namespace

std::string emit_mode_text(py::handle emit_mode) {
  return py::isinstance<py::str>(emit_mode) ? from_pystr(emit_mode) : std::string();
}

void define_global_analyzer(py::module_& m) {
  static InterpreterHost host;
  core::set_analysis_host(&host);
  analyzer_module = m.ptr();

  py::object cls = make_plain_class(scanner::ast_scanner::kModuleName, "GlobalAnalyzer",
                                    py::tuple(), "Global analyzer for multi-file projects.");

  define_method(cls, "__init__", &init, "root_path"_a, "emit_signatures"_a = false,
                "emit_context"_a = true, "emit_detections"_a = true, "emit_workflow"_a = true,
                "emit_callgraph"_a = true, "emit_metadata"_a = true);
  cls.attr("SKIP_DIRS") = skip_dirs();
  cls.attr("MAX_FILE_SIZE") = 524288;
  define_method(cls, "collect_files", &collect_files);
  define_method(cls, "_get_relative_module_path", &get_relative_module_path, "file_path"_a);
  define_method(cls, "_index_symbols", &index_symbols, "file_path"_a, "detections"_a, "contexts"_a,
                "source_code"_a, "repo_relative_path"_a = py::none());
  define_method(cls, "_index_imports", &index_file<core::index_imports>, "file_path"_a,
                "source_code"_a, "repo_relative_path"_a = py::none());
  define_method(cls, "_index_constants", &index_file<core::index_constants>, "file_path"_a,
                "source_code"_a, "repo_relative_path"_a = py::none());
  define_method(cls, "scan_all", &scan_all, "emit_mode"_a = "all");
  define_method(cls, "_resolve_cross_file_references", &resolve_cross_file_references);
  define_method(cls, "_infer_edge_label", &infer_edge_label, "call_type"_a, "target_role"_a);
  define_method(cls, "_merge_graphs", &merge_graphs);
  define_method(cls, "_deduplicate_edges", &deduplicate_edges, "edges"_a);
  define_method(cls, "_link_and_hash_prompts", &link_and_hash_prompts, "merged_graph"_a);
  define_method(cls, "_detect_prompt_role", &detect_prompt_role, "context"_a, "prompt_name"_a);
  define_method(cls, "_extract_prompt_content", &extract_prompt_content, "value_node"_a,
                "source"_a);
  define_method(cls, "_build_global_stages", &build_global_stages, "merged_graph"_a, "emit_mode"_a);
  m.attr("GlobalAnalyzer") = cls;
  own_scan_methods = {cls.ptr(), class_attribute(cls, "__init__"),
                      class_attribute(cls, "scan_all")};
}

std::optional<lang::Value> scan_all_in_core(py::handle analyzer_class, py::handle root_path,
                                            const core::EmitFlags& emit,
                                            scanner::ast_scanner::Catalogue* catalogue,
                                            const std::string& emit_mode) {
  if (analyzer_class.ptr() != own_scan_methods.analyzer_class ||
      class_attribute(analyzer_class, "__init__") != own_scan_methods.init ||
      class_attribute(analyzer_class, "scan_all") != own_scan_methods.scan_all) {
    return std::nullopt;
  }
  core::AnalyzerState state;
  state.root_path = from_pypath(make_path_object(root_path));
  state.emit = emit;
  state.collection = collection_rules(analyzer_class);
  return core::scan_all(state, catalogue, emit_mode);
}

}  // namespace kestrun::bind::treelens

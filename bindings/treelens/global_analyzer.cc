// GlobalAnalyzer: a plain Python class whose state lives in its instance attributes. Each
// method lends that state to the core for one call and writes what the core changed back
// into the very objects the instance holds.
#include "global_analyzer.h"

#include <string>

#include "committed_session.h"
#include "host/overrides.h"
#include "host/plain_class.h"
#include "host/py_value.h"
#include "host/syntax_tree.h"
#include "module_catalogue.h"
#include "module_names.h"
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
  core::FailureKind failure_kind(const std::exception& error) override {
    const auto* python = dynamic_cast<const py::error_already_set*>(&error);
    if (!python) return StandaloneHost::failure_kind(error);
    if (python->matches(PyExc_SyntaxError)) return core::FailureKind::Syntax;
    if (python->matches(PyExc_UnicodeDecodeError)) return core::FailureKind::Decoding;
    if (python->matches(PyExc_FileNotFoundError)) return core::FailureKind::FileNotFound;
    if (python->matches(PyExc_RecursionError)) return core::FailureKind::Recursion;
    return core::FailureKind::Other;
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

// The helpers the core calls directly; set when the class is made.
const RefusedOverrides* refused_helpers = nullptr;

// Each entry of `imports` into the instance's import map, in order.
void store_imports(py::dict import_map, const core::ImportMap& imports) {
  for (const core::ImportMap::Entry& entry : imports.entries()) {
    import_map[py::make_tuple(to_pystr(entry.file), to_pystr(entry.local_name))] =
        py::make_tuple(to_pystr(entry.target.module), to_pystr(entry.target.name));
  }
}

// The instance's state for one call of the core; commit() writes it back in place.
class AnalyzerSession {
 public:
  explicit AnalyzerSession(py::handle self) : self_(self) {
    refused_helpers->check(self);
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
  lang::Value take_items(py::handle object) { return conversion_.from_python_items(object); }
  py::object give(const lang::Value& value) { return conversion_.to_python(value); }

  // The class attributes, read through the instance at call time.
  void read_collection_rules() { state_.collection = collection_rules(self_); }

  void commit() {
    conversion_.write_back();
    store_imports(import_map_, state_.import_map);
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

// The instance's indexes for indexing one file, which only adds entries and asks whether a
// symbol is known: the core fills empty tables, merged into the instance's own afterwards, and
// the instance's symbol table answers for the symbols it holds. So one file costs its own
// entries, however large the tables are.
class IndexSession {
 public:
  // Whether the instance's indexes are the plain maps this session merges into.
  static bool applies(py::handle self) {
    return PyDict_CheckExact(self.attr("symbol_table").ptr()) &&
           PyDict_CheckExact(self.attr("constant_table").ptr()) &&
           PyDict_CheckExact(self.attr("import_map").ptr());
  }

  explicit IndexSession(py::handle self)
      : symbols_(self.attr("symbol_table")),
        constants_(self.attr("constant_table")),
        imports_(self.attr("import_map")) {
    refused_helpers->check(self);
    state_.root_path = from_pypath(self.attr("root_path"));
    state_.symbol_kept_elsewhere = [this](std::string_view key) {
      const int kept = PyDict_Contains(symbols_.ptr(), to_pystr(key).ptr());
      if (kept < 0) throw py::error_already_set();
      return kept == 1;
    };
  }

  core::AnalyzerState& state() { return state_; }
  lang::Value take_items(py::handle object) { return conversion_.from_python_items(object); }

  void commit() {
    conversion_.write_back();
    merge(symbols_, state_.symbol_table);
    merge(constants_, state_.constant_table);
    store_imports(imports_, state_.import_map);
  }

 private:
  // Setting a key that the table holds keeps its place, as the core's own tables do.
  void merge(py::dict table, const lang::Value& entries) {
    for (const auto& [key, value] : entries.as_dict()) {
      table[to_pystr(key)] = conversion_.to_python(value);
    }
  }

  py::dict symbols_;
  py::dict constants_;
  py::dict imports_;
  RoundTrip conversion_;
  core::AnalyzerState state_;
};

// Runs `work` on the instance's indexes, in an IndexSession where one applies.
template <typename Work>
void with_indexes(py::handle self, Work&& work) {
  if (!IndexSession::applies(self)) {
    with_session(self, [&](AnalyzerSession& session) {
      work(session);
      return py::object(py::none());
    });
    return;
  }
  IndexSession session(self);
  run_and_commit(session, [&](IndexSession& lent) {
    work(lent);
    return py::object(py::none());
  });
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

// The file whose steps a scan of `self` runs through the instance now, with the scan's own
// tree of it; set for the time of those calls on this thread.
struct FileInScan {
  FileInScan(py::handle self, const core::IndexedFile& file)
      : self(self.ptr()), file(file), outer(current) {
    current = this;
  }
  ~FileInScan() { current = outer; }
  FileInScan(const FileInScan&) = delete;
  FileInScan& operator=(const FileInScan&) = delete;

  static thread_local const FileInScan* current;
  PyObject* self;
  const core::IndexedFile& file;
  const FileInScan* outer;
};
thread_local const FileInScan* FileInScan::current = nullptr;

// An index step's file; given the very source of the file a scan of `self` is at, it walks the
// scan's tree instead of parsing the text again.
core::IndexedFile indexed_file(py::handle self, py::handle file_path,
                               const std::string& source_code, py::handle repo_relative_path) {
  core::IndexedFile file{from_pypath(file_path), source_code, std::nullopt, nullptr};
  if (!repo_relative_path.is_none()) file.repo_relative_path = from_pystr(repo_relative_path);
  const FileInScan* in_scan = FileInScan::current;
  if (in_scan && in_scan->self == self.ptr() && in_scan->file.source_code == source_code) {
    file.parsed = in_scan->file.parsed;
  }
  return file;
}

// _index_imports and _index_constants as the class defines them; set when the class is made.
const NativeMethods* own_index_steps = nullptr;

py::object index_symbols(py::handle self, py::handle file_path, py::handle detections,
                         py::handle contexts, py::handle source_code,
                         py::handle repo_relative_path) {
  const std::string source = from_pystr(source_code);
  const core::IndexedFile file = indexed_file(self, file_path, source, repo_relative_path);
  if (own_index_steps->all_native(self)) {
    with_indexes(self, [&](auto& session) {
      core::index_symbols(session.state(), file, session.take_items(detections),
                          session.take_items(contexts));
    });
    return py::none();
  }
  // The two steps after the symbols go through the instance, once the symbols are its own.
  std::optional<core::IndexedFile> settled;
  with_indexes(self, [&](auto& session) {
    settled = core::index_symbols_only(session.state(), file, session.take_items(detections),
                                       session.take_items(contexts));
  });
  py::str relative = to_pystr(*settled->repo_relative_path);
  self.attr("_index_imports")(file_path, source_code, relative);
  self.attr("_index_constants")(file_path, source_code, relative);
  return py::none();
}

template <void (*Index)(core::AnalyzerState&, const core::IndexedFile&)>
py::object index_file(py::handle self, py::handle file_path, py::handle source_code,
                      py::handle repo_relative_path) {
  const std::string source = from_pystr(source_code);
  with_indexes(self, [&](auto& session) {
    Index(session.state(), indexed_file(self, file_path, source, repo_relative_path));
  });
  return py::none();
}

py::object resolve_cross_file_references(py::handle self) {
  return with_session(self, [](AnalyzerSession& session) {
    return session.give(core::resolve_cross_file_references(session.state()));
  });
}

py::str infer_edge_label(py::handle, py::handle call_type, py::handle target_role) {
  return to_pystr(core::infer_edge_label(from_pystr(call_type), from_pystr(target_role)));
}

// _resolve_cross_file_references and _deduplicate_edges as the class defines them; set when
// the class is made.
const NativeMethods* own_merge_steps = nullptr;

py::object merge_graphs(py::handle self) {
  if (own_merge_steps->all_native(self)) {
    return with_session(self, [](AnalyzerSession& session) {
      return session.give(core::merge_graphs(session.state()));
    });
  }
  // The instance's two steps come between the parts of the merge, each part with the
  // instance's state as the steps left it.
  py::object merged = with_session(self, [](AnalyzerSession& session) {
    return session.give(core::merge_file_graphs(session.state()));
  });
  merged["edges"].attr("extend")(self.attr("_resolve_cross_file_references")());
  merged["edges"] = self.attr("_deduplicate_edges")(merged["edges"]);
  with_session(self, [&](AnalyzerSession& session) {
    lang::Value graph = session.take(merged);
    core::summarize_merged_graph(session.state(), graph);
    return py::object(py::none());
  });
  return merged;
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
  core::GivenSource given;
  std::string text;
  if (PyUnicode_Check(source.ptr())) {
    text = from_pystr(source);
    given.text = text;
  } else {
    given.type_name = Py_TYPE(source.ptr())->tp_name;
  }
  syntax::Tree tree;
  return to_pystr(core::extract_prompt_content(
      [&] {
        tree = from_python_value(value_node);
        return tree.root();
      },
      given));
}

py::object build_global_stages(py::handle self, py::handle merged_graph, py::handle emit_mode) {
  return with_session(self, [&](AnalyzerSession& session) {
    return session.give(core::build_global_stages(session.state(), session.take(merged_graph),
                                                  emit_mode_text(emit_mode)));
  });
}

PyObject* analyzer_module = nullptr;  // borrowed; the module lives as long as the process

// The steps of scan_all through the instance, for a class that replaces one of them. The
// instance's attributes hold the state between the steps.
class InstanceScanSteps : public core::ScanSteps {
 public:
  explicit InstanceScanSteps(py::handle self) : self_(self) {}

  std::vector<std::string> collect_files() override {
    std::vector<std::string> files;
    for (py::handle path : self_.attr("collect_files")()) {
      files.push_back(from_pypath(path));
      collected_.try_emplace(files.back(), py::reinterpret_borrow<py::object>(path));
    }
    return files;
  }
  void add_file(lang::Value file_result, const core::IndexedFile& file) override {
    py::object result = conversion_.to_python(file_result);
    converted_.push_back(std::move(file_result));
    self_.attr("file_results").attr("append")(result);
    FileInScan in_scan(self_, file);
    self_.attr("_index_symbols")(collected_.at(file.file_path), result["detections"],
                                 result["contexts"], to_pystr(file.source_code),
                                 to_pystr(file.repo_relative_path.value_or(file.file_path)));
  }
  lang::Value merge_graphs() override {
    return conversion_.from_python(self_.attr("_merge_graphs")());
  }
  lang::Value link_and_hash_prompts(const lang::Value& merged_graph) override {
    return conversion_.from_python(
        self_.attr("_link_and_hash_prompts")(conversion_.to_python(merged_graph)));
  }
  lang::Value build_global_stages(const lang::Value& merged_graph,
                                  std::string_view emit_mode) override {
    return conversion_.from_python(self_.attr("_build_global_stages")(
        conversion_.to_python(merged_graph), to_pystr(emit_mode)));
  }
  // A result of a step as the very object the step returned.
  py::object give(const lang::Value& value) { return conversion_.to_python(value); }

 private:
  py::handle self_;
  std::unordered_map<std::string, py::object> collected_;  // path text -> the collected object
  // The conversion knows containers by address, so those it converted must outlive it.
  std::vector<lang::Value> converted_;
  RoundTrip conversion_;
};

// scan_all's steps as the class defines them; set when the class is made.
const NativeMethods* own_scan_steps = nullptr;

// The class as defined here, and its constructor and scan_all, through which a whole scan of
// the class goes; set when the class is made.
PyObject* analyzer_class = nullptr;  // leaked: it lives as long as the interpreter
const NativeMethods* own_whole_scan = nullptr;

// Whether `owner` (an instance or a class) keeps every step that scan_all reaches through
// the instance.
template <typename Owner>
bool own_analysis(Owner owner) {
  return own_scan_steps->all_native(owner) && own_index_steps->all_native(owner) &&
         own_merge_steps->all_native(owner);
}

py::object scan_all(py::handle self, py::handle emit_mode) {
  const std::string mode = emit_mode_text(emit_mode);
  ModuleCatalogue catalogue{py::handle(analyzer_module)};
  ModuleNamesNow names(analyzer_module, &catalogue);
  refused_helpers->check(self);
  if (!own_analysis(self)) {
    core::AnalyzerState state;
    state.root_path = from_pypath(self.attr("root_path"));
    InstanceScanSteps steps(self);
    return steps.give(core::scan_all(state, steps, names.names(), mode));
  }
  return with_session(self, [&](AnalyzerSession& session) {
    session.read_collection_rules();
    return session.give(core::scan_all(session.state(), names.names(), mode));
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
  // Leaked: they live as long as the class, that is the interpreter.
  own_scan_steps = new NativeMethods(cls, {"collect_files", "_index_symbols", "_merge_graphs",
                                           "_link_and_hash_prompts", "_build_global_stages"});
  own_index_steps = new NativeMethods(cls, {"_index_imports", "_index_constants"});
  own_merge_steps =
      new NativeMethods(cls, {"_resolve_cross_file_references", "_deduplicate_edges"});
  // Called from inside the core's steps, per file, edge or prompt, while the instance's state
  // is lent to the core: a subclass cannot replace them.
  refused_helpers = &refuse_overrides(cls, {"_get_relative_module_path", "_infer_edge_label",
                                            "_detect_prompt_role", "_extract_prompt_content"});
  analyzer_class = cls.inc_ref().ptr();
  own_whole_scan = new NativeMethods(cls, {"__init__", "scan_all"});
}

std::optional<lang::Value> scan_all_in_core(py::handle cls, py::handle root_path,
                                            const core::EmitFlags& emit, ModuleNamesNow& names,
                                            const std::string& emit_mode) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  if (cls.ptr() != analyzer_class || !names.own() || !own_whole_scan->all_native(type) ||
      !own_analysis(type)) {
    return std::nullopt;
  }
  refused_helpers->check_class(cls);
  core::AnalyzerState state;
  state.root_path = from_pypath(make_path_object(root_path));
  state.emit = emit;
  state.collection = collection_rules(cls);
  return core::scan_all(state, names.names(), emit_mode);
}

}  // namespace kestrun::bind::treelens

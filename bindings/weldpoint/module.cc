// The artifact merger's extension module: argument conversion only. Functions whose answers
// hold their arguments (or change them) convert through RoundTrip, so the caller gets
// its own objects back.
#include <pybind11/pybind11.h>

#include <string>

#include "host/declared_signatures.h"
#include "host/module_init.h"
#include "host/py_value.h"
#include "scanner/core/merger/artifact_ids.h"
#include "scanner/core/merger/entry.h"
#include "scanner/core/merger/link_candidates.h"
#include "scanner/core/merger/link_choice.h"
#include "scanner/core/merger/link_validation.h"
#include "scanner/core/merger/matchers.h"
#include "scanner/core/merger/merge.h"
#include "scanner/core/merger/node_loading.h"
#include "scanner/core/merger/paths.h"
#include "scanner/core/merger/tables.h"

namespace kestrun::bind {

namespace {

namespace merger = scanner::merger;
using lang::Value;
using py::literals::operator""_a;

// Builds a Python set of str from a fixed array of names. Names repeated in the array collapse
// into one member, and an empty array gives an empty set.
template <size_t N>
py::set name_set(const std::array<std::string_view, N>& names) {
  py::set set;
  for (std::string_view name : names) set.add(to_pystr(name));
  return set;
}

// The record layouts, as the typing module declares string-keyed records.
void define_record_types(py::module_& m) {
  // Each layout is made with typing.TypedDict called as a function, taking a name and a field
  // dict. No class statement is involved.
  py::module_ typing = py::module_::import("typing");
  py::object optional_text = typing.attr("Optional")[py::type::of(py::str())];
  // Creates the type, sets its __module__ to this module's name, binds it on m, and returns it so
  // a later layout can nest it as a field type.
  const auto typed_dict = [&](const char* name, py::dict fields, bool total) {
    py::object type = typing.attr("TypedDict")(name, fields, "total"_a = total);
    type.attr("__module__") = m.attr("__name__");
    m.attr(name) = type;
    return type;
  };
  // Evidence must exist before Link, which refers to it as List[Evidence]. Link in turn must exist
  // before LinkCandidate.
  py::dict evidence;
  evidence["type"] = py::type::of(py::str());
  evidence["value"] = typing.attr("Any");
  evidence["ast"] = optional_text;
  evidence["git"] = optional_text;
  // With total false, none of Evidence's keys is required. Link and LinkCandidate pass true, so
  // every one of their keys is required.
  py::object evidence_type = typed_dict("Evidence", evidence, false);

  py::dict link;
  link["ast_node_id"] = py::type::of(py::str());
  link["gitingest_artifact_id"] = py::type::of(py::str());
  // Only the two strings "hard" and "soft" fit this field.
  link["link_confidence"] = typing.attr("Literal")[py::make_tuple("hard", "soft")];
  link["evidence"] = typing.attr("List")[evidence_type];
  py::object link_type = typed_dict("Link", link, true);

  py::dict candidate;
  candidate["link"] = link_type;
  candidate["score"] = py::type::of(py::int_());
  candidate["has_symbol_match"] = py::type::of(py::bool_());
  candidate["has_function_match"] = py::type::of(py::bool_());
  candidate["has_hash_match"] = py::type::of(py::bool_());
  candidate["path_depth"] = py::type::of(py::int_());
  typed_dict("LinkCandidate", candidate, true);
}

// from_pypath turns the argument into a path. The loaded nodes are new data, so they take the
// plain conversion without a RoundTrip.
py::object load_ast_nodes(py::handle ast_path) {
  return to_python(merger::load_ast_nodes(from_pypath(ast_path)));
}

// One RoundTrip serves this call's conversion in both directions. Any part of the answer taken
// from the node therefore comes back as the caller's own object.
py::object normalize_ast_node(py::handle node) {
  RoundTrip shared;
  return shared.to_python(merger::normalize_ast_node(shared.from_python(node)));
}

py::object load_git_artifacts(py::handle gitingest_path) {
  return to_python(merger::load_git_artifacts(from_pypath(gitingest_path)));
}

py::str normalize_path(py::handle path) {
  return to_pystr(merger::normalize_path(from_python(path)));
}

py::str normalize_symbol(py::handle symbol) {
  return to_pystr(merger::normalize_symbol(from_python(symbol)));
}

py::str norm_repo_path(py::handle p) { return to_pystr(merger::norm_repo_path(from_python(p))); }

// The core result is turned into a two-item pair before conversion. path_match below does the
// same.
py::object same_path(py::handle a, py::handle b) {
  return to_python(merger::same_path(from_python(a), from_python(b)).as_pair());
}

py::object path_match(py::handle ast_path, py::handle git_path) {
  return to_python(merger::path_match(from_python(ast_path), from_python(git_path)).as_pair());
}

// The key may hold values of the artifact itself, so it converts back through the RoundTrip that
// read the artifact.
py::object artifact_key(py::handle art) {
  RoundTrip shared;
  return shared.to_python(merger::artifact_key(shared.from_python(art)));
}

// The answer is one of the two arguments. Both are read through the same RoundTrip, first a and
// then b, so the caller gets that very object back.
py::object prefer_triple_quoted(py::handle a, py::handle b) {
  RoundTrip shared;
  const Value first = shared.from_python(a);
  const Value second = shared.from_python(b);
  return shared.to_python(merger::prefer_triple_quoted(first, second));
}

// A matcher's answer is a value of the node or artifact (or null).
template <Value (*Matcher)(const Value&, const Value&)>
py::object node_artifact_match(py::handle ast_node, py::handle artifact) {
  RoundTrip shared;
  const Value node = shared.from_python(ast_node);
  return shared.to_python(Matcher(node, shared.from_python(artifact)));
}

// hash_agree's result goes through agreement_map, and neither input is read through a RoundTrip,
// so the answer holds converted copies.
py::object hash_agree(py::handle ast_node, py::handle artifact) {
  return to_python(
      merger::agreement_map(merger::hash_agree(from_python(ast_node), from_python(artifact))));
}

// The core answer is a C++ bool, which pybind11 returns as a Python bool.
bool is_non_prompt(py::handle artifact) { return merger::is_non_prompt(from_python(artifact)); }

// The two indices hold the artifacts read here. Converting them back through the same RoundTrip
// makes their entries the caller's artifact objects.
py::object build_artifact_indices(py::handle artifacts) {
  RoundTrip shared;
  return shared.to_python(
      merger::build_artifact_indices(shared.from_python_items(artifacts)).as_pair());
}

// Every argument is read through one RoundTrip. Candidates built from the node and the artifacts
// therefore refer to the caller's objects.
py::object link_candidates(py::handle ast_node, py::handle artifacts, py::handle path_index,
                           py::handle symbol_index) {
  RoundTrip shared;
  const Value node = shared.from_python(ast_node);
  // The artifacts are read as lang::Walks, the same form merge reads the nodes in.
  const lang::Walks all = shared.from_python_walks(artifacts);
  const Value paths = shared.from_python(path_index);
  return shared.to_python(
      merger::link_candidates(node, all, paths, shared.from_python(symbol_index)));
}

py::object choose_best_links(py::handle candidates) {
  RoundTrip shared;
  return shared.to_python(merger::choose_best_links(shared.from_python_items(candidates)));
}

// The core returns nothing, so its verdict can only reach Python as an exception.
void validate_links(py::handle links, py::handle ast_nodes, py::handle artifacts) {
  merger::validate_links(from_python_items(links), from_python_items(ast_nodes),
                         from_python_items(artifacts));
}

// The caller's artifact document keeps the ids and the collapsed list even when the merge
// fails afterwards.
py::object merge(py::handle ast_nodes, py::handle gitingest_data, py::handle ast_source,
                 py::handle gitingest_source) {
  RoundTrip shared;
  const lang::Walks nodes = shared.from_python_walks(ast_nodes);
  const Value data = shared.from_python(gitingest_data);
  const Value ast = shared.from_python(ast_source);
  const Value git = shared.from_python(gitingest_source);
  Value document;
  try {
    document = merger::merge(nodes, data, ast, git);
  } catch (...) {
    // The bare rethrow keeps the core's original exception after write_back has updated the
    // caller's objects.
    shared.write_back();
    throw;
  }
  // The success path also writes back, and it does so before the document is converted.
  shared.write_back();
  // The document holds the caller's nodes themselves, and its stats take their len().
  if (PyObject_Size(ast_nodes.ptr()) < 0) throw py::error_already_set();
  // The document converts through the same RoundTrip, so it holds the caller's own node objects.
  return shared.to_python(document);
}

// All three arguments are taken as paths, and the result returns as a str.
py::str run_merger(py::handle ast_path, py::handle git_path, py::handle output_path) {
  return to_pystr(
      merger::run_merger(from_pypath(ast_path), from_pypath(git_path), from_pypath(output_path)));
}

}  // namespace

}  // namespace kestrun::bind

// init_host_services runs first. Record types and the two constant sets are bound next, then the
// functions, and declare_signatures runs only after every def.
PYBIND11_MODULE(weldpoint, m) {
  namespace bind = kestrun::bind;
  namespace merger = kestrun::scanner::merger;
  using pybind11::arg;
  bind::init_host_services(m);
  bind::define_record_types(m);
  // Both constants are fresh sets built at import, so changing them in Python leaves the core's
  // arrays as they are.
  m.attr("DENYLIST_IDENTIFIERS") = bind::name_set(merger::kDenylistIdentifiers);
  m.attr("LINKABLE_ARTIFACT_TYPES") = bind::name_set(merger::kLinkableArtifactTypes);

  m.def("load_ast_nodes", &bind::load_ast_nodes, arg("ast_path"));
  m.def("_normalize_ast_node", &bind::normalize_ast_node, arg("node"));
  m.def("load_git_artifacts", &bind::load_git_artifacts, arg("gitingest_path"));

  m.def("normalize_path", &bind::normalize_path, arg("path"));
  m.def("normalize_symbol", &bind::normalize_symbol, arg("symbol"));
  m.def("norm_repo_path", &bind::norm_repo_path, arg("p"));
  m.def("same_path", &bind::same_path, arg("a"), arg("b"));
  m.def("path_match", &bind::path_match, arg("ast_path"), arg("git_path"));
  m.def("artifact_key", &bind::artifact_key, arg("art"));
  m.def("prefer_triple_quoted", &bind::prefer_triple_quoted, arg("a"), arg("b"));
  m.def("symbol_match", &bind::node_artifact_match<merger::symbol_match>, arg("ast_node"),
        arg("artifact"));
  m.def("function_match", &bind::node_artifact_match<merger::function_match>, arg("ast_node"),
        arg("artifact"));
  m.def("hash_agree", &bind::hash_agree, arg("ast_node"), arg("artifact"));
  m.def("section_match", &bind::node_artifact_match<merger::section_match>, arg("ast_node"),
        arg("artifact"));
  m.def("is_non_prompt", &bind::is_non_prompt, arg("artifact"));

  m.def("build_artifact_indices", &bind::build_artifact_indices, arg("artifacts"));
  m.def("link_candidates", &bind::link_candidates, arg("ast_node"), arg("artifacts"),
        arg("path_index"), arg("symbol_index"));
  m.def("choose_best_links", &bind::choose_best_links, arg("candidates"));
  m.def("validate_links", &bind::validate_links, arg("links"), arg("ast_nodes"), arg("artifacts"));
  m.def("merge", &bind::merge, arg("ast_nodes"), arg("gitingest_data"), arg("ast_source"),
        arg("gitingest_source"));
  m.def("run_merger", &bind::run_merger, arg("ast_path"), arg("git_path"), arg("output_path"));
  // main takes no arguments and returns None, handing control to the core's command-line entry.
  m.def("main", [] { merger::run_command_line(); });
  kestrun::bind::declare_signatures(m);
}

/*
 * Binds the metadata pass's methods onto the scanner class: each one converts its Python arguments
 * (syntax nodes, dicts, source text) into the core's values, calls the matching core function and
 * converts the answer back. extract_metadata runs the whole pass: it takes a fixed copy of the
 * detection records, hands the core only the keys it reads, and passes along the tree the
 * instance's last scan parsed. It answers new dict copies that carry a "metadata" key, or the
 * caller's own list when the core gives no result. The per-line helpers read a line_to_nodes dict
 * of the shape that _build_line_to_node_map answers.
 */
#include "metadata.h"

#include <optional>
#include <vector>

#include "host/plain_class.h"
#include "host/py_value.h"
#include "host/syntax_tree.h"
#include "last_parse.h"
#include "scanner/core/ast_scanner/metadata/compact_render.h"
#include "scanner/core/ast_scanner/metadata/line_map.h"
#include "scanner/core/ast_scanner/metadata/llm_metadata.h"
#include "scanner/core/ast_scanner/metadata/metadata_pass.h"
#include "scanner/core/ast_scanner/metadata/prompt_metadata.h"
#include "scanner/core/ast_scanner/metadata/retriever_metadata.h"
#include "scanner/core/ast_scanner/metadata/source_window.h"
#include "scanner/core/ast_scanner/metadata/tool_metadata.h"
#include "scanner/core/ast_scanner/metadata/validator_metadata.h"
#include "scanner_class.h"
#include "syntax/walk.h"

// Hidden like pybind11's own types, which the classes here hold.
namespace kestrun::bind {
namespace __attribute__((visibility("hidden"))) treelens {

  namespace {

  namespace core = scanner::ast_scanner;
  using namespace pybind11::literals;

  // The interpreter's nodes of one line of a line map, converted; the trees own the nodes.
  struct LineNodes {
    std::vector<syntax::Tree> trees;
    std::vector<syntax::Node> nodes;

    LineNodes(py::handle line_to_nodes, int64_t line) {
      // A line with no entry reads as an empty list, so the helpers get no nodes rather than a
      // KeyError.
      py::object listed = line_to_nodes.attr("get")(line, py::list());
      for (py::handle node : listed) {
        // Each Python node becomes a tree of its own, so nodes[i] is the root of trees[i].
        trees.push_back(from_python_value(node));
        nodes.push_back(trees.back().root());
      }
    }
  };

  // Only the keys the pass reads cross over: whatever else a record or ArgData holds is copied
  // along untouched, whether or not it has a JSON form.
  lang::Value fields_read(py::handle mapping, std::initializer_list<const char*> keys) {
    // A record that is not a dict becomes a null value, so one odd entry does not stop the pass.
    if (!PyDict_Check(mapping.ptr())) return lang::Value();
    lang::Value out = lang::Value::dict();
    for (const char* key : keys) {
      // Keys the dict lacks are left out of the result, not set to null; a record holding only
      // line and callee gives a dict of two keys.
      PyObject* value = PyDict_GetItemString(mapping.ptr(), key);
      if (value) out.as_dict().set(key, from_python(value));
    }
    return out;
  }

  // A template, so it takes both the held vector of records and a Python iterable such as
  // args_data.
  template <typename Items>
  lang::Value sequence_fields_read(const Items& items, std::initializer_list<const char*> keys) {
    lang::Value out = lang::Value::list();
    // There is one entry per item, in the same order, so the core's results line up index by index
    // with the items given.
    for (py::handle item : items) out.append(fields_read(item, keys));
    return out;
  }

  py::object extract_metadata(py::object self, py::handle detections, py::handle args_data,
                              py::handle source_code) {
    check_scanner_helpers(self);
    // Read once: Python code runs before the copies are made (a key's own comparison,
    // args_data's iteration, the file path, the parser, another thread), and may change the
    // caller's list meanwhile.
    const std::vector<py::object> records_given = held_items(detections);
    lang::Value records = sequence_fields_read(
        records_given, {"call_type", "feature_id", "line", "arguments", "callee", "function"});
    // Before any scan this is null, and that null pointer is what the core receives.
    ParsedSourcePtr parsed = last_parse(self);
    auto found = core::find_metadata(from_pystr(self.attr("file_path")), records,
                                     sequence_fields_read(args_data, {"feature_id", "arguments"}),
                                     from_pystr(source_code), parsed.get());
    // With no result, the caller gets its own list object back, not a copy.
    if (!found) return py::reinterpret_borrow<py::object>(detections);
    // Copies made here keep sharing the input records' own values.
    py::list out;
    // (*found)[i] belongs to records_given[i] because records was built from records_given in
    // order; a record with no metadata is copied without a metadata key.
    for (size_t i = 0; i < records_given.size(); ++i) {
      // PyDict_Copy answers null with a Python error set, for instance when the record is not a
      // dict; the next line rethrows that error.
      auto copy = py::reinterpret_steal<py::dict>(PyDict_Copy(records_given[i].ptr()));
      if (!copy) throw py::error_already_set();
      if (const auto& metadata = (*found)[i]) copy["metadata"] = to_python(*metadata);
      out.append(copy);
    }
    return out;
  }

  // The answer holds the caller's own node objects, not converted copies, so Python code can match
  // them by identity.
  py::dict build_line_to_node_map(py::object, py::handle tree) {
    syntax::Tree converted = from_python_value(tree);
    // The interpreter's ast.walk meets the nodes in the core's breadth-first order.
    py::list walked(py::module_::import("ast").attr("walk")(tree));
    std::vector<syntax::Node> order = syntax::walk_breadth_first(converted.root());
    // If the counts differ, the two walks cannot be paired position by position.
    if (order.size() != walked.size()) throw py::value_error("the tree changed while walked");
    std::vector<py::handle> by_index(converted.size());
    // walked[i] and order[i] are the same node, so by_index maps each converted node's index back
    // to the interpreter's object.
    for (size_t i = 0; i < order.size(); ++i) by_index[order[i].index()] = walked[i];
    core::LineMap line_map = core::build_line_to_node_map(converted.root());
    py::dict out;
    for (const auto& [line, nodes] : line_map.lines()) {
      py::list listed;
      for (syntax::Node node : nodes) listed.append(by_index[node.index()]);
      // Keys are Python ints, so LineNodes' get(line) with an int finds them.
      out[py::int_(line)] = listed;
    }
    return out;
  }

  // The last parameter exists only to fill out the Python signature and is never read.
  py::object extract_llm_metadata(py::object, int64_t line, py::handle line_to_nodes,
                                  py::handle arg_data, py::handle) {
    LineNodes nodes(line_to_nodes, line);
    return to_python(core::extract_llm_metadata(nodes.nodes, from_python(arg_data)));
  }

  py::object extract_retriever_metadata(py::object, int64_t line, py::handle line_to_nodes,
                                        py::handle arg_data, py::handle source_code) {
    LineNodes nodes(line_to_nodes, line);
    std::string source = from_pystr(source_code);
    return to_python(core::extract_retriever_metadata(line, nodes.nodes, from_python(arg_data),
                                                      core::SourceLines(source)));
  }

  py::object extract_vectorstore_schema(py::object, int64_t line, py::handle line_to_nodes,
                                        py::handle source_code) {
    LineNodes nodes(line_to_nodes, line);
    std::string source = from_pystr(source_code);
    return to_python(
        core::extract_vectorstore_schema(line, nodes.nodes, core::SourceLines(source)));
  }

  // function_context is accepted for the Python signature and never read.
  py::object extract_validator_metadata(py::object, int64_t line, py::handle line_to_nodes,
                                        py::handle arg_data, py::handle source_code, py::handle) {
    LineNodes nodes(line_to_nodes, line);
    std::string source = from_pystr(source_code);
    return to_python(core::extract_validator_metadata(line, nodes.nodes, from_python(arg_data),
                                                      core::SourceLines(source)));
  }

  py::object extract_rubric_prompt_variables(py::object, int64_t line, py::handle source_code) {
    std::string source = from_pystr(source_code);
    return to_python(core::extract_rubric_prompt_variables(line, core::SourceLines(source)));
  }

  // Only arg_data is read; line, line_to_nodes and source_code are accepted and ignored.
  py::object extract_tool_metadata(py::object, int64_t, py::handle, py::handle arg_data,
                                   py::handle) {
    return to_python(core::extract_tool_metadata(from_python(arg_data)));
  }

  // Methods of one syntax node that answer a value.
  template <auto Rule>
  py::object node_value(py::object, py::handle node) {
    syntax::Tree tree = from_python_value(node);
    return to_python(Rule(tree.root()));
  }

  // Works like node_value, but the rule's answer is text and comes back as a Python str.
  template <auto Rule>
  py::object node_text(py::object, py::handle node) {
    syntax::Tree tree = from_python_value(node);
    return to_pystr(Rule(tree.root()));
  }

  py::object infer_prompt_role_from_text(py::object, py::handle text) {
    std::string converted = from_pystr(text);
    auto role = core::infer_prompt_role_from_text(converted);
    // When no role is inferred, Python gets None.
    return role ? py::object(to_pystr(*role)) : py::object(py::none());
  }

  bool is_validator_function(py::object, py::handle func_name) {
    return core::is_validator_function(from_pystr(func_name));
  }

  }  // namespace

  // The keyword names given here are the ones Python callers may pass, including those of the
  // parameters the functions ignore.
  void bind_metadata(py::object cls) {
    define_method(cls, "extract_metadata", &extract_metadata, "detections"_a, "args_data"_a,
                  "source_code"_a);
    define_method(cls, "_build_line_to_node_map", &build_line_to_node_map, "tree"_a);
    define_method(cls, "_extract_llm_metadata", &extract_llm_metadata, "line"_a, "line_to_nodes"_a,
                  "arg_data"_a, "source_code"_a);
    define_method(cls, "_extract_prompt_metadata", &node_value<core::extract_prompt_metadata>,
                  "call_node"_a);
    define_method(cls, "_extract_prompt_from_node", &node_value<core::extract_prompt_from_node>,
                  "node"_a);
    define_method(cls, "_infer_prompt_role_from_text", &infer_prompt_role_from_text, "text"_a);
    define_method(cls, "_analyze_messages_list", &node_value<core::analyze_messages_list>,
                  "messages_node"_a);
    define_method(cls, "_extract_retriever_metadata", &extract_retriever_metadata, "line"_a,
                  "line_to_nodes"_a, "arg_data"_a, "source_code"_a);
    define_method(cls, "_extract_vectorstore_schema", &extract_vectorstore_schema, "line"_a,
                  "line_to_nodes"_a, "source_code"_a);
    define_method(cls, "_extract_validator_metadata", &extract_validator_metadata, "line"_a,
                  "line_to_nodes"_a, "arg_data"_a, "source_code"_a, "function_context"_a);
    define_method(cls, "_extract_rubric_prompt_variables", &extract_rubric_prompt_variables,
                  "line"_a, "source_code"_a);
    define_method(cls, "_extract_tool_metadata", &extract_tool_metadata, "line"_a,
                  "line_to_nodes"_a, "arg_data"_a, "source_code"_a);
    define_method(cls, "_is_validator_function", &is_validator_function, "func_name"_a);
    define_method(cls, "_dict_to_string", &node_text<core::dict_to_string>, "dict_node"_a);
    define_method(cls, "_node_to_string", &node_text<core::node_to_string>, "node"_a);
  }

}  // namespace treelens
}  // namespace kestrun::bind

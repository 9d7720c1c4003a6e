#include "signatures.h"

#include <memory>
#include <string>
#include <vector>

#include "host/py_value.h"
#include "host/syntax_tree.h"
#include "scanner/core/ast_scanner/logger.h"
#include "scanner/core/ast_scanner/signatures/context.h"
#include "scanner/core/ast_scanner/signatures/extractor.h"
#include "scanner/core/ast_scanner/signatures/naming.h"
#include "scanner/core/ast_scanner/signatures/rendering.h"
#include "scanner/core/ast_scanner/signatures/roles.h"

namespace kestrun::bind::treelens {

namespace {

namespace core = scanner::ast_scanner;
using namespace pybind11::literals;

// The Python-visible fields of an extractor, set by its constructor in this order.
struct ExtractorFields {
  py::object file_path;
  py::list signatures;
  py::list qualname_stack;
  py::object module_name = py::none();
  std::shared_ptr<const core::ParsedSource> parsed;  // the last extraction's tree
};

py::object optional_text(const std::optional<std::string>& text) {
  return text ? py::object(to_pystr(*text)) : py::object(py::none());
}

std::optional<std::string> optional_from(py::handle text) {
  if (text.is_none()) return std::nullopt;
  return from_pystr(text);
}

// One call of an extractor method: the instance's fields become the core's state, and what
// the core changed (new records, the class stack) goes back into the instance's own objects,
// also when the call raises.
class ExtractorSession {
 public:
  explicit ExtractorSession(ExtractorFields& fields) : fields_(fields) {
    state_.file_path = from_pypath(fields.file_path);
    for (py::handle name : fields.qualname_stack) state_.qualname_stack.push_back(from_pystr(name));
    state_.module_name = optional_from(fields.module_name);
    state_.parsed = fields.parsed;
  }

  core::SignatureExtractor core() { return core::SignatureExtractor(state_); }
  core::SignatureExtractorState& state() { return state_; }

  void commit() {
    py::list records = to_python(state_.signatures);
    for (py::handle record : records) fields_.signatures.append(record);
    state_.signatures = lang::Value::list();
    py::list stack;
    for (const std::string& name : state_.qualname_stack) stack.append(to_pystr(name));
    fields_.qualname_stack[py::slice(0, py::len(fields_.qualname_stack), 1)] = stack;
    fields_.parsed = state_.parsed;
  }

 private:
  ExtractorFields& fields_;
  core::SignatureExtractorState state_;
};

template <typename Work>
void with_session(py::object self, Work&& work) {
  ExtractorSession session(self.cast<ExtractorFields&>());
  try {
    work(session);
  } catch (...) {
    session.commit();
    throw;
  }
  session.commit();
}

py::object extract_from_source(py::object self, py::handle source) {
  const std::string text = from_pystr(source);
  bool kept = true;
  with_session(self, [&](ExtractorSession& session) {
    lang::Value result = session.core().extract_from_source(text);
    kept = result.identity() == session.state().signatures.identity();
  });
  if (!kept) return py::list();
  return self.cast<ExtractorFields&>().signatures;
}

py::object extract_context(py::object self, py::handle signatures, py::handle source) {
  ExtractorSession session(self.cast<ExtractorFields&>());
  RoundTrip conversion;
  lang::Value records = conversion.from_python(signatures);
  return conversion.to_python(session.core().extract_context(records, from_pystr(source)));
}

void visit_node(py::object self, py::handle node) {
  syntax::Tree tree = from_python_node(node);
  with_session(self, [&](ExtractorSession& session) { session.core().visit(tree.root()); });
}

template <bool IsAsync>
void visit_function_node(py::object self, py::handle node) {
  syntax::Tree tree = from_python_node(node);
  with_session(self, [&](ExtractorSession& session) {
    session.core().visit_function(tree.root(), IsAsync);
  });
}

void visit_function(py::object self, py::handle node, bool is_async) {
  syntax::Tree tree = from_python_node(node);
  with_session(self, [&](ExtractorSession& session) {
    session.core().visit_function(tree.root(), is_async);
  });
}

py::object decorator_names(py::object, py::handle decorator_list) {
  py::list out;
  for (py::handle decorator : decorator_list) {
    syntax::Tree tree = from_python_node(decorator);
    if (auto name = core::decorator_name(tree.root())) out.append(to_pystr(*name));
  }
  return out;
}

py::object ast_to_str(py::object, py::handle node) {
  if (node.is_none()) return py::none();
  syntax::Tree tree = from_python_node(node);
  return optional_text(core::ast_to_str(tree.root()));
}

// Any path the platform cannot take gives none, as the module-name rule says.
py::object extract_module_name(py::object, py::handle file_path) {
  std::string text;
  try {
    text = from_pypath(file_path);
  } catch (const py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return py::none();
  }
  return optional_text(core::extract_module_name(text));
}

py::object normalize_qualified_name(py::object self, py::handle qualified_name) {
  ExtractorFields& fields = self.cast<ExtractorFields&>();
  return to_pystr(core::normalize_qualified_name(optional_from(fields.module_name),
                                                 from_pystr(qualified_name)));
}

py::object extract_comments_before(py::object, py::handle source_lines, int64_t lineno) {
  std::vector<std::string> lines;
  for (py::handle line : source_lines) lines.push_back(from_pystr(line));
  std::vector<std::string_view> views(lines.begin(), lines.end());
  return to_python(core::extract_comments_before(views, lineno));
}

py::object infer_role(py::object, py::handle sig, py::handle source) {
  const std::string text = from_pystr(source);
  return to_pystr(core::RoleInference(text).infer(from_python(sig)));
}

py::object define_base(py::module_& module) {
  py::class_<ExtractorFields> base(module, "_FeatureSignatureExtractorBase");
  base.def(py::init([](py::object file_path) {
             ExtractorFields fields;
             fields.file_path = file_path;
             fields.module_name = extract_module_name(py::none(), file_path);
             return fields;
           }),
           "file_path"_a)
      .def_readwrite("file_path", &ExtractorFields::file_path)
      .def_readwrite("signatures", &ExtractorFields::signatures)
      .def_readwrite("_qualname_stack", &ExtractorFields::qualname_stack)
      .def_readwrite("_module_name", &ExtractorFields::module_name)
      .def("extract_from_source", &extract_from_source, "source"_a)
      .def("extract_context", &extract_context, "signatures"_a, "source"_a)
      .def("visit_Module", &visit_node, "node"_a)
      .def("visit_ClassDef", &visit_node, "node"_a)
      .def("visit_FunctionDef", &visit_function_node<false>, "node"_a)
      .def("visit_AsyncFunctionDef", &visit_function_node<true>, "node"_a)
      .def("_visit_function", &visit_function, "node"_a, "is_async"_a)
      .def("_get_current_qualname",
           [](py::object self) {
             ExtractorSession session(self.cast<ExtractorFields&>());
             return optional_text(core::current_qualname(session.state().qualname_stack));
           })
      .def("_decorator_names", &decorator_names, "decorator_list"_a)
      .def(
          "_parse_args",
          [](py::object, py::handle args_node) {
            syntax::Tree tree = from_python_node(args_node);
            return to_python(core::parse_args(tree.root()));
          },
          "args_node"_a)
      .def(
          "_get_return_annotation",
          [](py::object, py::handle node) {
            syntax::Tree tree = from_python_node(node);
            return optional_text(core::return_annotation(tree.root()));
          },
          "node"_a)
      .def("_ast_to_str", &ast_to_str, "node"_a)
      .def(
          "_first_line_docstring",
          [](py::object, py::handle node) {
            syntax::Tree tree = from_python_node(node);
            return optional_text(core::first_line_docstring(tree.root()));
          },
          "node"_a)
      .def("_extract_module_name", &extract_module_name, "file_path"_a)
      .def("_normalize_qualified_name", &normalize_qualified_name, "qualified_name"_a)
      .def(
          "_hash_id",
          [](py::object, py::handle file_path, int64_t lineno, py::handle qualname) {
            return to_pystr(core::hash_id(from_pypath(file_path), lineno, from_pystr(qualname)));
          },
          "file_path"_a, "lineno"_a, "qualname"_a)
      .def(
          "_extract_imports",
          [](py::object, py::handle tree) {
            syntax::Tree converted = from_python_node(tree);
            return to_python(core::extract_imports(converted.root()));
          },
          "tree"_a)
      .def("_extract_comments_before", &extract_comments_before, "source_lines"_a, "lineno"_a)
      .def("_infer_role", &infer_role, "sig"_a, "source"_a);
  return base;
}

}  // namespace

// A pybind11 class cannot have a pure-Python base; the visitor base comes in through type().
void define_signature_extractor(py::module_& module) {
  py::object base = define_base(module);
  py::dict namespace_;
  namespace_["__doc__"] =
      "Extracts feature signatures (function/class/method definitions) from Python source code.";
  namespace_["__module__"] = core::kModuleName;
  py::object node_visitor = py::module_::import("ast").attr("NodeVisitor");
  module.attr("FeatureSignatureExtractor") =
      py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
          "FeatureSignatureExtractor", py::make_tuple(base, node_visitor), namespace_);
}

}  // namespace kestrun::bind::treelens

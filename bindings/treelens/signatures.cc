/*
 * Defines FeatureSignatureExtractor, a plain subclass of `ast.NodeVisitor` whose methods run the
 * core signature extractor. ExtractorSession copies the instance's file path, qualified-name
 * stack, module name and last parse into core state, and its commit appends new signatures and
 * replaces the stack's contents in the instance's own objects. Visitors follow the same split as
 * the scanner: the core handles a whole subtree while the visitors defined here are in use, else
 * each node is entered, walked with the instance's generic_visit and left in separate sessions.
 * define_signature_extractor sets the globals the methods read, so it must run first.
 */
#include "signatures.h"

#include <string>
#include <vector>

#include "committed_session.h"
#include "host/plain_class.h"
#include "host/py_value.h"
#include "host/syntax_tree.h"
#include "instance_walk.h"
#include "last_parse.h"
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

// The fields of an extractor instance as its attributes hold them when a method starts: the
// very objects, so that what a call changes lands in them.
struct ExtractorFields {
  // The source text is not a field: methods that need it take it as an argument.
  explicit ExtractorFields(py::handle self)
      : file_path(self.attr("file_path")),
        signatures(self.attr("signatures")),
        qualname_stack(self.attr("_qualname_stack")),
        module_name(self.attr("_module_name")) {}

  py::object file_path;
  py::object signatures;
  py::object qualname_stack;
  py::object module_name;
};

py::object optional_text(const std::optional<std::string>& text) {
  return text ? py::object(to_pystr(*text)) : py::object(py::none());
}

// None becomes an empty optional; any other value must be a str.
std::optional<std::string> optional_from(py::handle text) {
  if (text.is_none()) return std::nullopt;
  return from_pystr(text);
}

// One call of an extractor method: the instance's fields become the core's state, and what
// the core changed (new records, the class stack) goes back into the instance's own objects,
// also when the call raises.
// The helpers the extractor calls directly; set when the class is made.
const RefusedOverrides* refused_helpers = nullptr;

class ExtractorSession {
 public:
  // `checked` runs in the initializer, so a replaced helper raises before any attribute is read;
  // `fields_` is declared after `self_` and reads it.
  explicit ExtractorSession(py::object self) : self_(checked(std::move(self))), fields_(self_) {
    // Read as a path, so a path-like object is accepted as well as a str.
    state_.file_path = from_pypath(fields_.file_path);
    for (py::handle name : fields_.qualname_stack) {
      state_.qualname_stack.push_back(from_pystr(name));
    }
    state_.module_name = optional_from(fields_.module_name);
    state_.parsed = last_parse(self_);
  }

  // A new extractor over the same `state_` on each call, so its changes land in the session's
  // state.
  core::SignatureExtractor core() { return core::SignatureExtractor(state_); }
  core::SignatureExtractorState& state() { return state_; }

  void commit() {
    // `state_.signatures` starts empty, so only records made during this call are appended.
    const std::vector<py::object> records = held_items(to_python(state_.signatures));
    py::object append = fields_.signatures.attr("append");
    for (const py::object& record : records) append(record);
    // Emptied after appending, so a second commit would not append them again.
    state_.signatures = lang::Value::list();
    py::list stack;
    for (const std::string& name : state_.qualname_stack) stack.append(to_pystr(name));
    // Slice assignment keeps the same list object the instance holds.
    fields_.qualname_stack[py::slice(0, py::len(fields_.qualname_stack), 1)] = stack;
    keep_last_parse(self_, state_.parsed);
  }

 private:
  static py::object checked(py::object self) {
    refused_helpers->check(self);
    return self;
  }

  py::object self_;
  ExtractorFields fields_;
  core::SignatureExtractorState state_;
};

// The work's result is dropped; callers pass results out through captured variables.
template <typename Work>
void with_session(py::object self, Work&& work) {
  ExtractorSession session(std::move(self));
  run_and_commit(session, std::forward<Work>(work));
}

// The visitors as the class defines them, with the method they record functions through, and
// the class itself; set when the class is made.
const OwnVisitors* own_visitors = nullptr;
PyTypeObject* extractor_type = nullptr;

// extract_from_source of a class with visitors of its own: the interpreter's tree walked
// through them.
py::object extract_through_visitors(py::object self, const std::string& source) {
  // Read before the try so the handlers below can log the path.
  const std::string file_path = from_pypath(self.attr("file_path"));
  try {
    InstanceWalk walk(self, file_path, source);
    keep_last_parse(self, walk.parsed());
    walk.walk();
  } catch (py::error_already_set& error) {
    // A SyntaxError is logged and answered with a new empty list, not raised.
    if (error.matches(PyExc_SyntaxError)) {
      core::log_scan_syntax_error(file_path, from_pystr(py::str(error.value())));
      return py::list();
    }
    // A RecursionError is logged and the signatures made so far are returned; any other error
    // propagates.
    if (!error.matches(PyExc_RecursionError)) throw;
    core::log_signature_recursion_limit(file_path);
  }
  return self.attr("signatures");
}

py::object extract_from_source(py::object self, py::handle source) {
  refused_helpers->check(self);
  const std::string text = from_pystr(source);
  // An instance whose visitors differ from those defined here is walked through them.
  if (!own_visitors->own(self)) return extract_through_visitors(self, text);
  bool kept = true;
  with_session(self, [&](ExtractorSession& session) {
    lang::Value result = session.core().extract_from_source(text);
    // Compared inside the work, before commit empties `state_.signatures`: only when the core
    // answered with the session's own list does the caller get the instance's list.
    kept = result.identity() == session.state().signatures.identity();
  });
  if (!kept) return py::list();
  return self.attr("signatures");
}

py::object extract_context(py::object self, py::handle signatures, py::handle source) {
  // A session without a commit: nothing is written back to the instance.
  ExtractorSession session(std::move(self));
  // One conversion both ways, so a record the core hands back unchanged returns as the Python
  // object passed in.
  RoundTrip conversion;
  lang::Value records = conversion.from_python_items(signatures);
  return conversion.to_python(session.core().extract_context(records, from_pystr(source)));
}

// visit_Module and visit_ClassDef: their own steps on the node, whatever kind the node is,
// then everything inside it. For a class with visitors of its own, only the node's own work:
// the instance's generic_visit goes on from there.
template <syntax::Kind Visitor>
void visit_node(py::object self, py::handle node) {
  // `own_tree` stays alive through every use of `converted`, which may be built inside it.
  syntax::Tree own_tree;
  const syntax::Node converted = InstanceWalk::converted(self, node, own_tree);
  if (own_visitors->own(self)) {
    // With the visitors defined here, the core handles the node and its subtree in one session.
    with_session(self,
                 [&](ExtractorSession& session) { session.core().visit_as(Visitor, converted); });
    return;
  }
  using Descent = syntax::FrameCountingVisitor::Descent;
  Descent descent = Descent::Children;
  // Entering is committed before generic_visit, because each child's visitor opens a new session
  // that reads the qualified-name stack from the instance.
  with_session(self, [&](ExtractorSession& session) {
    descent = session.core().enter_node(Visitor, converted);
  });
  if (descent == Descent::Skip) return;
  self.attr("generic_visit")(node);
  // A fresh session, so leaving sees what the children committed.
  if (descent == Descent::ChildrenThenLeave) {
    with_session(self,
                 [&](ExtractorSession& session) { session.core().leave_node(Visitor, converted); });
  }
}

void visit_function(py::object self, py::handle node, py::handle is_async) {
  syntax::Tree own_tree;
  const syntax::Node converted = InstanceWalk::converted(self, node, own_tree);
  with_session(self, [&](ExtractorSession& session) {
    // `is_async` is converted generically, so any Python value the caller passes reaches the core.
    session.core().visit_function(converted, from_python(is_async));
  });
}

template <bool IsAsync>
void visit_function_node(py::object self, py::handle node) {
  // With a replaced `_visit_function`, going through the instance reaches the replacement.
  if (own_visitors->own(self)) {
    visit_function(self, node, py::bool_(IsAsync));
  } else {
    self.attr("_visit_function")(node, IsAsync);
  }
}

py::object decorator_names(py::object, py::handle decorator_list) {
  py::list out;
  for (py::handle decorator : decorator_list) {
    syntax::Tree tree = from_python_value(decorator);
    // A decorator the core cannot name is skipped, so the list may be shorter than
    // `decorator_list`.
    if (auto name = core::decorator_name(tree.root())) out.append(to_python(*name));
  }
  return out;
}

py::object ast_to_str(py::object, py::handle node) {
  // None answers None before any conversion is tried.
  if (node.is_none()) return py::none();
  syntax::Tree tree = from_python_value(node);
  return optional_text(core::ast_to_str(tree.root()));
}

// Any path the platform cannot take gives none, as the module-name rule says.
py::object extract_module_name(py::object, py::handle file_path) {
  std::string text;
  try {
    text = from_pypath(file_path);
  } catch (const py::error_already_set& error) {
    // Only Exception subclasses become None; a BaseException such as KeyboardInterrupt still
    // propagates.
    if (!error.matches(PyExc_Exception)) throw;
    return py::none();
  }
  return optional_text(core::extract_module_name(text));
}

py::object normalize_qualified_name(py::object self, py::handle qualified_name) {
  // Uses the instance's current `_module_name`, which may be None.
  return to_pystr(core::normalize_qualified_name(optional_from(self.attr("_module_name")),
                                                 from_pystr(qualified_name)));
}

py::object extract_comments_before(py::object, py::handle source_lines, py::handle lineno) {
  std::vector<std::string> lines;
  for (py::handle line : source_lines) lines.push_back(from_pystr(line));
  // The views point into `lines`, which is not changed again while they are used.
  std::vector<std::string_view> views(lines.begin(), lines.end());
  return to_python(core::extract_comments_before(views, from_python(lineno)));
}

py::object infer_role(py::object, py::handle sig, py::handle source) {
  // Each call builds a RoleInference over the whole source.
  const std::string text = from_pystr(source);
  return to_pystr(core::RoleInference(text).infer(from_python(sig)));
}

// Fields in the order the constructor sets them.
void init(py::object self, py::object file_path) {
  self.attr("file_path") = file_path;
  self.attr("signatures") = py::list();
  self.attr("_qualname_stack") = py::list();
  // Same rule as `_extract_module_name`, so a path the platform cannot take leaves `_module_name`
  // None.
  self.attr("_module_name") = extract_module_name(py::none(), file_path);
}

}  // namespace

// Methods are defined first; OwnVisitors then records the visitors as the finished class holds
// them.
void define_signature_extractor(py::module_& module) {
  py::object cls = make_plain_class(
      core::kModuleName, "FeatureSignatureExtractor",
      py::make_tuple(py::module_::import("ast").attr("NodeVisitor")),
      "Extracts feature signatures (function/class/method definitions) from Python source code.");
  define_method(cls, "__init__", &init, "file_path"_a);
  define_method(cls, "extract_from_source", &extract_from_source, "source"_a);
  define_method(cls, "extract_context", &extract_context, "signatures"_a, "source"_a);
  define_method(cls, "visit_Module", &visit_node<syntax::Kind::Module>, "node"_a);
  define_method(cls, "visit_ClassDef", &visit_node<syntax::Kind::ClassDef>, "node"_a);
  define_method(cls, "visit_FunctionDef", &visit_function_node<false>, "node"_a);
  define_method(cls, "visit_AsyncFunctionDef", &visit_function_node<true>, "node"_a);
  define_method(cls, "_visit_function", &visit_function, "node"_a, "is_async"_a);
  define_method(cls, "_get_current_qualname", [](py::object self) {
    // Opening a session also runs the refused-helper check, but nothing is committed.
    ExtractorSession session(std::move(self));
    return optional_text(core::current_qualname(session.state().qualname_stack));
  });
  define_method(cls, "_decorator_names", &decorator_names, "decorator_list"_a);
  define_method(
      cls, "_parse_args",
      [](py::object, py::handle args_node) {
        syntax::Tree tree = from_python_value(args_node);
        return to_python(core::parse_args(tree.root()));
      },
      "args_node"_a);
  define_method(
      cls, "_get_return_annotation",
      [](py::object, py::handle node) {
        syntax::Tree tree = from_python_value(node);
        return optional_text(core::return_annotation(tree.root()));
      },
      "node"_a);
  define_method(cls, "_ast_to_str", &ast_to_str, "node"_a);
  define_method(
      cls, "_first_line_docstring",
      [](py::object, py::handle node) {
        syntax::Tree tree = from_python_value(node);
        return optional_text(core::first_line_docstring(tree.root()));
      },
      "node"_a);
  define_method(cls, "_extract_module_name", &extract_module_name, "file_path"_a);
  define_method(cls, "_normalize_qualified_name", &normalize_qualified_name, "qualified_name"_a);
  define_method(
      cls, "_hash_id",
      [](py::object, py::handle file_path, py::handle lineno, py::handle qualname) {
        return to_pystr(
            core::hash_id(from_pypath(file_path), from_python(lineno), from_pystr(qualname)));
      },
      "file_path"_a, "lineno"_a, "qualname"_a);
  define_method(
      cls, "_extract_imports",
      [](py::object, py::handle tree) {
        syntax::Tree converted = from_python_value(tree);
        return to_python(core::extract_imports(converted.root()));
      },
      "tree"_a);
  define_method(cls, "_extract_comments_before", &extract_comments_before, "source_lines"_a,
                "lineno"_a);
  define_method(cls, "_infer_role", &infer_role, "sig"_a, "source"_a);
  // Published on the module before the class's visitors and refused helpers are recorded.
  module.attr("FeatureSignatureExtractor") = cls;
  // Leaked: it lives as long as the class, that is the interpreter.
  own_visitors = new OwnVisitors(cls, {"_visit_function"});
  extractor_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  // A subclass or instance replacing any of these makes every session raise.
  refused_helpers =
      &refuse_helper_overrides(cls, {"_visit_function", "extract_from_source", "extract_context"});
}

// Compares the class as it stands with the methods recorded when it was made.
bool extractor_class_untouched() { return own_visitors->untouched(extractor_type); }

}  // namespace kestrun::bind::treelens

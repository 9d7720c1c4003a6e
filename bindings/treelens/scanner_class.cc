/*
 * Defines ASTScanner, a plain subclass of `ast.NodeVisitor` whose methods run the core scanner on
 * the instance's own attributes. Stateful methods go through with_session: the refused-helper
 * check, a ScannerSession that copies the attributes into core state, the work, then a commit back
 * into the same Python objects. Visitors either let the core handle a node and its children in one
 * session, or, when the instance's visitors differ from those defined here, split the work around
 * the instance's generic_visit. Stateless helpers convert an `ast` node into a syntax tree and
 * call one core rule. define_scanner_class must run before any method, since it sets the globals
 * the methods read.
 */
#include "scanner_class.h"

#include "committed_session.h"
#include "host/plain_class.h"
#include "host/py_value.h"
#include "host/syntax_tree.h"
#include "instance_walk.h"
#include "last_parse.h"
#include "metadata.h"
#include "scanner/core/ast_scanner/detection/agent_rules.h"
#include "scanner/core/ast_scanner/detection/call_arguments.h"
#include "scanner/core/ast_scanner/detection/call_names.h"
#include "scanner/core/ast_scanner/detection/http_endpoint_rule.h"
#include "scanner/core/ast_scanner/detection/llm_provider_rule.h"
#include "scanner/core/ast_scanner/detection/method_role.h"
#include "scanner/core/ast_scanner/detection/prompt_definitions.h"
#include "scanner/core/ast_scanner/detection/record_identity.h"
#include "scanner/core/ast_scanner/detection/tool_call_rules.h"
#include "scanner/core/ast_scanner/detection/tool_decorators.h"
#include "scanner/core/ast_scanner/detection/ui_handlers.h"
#include "scanner/core/ast_scanner/logger.h"
#include "scanner_session.h"

namespace kestrun::bind::treelens {

namespace {

namespace core = scanner::ast_scanner;
using namespace pybind11::literals;

// An empty optional becomes None, any other value a Python str.
template <typename Text>
py::object optional_text(const std::optional<Text>& text) {
  return text ? py::object(to_pystr(*text)) : py::object(py::none());
}

// Gives a `(library, confidence)` tuple, or None when nothing matched.
py::object optional_pair(const std::optional<core::ProviderMatch>& match) {
  if (!match) return py::none();
  return py::make_tuple(to_python(match->library), match->confidence);
}

// The helpers the rules call directly; set when the class is made.
const RefusedOverrides* refused_helpers = nullptr;

// Runs `work` on the instance's state and writes the state back, also when `work` raises.
template <typename Work>
py::object with_session(py::object self, Work&& work) {
  // The check runs before any attribute is read, so a class that replaced a refused helper raises
  // before the core sees any state.
  refused_helpers->check(self);
  ScannerSession session(std::move(self));
  // Returns whatever `work` returns; the visitors' lambdas return None.
  return run_and_commit(session, std::forward<Work>(work));
}

// The visitors as the class defines them, with the helpers they call through the instance,
// and the class itself; set when the class is made.
const OwnVisitors* own_visitors = nullptr;
// The class object as a type, kept for scanner_class_untouched.
PyTypeObject* scanner_type = nullptr;

// The helpers of the visitor of `node`, through the instance.
class InstanceVisitorCalls : public core::VisitorCalls {
 public:
  // Hands the instance's methods the original Python node, not the converted one, so an override
  // on the instance sees the `ast` node it expects.
  InstanceVisitorCalls(py::handle self, py::handle node) : self_(self), node_(node) {}
  void check_tool_decorators(syntax::Node) override { self_.attr("_check_tool_decorators")(node_); }
  std::optional<std::string> detect_streamlit_handler(syntax::Node) override {
    py::object label = self_.attr("_detect_streamlit_handler")(node_);
    // None from the instance means no handler; any other answer must be a str.
    if (label.is_none()) return std::nullopt;
    return from_pystr(label);
  }

 private:
  py::handle self_;
  py::handle node_;
};

// The visit_* method of kind `Visitor`: its own steps on the node, whatever kind the node is,
// then everything inside it, each node to its own visitor. For a class with visitors of its
// own, only the node's own work: the instance's generic_visit goes on from there.
template <syntax::Kind Visitor>
py::object visit(py::object self, py::handle node) {
  // `own_tree` stays alive through every use of `converted`, which InstanceWalk::converted may
  // build inside it.
  syntax::Tree own_tree;
  const syntax::Node converted = InstanceWalk::converted(self, node, own_tree);
  // With the visitors defined here, one session covers the node and its whole subtree inside the
  // core; generic_visit is never called.
  if (own_visitors->own(self)) {
    return with_session(self, [&](ScannerSession& session) {
      session.core().visit_as(Visitor, converted);
      return py::object(py::none());
    });
  }
  using Descent = syntax::FrameCountingVisitor::Descent;
  // enter_node decides the rest: Skip stops here, Children walks the children, ChildrenThenLeave
  // walks them and then calls leave_node.
  Descent descent = Descent::Children;
  InstanceVisitorCalls calls(self, node);
  // Entering is committed in its own session before generic_visit, because each child's visitor
  // opens a new session that reads the scope stack, imports and current class from the instance.
  with_session(self, [&](ScannerSession& session) {
    descent = session.core().enter_node(Visitor, converted, &calls);
    return py::object(py::none());
  });
  if (descent == Descent::Skip) return py::none();
  // Going through the instance reaches any visitor a subclass replaced.
  self.attr("generic_visit")(node);
  if (descent == Descent::ChildrenThenLeave) {
    // A fresh session, so leave_node sees everything the children committed.
    with_session(self, [&](ScannerSession& session) {
      session.core().leave_node(Visitor, converted);
      return py::object(py::none());
    });
  }
  return py::none();
}

// scan_source of a class with visitors of its own: the interpreter's tree walked through them.
py::object scan_through_visitors(py::object self) {
  // Read before the try so the handlers below can log the path.
  const std::string file_path = from_pystr(self.attr("file_path"));
  try {
    InstanceWalk walk(self, file_path, from_pystr(self.attr("source")));
    // Stored before walking, since every session a visitor opens takes its parsed tree from the
    // instance's last parse.
    keep_last_parse(self, walk.parsed());
    walk.walk();
  } catch (py::error_already_set& error) {
    // A SyntaxError is logged and raised again to the caller.
    if (error.matches(PyExc_SyntaxError)) {
      core::log_scan_syntax_error(file_path, from_pystr(py::str(error.value())));
      throw;
    }
    // A RecursionError is logged and the detections found so far are returned; any other error
    // propagates.
    if (!error.matches(PyExc_RecursionError)) throw;
    core::log_scan_recursion_limit(file_path);
    return self.attr("detections");
  }
  core::log_scanned(file_path, py::len(self.attr("detections")));
  return self.attr("detections");
}

// Returns the instance's own `detections` list, so the records committed during the scan are in
// it.
py::object scan_source(py::object self) {
  refused_helpers->check(self);
  // An instance whose visitors differ from those defined here is walked through them rather than
  // by the core alone.
  if (!own_visitors->own(self)) return scan_through_visitors(self);
  with_session(self, [](ScannerSession& session) {
    session.core().scan_source();
    return py::object(py::none());
  });
  return self.attr("detections");
}

// Called directly, not only from a visitor: finds the node in the current walk or converts it,
// then runs the core rule on the instance's state.
py::object check_tool_decorators(py::object self, py::handle node) {
  syntax::Tree own_tree;
  const syntax::Node converted = InstanceWalk::converted(self, node, own_tree);
  return with_session(self, [&](ScannerSession& session) {
    session.core().check_tool_decorators(converted);
    return py::object(py::none());
  });
}

py::object extract_prompts_from_kwargs(py::object self, py::handle node,
                                       const std::string& constructor_name) {
  // A full conversion of the node, independent of any walk in progress.
  syntax::Tree tree = from_python_value(node);
  return with_session(self, [&](ScannerSession& session) {
    session.core().extract_prompts_from_kwargs(tree.root(), constructor_name);
    return py::object(py::none());
  });
}

// Uses the session's catalogue, so commit stores the catalogue's last answer in
// `_last_pattern_result`.
py::object match_llm_pattern(py::object self, const std::string& call_string) {
  return with_session(self, [&](ScannerSession& session) {
    return optional_pair(core::match_llm_pattern(&session.catalogue(), call_string));
  });
}

py::object get_last_pattern_result(py::object self) {
  // None until a match has stored a result on the instance.
  return py::getattr(self, "_last_pattern_result", py::none());
}

// A session without a commit: the enclosing context is read and nothing is written back.
py::object get_enclosing_context(py::object self) {
  ScannerSession session(std::move(self));
  return to_pystr(session.core().enclosing_context());
}

// Converts the instance's current imports on each call, so imports committed by earlier visits are
// seen.
lang::Dict imports_of(py::object self) { return from_python(self.attr("imports")).as_dict(); }

// Answers a dict with `full_call` and `callee`, or None when the core finds no call.
py::object extract_call_info(py::object self, py::handle node) {
  syntax::Tree tree = from_python_value(node);
  std::optional<core::CallInfo> info = core::extract_call_info(tree.root(), imports_of(self));
  if (!info) return py::none();
  py::dict out;
  out["full_call"] = to_pystr(info->full_call);
  out["callee"] = to_pystr(info->callee);
  return out;
}

py::object extract_call_arguments(py::object self, py::handle node) {
  syntax::Tree tree = from_python_value(node);
  return to_python(core::extract_call_arguments(tree.root(), imports_of(self)));
}

// Appends to the caller's list and returns None; a nameless entry is appended as None.
void extract_nested_variables(py::object, py::handle node, py::list variables) {
  syntax::Tree tree = from_python_value(node);
  std::vector<std::optional<std::string>> found;
  core::extract_nested_variables(tree.root(), found);
  for (const std::optional<std::string>& name : found) variables.append(optional_text(name));
}

// Answers a `(text, is_fstring)` tuple.
py::object extract_prompt_from_value(py::object, py::handle node) {
  syntax::Tree tree = from_python_value(node);
  core::PromptValue value = core::extract_prompt_from_value(tree.root());
  return py::make_tuple(to_pystr(value.text), value.is_fstring);
}

// Answers a `(provider, url)` tuple, or None when the call and its arguments match no endpoint.
py::object match_http_llm_endpoint(py::object, const std::string& call_string,
                                   py::handle arguments) {
  auto match = core::match_http_llm_endpoint(call_string, from_python(arguments));
  if (!match) return py::none();
  return py::make_tuple(to_pystr(match->provider), to_pystr(match->url));
}

// Methods of one node argument that answer a text or None.
template <auto Rule>
py::object node_text(py::object self, py::handle node) {
  syntax::Tree own_tree;
  return optional_text(Rule(InstanceWalk::converted(self, node, own_tree)));
}

// Methods of one call text that answer a text or None.
template <std::optional<std::string_view> (*Rule)(std::string_view)>
py::object call_text(py::object, const std::string& call_string) {
  // `Rule` needs only the call text; the instance is ignored.
  return optional_text(Rule(call_string));
}

// Fields in the order the constructor sets them.
void init(py::object self, py::object file_path, py::object source) {
  // Every attribute a session reads is set here, so a session on a fresh instance finds them all;
  // `detections` and `scope_stack` start as empty lists.
  self.attr("file_path") = std::move(file_path);
  self.attr("source") = std::move(source);
  self.attr("detections") = py::list();
  self.attr("scope_stack") = py::list();
  self.attr("imports") = py::dict();
  self.attr("current_class") = py::none();
}

}  // namespace

// The methods must all be defined before OwnVisitors is built, since it records the visitors as
// the class then holds them.
py::object define_scanner_class() {
  py::object cls =
      make_plain_class(core::kModuleName, "ASTScanner",
                       py::make_tuple(py::module_::import("ast").attr("NodeVisitor")),
                       "AST-based scanner for detecting LLM API calls in Python source code.");
  // Each `"name"_a` gives the Python parameter name, so callers may pass these arguments by
  // keyword.
  define_method(cls, "__init__", &init, "file_path"_a, "source"_a);
  define_method(cls, "scan_source", &scan_source);
  define_method(cls, "visit_Import", &visit<syntax::Kind::Import>, "node"_a);
  define_method(cls, "visit_ImportFrom", &visit<syntax::Kind::ImportFrom>, "node"_a);
  define_method(cls, "visit_ClassDef", &visit<syntax::Kind::ClassDef>, "node"_a);
  define_method(cls, "visit_FunctionDef", &visit<syntax::Kind::FunctionDef>, "node"_a);
  define_method(cls, "visit_AsyncFunctionDef", &visit<syntax::Kind::AsyncFunctionDef>, "node"_a);
  define_method(cls, "visit_If", &visit<syntax::Kind::If>, "node"_a);
  define_method(cls, "_detect_streamlit_handler", &node_text<core::detect_streamlit_handler>,
                "node"_a);
  define_method(cls, "_get_call_name", &node_text<core::get_call_name>, "node"_a);
  define_method(cls, "_extract_first_string_arg", &node_text<core::extract_first_string_arg>,
                "call_node"_a);
  define_method(cls, "_extract_nested_variables", &extract_nested_variables, "node"_a,
                "variables"_a);
  define_method(cls, "extract_call_arguments", &extract_call_arguments, "node"_a);
  define_method(cls, "visit_Call", &visit<syntax::Kind::Call>, "node"_a);
  define_method(cls, "visit_Assign", &visit<syntax::Kind::Assign>, "node"_a);
  define_method(cls, "_extract_prompt_from_value", &extract_prompt_from_value, "node"_a);
  define_method(cls, "_extract_prompts_from_kwargs", &extract_prompts_from_kwargs, "node"_a,
                "constructor_name"_a);
  define_method(cls, "_extract_call_info", &extract_call_info, "node"_a);
  // Answers the dotted text of an attribute chain as a str, never None.
  define_method(
      cls, "_get_full_attribute_name",
      [](py::object, py::handle node) {
        syntax::Tree tree = from_python_value(node);
        return to_pystr(core::get_full_attribute_name(tree.root()));
      },
      "node"_a);
  define_method(cls, "_match_llm_pattern", &match_llm_pattern, "call_string"_a);
  // Needs no catalogue, so it runs without a session.
  define_method(
      cls, "_match_llm_pattern_legacy",
      [](py::object, const std::string& call_string) {
        return optional_pair(core::match_llm_pattern_legacy(call_string));
      },
      "call_string"_a);
  define_method(cls, "get_last_pattern_result", &get_last_pattern_result);
  define_method(cls, "_match_http_llm_endpoint", &match_http_llm_endpoint, "call_string"_a,
                "arguments"_a);
  define_method(cls, "_check_tool_decorators", &check_tool_decorators, "node"_a);
  define_method(cls, "_get_decorator_name", &node_text<core::get_decorator_name>, "decorator"_a);
  define_method(
      cls, "_is_tool_decorator",
      [](py::object, const std::string& decorator_name) {
        return core::is_tool_decorator(decorator_name);
      },
      "decorator_name"_a);
  define_method(cls, "_match_tool_constructor", &call_text<core::match_tool_constructor>,
                "call_string"_a);
  define_method(cls, "_match_tool_registration", &call_text<core::match_tool_registration>,
                "call_string"_a);
  define_method(cls, "_match_tool_invocation", &call_text<core::match_tool_invocation>,
                "call_string"_a);
  define_method(cls, "_match_validation", &call_text<core::match_validation>, "call_string"_a);
  define_method(cls, "_match_agent_constructor", &call_text<core::match_agent_constructor>,
                "call_string"_a);
  define_method(cls, "_match_task_constructor", &call_text<core::match_task_constructor>,
                "call_string"_a);
  define_method(cls, "_match_crew_constructor", &call_text<core::match_crew_constructor>,
                "call_string"_a);
  define_method(cls, "_match_orchestration_call", &call_text<core::match_orchestration_call>,
                "call_string"_a);
  define_method(cls, "_match_agent_invocation", &call_text<core::match_agent_invocation>,
                "call_string"_a);
  define_method(
      cls, "_match_graph_invocation",
      [](py::object, const std::string& call_string) {
        return core::match_graph_invocation(call_string);
      },
      "call_string"_a);
  define_method(
      cls, "_infer_method_role",
      [](py::object, const std::string& full_call, const std::string& callee) {
        return optional_text(core::infer_method_role(full_call, callee));
      },
      "full_call"_a, "callee"_a);
  define_method(cls, "_get_enclosing_context", &get_enclosing_context);
  // `line` is converted generically, so whatever Python value the caller passes reaches the core
  // as is.
  define_method(
      cls, "_generate_feature_id",
      [](py::object, const std::string& file_path, py::handle line, const std::string& callee) {
        return core::generate_feature_id(file_path, from_python(line), callee);
      },
      "file_path"_a, "line"_a, "callee"_a);
  // Metadata methods are added before the visitors and refused helpers are recorded.
  bind_metadata(cls);
  // Leaked: it lives as long as the class, that is the interpreter.
  const std::vector<std::string> visitor_helpers = {"_check_tool_decorators",
                                                    "_detect_streamlit_handler"};
  own_visitors = new OwnVisitors(cls, visitor_helpers);
  scanner_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  // A subclass or an instance that replaces any of these four makes scan_source and every session
  // raise.
  refused_helpers = &refuse_helper_overrides(
      cls,
      {"scan_source", "extract_metadata", "_check_tool_decorators", "_detect_streamlit_handler"});
  return cls;
}

// Lets other code run the same check before it uses an instance.
void check_scanner_helpers(py::handle self) { refused_helpers->check(self); }

// Compares the class as it stands with the methods recorded when it was made.
bool scanner_class_untouched() { return own_visitors->untouched(scanner_type); }

}  // namespace kestrun::bind::treelens

// The syntax-tree scanner of one source file: its state, the walk over the tree in the
// visitor's pre-order, and the visitors that track imports and scopes and call the rules.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lang/value.h"
#include "scanner/core/ast_scanner/detection/catalogue.h"
#include "syntax/node.h"
#include "syntax/walk.h"

namespace kestrun::scanner::ast_scanner {

// A text as the last scan parsed it, so that a later pass over the same text reuses the tree.
struct ParsedSource {
  std::string file_path;
  std::string source;
  syntax::Tree tree;
};

// The scanner's fields, in the order the constructor sets them.
struct ScannerState {
  std::string file_path;
  std::string source;
  lang::Value detections = lang::Value::list();
  std::vector<std::string> scope_stack;       // "class:", "func:" and "handler:" entries
  lang::Value imports = lang::Value::dict();  // bound name -> dotted name
  std::optional<std::string> current_class;
  std::shared_ptr<const ParsedSource> parsed;  // not an instance attribute
};

// The helpers that the function and `if` visitors call through the scanner, which a subclass
// may replace.
class VisitorCalls {
 public:
  virtual ~VisitorCalls() = default;
  virtual void check_tool_decorators(syntax::Node function) = 0;
  virtual std::optional<std::string> detect_streamlit_handler(syntax::Node node) = 0;
};

class AstScanner {
 public:
  // `catalogue` may be null: the built-in provider table alone answers then.
  AstScanner(ScannerState& state, Catalogue* catalogue) : state_(state), catalogue_(catalogue) {}

  // Parses the source and walks it; returns the state's own detections list. A syntax error is
  // logged and rethrown; nesting too deep is logged and ends the walk with the records so far.
  lang::Value scan_source();

  // What the visit_* method of kind `visitor` does with `node`, whatever the node's own kind:
  // its own steps, which read the fields they need by name (and raise where the node lacks
  // one), then everything inside the node, each node there to the visitor of its own kind.
  // Throws PyError(RecursionError) when the tree is nested deeper than the interpreter's
  // visitor could follow.
  void visit_as(syntax::Kind visitor, syntax::Node node);
  // The walk from `node` through the visitor of its own kind.
  void visit(syntax::Node node) { visit_as(node.kind(), node); }

  // The own work of the visit_* method of kind `visitor` on `node` before it descends (nothing
  // for a kind without one), and what follows: the children, then leave_node for a scope. For
  // a walk that the interpreter's visitor drives node by node.
  // `calls`, when given, stand in for the scanner's own helpers.
  syntax::FrameCountingVisitor::Descent enter_node(syntax::Kind visitor, syntax::Node node,
                                                   VisitorCalls* calls = nullptr);
  void leave_node(syntax::Kind visitor, syntax::Node node);

  // The records that a call or a function definition yields by itself (no descent); `frames`:
  // those the interpreter's walk would have in use at the call's visitor, 0 when unknown.
  void detect_call(syntax::Node call, int frames = 0);
  void check_tool_decorators(syntax::Node function);
  void extract_prompts_from_kwargs(syntax::Node call, const std::string& constructor_name);
  std::string enclosing_context() const;

 private:
  class Walk;

  ScannerState& state_;
  Catalogue* catalogue_;
};

// The log lines of scan_source, for a scan whose walk goes through a subclass's visitors.
void log_scan_syntax_error(const std::string& file_path, const std::string& error);
void log_scan_recursion_limit(const std::string& file_path);
void log_scanned(const std::string& file_path, size_t detections);

}  // namespace kestrun::scanner::ast_scanner

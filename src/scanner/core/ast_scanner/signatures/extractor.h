// Signature records of one source file: every class, function and method definition at
// module level or in a class body, in depth-first source order. Function bodies are not
// entered, so nested definitions get no record.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/value.h"
#include "scanner/core/ast_scanner/scanner.h"
#include "syntax/node.h"

namespace kestrun::scanner::ast_scanner {

// The extractor's fields, in the order its constructor sets them.
struct SignatureExtractorState {
  std::string file_path;
  lang::Value signatures = lang::Value::list();
  std::vector<std::string> qualname_stack;  // classes being visited, outermost first
  std::optional<std::string> module_name;
  std::shared_ptr<const ParsedSource> parsed;  // the last text parsed, not an instance attribute
};

class SignatureExtractor {
 public:
  explicit SignatureExtractor(SignatureExtractorState& state) : state_(state) {}

  // Parses `source` (or takes `tree`, the tree of that very text) and visits it; returns the
  // state's own records list. A syntax error is logged and gives a new empty list; nesting
  // too deep for the interpreter's visitor is logged and keeps the records made so far.
  lang::Value extract_from_source(std::string_view source, const syntax::Tree* tree = nullptr);

  // The context records of `signatures` (see extract_context in context.h), reusing the tree
  // of the last extraction when it was made from the same text under the same file name.
  lang::Value extract_context(const lang::Value& signatures, std::string_view source) const;

  // What the visit_* method of kind `visitor` does with `node`, whatever the node's own kind,
  // and then the visitor of its own kind with each node inside: a module or any other node
  // has its children visited, a class is recorded and its body visited, a function is
  // recorded. Throws PyError(RecursionError) where the interpreter's visitor would give up;
  // names pushed by then stay on the stack.
  void visit_as(syntax::Kind visitor, syntax::Node node);
  void visit(syntax::Node node) { visit_as(node.kind(), node); }

  // Records one function or method (the body is not visited).
  void visit_function(syntax::Node node, lang::Value is_async);

  // The own work of the visit_* method of kind `visitor` on `node` before its children
  // (visit_Module has none), and what follows: the children, then leave_node for a class. For
  // a walk that the interpreter's visitor drives node by node.
  syntax::FrameCountingVisitor::Descent enter_node(syntax::Kind visitor, syntax::Node node);
  void leave_node(syntax::Kind visitor, syntax::Node node);

 private:
  class Walk;

  void record_class(syntax::Node node);
  void record_function(syntax::Node node, lang::Value is_async, int render_depth);

  SignatureExtractorState& state_;
};

// The records of `FeatureSignatureExtractor(file_path).extract_from_source(source)`; `tree`,
// when given, is the tree of `source` parsed with `file_path` as its file name.
// The log line of extract_from_source when nesting is too deep, for an extraction whose walk
// goes through a subclass's visitors (a syntax error logs as the scanner's does).
void log_signature_recursion_limit(const std::string& file_path);

lang::Value extract_signatures(const std::string& file_path, std::string_view source,
                               const syntax::Tree* tree = nullptr);

}  // namespace kestrun::scanner::ast_scanner

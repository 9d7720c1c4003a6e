/*
 * Extracts signature records by walking the tree with a frame-counting visitor that follows the
 * interpreter's NodeVisitor. A class is recorded, and its name stays pushed on qualname_stack
 * while its body is walked. A function is recorded without entering its body, and every other node
 * just has its children walked. Each node is charged the frames that the interpreter's visit chain
 * would use. What is left of the budget goes to rendering arguments and return annotations, so
 * nesting that would overflow raises RecursionError at the matching point. The parsed tree is kept
 * in state so that extract_context can reuse it for identical text.
 */
#include "scanner/core/ast_scanner/signatures/extractor.h"

#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "scanner/core/ast_scanner/logger.h"
#include "scanner/core/ast_scanner/signatures/context.h"
#include "scanner/core/ast_scanner/signatures/naming.h"
#include "scanner/core/ast_scanner/signatures/rendering.h"
#include "syntax/parser.h"
#include "syntax/walk.h"

namespace kestrun::scanner::ast_scanner {

namespace {

using syntax::Kind;
using syntax::Node;

// The interpreter's default recursion limit, less the frames of the extraction's callers.
constexpr int kFrameBudget = 1000 - 8;
// Frames of the extractor's helpers between a function's visit and the renderer.
constexpr int kRenderFrames = 2;

[[noreturn]] void recursion_limit() {
  throw lang::PyError(lang::PyErrorKind::RecursionError, "maximum recursion depth exceeded");
}

// E.g. enclosing "Outer" and name "run" give "Outer.run"; with no enclosing class the bare name is
// returned.
std::string local_qualname(const std::optional<std::string>& enclosing, std::string_view name) {
  return enclosing ? *enclosing + "." + std::string(name) : std::string(name);
}

}  // namespace

// The extractor as the interpreter's NodeVisitor runs it: classes are recorded and entered,
// functions recorded without entering their bodies. The root goes to the visitor the walk was
// started with, every other node to the visitor of its own kind.
class SignatureExtractor::Walk : public syntax::FrameCountingVisitor {
 public:
  Walk(SignatureExtractor& extractor, Kind root_visitor, Node root)
      : extractor_(extractor), root_visitor_(root_visitor), root_(root) {}

  // visit and generic_visit, plus the visit_* method for the kinds the extractor has one for
  // (NodeVisitor's own visit_Constant included).
  int frame_cost(Node node) const override {
    // visit plus generic_visit cost 2 frames, and a kind with its own visit_* method adds 1. The
    // root is charged for the visitor the walk was started with.
    switch (visitor_of(node)) {
      case Kind::Constant:
      case Kind::Module:
      case Kind::ClassDef:
      case Kind::FunctionDef:
      case Kind::AsyncFunctionDef:
        return 3;
      default:
        return 2;
    }
  }

  Descent enter(Node node, int frames) override {
    const Kind visitor = visitor_of(node);
    switch (visitor) {
      case Kind::ClassDef:
        extractor_.record_class(node);
        // The name is pushed after record_class, so the class's qualified name covers only the
        // classes around it; leave pops it.
        extractor_.state_.qualname_stack.emplace_back(node.text("name"));
        return Descent::ChildrenThenLeave;
      case Kind::FunctionDef:
      case Kind::AsyncFunctionDef:
        // E.g. 500 frames in use leaves 992 - 500 - 2 = 490 frames for rendering; a result of 0 or
        // less makes record_function throw.
        extractor_.record_function(node, visitor == Kind::AsyncFunctionDef,
                                   kFrameBudget - frames - kRenderFrames);
        return Descent::Skip;
      case Kind::Constant:
        // The value is read before descending, so a failure to read it comes at the same point as
        // in the interpreter's visitor.
        node.constant();  // NodeVisitor's visit_Constant reads the value first
        return Descent::Children;
      default:
        return Descent::Children;
    }
  }

  // Only ClassDef asks for a leave, so each pop matches one class push.
  void leave(Node /*node*/) override { lang::dynamic::pop(extractor_.state_.qualname_stack); }

 private:
  // The root is recognised by node equality, so only that one node is sent to the starting
  // visitor.
  Kind visitor_of(Node node) const { return node == root_ ? root_visitor_ : node.kind(); }

  SignatureExtractor& extractor_;
  Kind root_visitor_;
  Node root_;
};

lang::Value SignatureExtractor::extract_from_source(std::string_view source,
                                                    const syntax::Tree* tree) {
  try {
    if (!tree) {
      // The file path and text are stored with the tree so that extract_context can confirm that a
      // later text is the very same one.
      auto parsed = std::make_shared<ParsedSource>(ParsedSource{
          state_.file_path, std::string(source), syntax::parse(source, state_.file_path)});
      state_.parsed = parsed;
      tree = &parsed->tree;
    }
    visit(tree->root());
  } catch (const syntax::ParseError& error) {
    // A syntax error returns a fresh empty list rather than state_.signatures, so earlier records
    // are not returned. A recursion error during parsing is logged and keeps the records. Any
    // other parse error is rethrown.
    if (error.kind() == syntax::ParseError::Kind::Syntax) {
      log_scan_syntax_error(state_.file_path, error.what());
      return lang::Value::list();
    }
    if (error.kind() != syntax::ParseError::Kind::Recursion) throw;
    log_signature_recursion_limit(state_.file_path);
  } catch (const lang::PyError& error) {
    if (error.kind() != lang::PyErrorKind::RecursionError) throw;
    // Records made before the overflow stay, and so do class names still on qualname_stack.
    log_signature_recursion_limit(state_.file_path);
  }
  return state_.signatures;
}

void log_signature_recursion_limit(const std::string& file_path) {
  module_logger().warning("Recursion limit reached extracting signatures from " + file_path +
                          ", skipping");
}

lang::Value SignatureExtractor::extract_context(const lang::Value& signatures,
                                                std::string_view source) const {
  const ParsedSource* parsed = state_.parsed.get();
  // The tree is reused only when both the file path and the exact text match; otherwise
  // extract_context parses again.
  const bool same_text =
      parsed && parsed->file_path == state_.file_path && parsed->source == source;
  return ast_scanner::extract_context(state_.file_path, state_.module_name, signatures, source,
                                      same_text ? &parsed->tree : nullptr);
}

void SignatureExtractor::visit_as(Kind visitor, Node node) {
  Walk walk(*this, visitor, node);
  syntax::walk_counting_frames(node, walk, kFrameBudget);
}

void SignatureExtractor::visit_function(Node node, lang::Value is_async) {
  // No frames are counted as in use, so the function gets the full rendering budget.
  record_function(node, std::move(is_async), kFrameBudget - kRenderFrames);
}

syntax::FrameCountingVisitor::Descent SignatureExtractor::enter_node(Kind visitor, Node node) {
  Walk walk(*this, visitor, node);
  // A walk driven node by node counts no frames, so a function here gets the full budget.
  return walk.enter(node, 0);
}

void SignatureExtractor::leave_node(Kind visitor, Node node) {
  Walk walk(*this, visitor, node);
  walk.leave(node);
}

void SignatureExtractor::record_class(Node node) {
  const std::optional<std::string> enclosing = current_qualname(state_.qualname_stack);
  const std::string_view name = node.text("name");
  const std::string qualname = local_qualname(enclosing, name);
  lang::Value record = lang::Value::dict();
  lang::Dict& fields = record.as_dict();
  fields.set("file", state_.file_path);
  fields.set("stage", "signature");
  fields.set("symbol_kind", "class");
  fields.set("name", std::string(name));
  fields.set("qualified_name", normalize_qualified_name(state_.module_name, qualname));
  fields.set("enclosing", lang::or_none(enclosing));
  fields.set("line", lang::or_none(node.line()));
  fields.set("doc", lang::or_none(first_line_docstring(node)));
  fields.set("base_classes", base_class_names(node.list("bases")));
  // The hash uses the qualified name without the module, plus the line, so same-named definitions
  // on different lines get different ids.
  fields.set("feature_id", hash_id(state_.file_path, lang::or_none(node.line()), qualname));
  state_.signatures.append(std::move(record));
}

void SignatureExtractor::record_function(Node node, lang::Value is_async, int render_depth) {
  // The check comes before any field is built, so a definition too deep to render adds no record.
  if (render_depth <= 0) recursion_limit();
  const std::optional<std::string> enclosing = current_qualname(state_.qualname_stack);
  const std::string_view name = node.text("name");
  const std::string qualname = local_qualname(enclosing, name);
  lang::Value record = lang::Value::dict();
  lang::Dict& fields = record.as_dict();
  fields.set("file", state_.file_path);
  fields.set("stage", "signature");
  // Function bodies are never entered, so the stack holds only class names, and any enclosing name
  // makes the definition a method.
  fields.set("symbol_kind", enclosing ? "method" : "function");
  fields.set("name", std::string(name));
  fields.set("qualified_name", normalize_qualified_name(state_.module_name, qualname));
  fields.set("decorators", decorator_names(node.list("decorator_list")));
  fields.set("args", parse_args(node.field("args"), render_depth));
  fields.set("returns", lang::or_none(return_annotation(node, render_depth)));
  fields.set("is_async", std::move(is_async));
  fields.set("line", lang::or_none(node.line()));
  fields.set("doc", lang::or_none(first_line_docstring(node)));
  fields.set("feature_id", hash_id(state_.file_path, lang::or_none(node.line()), qualname));
  state_.signatures.append(std::move(record));
}

lang::Value extract_signatures(const std::string& file_path, std::string_view source,
                               const syntax::Tree* tree) {
  // Each call uses a fresh state, so no parsed tree or record carries over between calls.
  SignatureExtractorState state;
  state.file_path = file_path;
  state.module_name = extract_module_name(file_path);
  return SignatureExtractor(state).extract_from_source(source, tree);
}

}  // namespace kestrun::scanner::ast_scanner

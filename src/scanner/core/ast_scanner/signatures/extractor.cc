#include "scanner/core/ast_scanner/signatures/extractor.h"

#include <algorithm>

#include "lang/errors.h"
#include "scanner/core/ast_scanner/logger.h"
#include "scanner/core/ast_scanner/signatures/context.h"
#include "scanner/core/ast_scanner/signatures/naming.h"
#include "scanner/core/ast_scanner/signatures/rendering.h"
#include "syntax/parser.h"

namespace kestrun::scanner::ast_scanner {

namespace {

using syntax::Kind;
using syntax::Node;

// The interpreter's default recursion limit, less the frames of the extraction's callers.
constexpr int kFrameBudget = 1000 - 8;
// Frames of the extractor's helpers between a function's visit and the renderer.
constexpr int kRenderFrames = 2;

// The frames the interpreter's visitor spends on a node: visit and generic_visit, plus the
// visit_* method for kinds the extractor has one for.
int frame_cost(Kind kind) {
  switch (kind) {
    case Kind::Module:
    case Kind::ClassDef:
    case Kind::FunctionDef:
    case Kind::AsyncFunctionDef:
      return 3;
    default:
      return 2;
  }
}

[[noreturn]] void recursion_limit() {
  throw lang::PyError(lang::PyErrorKind::RecursionError, "maximum recursion depth exceeded");
}

lang::Value optional_value(const std::optional<std::string>& text) {
  return text ? lang::Value(*text) : lang::Value();
}

lang::Value text_list(const std::vector<std::string>& texts) {
  lang::Value out = lang::Value::list();
  for (const std::string& text : texts) out.append(text);
  return out;
}

std::string local_qualname(const std::optional<std::string>& enclosing, std::string_view name) {
  return enclosing ? *enclosing + "." + std::string(name) : std::string(name);
}

}  // namespace

// The visitor's pre-order on an explicit stack, with the frame count the interpreter's
// recursive visitor would have reached at each node.
class SignatureExtractor::Walk {
 public:
  explicit Walk(SignatureExtractor& extractor) : extractor_(extractor) {}

  void run(Node root) {
    pending_.push_back({root, frame_cost(root.kind()), false});
    while (!pending_.empty()) {
      Step step = pending_.back();
      pending_.pop_back();
      if (step.leaves_class) {
        extractor_.state_.qualname_stack.pop_back();
      } else {
        enter(step.node, step.frames);
      }
    }
  }

 private:
  struct Step {
    Node node;
    int frames;
    bool leaves_class;
  };

  void enter(Node node, int frames) {
    if (frames > kFrameBudget) recursion_limit();
    switch (node.kind()) {
      case Kind::ClassDef:
        extractor_.record_class(node);
        extractor_.state_.qualname_stack.emplace_back(*node.str("name"));
        pending_.push_back({Node(), frames, true});
        push_children(node, frames);
        break;
      case Kind::FunctionDef:
      case Kind::AsyncFunctionDef:
        extractor_.record_function(node, node.is(Kind::AsyncFunctionDef),
                                   kFrameBudget - frames - kRenderFrames);
        break;
      default:
        push_children(node, frames);
        break;
    }
  }

  // Children in field order, pushed so that the first pops first. Contexts and operators
  // hold nothing but still cost their two frames.
  void push_children(Node node, int frames) {
    const size_t first = pending_.size();
    bool has_children = false;
    const auto& fields = syntax::info(node.kind()).fields;
    for (size_t i = 0; i < fields.size(); ++i) {
      switch (fields[i].type) {
        case syntax::FieldType::Node:
        case syntax::FieldType::OptNode:
          if (Node child = node.field_at(i)) {
            has_children = true;
            push_child(child, frames);
          }
          break;
        case syntax::FieldType::NodeList:
          for (Node child : node.list_at(i)) {
            if (!child) continue;
            has_children = true;
            push_child(child, frames);
          }
          break;
        default:
          break;
      }
    }
    if (has_children && frames + 2 > kFrameBudget) recursion_limit();
    std::reverse(pending_.begin() + static_cast<std::ptrdiff_t>(first), pending_.end());
  }

  void push_child(Node child, int frames) {
    if (!syntax::is_singleton(child.kind())) {
      pending_.push_back({child, frames + frame_cost(child.kind()), false});
    }
  }

  SignatureExtractor& extractor_;
  std::vector<Step> pending_;
};

lang::Value SignatureExtractor::extract_from_source(std::string_view source,
                                                    const syntax::Tree* tree) {
  try {
    if (!tree) {
      auto parsed = std::make_shared<ParsedSource>(ParsedSource{
          state_.file_path, std::string(source), syntax::parse(source, state_.file_path)});
      state_.parsed = parsed;
      tree = &parsed->tree;
    }
    visit(tree->root());
  } catch (const syntax::ParseError& error) {
    if (error.kind() == syntax::ParseError::Kind::Syntax) {
      module_logger().warning("Syntax error in " + state_.file_path + ": " + error.what());
      return lang::Value::list();
    }
    if (error.kind() != syntax::ParseError::Kind::Recursion) throw;
    module_logger().warning("Recursion limit reached extracting signatures from " +
                            state_.file_path + ", skipping");
  } catch (const lang::PyError& error) {
    if (error.kind() != lang::PyErrorKind::RecursionError) throw;
    module_logger().warning("Recursion limit reached extracting signatures from " +
                            state_.file_path + ", skipping");
  }
  return state_.signatures;
}

lang::Value SignatureExtractor::extract_context(const lang::Value& signatures,
                                                std::string_view source) const {
  const ParsedSource* parsed = state_.parsed.get();
  const bool same_text =
      parsed && parsed->file_path == state_.file_path && parsed->source == source;
  return ast_scanner::extract_context(state_.file_path, state_.module_name, signatures, source,
                                      same_text ? &parsed->tree : nullptr);
}

void SignatureExtractor::visit(Node node) { Walk(*this).run(node); }

void SignatureExtractor::visit_function(Node node, bool is_async) {
  record_function(node, is_async, kFrameBudget - kRenderFrames);
}

void SignatureExtractor::record_class(Node node) {
  const std::optional<std::string> enclosing = current_qualname(state_.qualname_stack);
  const std::string_view name = *node.str("name");
  const std::string qualname = local_qualname(enclosing, name);
  lang::Value record = lang::Value::dict();
  lang::Dict& fields = record.as_dict();
  fields.set("file", state_.file_path);
  fields.set("stage", "signature");
  fields.set("symbol_kind", "class");
  fields.set("name", std::string(name));
  fields.set("qualified_name", normalize_qualified_name(state_.module_name, qualname));
  fields.set("enclosing", optional_value(enclosing));
  fields.set("line", int64_t{node.lineno()});
  fields.set("doc", optional_value(first_line_docstring(node)));
  fields.set("base_classes", text_list(base_class_names(node.list("bases"))));
  fields.set("feature_id", hash_id(state_.file_path, node.lineno(), qualname));
  state_.signatures.append(std::move(record));
}

void SignatureExtractor::record_function(Node node, bool is_async, int render_depth) {
  if (render_depth <= 0) recursion_limit();
  const std::optional<std::string> enclosing = current_qualname(state_.qualname_stack);
  const std::string_view name = *node.str("name");
  const std::string qualname = local_qualname(enclosing, name);
  lang::Value record = lang::Value::dict();
  lang::Dict& fields = record.as_dict();
  fields.set("file", state_.file_path);
  fields.set("stage", "signature");
  fields.set("symbol_kind", enclosing ? "method" : "function");
  fields.set("name", std::string(name));
  fields.set("qualified_name", normalize_qualified_name(state_.module_name, qualname));
  fields.set("decorators", text_list(decorator_names(node.list("decorator_list"))));
  fields.set("args", parse_args(node.field("args"), render_depth));
  fields.set("returns", optional_value(return_annotation(node, render_depth)));
  fields.set("is_async", is_async);
  fields.set("line", int64_t{node.lineno()});
  fields.set("doc", optional_value(first_line_docstring(node)));
  fields.set("feature_id", hash_id(state_.file_path, node.lineno(), qualname));
  state_.signatures.append(std::move(record));
}

lang::Value extract_signatures(const std::string& file_path, std::string_view source,
                               const syntax::Tree* tree) {
  SignatureExtractorState state;
  state.file_path = file_path;
  state.module_name = extract_module_name(file_path);
  return SignatureExtractor(state).extract_from_source(source, tree);
}

}  // namespace kestrun::scanner::ast_scanner

#include "scanner/core/ast_scanner/scanner.h"

#include <algorithm>

#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "scanner/core/ast_scanner/detection/call_dispatcher.h"
#include "scanner/core/ast_scanner/detection/prompt_definitions.h"
#include "scanner/core/ast_scanner/detection/record_identity.h"
#include "scanner/core/ast_scanner/detection/tool_decorators.h"
#include "scanner/core/ast_scanner/detection/ui_handlers.h"
#include "scanner/core/ast_scanner/logger.h"
#include "syntax/parser.h"
#include "syntax/walk.h"

namespace kestrun::scanner::ast_scanner {

namespace {

using syntax::Kind;
using syntax::Node;

// The interpreter's default recursion limit, less the frames of the scan's callers. A node
// costs two frames (visit, generic_visit), three when the scanner has a visitor for its kind.
constexpr int kFrameBudget = 1000 - 8;
// The frames that rendering a call's arguments takes above its visitor before the unparser's
// first node; each node the unparser enters takes about three more (measured: at module level
// a list holding a sum renders up to 324 terms, and one term fewer for every three frames
// the walk spends above the call).
constexpr int kArgumentRenderFrames = 9;
constexpr int kUnparseFramesPerNode = 3;

// NodeVisitor's own visit_Constant included.
bool has_visitor(Kind kind) {
  switch (kind) {
    case Kind::Constant:
    case Kind::Import:
    case Kind::ImportFrom:
    case Kind::ClassDef:
    case Kind::FunctionDef:
    case Kind::AsyncFunctionDef:
    case Kind::If:
    case Kind::Call:
    case Kind::Assign:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The scanner as the interpreter's NodeVisitor runs it: a node's own work, then its children,
// then (for scopes) the matching exit. The root goes to the visitor the walk was started
// with, every other node to the visitor of its own kind.
class AstScanner::Walk : public syntax::FrameCountingVisitor {
 public:
  Walk(AstScanner& scanner, Kind root_visitor, Node root, VisitorCalls* calls = nullptr)
      : scanner_(scanner),
        state_(scanner.state_),
        calls_(calls),
        root_visitor_(root_visitor),
        root_(root) {}

  int frame_cost(Node node) const override { return has_visitor(visitor_of(node)) ? 3 : 2; }

  Descent enter(Node node, int frames) override {
    const Kind visitor = visitor_of(node);
    switch (visitor) {
      case Kind::Import:
        track_import(node);
        return Descent::Children;
      case Kind::ImportFrom:
        track_import_from(node);
        return Descent::Children;
      case Kind::ClassDef:
        enter_class(node);
        return Descent::ChildrenThenLeave;
      case Kind::FunctionDef:
      case Kind::AsyncFunctionDef:
        enter_function(node, visitor == Kind::AsyncFunctionDef);
        return Descent::ChildrenThenLeave;
      case Kind::If:
        return enter_if(node) ? Descent::ChildrenThenLeave : Descent::Children;
      case Kind::Call:
        scanner_.detect_call(node, frames);
        return Descent::Children;
      case Kind::Assign:
        record_assignment(node);
        return Descent::Children;
      case Kind::Constant:
        node.constant();  // NodeVisitor's visit_Constant reads the value first
        return Descent::Children;
      default:
        return Descent::Children;
    }
  }

  // Every scope entry is "kind:" and the name or handler label.
  void leave(Node node) override {
    const std::string entry = lang::dynamic::pop(state_.scope_stack);
    const std::string name = entry.substr(entry.find(':') + 1);
    switch (visitor_of(node)) {
      case Kind::ClassDef:
        state_.current_class.reset();
        module_logger().lazy(host::LogLevel::Debug, [&] { return "Exiting class: " + name; });
        break;
      case Kind::FunctionDef:
        module_logger().lazy(host::LogLevel::Debug, [&] { return "Exiting function: " + name; });
        break;
      case Kind::AsyncFunctionDef:
        module_logger().lazy(host::LogLevel::Debug,
                             [&] { return "Exiting async function: " + name; });
        break;
      default:
        module_logger().lazy(host::LogLevel::Debug,
                             [&] { return "Exiting Streamlit handler: " + name; });
        break;
    }
  }

 private:
  Kind visitor_of(Node node) const { return node == root_ ? root_visitor_ : node.kind(); }

  // The bound name (the alias, else the dotted name whole) stands for the dotted name.
  void track_import(Node node) {
    for (Node alias : node.list("names")) {
      const std::string module(alias.text("name"));
      std::optional<std::string_view> as_name = alias.str("asname");
      const std::string bound = as_name ? std::string(*as_name) : module;
      state_.imports.as_dict().set(bound, module);
      module_logger().lazy(host::LogLevel::Debug,
                           [&] { return "Import tracked: " + bound + " -> " + module; });
    }
  }

  // The relative level is ignored; an import that names no module records nothing.
  void track_import_from(Node node) {
    std::optional<std::string_view> module = node.str("module");
    if (!module) return;
    for (Node alias : node.list("names")) {
      const std::string name(alias.text("name"));
      std::optional<std::string_view> as_name = alias.str("asname");
      const std::string bound = as_name ? std::string(*as_name) : name;
      const std::string full_name = std::string(*module) + "." + name;
      state_.imports.as_dict().set(bound, full_name);
      module_logger().lazy(host::LogLevel::Debug,
                           [&] { return "ImportFrom tracked: " + bound + " -> " + full_name; });
    }
  }

  void enter_class(Node node) {
    const std::string name(node.text("name"));
    state_.current_class = name;
    state_.scope_stack.push_back("class:" + name);
    module_logger().lazy(host::LogLevel::Debug, [&] { return "Entering class: " + name; });
  }

  // Tool definitions come before the function's scope opens and before anything inside it.
  void enter_function(Node node, bool is_async) {
    const std::string name(node.text("name"));
    if (calls_) {
      calls_->check_tool_decorators(node);
    } else {
      scanner_.check_tool_decorators(node);
    }
    state_.scope_stack.push_back("func:" + name);
    module_logger().lazy(host::LogLevel::Debug, [&] {
      return (is_async ? "Entering async function: " : "Entering function: ") + name;
    });
  }

  // Whether the block opened a handler scope.
  bool enter_if(Node node) {
    std::optional<std::string> label =
        calls_ ? calls_->detect_streamlit_handler(node) : detect_streamlit_handler(node);
    if (!label) return false;
    state_.scope_stack.push_back("handler:" + *label);
    module_logger().lazy(host::LogLevel::Debug,
                         [&] { return "Entering Streamlit handler: " + *label; });
    return true;
  }

  void record_assignment(Node node) {
    const std::string function = ast_scanner::enclosing_context(state_.scope_stack);
    for (lang::Value& record :
         assignment_prompt_records(node, PromptSite{state_.file_path, function})) {
      state_.detections.append(std::move(record));
    }
  }

  AstScanner& scanner_;
  ScannerState& state_;
  VisitorCalls* calls_;
  Kind root_visitor_;
  Node root_;
};

lang::Value AstScanner::scan_source() {
  try {
    auto parsed = std::make_shared<ParsedSource>(ParsedSource{
        state_.file_path, state_.source, syntax::parse(state_.source, state_.file_path)});
    state_.parsed = parsed;
    visit(parsed->tree.root());
  } catch (const syntax::ParseError& error) {
    if (error.kind() == syntax::ParseError::Kind::Syntax) {
      log_scan_syntax_error(state_.file_path, error.what());
      throw;
    }
    if (error.kind() != syntax::ParseError::Kind::Recursion) throw;
    log_scan_recursion_limit(state_.file_path);
    return state_.detections;
  } catch (const lang::PyError& error) {
    if (error.kind() != lang::PyErrorKind::RecursionError) throw;
    log_scan_recursion_limit(state_.file_path);
    return state_.detections;
  }
  log_scanned(state_.file_path, state_.detections.as_list().size());
  return state_.detections;
}

void log_scan_syntax_error(const std::string& file_path, const std::string& error) {
  module_logger().warning("Syntax error in " + file_path + ": " + error);
}

void log_scan_recursion_limit(const std::string& file_path) {
  module_logger().warning("Recursion limit reached while scanning " + file_path + ", skipping");
}

void log_scanned(const std::string& file_path, size_t detections) {
  module_logger().lazy(host::LogLevel::Debug, [&] {
    return "Scanned " + file_path + ": " + std::to_string(detections) + " detections";
  });
}

void AstScanner::visit_as(Kind visitor, Node node) {
  Walk walk(*this, visitor, node);
  syntax::walk_counting_frames(node, walk, kFrameBudget);
}

syntax::FrameCountingVisitor::Descent AstScanner::enter_node(Kind visitor, Node node,
                                                             VisitorCalls* calls) {
  Walk walk(*this, visitor, node, calls);
  return walk.enter(node, 0);
}

void AstScanner::leave_node(Kind visitor, Node node) {
  Walk walk(*this, visitor, node);
  walk.leave(node);
}

void AstScanner::detect_call(Node call, int frames) {
  const int render_depth =
      std::min((kFrameBudget - frames - kArgumentRenderFrames) / kUnparseFramesPerNode,
               syntax::kDefaultUnparseDepth);
  ast_scanner::detect_call(
      call, CallSite{state_.file_path, state_.imports.as_dict(), state_.scope_stack, catalogue_,
                     state_.detections.as_list(), render_depth});
}

void AstScanner::check_tool_decorators(Node function) {
  for (lang::Value& record : tool_definition_records(function, state_.file_path)) {
    state_.detections.append(std::move(record));
  }
}

void AstScanner::extract_prompts_from_kwargs(Node call, const std::string& constructor_name) {
  const std::string function = enclosing_context();
  for (lang::Value& record :
       keyword_prompt_records(call, constructor_name, PromptSite{state_.file_path, function})) {
    state_.detections.append(std::move(record));
  }
}

std::string AstScanner::enclosing_context() const {
  return ast_scanner::enclosing_context(state_.scope_stack);
}

}  // namespace kestrun::scanner::ast_scanner

#include "scanner/core/ast_scanner/scanner.h"

#include <algorithm>

#include "lang/errors.h"
#include "scanner/core/ast_scanner/detection/call_dispatcher.h"
#include "scanner/core/ast_scanner/detection/prompt_definitions.h"
#include "scanner/core/ast_scanner/detection/record_identity.h"
#include "scanner/core/ast_scanner/detection/tool_decorators.h"
#include "scanner/core/ast_scanner/detection/ui_handlers.h"
#include "scanner/core/ast_scanner/logger.h"
#include "syntax/parser.h"

namespace kestrun::scanner::ast_scanner {

namespace {

using syntax::Kind;
using syntax::Node;

// The interpreter's default recursion limit, less the frames of the scan's callers. A node
// costs two frames (visit, generic_visit), three when the scanner has a visitor for its kind.
constexpr int kFrameBudget = 1000 - 8;

bool has_visitor(Kind kind) {
  switch (kind) {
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

int frame_cost(Kind kind) { return has_visitor(kind) ? 3 : 2; }

}  // namespace

// The pre-order walk of the interpreter's NodeVisitor, on an explicit stack: a node's own
// work, then its children in field order, then (for scopes) the matching exit.
class AstScanner::Walk {
 public:
  explicit Walk(AstScanner& scanner) : scanner_(scanner), state_(scanner.state_) {}

  void run(Node root) {
    push_node(root, frame_cost(root.kind()));
    while (!pending_.empty()) {
      Step step = std::move(pending_.back());
      pending_.pop_back();
      if (step.exit == Exit::None) {
        enter(step.node, step.frames);
      } else {
        leave(step);
      }
    }
  }

 private:
  enum class Exit { None, Class, Function, AsyncFunction, Handler };
  struct Step {
    Node node;
    int frames;
    Exit exit;
    std::string name;
  };

  void push_node(Node node, int frames) { pending_.push_back({node, frames, Exit::None, {}}); }

  void enter(Node node, int frames) {
    if (frames > kFrameBudget) {
      throw lang::PyError(lang::PyErrorKind::RecursionError, "maximum recursion depth exceeded");
    }
    switch (node.kind()) {
      case Kind::Import:
        track_import(node);
        break;
      case Kind::ImportFrom:
        track_import_from(node);
        break;
      case Kind::ClassDef:
        enter_class(node, frames);
        break;
      case Kind::FunctionDef:
        enter_function(node, frames, Exit::Function);
        break;
      case Kind::AsyncFunctionDef:
        enter_function(node, frames, Exit::AsyncFunction);
        break;
      case Kind::If:
        enter_if(node, frames);
        break;
      case Kind::Call:
        scanner_.detect_call(node);
        break;
      case Kind::Assign:
        record_assignment(node);
        break;
      default:
        break;
    }
    push_children(node, frames);
  }

  // Children in field order, pushed so that the first pops first. Context and operator
  // singletons do nothing but still count for the depth, as in the interpreter's visitor.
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
            if (!syntax::is_singleton(child.kind()))
              push_node(child, frames + frame_cost(child.kind()));
          }
          break;
        case syntax::FieldType::NodeList:
          for (Node child : node.list_at(i)) {
            if (!child) continue;
            has_children = true;
            if (!syntax::is_singleton(child.kind()))
              push_node(child, frames + frame_cost(child.kind()));
          }
          break;
        default:
          break;
      }
    }
    if (has_children && frames + 2 > kFrameBudget) {
      throw lang::PyError(lang::PyErrorKind::RecursionError, "maximum recursion depth exceeded");
    }
    std::reverse(pending_.begin() + static_cast<std::ptrdiff_t>(first), pending_.end());
  }

  void push_exit(Exit exit, std::string name, int frames) {
    pending_.push_back({Node(), frames, exit, std::move(name)});
  }

  void leave(const Step& step) {
    state_.scope_stack.pop_back();
    switch (step.exit) {
      case Exit::Class:
        state_.current_class.reset();
        module_logger().lazy(host::LogLevel::Debug, [&] { return "Exiting class: " + step.name; });
        break;
      case Exit::Function:
        module_logger().lazy(host::LogLevel::Debug,
                             [&] { return "Exiting function: " + step.name; });
        break;
      case Exit::AsyncFunction:
        module_logger().lazy(host::LogLevel::Debug,
                             [&] { return "Exiting async function: " + step.name; });
        break;
      case Exit::Handler:
        module_logger().lazy(host::LogLevel::Debug,
                             [&] { return "Exiting Streamlit handler: " + step.name; });
        break;
      case Exit::None:
        break;
    }
  }

  // The bound name (the alias, else the dotted name whole) stands for the dotted name.
  void track_import(Node node) {
    for (Node alias : node.list("names")) {
      const std::string module(*alias.str("name"));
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
      const std::string name(*alias.str("name"));
      std::optional<std::string_view> as_name = alias.str("asname");
      const std::string bound = as_name ? std::string(*as_name) : name;
      const std::string full_name = std::string(*module) + "." + name;
      state_.imports.as_dict().set(bound, full_name);
      module_logger().lazy(host::LogLevel::Debug,
                           [&] { return "ImportFrom tracked: " + bound + " -> " + full_name; });
    }
  }

  void enter_class(Node node, int frames) {
    const std::string name(*node.str("name"));
    state_.current_class = name;
    state_.scope_stack.push_back("class:" + name);
    module_logger().lazy(host::LogLevel::Debug, [&] { return "Entering class: " + name; });
    push_exit(Exit::Class, name, frames);
  }

  // Tool definitions come before the function's scope opens and before anything inside it.
  void enter_function(Node node, int frames, Exit exit) {
    const std::string name(*node.str("name"));
    scanner_.check_tool_decorators(node);
    state_.scope_stack.push_back("func:" + name);
    module_logger().lazy(host::LogLevel::Debug, [&] {
      return (exit == Exit::AsyncFunction ? "Entering async function: " : "Entering function: ") +
             name;
    });
    push_exit(exit, name, frames);
  }

  void enter_if(Node node, int frames) {
    std::optional<std::string> label = detect_streamlit_handler(node);
    if (!label) return;
    state_.scope_stack.push_back("handler:" + *label);
    module_logger().lazy(host::LogLevel::Debug,
                         [&] { return "Entering Streamlit handler: " + *label; });
    push_exit(Exit::Handler, *label, frames);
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
  std::vector<Step> pending_;
};

lang::Value AstScanner::scan_source() {
  try {
    auto parsed = std::make_shared<ParsedSource>(ParsedSource{
        state_.file_path, state_.source, syntax::parse(state_.source, state_.file_path)});
    state_.parsed = parsed;
    visit(parsed->tree.root());
  } catch (const syntax::ParseError& error) {
    if (error.kind() == syntax::ParseError::Kind::Syntax) {
      module_logger().warning("Syntax error in " + state_.file_path + ": " + error.what());
      throw;
    }
    if (error.kind() != syntax::ParseError::Kind::Recursion) throw;
    module_logger().warning("Recursion limit reached while scanning " + state_.file_path +
                            ", skipping");
    return state_.detections;
  } catch (const lang::PyError& error) {
    if (error.kind() != lang::PyErrorKind::RecursionError) throw;
    module_logger().warning("Recursion limit reached while scanning " + state_.file_path +
                            ", skipping");
    return state_.detections;
  }
  module_logger().lazy(host::LogLevel::Debug, [&] {
    return "Scanned " + state_.file_path + ": " +
           std::to_string(state_.detections.as_list().size()) + " detections";
  });
  return state_.detections;
}

void AstScanner::visit(Node node) { Walk(*this).run(node); }

void AstScanner::detect_call(Node call) {
  ast_scanner::detect_call(
      call, CallSite{state_.file_path, state_.imports.as_dict(), state_.scope_stack, catalogue_,
                     state_.detections.as_list()});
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

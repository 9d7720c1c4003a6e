/*
 * Turns parts of a syntax tree into the text and lists that a signature record holds. render is
 * the one recursive renderer behind ast_to_str: names, attributes, subscripts and tuples are built
 * by hand, constants go through repr, and other nodes go to the unparser. Each nesting level
 * spends one unit of the depth budget. Decorator and base names share plain_name through
 * present_names, which drops nodes that yield nothing. parse_args builds one dict per parameter
 * through argument_entry, which renders annotation and default with the same budget.
 */
#include "scanner/core/ast_scanner/signatures/rendering.h"

#include <algorithm>

#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "lang/text.h"
#include "syntax/docstring.h"
#include "syntax/unparse.h"

namespace kestrun::scanner::ast_scanner {

namespace {

using syntax::Kind;
using syntax::Node;

// An f-string writes a missing rendering as "None".
std::string as_written(const std::optional<std::string>& text) { return text ? *text : "None"; }

std::optional<std::string> render(Node node, int depth_left) {
  // A null node, such as an absent annotation or default, renders as none, and argument_entry
  // writes that as None.
  if (!node) return std::nullopt;
  // The check comes before the kind switch, so even a leaf reached with no budget left raises.
  if (depth_left <= 0) {
    throw lang::PyError(lang::PyErrorKind::RecursionError, "maximum recursion depth exceeded");
  }
  switch (node.kind()) {
    case Kind::Name:
      return std::optional<std::string>(node.str("id"));  // None included
    case Kind::Attribute: {
      std::optional<std::string> object = render(node.field("value"), depth_left - 1);
      std::string attr(node.text("attr"));
      // An object that renders as none or empty drops the dot and leaves just the attribute. For
      // example, a Name whose id is none under ".c" gives "c".
      if (!object || object->empty()) return attr;
      object->push_back('.');
      object->append(attr);
      return object;
    }
    case Kind::Subscript: {
      // Unlike Attribute, a part with no rendering is written "None", so the brackets stay: a
      // value of none and a slice Name "int" give "None[int]".
      std::string text = as_written(render(node.field("value"), depth_left - 1));
      text.push_back('[');
      text.append(as_written(render(node.field("slice"), depth_left - 1)));
      text.push_back(']');
      return text;
    }
    case Kind::Tuple: {
      std::string joined;
      size_t i = 0;
      // Elements are joined with ", " and no parentheses, so Dict[str, int], whose slice is a
      // Tuple, renders as "Dict[str, int]".
      for (Node element : node.list("elts")) {
        std::optional<std::string> text = render(element, depth_left - 1);
        // An element with no rendering raises the join's TypeError for item i. i is read before it
        // is incremented, so it is that element's index.
        if (!text) lang::dynamic::raise_join_item(i, "NoneType");
        if (i++ > 0) joined += ", ";
        joined += *text;
      }
      return joined;
    }
    case Kind::Constant:
      // Constants go through repr, so a string constant keeps its quotes.
      return node.constant().repr();
    default:
      try {
        // The interpreter's unparser spends three frames per nesting level.
        return syntax::unparse(node, std::min(depth_left / 3, syntax::kDefaultUnparseDepth));
      } catch (const lang::PyError&) {
        // An unparser failure, including one from running out of depth, gives none instead of an
        // error.
        return std::nullopt;
      }
  }
}

// The name a decorator or base stands for, when it is a name or an attribute: the identifier
// or attribute as the tree holds it, None included.
std::optional<lang::Value> plain_name(Node node) {
  // or_none turns a missing id into a None value, so such a decorator still adds an entry to the
  // list.
  if (node.is(Kind::Name)) return lang::or_none(node.str("id"));
  if (node.is(Kind::Attribute)) return lang::or_none(node.str("attr"));
  return std::nullopt;
}

lang::Value present_names(syntax::NodeList nodes, std::optional<lang::Value> (*name_of)(Node)) {
  lang::Value names = lang::Value::list();
  for (Node node : nodes) {
    // Only nodes whose lookup yields something are appended, in input order.
    if (std::optional<lang::Value> name = name_of(node)) names.append(std::move(*name));
  }
  return names;
}

// Each parameter becomes a dict of name, annotation and default; a part with no rendering is
// stored as None.
lang::Value argument_entry(std::string name, Node annotation, Node default_value, int max_depth) {
  lang::Value entry = lang::Value::dict();
  lang::Dict& fields = entry.as_dict();
  fields.set("name", std::move(name));
  fields.set("annotation", lang::or_none(ast_to_str(annotation, max_depth)));
  fields.set("default", lang::or_none(ast_to_str(default_value, max_depth)));
  return entry;
}

}  // namespace

std::optional<std::string> ast_to_str(Node node, int max_depth) { return render(node, max_depth); }

std::optional<lang::Value> decorator_name(Node decorator) {
  // For a call such as @app.route("/"), the name comes from the called expression, giving "route".
  return plain_name(decorator.is(Kind::Call) ? decorator.field("func") : decorator);
}

lang::Value decorator_names(syntax::NodeList decorator_list) {
  return present_names(decorator_list, decorator_name);
}

lang::Value base_class_names(syntax::NodeList bases) { return present_names(bases, plain_name); }

// Defaults line up with the last parameters; positional-only ones count among them.
lang::Value parse_args(Node args_node, int max_depth) {
  lang::Value out = lang::Value::list();
  syntax::NodeList regular = args_node.list("args");
  syntax::NodeList defaults = args_node.list("defaults");
  // Example: four regular parameters and two defaults give first_default 2, so the third and
  // fourth parameters take defaults[0] and defaults[1]. The signed type keeps this correct when
  // positional-only parameters make the defaults outnumber the regular parameters.
  const auto first_default =
      static_cast<std::ptrdiff_t>(regular.size()) - static_cast<std::ptrdiff_t>(defaults.size());
  for (size_t i = 0; i < regular.size(); ++i) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) - first_default;
    Node default_value = at >= 0 ? defaults[static_cast<size_t>(at)] : Node();
    Node arg = regular[i];
    out.append(argument_entry(std::string(arg.text("arg")), arg.field("annotation"), default_value,
                              max_depth));
  }
  syntax::NodeList keyword_only = args_node.list("kwonlyargs");
  syntax::NodeList keyword_defaults = args_node.list("kw_defaults");
  for (size_t i = 0; i < keyword_only.size(); ++i) {
    // kw_defaults pairs one to one with kwonlyargs. The bound check means a shorter list leaves
    // the rest without a default.
    Node default_value = i < keyword_defaults.size() ? keyword_defaults[i] : Node();
    Node arg = keyword_only[i];
    out.append(argument_entry(std::string(arg.text("arg")), arg.field("annotation"), default_value,
                              max_depth));
  }
  // Star and double-star parameters never take a default; their names get "*" or "**" in front, as
  // in "*args".
  if (Node vararg = args_node.field("vararg")) {
    out.append(argument_entry(std::string("*").append(vararg.text("arg")),
                              vararg.field("annotation"), Node(), max_depth));
  }
  if (Node kwarg = args_node.field("kwarg")) {
    out.append(argument_entry(std::string("**").append(kwarg.text("arg")),
                              kwarg.field("annotation"), Node(), max_depth));
  }
  return out;
}

std::optional<std::string> return_annotation(Node function, int max_depth) {
  Node returns = function.field("returns");
  // A function with no return annotation gives none without calling the renderer.
  if (!returns) return std::nullopt;
  return ast_to_str(returns, max_depth);
}

// The 3.13 cleandoc leaves a docstring of blanks only as blanks; that is no docstring either.
std::optional<std::string> first_line_docstring(Node node) {
  std::optional<std::string> doc = syntax::get_docstring(node);
  if (!doc) return std::nullopt;
  // Only the text up to the first newline is kept. With no newline, find returns npos and substr
  // takes the whole docstring.
  std::string first = lang::text::strip(std::string_view(*doc).substr(0, doc->find('\n')));
  if (first.empty()) return std::nullopt;
  return first;
}

}  // namespace kestrun::scanner::ast_scanner

/*
 * Renders a dict literal as {key:value,...} from its constant keys. Each value is shown shallowly
 * by node_to_string, so {"a": 1, "b": [2]} gives {a:1,b:[...]} and nested content never enters the
 * text.
 */
#include "scanner/core/ast_scanner/metadata/compact_render.h"

namespace kestrun::scanner::ast_scanner {

using syntax::Kind;
using syntax::Node;

std::string dict_to_string(Node dict) {
  if (!dict.is(Kind::Dict)) return "";
  std::string out = "{";
  syntax::NodeList keys = dict.list("keys");
  syntax::NodeList values = dict.list("values");
  bool first = true;
  // Keys and values are paired by index up to the shorter list; a non-constant key drops its whole
  // entry.
  for (size_t i = 0; i < keys.size() && i < values.size(); ++i) {
    if (!keys[i].is(Kind::Constant)) continue;
    if (!first) out += ',';
    first = false;
    out += keys[i].constant().str();
    out += ':';
    out += node_to_string(values[i]);
  }
  out += '}';
  return out;
}

std::string node_to_string(Node node) {
  if (node.is(Kind::Constant)) return node.constant().str();
  if (node.is(Kind::List)) return "[...]";
  if (node.is(Kind::Dict)) return "{...}";
  return "?";
}

}  // namespace kestrun::scanner::ast_scanner

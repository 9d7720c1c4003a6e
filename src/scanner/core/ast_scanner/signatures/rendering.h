// The parts of a definition as its signature record writes them: rendered annotations and
// defaults, decorator and base-class names, parameters and the docstring's first line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lang/value.h"
#include "syntax/node.h"

namespace kestrun::scanner::ast_scanner {

// How deep the renderer may nest before it meets the interpreter's recursion limit (one
// frame per nested attribute, subscript or tuple).
inline constexpr int kDefaultRenderDepth = 900;

// An annotation or default as text: names, attributes, subscripts and tuples by their own
// rules, constants by repr, anything else as the unparser writes it (none when that fails).
// Nesting deeper than `max_depth` raises RecursionError.
std::optional<std::string> ast_to_str(syntax::Node node, int max_depth = kDefaultRenderDepth);

// A name, an attribute's last part, or either of them as the called expression of a call, as
// text or, where the tree holds None, None; other decorators give nothing.
std::optional<lang::Value> decorator_name(syntax::Node decorator);
// The lists of those names.
lang::Value decorator_names(syntax::NodeList decorator_list);

// Bases that are names or attributes (the last part); subscripts and calls are skipped.
lang::Value base_class_names(syntax::NodeList bases);

// The `ArgumentEntry` list of a function's `arguments` node: regular parameters, keyword-only
// parameters, then "*args" and "**kw"; positional-only parameters are left out.
lang::Value parse_args(syntax::Node args_node, int max_depth = kDefaultRenderDepth);

std::optional<std::string> return_annotation(syntax::Node function,
                                             int max_depth = kDefaultRenderDepth);

// The cleaned docstring's first line, stripped; none when there is no docstring or it is empty.
std::optional<std::string> first_line_docstring(syntax::Node node);

}  // namespace kestrun::scanner::ast_scanner

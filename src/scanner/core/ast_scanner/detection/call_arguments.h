// The argument record of a call: every argument rendered as text, with the constants and
// variable names it uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/value.h"
#include "syntax/node.h"
#include "syntax/unparse.h"

namespace kestrun::scanner::ast_scanner {

// Appends the variable names used anywhere in `node`, repeats included, in discovery order
// (None for a name that holds None).
void extract_nested_variables(syntax::Node node,
                              std::vector<std::optional<std::string>>& variables);

// positional_args, keyword_args, constants, arg_variables, nested_variables; the unparser
// goes `render_depth` nodes deep at most.
lang::Value extract_call_arguments(syntax::Node call, const lang::Dict& imports,
                                   int render_depth = syntax::kDefaultUnparseDepth);

// Whether extract_call_arguments can fail on `call`: in a tree as the parser gives it only a
// literal list, tuple or dict renders unguarded (and fails past the recursion limit), while a
// tree that Python code built or changed may fail anywhere.
bool rendering_may_fail(syntax::Node call);

// Drops the first and last character of a text that starts and ends with the same quote.
std::string strip_matching_quotes(std::string_view text);

// The text that a rendered str literal stands for (its repr undone); any other rendering loses
// only its matching quotes.
std::string literal_text(std::string_view rendering);

}  // namespace kestrun::scanner::ast_scanner

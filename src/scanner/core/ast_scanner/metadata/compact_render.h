// A compact, stable text of a dict literal ({a:1,b:x,c:[...]}), used to fingerprint schemas:
// the same literal always gives the same text.
#pragma once

#include <string>

#include "syntax/node.h"

namespace kestrun::scanner::ast_scanner {

// Entries with constant keys only; empty text when `dict` is not a dict literal.
std::string dict_to_string(syntax::Node dict);
// A constant's text form, "[...]" for a list, "{...}" for a dict, "?" for anything else.
std::string node_to_string(syntax::Node node);

}  // namespace kestrun::scanner::ast_scanner

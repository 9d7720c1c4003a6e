// Expressions back to source text exactly as Python 3.13's `ast.unparse` writes them:
// minimal parentheses by precedence, its quote choice for strings and f-strings, `1e309`
// for infinities, the `u` prefix kept.
#pragma once

#include <string>

#include "syntax/node.h"

namespace kestrun::syntax {

// Roughly where the interpreter's recursive unparser (three frames per nesting level)
// meets the default recursion limit.
inline constexpr int kDefaultUnparseDepth = 320;

// Any expression, or an `arguments`, `arg`, `keyword` or `comprehension` node. Nesting
// beyond `max_depth` raises RecursionError, as the interpreter's unparser would; other
// kinds raise ValueError.
std::string unparse(Node node, int max_depth = kDefaultUnparseDepth);

}  // namespace kestrun::syntax

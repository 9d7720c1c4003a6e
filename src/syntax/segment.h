// The exact source text of a node, as the interpreter's `ast.get_source_segment` cuts it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "syntax/node.h"

namespace kestrun::syntax {

// None when the node lacks a position. Lines end at "\r\n", "\n" or "\r" only (form feeds
// and the other Unicode line breaks stay inside a line, as in the parser); columns are
// UTF-8 byte offsets. A position past the end of `source` raises IndexError.
std::optional<std::string> get_source_segment(std::string_view source, Node node);

}  // namespace kestrun::syntax

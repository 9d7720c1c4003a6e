// Source-analysis records become the merger's nodes: ten standard keys in a fixed order,
// then the record's own keys, at most one node per id.
#pragma once

#include <string_view>

#include "lang/value.h"

namespace kestrun::scanner::merger {

// The node of one record or call-graph node, or null when it has no non-empty id. Nested
// values are the record's own, not copies.
lang::Value normalize_ast_node(const lang::Value& node);

// The node of one global prompt definition: exactly the ten standard keys.
lang::Value prompt_definition_node(const lang::Value& entry);

// The nodes of a JSON Lines file in file order, the first per id; a line that is not JSON
// prints a warning with its physical line number and is skipped.
lang::Value load_ast_nodes(std::string_view ast_path);

}  // namespace kestrun::scanner::merger

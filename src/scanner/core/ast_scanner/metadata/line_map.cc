/*
 * Builds a LineMap from a breadth-first walk: nodes without a line are left out, and the rest are
 * grouped by starting line.
 */
#include "scanner/core/ast_scanner/metadata/line_map.h"

#include "syntax/walk.h"

namespace kestrun::scanner::ast_scanner {

void LineMap::add(syntax::Node node) {
  // try_emplace stores the index the new line will take in lines_ before it is pushed; a repeated
  // line reuses its stored index.
  auto [entry, added] = index_.try_emplace(node.lineno(), lines_.size());
  if (added) lines_.push_back({node.lineno(), {}});
  lines_[entry->second].second.push_back(node);
}

std::span<const syntax::Node> LineMap::nodes(int64_t line) const {
  auto found = index_.find(line);
  if (found == index_.end()) return {};
  return lines_[found->second].second;
}

LineMap build_line_to_node_map(syntax::Node tree) {
  LineMap line_map;
  for (syntax::Node node : syntax::walk_breadth_first(tree)) {
    if (node.has_position() && node.lineno() != syntax::Position::kAbsent) line_map.add(node);
  }
  return line_map;
}

}  // namespace kestrun::scanner::ast_scanner

// Which syntax nodes start on which line, so that each record looks up its own line instead of
// walking the tree again.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "syntax/node.h"

namespace kestrun::scanner::ast_scanner {

// 1-based line -> the nodes that start on it, in `ast.walk` order. Lines without nodes have no
// entry; lines are kept in the order the walk first meets them.
class LineMap {
 public:
  using Line = std::pair<int64_t, std::vector<syntax::Node>>;

  void add(syntax::Node node);
  // The nodes of `line`, empty when it has none.
  std::span<const syntax::Node> nodes(int64_t line) const;
  const std::vector<Line>& lines() const { return lines_; }

 private:
  std::vector<Line> lines_;
  std::unordered_map<int64_t, size_t> index_;
};

LineMap build_line_to_node_map(syntax::Node tree);

}  // namespace kestrun::scanner::ast_scanner

// The two traversal orders of the interpreter's `ast` module, without recursion on the C++
// stack: the depth-first pre-order of `NodeVisitor.generic_visit` (children in field order,
// list fields element by element) and the breadth-first order of `ast.walk`.
#pragma once

#include <vector>

#include "syntax/node.h"

namespace kestrun::syntax {

// The child nodes in field order (`ast.iter_child_nodes`), contexts and operators included.
std::vector<Node> children(Node node);

// Every node under and including `root`, in `ast.walk` order.
std::vector<Node> walk_breadth_first(Node root);

class Visitor {
 public:
  virtual ~Visitor() = default;
  // Returns whether to descend into the node's children; `leave` follows them only then.
  virtual bool enter(Node node) = 0;
  virtual void leave(Node /*node*/) {}
};

enum class WalkOutcome { Completed, DepthLimit };

// The root is at depth 0. A node deeper than `max_depth` is where a recursive visitor of
// the interpreter would raise its recursion error: the walk stops before entering it and
// calls no further `leave`, so whatever the visitor recorded so far stays as it is.
WalkOutcome walk_preorder(Node root, Visitor& visitor, int max_depth);

// What a recursive `NodeVisitor` of the interpreter does at a node, for walk_counting_frames.
class FrameCountingVisitor {
 public:
  enum class Descent { Skip, Children, ChildrenThenLeave };

  virtual ~FrameCountingVisitor() = default;
  // The frames the interpreter's visitor spends on the node: `visit` and `generic_visit`, plus
  // the `visit_*` method when one takes it.
  virtual int frame_cost(Node node) const = 0;
  // The node's own work, with the frames in use once the visitor is at the node. Says whether
  // the children are visited and whether `leave` follows them.
  virtual Descent enter(Node node, int frames) = 0;
  virtual void leave(Node /*node*/) {}
};

// The visitor's pre-order (a node, then its children in field order) on an explicit stack.
// Where the interpreter's visitor would pass `frame_budget` frames it raises RecursionError,
// and so does this walk (lang::PyError), at the same node: whatever the visitor did before
// stays. Contexts and operators are not entered but count for the depth, as they do there.
void walk_counting_frames(Node root, FrameCountingVisitor& visitor, int frame_budget);

// The depth a recursive visitor reaches under the interpreter's recursion limit, when each
// level costs `frames_per_level` frames (`visit` and `generic_visit`: 2) and the caller
// already uses `frames_in_use`.
int visitor_depth_limit(int recursion_limit, int frames_per_level = 2, int frames_in_use = 10);

}  // namespace kestrun::syntax

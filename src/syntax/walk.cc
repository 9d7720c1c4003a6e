#include "syntax/walk.h"

#include <algorithm>
#include <deque>

#include "lang/errors.h"

namespace kestrun::syntax {

namespace {

bool holds_nodes(FieldType type) {
  return type == FieldType::Node || type == FieldType::OptNode || type == FieldType::NodeList;
}

// Steps through a node's children without building a list: as `ast.iter_child_nodes`, every
// field in order that holds a node, or a list, element by element, skipping what is no node.
class ChildCursor {
 public:
  explicit ChildCursor(Node node) : node_(node), fields_(info(node.kind()).fields) {}

  // The next child, or no node when the fields are exhausted.
  Node next() {
    for (; field_ < fields_.size(); ++field_, item_ = 0) {
      if (!holds_nodes(fields_[field_].type)) continue;
      // Item 0 is the field's value when it holds one node; the elements of a list follow.
      if (item_ == 0) {
        item_ = 1;
        if (Node single = node_.field_at(field_)) return single;
      }
      NodeList items = node_.list_at(field_);
      while (item_ <= items.size()) {
        Node child = items[item_++ - 1];
        if (child) return child;
      }
    }
    return Node();
  }

  Node node() const { return node_; }

 private:
  Node node_;
  std::span<const FieldInfo> fields_;
  size_t field_ = 0;
  size_t item_ = 0;
};

}  // namespace

std::vector<Node> children(Node node) {
  std::vector<Node> out;
  ChildCursor cursor(node);
  for (Node child = cursor.next(); child; child = cursor.next()) out.push_back(child);
  return out;
}

std::vector<Node> walk_breadth_first(Node root) {
  std::vector<Node> order;
  if (!root) return order;
  std::vector<int32_t>& known = root.tree_->walk_order;
  const bool from_tree_root = root.index_ == 0;
  if (from_tree_root && !known.empty()) {
    order.reserve(known.size());
    for (int32_t index : known) order.emplace_back(root.tree_, index);
    return order;
  }
  order.push_back(root);
  // The output doubles as the queue: every node is appended once, then expanded in turn.
  for (size_t next = 0; next < order.size(); ++next) {
    ChildCursor cursor(order[next]);
    for (Node child = cursor.next(); child; child = cursor.next()) order.push_back(child);
  }
  if (from_tree_root) {
    known.reserve(order.size());
    for (Node node : order) known.push_back(node.index_);
  }
  return order;
}

WalkOutcome walk_preorder(Node root, Visitor& visitor, int max_depth) {
  if (!root) return WalkOutcome::Completed;
  if (max_depth < 0) return WalkOutcome::DepthLimit;
  if (!visitor.enter(root)) return WalkOutcome::Completed;
  std::vector<ChildCursor> open;  // open.size() is the depth of the next child
  open.emplace_back(root);
  while (!open.empty()) {
    Node child = open.back().next();
    if (!child) {
      ChildCursor done = open.back();
      open.pop_back();
      visitor.leave(done.node());
      continue;
    }
    if (static_cast<int>(open.size()) > max_depth) return WalkOutcome::DepthLimit;
    if (visitor.enter(child)) open.emplace_back(child);
  }
  return WalkOutcome::Completed;
}

namespace {

[[noreturn]] void recursion_limit_reached() {
  throw lang::PyError(lang::PyErrorKind::RecursionError, "maximum recursion depth exceeded");
}

}  // namespace

void walk_counting_frames(Node root, FrameCountingVisitor& visitor, int frame_budget) {
  using Descent = FrameCountingVisitor::Descent;
  struct Step {
    Node node;
    int frames;
    bool leaving;
  };
  std::vector<Step> pending{{root, visitor.frame_cost(root), false}};
  while (!pending.empty()) {
    const Step step = pending.back();
    pending.pop_back();
    if (step.leaving) {
      visitor.leave(step.node);
      continue;
    }
    if (step.frames > frame_budget) recursion_limit_reached();
    const Descent descent = visitor.enter(step.node, step.frames);
    if (descent == Descent::Skip) continue;
    if (descent == Descent::ChildrenThenLeave) pending.push_back({step.node, step.frames, true});
    // Children pushed so that the first pops first.
    const size_t first = pending.size();
    bool has_children = false;
    ChildCursor cursor(step.node);
    for (Node child = cursor.next(); child; child = cursor.next()) {
      has_children = true;
      if (is_singleton(child.kind())) continue;
      pending.push_back({child, step.frames + visitor.frame_cost(child), false});
    }
    // A context or operator child costs the two frames of visit and generic_visit.
    if (has_children && step.frames + 2 > frame_budget) recursion_limit_reached();
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  }
}

int visitor_depth_limit(int recursion_limit, int frames_per_level, int frames_in_use) {
  return std::max(0, (recursion_limit - frames_in_use) / frames_per_level - 1);
}

}  // namespace kestrun::syntax

/*
 * Tests three walks over hand-built chains of unary negations: walk_preorder with a Visitor that
 * may refuse descent, walk_counting_frames with a visitor that charges frames per node and picks
 * how to descend, and walk_breadth_first. negation_chain nests UnaryOp nodes under an Expr and
 * ends in a Name. The 200000-deep chains check that the walks stop at a limit or finish without
 * recursing on the C++ stack.
 */
#include "syntax/walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/errors.h"

namespace kestrun::syntax {
namespace {

// -(-(-...x)) nested `depth` times: a chain far deeper than any C++ stack would take
// recursively.
Tree negation_chain(int depth) {
  TreeBuilder b;
  int32_t parent = b.add(Kind::Expr);
  // The Expr holds the first operation in field 0; every later operand goes into field 1 of a
  // UnaryOp, whose field 0 holds the operator.
  size_t field = 0;
  for (int i = 0; i < depth; ++i) {
    int32_t op = b.add(Kind::UnaryOp);
    b.set_node(op, 0, b.add(Kind::USub));
    b.set_node(parent, field, op);
    parent = op;
    field = 1;
  }
  int32_t name = b.add(Kind::Name);
  b.set_str(name, 0, b.add_string("x"));
  b.set_node(parent, field, name);
  return b.finish();
}

// Logs "+Kind" on enter and "-Kind" on leave; returning false for the skip kind refuses descent.
// Module never occurs in these chains, so nothing is refused unless a test sets skip.
class Recorder : public Visitor {
 public:
  bool enter(Node node) override {
    events.push_back(std::string(1, '+').append(node.kind_name()));
    return !node.is(skip);
  }
  void leave(Node node) override { events.push_back(std::string(1, '-').append(node.kind_name())); }
  std::vector<std::string> events;
  Kind skip = Kind::Module;
};

TEST(Walk, PreorderVisitsChildrenInFieldOrderAndLeavesAfterThem) {
  Tree tree = negation_chain(1);
  Recorder recorder;
  // A limit of 100 is far above the chain's depth of 3, so the walk completes.
  ASSERT_EQ(walk_preorder(tree.root(), recorder, 100), WalkOutcome::Completed);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"+Expr", "+UnaryOp", "+USub", "-USub",
                                                       "+Name", "-Name", "-UnaryOp", "-Expr"}));
}

TEST(Walk, RefusedNodesAreNeitherDescendedNorLeft) {
  Tree tree = negation_chain(2);
  Recorder recorder;
  recorder.skip = Kind::UnaryOp;
  walk_preorder(tree.root(), recorder, 100);
  // The refused UnaryOp gets no leave event and its children are not entered, yet the walk goes on
  // to leave Expr.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"+Expr", "+UnaryOp", "-Expr"}));
}

TEST(Walk, DepthLimitStopsWithoutLeavingTheOpenNodes) {
  Tree tree = negation_chain(200000);
  Recorder recorder;
  // Past the limit, the walk returns DepthLimit and emits no leave events for Expr or the two
  // UnaryOps still open.
  EXPECT_EQ(walk_preorder(tree.root(), recorder, 3), WalkOutcome::DepthLimit);
  // Depths: Expr 0, UnaryOp 1, USub and UnaryOp 2, USub and UnaryOp 3; its USub is at 4.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"+Expr", "+UnaryOp", "+USub", "-USub",
                                                       "+UnaryOp", "+USub", "-USub", "+UnaryOp"}));
  Recorder unbounded;
  EXPECT_EQ(walk_preorder(tree.root(), unbounded, 1 << 30), WalkOutcome::Completed);
  // Expr, 200000 UnaryOps, 200000 USubs and one Name make 400002 nodes, each with an enter and a
  // leave event, so 800004 events.
  EXPECT_EQ(unbounded.events.size(), 2u * (1 + 2 * 200000 + 1));
}

// Two frames a node, as `visit` and `generic_visit`; UnaryOp scopes are left after their
// children, Name nodes refuse to be descended.
class FrameRecorder : public FrameCountingVisitor {
 public:
  int frame_cost(Node /*node*/) const override { return 2; }
  // frames is the running total at this node: each level adds frame_cost's 2, so Expr sees 2, the
  // UnaryOps 4 and 6, and Name 8.
  Descent enter(Node node, int frames) override {
    events.push_back(std::string(1, '+').append(node.kind_name()).append(std::to_string(frames)));
    if (node.is(Kind::UnaryOp)) return Descent::ChildrenThenLeave;
    return node.is(Kind::Name) ? Descent::Skip : Descent::Children;
  }
  void leave(Node node) override { events.push_back(std::string(1, '-').append(node.kind_name())); }
  std::vector<std::string> events;
};

// Only UnaryOp asks for ChildrenThenLeave, so only it gets "-" events, innermost first; Expr
// (Children) and Name (Skip) get none.
TEST(Walk, CountingFramesEntersInPreorderAndLeavesScopesAfterTheirChildren) {
  Tree tree = negation_chain(2);
  FrameRecorder recorder;
  walk_counting_frames(tree.root(), recorder, 100);
  // Operators are not entered.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"+Expr2", "+UnaryOp4", "+UnaryOp6", "+Name8",
                                                       "-UnaryOp", "-UnaryOp"}));
}

TEST(Walk, CountingFramesRaisesWhereTheInterpretersVisitorWould) {
  Tree tree = negation_chain(200000);
  FrameRecorder recorder;
  // The second UnaryOp is at 6 frames; visiting its operator would take 8.
  try {
    walk_counting_frames(tree.root(), recorder, 7);
    FAIL() << "no recursion error";
  } catch (const lang::PyError& error) {
    EXPECT_EQ(error.kind(), lang::PyErrorKind::RecursionError);
  }
  // The error unwinds the walk, so the two open UnaryOps are never left.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"+Expr2", "+UnaryOp4", "+UnaryOp6"}));
}

TEST(Walk, BreadthFirstLevelByLevelWithSharedOperators) {
  Tree tree = negation_chain(2);
  std::vector<Node> order = walk_breadth_first(tree.root());
  std::vector<std::string> kinds;
  for (Node node : order) kinds.emplace_back(node.kind_name());
  // Level by level: Expr, the outer UnaryOp, its USub and the inner UnaryOp, then the inner USub
  // and Name.
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"Expr", "UnaryOp", "USub", "UnaryOp", "USub", "Name"}));
  EXPECT_EQ(order[2], order[4]);  // one operator node, met once per use
}

}  // namespace
}  // namespace kestrun::syntax

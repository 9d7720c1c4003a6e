#include "syntax/node.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lang/errors.h"
#include "syntax/walk.h"

namespace kestrun::syntax {
namespace {

// f(x, k=1) built by hand, the way the conversion fills a tree.
Tree call_tree() {
  TreeBuilder b;
  int32_t expr = b.add(Kind::Expr);
  int32_t call = b.add(Kind::Call);
  b.set_node(expr, 0, call);
  b.set_position(call, {1, 0, 1, 9});
  int32_t func = b.add(Kind::Name);
  b.set_str(func, 0, b.add_string("f"));
  b.set_node(func, 1, b.add(Kind::Load));
  b.set_node(call, 0, func);
  int32_t arg = b.add(Kind::Name);
  b.set_str(arg, 0, b.add_string("x"));
  b.set_node(arg, 1, b.add(Kind::Load));
  b.set_item(b.set_list(call, 1, 1), arg);
  int32_t keyword = b.add(Kind::keyword);
  b.set_str(keyword, 0, b.add_string("k"));
  int32_t one = b.add(Kind::Constant);
  b.set_constant(one, 0, Constant::integer(1));
  b.set_node(keyword, 1, one);
  b.set_item(b.set_list(call, 2, 1), keyword);
  return b.finish();
}

TEST(Node, FieldsReadByName) {
  Tree tree = call_tree();
  Node call = tree.root().field("value");
  ASSERT_TRUE(call.is(Kind::Call));
  EXPECT_TRUE(call.is_expr());
  EXPECT_EQ(call.field("func").str("id"), "f");
  ASSERT_EQ(call.list("args").size(), 1u);
  EXPECT_EQ(call.list("args")[0].str("id"), "x");
  Node keyword = call.list("keywords").front();
  EXPECT_EQ(keyword.str("arg"), "k");
  EXPECT_EQ(keyword.field("value").constant().as_int(), 1);
  EXPECT_EQ(call.end_col_offset(), 9);
}

TEST(Node, ContextsAreSharedAndHaveNoPosition) {
  Tree tree = call_tree();
  Node call = tree.root().field("value");
  Node first = call.field("func").field("ctx");
  EXPECT_TRUE(first.is(Kind::Load));
  EXPECT_EQ(first, call.list("args")[0].field("ctx"));
  EXPECT_FALSE(first.has_position());
}

TEST(Node, AbsentValuesByFieldType) {
  TreeBuilder b;
  int32_t expr = b.add(Kind::Expr);
  int32_t dict = b.add(Kind::Dict);
  b.set_node(expr, 0, dict);
  b.set_list(dict, 0, 2);  // the keys of {**a, **b}
  Tree tree = b.finish();
  NodeList keys = tree.root().field("value").list("keys");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_FALSE(keys[0]);
  EXPECT_FALSE(keys[1]);
  EXPECT_EQ(tree.root().lineno(), Position::kAbsent);

  TreeBuilder bare;
  bare.add(Kind::ImportFrom);  // from . import x: no module, level unset here
  Tree import = bare.finish();
  EXPECT_EQ(import.root().str("module"), std::nullopt);
  EXPECT_EQ(import.root().integer("level"), std::nullopt);
  EXPECT_TRUE(import.root().list("names").empty());
}

// What reading a field raises, as "AttributeError: message", or "" when nothing does.
std::string raised(const std::function<void()>& read) {
  try {
    read();
  } catch (const lang::PyError& error) {
    const char* kind = error.kind() == lang::PyErrorKind::AttributeError ? "AttributeError"
                       : error.kind() == lang::PyErrorKind::TypeError    ? "TypeError"
                       : error.kind() == lang::PyErrorKind::IndexError   ? "IndexError"
                                                                         : "other";
    return std::string(kind) + ": " + error.message();
  }
  return "";
}

// A tree that Python code built by hand: a Call without func whose keyword lacks its value, and
// a FunctionDef whose name is None. Reads raise what the same attribute reads raise in Python;
// a walk (reads by position) sees the missing fields as None.
TEST(Node, MalformedFieldsRaiseWhereTheyAreRead) {
  TreeBuilder b;
  int32_t call = b.add(Kind::Call);
  b.set_missing(call, 0);
  int32_t keyword = b.add(Kind::keyword);
  b.set_missing(keyword, 1);
  b.set_item(b.set_list(call, 2, 1), keyword);
  int32_t function = b.add(Kind::FunctionDef);
  b.set_item(b.set_list(call, 1, 1), function);
  Tree tree = b.finish();
  Node root = tree.root();
  Node none;
  EXPECT_EQ(raised([&] { root.field("func"); }),
            "AttributeError: 'Call' object has no attribute 'func'");
  EXPECT_EQ(raised([&] { root.list("keywords")[0].field("value"); }),
            "AttributeError: 'keyword' object has no attribute 'value'");
  EXPECT_EQ(raised([&] { root.list("keywords")[0].str("arg"); }), "");
  EXPECT_EQ(raised([&] { root.list("args")[0].text("name"); }),
            "TypeError: required field \"name\" missing from FunctionDef");
  EXPECT_EQ(raised([&] { root.field("func").field("id"); }),
            "AttributeError: 'Call' object has no attribute 'func'");
  EXPECT_EQ(raised([&] { none.field("id"); }),
            "AttributeError: 'NoneType' object has no attribute 'id'");
  EXPECT_EQ(raised([&] { none.lineno(); }),
            "AttributeError: 'NoneType' object has no attribute 'lineno'");
  EXPECT_EQ(raised([&] { root.list("args")[1]; }), "IndexError: list index out of range");
  EXPECT_EQ(raised([&] { root.list("args")[0].text("id"); }),
            "AttributeError: 'FunctionDef' object has no attribute 'id'");
  EXPECT_FALSE(root.field_at(0));
}

// Fields as Python code may fill them: an int among the statements, a list where one node
// belongs (with a value of a class of its own), an int as the called expression, a tuple of
// arguments, a Global's names. Reads name the type they meet; the walks pass over every value
// that is no node and over the tuple, as `ast.iter_child_nodes` does, but enter the list.
TEST(Node, FieldsHoldWhateverPythonCodePutThere) {
  TreeBuilder b;
  int32_t module = b.add(Kind::Module);
  size_t body = b.set_list(module, 0, 3);
  int32_t expr = b.add(Kind::Expr);
  int32_t global = b.add(Kind::Global);
  b.set_item(body, expr);
  b.set_item(body + 1, b.foreign("int"));
  b.set_item(body + 2, global);
  b.set_item(b.set_list(global, 0, 1), b.add_string("g"));
  int32_t call = b.add(Kind::Call);
  size_t values = b.set_list(expr, 0, 2);
  b.set_item(values, call);
  b.set_item(values + 1, b.foreign("Marker"));
  b.set_node(call, 0, b.foreign("int"));
  int32_t name = b.add(Kind::Name);
  b.set_str(name, 0, b.add_string("x"));
  b.set_item(b.set_list(call, 1, 1, true), name);
  Tree tree = b.finish();
  Node root = tree.root();
  Node statement = root.list("body")[0];
  Node called = statement.list("value")[0];

  EXPECT_EQ(children(root), (std::vector<Node>{statement, root.list("body")[2]}));
  EXPECT_EQ(children(statement), std::vector<Node>{called});
  EXPECT_TRUE(children(called).empty());
  EXPECT_EQ(walk_breadth_first(root).size(), 4u);

  EXPECT_FALSE(root.list("body")[1]);
  EXPECT_EQ(raised([&] { root.list("body")[1].field("value"); }),
            "AttributeError: 'int' object has no attribute 'value'");
  EXPECT_EQ(statement.field("value").type_name(), "list");
  EXPECT_EQ(statement.list("value")[1].type_name(), "Marker");
  EXPECT_EQ(called.field("func").type_name(), "int");
  EXPECT_EQ(raised([&] { called.list("func"); }), "TypeError: 'int' object is not iterable");
  EXPECT_EQ(raised([&] { called.str("func"); }), "TypeError: expected str, got int");
  EXPECT_EQ(called.field("args").type_name(), "tuple");
  EXPECT_EQ(called.list("args")[0].text("id"), "x");
  EXPECT_EQ(raised([&] { root.list("body")[2].list("names")[0].text("name"); }),
            "AttributeError: 'str' object has no attribute 'name'");
  EXPECT_EQ(raised([&] { called.field("elts"); }),
            "AttributeError: 'Call' object has no attribute 'elts'");
  EXPECT_EQ(raised([&] { called.list("args")[0].field("func"); }),
            "AttributeError: 'Name' object has no attribute 'func'");
}

TEST(Kind, TableFollowsTheInterpretersFieldOrder) {
  EXPECT_EQ(kind_from_name("FunctionDef"), Kind::FunctionDef);
  EXPECT_EQ(kind_from_name("Nope"), std::nullopt);
  EXPECT_EQ(field_index(Kind::FunctionDef, "decorator_list"), 3);
  EXPECT_EQ(field_index(Kind::arguments, "defaults"), 6);
  EXPECT_TRUE(is_singleton(Kind::Add));
  EXPECT_FALSE(is_singleton(Kind::Pass));
  EXPECT_EQ(info(Kind::comprehension).category, Category::Comprehension);
}

}  // namespace
}  // namespace kestrun::syntax

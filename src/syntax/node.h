// A Python syntax tree held in one arena: nodes in a vector, children by index. `Node` is a
// cheap handle (tree and index) that reads like the interpreter's `ast` nodes:
// `call.field("func")`, `call.list("args")`, `name.as_name()`. Trees that Python code built or
// changed may lack required fields or hold None anywhere: reading a field by name then raises
// what the attribute read would (AttributeError), as does reading any field of no node.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/constant.h"
#include "syntax/kind.h"

namespace kestrun::syntax {

class NodeList;

// Line numbers are 1-based; columns are UTF-8 byte offsets, as the interpreter reports them.
struct Position {
  static constexpr int32_t kAbsent = INT32_MIN;
  int32_t lineno = kAbsent;
  int32_t col_offset = kAbsent;
  int32_t end_lineno = kAbsent;
  int32_t end_col_offset = kAbsent;
};

// The storage behind a tree; reached only through Node, NodeList and TreeBuilder.
struct TreeArena {
  struct NodeData {
    Kind kind;
    uint32_t first_slot;
    Position position;
  };
  // One per field: a node, string or constant index (-1 for None, kMissing for a required
  // field the node lacks), an int (kAbsent for None), or a list as a range of `items`.
  static constexpr int32_t kMissing = -2;
  struct Slot {
    int32_t value = -1;
    int32_t count = 0;
  };

  const NodeData& node(int32_t index) const { return nodes[static_cast<size_t>(index)]; }
  const Slot& slot(int32_t index, size_t field) const {
    return slots[node(index).first_slot + field];
  }

  std::vector<NodeData> nodes;
  std::vector<Slot> slots;
  std::vector<int32_t> items;
  std::vector<std::string> strings;
  std::vector<Constant> constants;
  // Node indexes in `ast.walk` order from the root: several analyses walk the same tree.
  mutable std::vector<int32_t> walk_order;
};

class Node {
 public:
  Node() = default;  // no node (a field holding None)
  Node(const TreeArena* tree, int32_t index) : tree_(tree), index_(index) {}

  explicit operator bool() const { return tree_ != nullptr; }
  friend bool operator==(const Node& a, const Node& b) {
    return a.tree_ == b.tree_ && a.index_ == b.index_;
  }

  Kind kind() const { return data().kind; }
  bool is(Kind kind) const { return tree_ && this->kind() == kind; }
  Category category() const { return info(kind()).category; }
  bool is_expr() const { return tree_ && category() == Category::Expr; }
  bool is_stmt() const { return tree_ && category() == Category::Stmt; }
  std::string_view kind_name() const { return name(kind()); }

  const Position& position() const { return data("lineno").position; }
  bool has_position() const { return info(kind()).has_position; }
  int32_t lineno() const { return position().lineno; }
  int32_t col_offset() const { return position().col_offset; }
  int32_t end_lineno() const { return position().end_lineno; }
  int32_t end_col_offset() const { return position().end_col_offset; }

  // Fields by name; a name the kind does not have reads as None / empty.
  Node field(std::string_view name) const;                           // Node and OptNode fields
  NodeList list(std::string_view name) const;                        // NodeList fields
  std::optional<std::string_view> str(std::string_view name) const;  // Str and OptStr fields
  // A Str field used as text: None there raises TypeError, as the interpreter does for a tree
  // it is asked to compile.
  std::string_view text(std::string_view name) const;
  std::vector<std::string_view> strs(std::string_view name) const;  // StrList fields
  std::optional<int64_t> integer(std::string_view name) const;      // Int and OptInt fields
  // The `value` of a Constant or MatchSingleton.
  const Constant& constant() const;

  // Fields by position in the kind's field order, as a walk meets them: a missing field reads
  // as None / empty.
  Node field_at(size_t i) const;
  NodeList list_at(size_t i) const;
  std::optional<std::string_view> str_at(size_t i) const;
  std::vector<std::string_view> strs_at(size_t i) const;
  std::optional<int64_t> integer_at(size_t i) const;

  // Shortcuts the rules use all the time.
  std::string_view as_name() const;  // a Name's id, else ""
  bool is_str_constant() const { return is(Kind::Constant) && constant().is_str(); }

  // Identity within its tree (nodes of one tree are numbered from 0, the root).
  int32_t index() const { return index_; }

  friend std::vector<Node> walk_breadth_first(Node root);

 private:
  // This node's data; reading `attribute` of no node raises AttributeError.
  const TreeArena::NodeData& data(std::string_view attribute = "_fields") const {
    if (!tree_) no_attribute("NoneType", attribute);
    return tree_->node(index_);
  }
  // The place of field `name` in the kind's order, -1 when the kind has no such field; a
  // required field the node lacks raises AttributeError.
  int present_field(std::string_view name) const;
  [[noreturn]] static void no_attribute(std::string_view type, std::string_view attribute);

  const TreeArena* tree_ = nullptr;
  int32_t index_ = -1;
};

// The nodes of a list field, in source order. Elements may be absent (Node{}).
class NodeList {
 public:
  class iterator {
   public:
    iterator(const TreeArena* tree, const int32_t* at) : tree_(tree), at_(at) {}
    Node operator*() const { return *at_ < 0 ? Node() : Node(tree_, *at_); }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    const TreeArena* tree_;
    const int32_t* at_;
  };

  NodeList() = default;
  NodeList(const TreeArena* tree, const int32_t* items, size_t size)
      : tree_(tree), items_(items), size_(size) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Out of range raises IndexError, as indexing the interpreter's list does.
  Node operator[](size_t i) const {
    if (i >= size_) out_of_range();
    return *iterator(tree_, items_ + i);
  }
  Node front() const { return (*this)[0]; }
  Node back() const { return (*this)[size_ - 1]; }
  iterator begin() const { return iterator(tree_, items_); }
  iterator end() const { return iterator(tree_, items_ + size_); }

 private:
  [[noreturn]] static void out_of_range();

  const TreeArena* tree_ = nullptr;
  const int32_t* items_ = nullptr;
  size_t size_ = 0;
};

// Owns the arena; moving a tree keeps every handle into it valid.
class Tree {
 public:
  Tree() : arena_(std::make_unique<TreeArena>()) {}

  Node root() const { return arena_->nodes.empty() ? Node() : Node(arena_.get(), 0); }
  size_t size() const { return arena_->nodes.size(); }
  // The node the builder numbered `index` (the root is 0).
  Node at(int32_t index) const { return Node(arena_.get(), index); }

 private:
  friend class TreeBuilder;
  std::unique_ptr<TreeArena> arena_;
};

// Fills a tree node by node; the first node added is the root. Used by the conversion from
// the interpreter's trees and by tests that build small trees by hand.
class TreeBuilder {
 public:
  // Adds a node with every field None / empty. Kinds without fields (contexts, operators)
  // come back as one shared node per tree.
  int32_t add(Kind kind);
  void set_position(int32_t node, const Position& position);
  void set_node(int32_t node, size_t field, int32_t child);  // -1 for None
  // A field the node lacks (a tree built by hand); optional ones read as None.
  void set_missing(int32_t node, size_t field);
  // Reserves `count` list elements (all None) and returns the first element's index.
  size_t set_list(int32_t node, size_t field, size_t count);
  void set_item(size_t item, int32_t value) { arena().items[item] = value; }
  void set_str(int32_t node, size_t field, int32_t string);  // from add_string, -1 for None
  void set_int(int32_t node, size_t field, int64_t value);
  void set_constant(int32_t node, size_t field, Constant value);
  // Stores a string for Str fields and StrList elements.
  int32_t add_string(std::string text);

  Tree finish() { return std::move(tree_); }

 private:
  TreeArena::Slot& slot(int32_t node, size_t field);
  TreeArena& arena() { return *tree_.arena_; }

  Tree tree_;
  std::array<int32_t, kKindCount> singletons_ = make_singleton_table();

  static std::array<int32_t, kKindCount> make_singleton_table() {
    std::array<int32_t, kKindCount> table;
    table.fill(-1);
    return table;
  }
};

}  // namespace kestrun::syntax

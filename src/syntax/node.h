// A Python syntax tree held in one arena: nodes in a vector, children by index. `Node` is a
// cheap handle (tree and index) that reads like the interpreter's `ast` nodes:
// `call.field("func")`, `call.list("args")`, `name.str("id")`. Trees that Python code built or
// changed may lack required fields, hold None anywhere, or hold values that are no nodes (an
// int in a list of statements, a list where one node belongs): reading a field by name then
// raises what the attribute read would (AttributeError), as does reading a field the kind does
// not have, or any field of no node; the walks pass over whatever is no node, as the
// interpreter's do.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
  // Position gaps: which of the four position attributes (lineno, col_offset, end_lineno,
  // end_col_offset, bits 0-3) the node lacks, and which hold None (bits 4-7); either reads as
  // kAbsent in `position`.
  static constexpr uint8_t kNoPosition = 0x0F;
  static constexpr uint8_t kNonePosition = 0x10;  // shifted by the attribute's place
  struct NodeData {
    Kind kind;
    uint8_t position_gaps;
    uint32_t first_slot;
    Position position;
  };
  // One per field: a node, string or constant index (-1 for None, kMissing for a required
  // field the node lacks), an int (kAbsent for None), or a list as a range of `items`.
  // A node field (Node, OptNode, NodeList) holds whatever Python code put there: one value
  // (`count` kScalar; `value` a node, None, kMissing or a foreign value), a list (`count`
  // items from `value`) or a tuple (`count` kTuple - n). List items are nodes, None (-1) or
  // foreign values.
  static constexpr int32_t kMissing = -2;
  static constexpr int32_t kScalar = -1;
  static constexpr int32_t kTuple = -2;
  // A value that is no node: kForeign - k names its type, the k-th of kForeignNames, past those
  // `strings[k - kForeignNames.size()]`.
  static constexpr int32_t kForeign = -3;
  static constexpr std::array<std::string_view, 9> kForeignNames = {
      "list", "tuple", "str", "int", "bool", "float", "complex", "bytes", "ellipsis"};
  // The foreign value of a type in kForeignNames.
  static constexpr int32_t foreign_code(std::string_view type_name) {
    int32_t k = 0;
    while (kForeignNames[static_cast<size_t>(k)] != type_name) ++k;
    return kForeign - k;
  }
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
  // Python code built or changed the tree: it holds what the parser never gives (a missing
  // field, None where a node belongs, a value that is no node).
  bool irregular = false;
};

class Node {
 public:
  Node() = default;  // no node (a field holding None)
  // A node of `tree`, or a foreign value (TreeArena::kForeign and below).
  Node(const TreeArena* tree, int32_t index) : tree_(tree), index_(index) {}

  // Whether this is a node: None and foreign values are not.
  explicit operator bool() const { return index_ >= 0; }
  friend bool operator==(const Node& a, const Node& b) {
    return a.tree_ == b.tree_ && a.index_ == b.index_;
  }

  Kind kind() const { return data().kind; }
  bool is(Kind kind) const { return *this && this->kind() == kind; }
  Category category() const { return info(kind()).category; }
  bool is_expr() const { return *this && category() == Category::Expr; }
  bool is_stmt() const { return *this && category() == Category::Stmt; }
  std::string_view kind_name() const { return name(kind()); }
  // The interpreter's name of the value's type: the kind, "NoneType", or a foreign type.
  std::string_view type_name() const;

  const Position& position() const { return data("lineno").position; }
  bool has_position() const { return info(kind()).has_position; }
  int32_t lineno() const { return position().lineno; }
  // `lineno` as the attribute reads it: a node without one raises AttributeError, None is
  // no line.
  std::optional<int32_t> line() const;
  int32_t col_offset() const { return position().col_offset; }
  int32_t end_lineno() const { return position().end_lineno; }
  int32_t end_col_offset() const { return position().end_col_offset; }

  // Fields by name, as the attribute reads them: a field the kind does not have, or a
  // required one the node lacks, raises AttributeError.
  // The value: a node, None, or (a list, a string...) a foreign value.
  Node field(std::string_view name) const;
  // The elements of a list or tuple (None reads as empty); a value that is no sequence raises
  // the TypeError of iterating it.
  NodeList list(std::string_view name) const;
  std::optional<std::string_view> str(std::string_view name) const;  // Str and OptStr fields
  // A Str field used as text: None there raises TypeError, as the interpreter does for a tree
  // it is asked to compile.
  std::string_view text(std::string_view name) const;
  std::vector<std::string_view> strs(std::string_view name) const;  // StrList fields
  std::optional<int64_t> integer(std::string_view name) const;      // Int and OptInt fields
  // The `value` of a Constant or MatchSingleton; of any other node, the None constant.
  const Constant& constant() const;

  // Fields by position in the kind's field order, as a walk meets them: a missing field and
  // anything that is no node read as None / empty, and so does a tuple (the interpreter's
  // walks visit lists only).
  Node field_at(size_t i) const;
  NodeList list_at(size_t i) const;
  std::optional<std::string_view> str_at(size_t i) const;
  std::vector<std::string_view> strs_at(size_t i) const;
  std::optional<int64_t> integer_at(size_t i) const;

  bool is_str_constant() const { return is(Kind::Constant) && constant().is_str(); }
  // Whether the node's tree holds what the parser never gives (TreeArena::irregular).
  bool in_irregular_tree() const { return tree_ && tree_->irregular; }

  // Identity within its tree (nodes of one tree are numbered from 0, the root).
  int32_t index() const { return index_; }

  friend std::vector<Node> walk_breadth_first(Node root);

 private:
  // This node's data; reading `attribute` of no node raises AttributeError.
  const TreeArena::NodeData& data(std::string_view attribute = "_fields") const {
    if (!*this) no_attribute(type_name(), attribute);
    return tree_->node(index_);
  }
  // The place of field `name` in the kind's order; a field the kind does not have, or a
  // required one the node lacks, raises AttributeError.
  size_t present_field(std::string_view name) const;
  // The value of a node field that holds one value; a sequence reads as a foreign value.
  Node held_value(size_t i) const;
  [[noreturn]] static void no_attribute(std::string_view type, std::string_view attribute);

  const TreeArena* tree_ = nullptr;
  int32_t index_ = -1;
};

// The nodes of a list field, in source order. Elements may be None or foreign values.
class NodeList {
 public:
  class iterator {
   public:
    iterator(const TreeArena* tree, const int32_t* at, bool strings = false)
        : tree_(tree), at_(at), strings_(strings) {}
    Node operator*() const {
      if (*at_ == -1) return Node();
      return Node(tree_, strings_ ? TreeArena::foreign_code("str") : *at_);
    }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    const TreeArena* tree_;
    const int32_t* at_;
    bool strings_;  // the items are strings, read as foreign values
  };

  NodeList() = default;
  NodeList(const TreeArena* tree, const int32_t* items, size_t size, bool strings = false)
      : tree_(tree), items_(items), size_(size), strings_(strings) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Out of range raises IndexError, as indexing the interpreter's list does.
  Node operator[](size_t i) const {
    if (i >= size_) out_of_range();
    return *iterator(tree_, items_ + i, strings_);
  }
  Node front() const { return (*this)[0]; }
  Node back() const { return (*this)[size_ - 1]; }
  iterator begin() const { return iterator(tree_, items_, strings_); }
  iterator end() const { return iterator(tree_, items_ + size_, strings_); }

 private:
  [[noreturn]] static void out_of_range();

  const TreeArena* tree_ = nullptr;
  const int32_t* items_ = nullptr;
  size_t size_ = 0;
  bool strings_ = false;
};

// Owns the arena; moving a tree keeps every handle into it valid.
class Tree {
 public:
  Tree() : arena_(std::make_unique<TreeArena>()) {}

  // The first node; for what Python code passed where a node belongs, None or a value that
  // is no node.
  Node root() const {
    if (root_ < 0) return Node(arena_.get(), root_);
    return arena_->nodes.empty() ? Node() : Node(arena_.get(), 0);
  }
  size_t size() const { return arena_->nodes.size(); }
  // The node the builder numbered `index` (the root is 0).
  Node at(int32_t index) const { return Node(arena_.get(), index); }

 private:
  friend class TreeBuilder;
  std::unique_ptr<TreeArena> arena_;
  int32_t root_ = 0;
};

// Fills a tree node by node; the first node added is the root. Used by the conversion from
// the interpreter's trees and by tests that build small trees by hand.
class TreeBuilder {
 public:
  // Adds a node with every field None / empty. Kinds without fields (contexts, operators)
  // come back as one shared node per tree.
  int32_t add(Kind kind);
  // `gaps`: the attributes the node lacks or that hold None (TreeArena::NodeData); a position
  // given without them is whole, with kAbsent where an attribute holds None.
  void set_position(int32_t node, const Position& position, std::optional<uint8_t> gaps = {});
  // `child`: a node, -1 for None, or a foreign value.
  void set_node(int32_t node, size_t field, int32_t child);
  // A field the node lacks (a tree built by hand); optional ones read as None.
  void set_missing(int32_t node, size_t field);
  // Reserves `count` list (or tuple) elements, all None, and returns the first one's index.
  size_t set_list(int32_t node, size_t field, size_t count, bool tuple = false);
  // `value`: a node, -1 for None, or a foreign value.
  void set_item(size_t item, int32_t value) { arena().items[item] = value; }
  // A value of the named type that is no node, for set_node, set_item and set_root.
  int32_t foreign(std::string_view type_name);
  // A root that is no node: -1 for None, or a foreign value.
  void set_root(int32_t value) { tree_.root_ = value; }
  void set_irregular() { arena().irregular = true; }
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
  std::unordered_map<std::string, int32_t> foreign_types_;  // type name -> foreign value

  static std::array<int32_t, kKindCount> make_singleton_table() {
    std::array<int32_t, kKindCount> table;
    table.fill(-1);
    return table;
  }
};

}  // namespace kestrun::syntax

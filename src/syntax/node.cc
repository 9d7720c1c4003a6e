/*
 * Implements reads of an arena-held tree that behave like the interpreter's attribute reads, and
 * the builder that fills that arena. Every by-name reader first calls present_field, which raises
 * AttributeError for a non-node, an unknown field or a missing required one. It then switches on
 * the field's FieldType; when Python code stored a value of the wrong sort, the reader turns it
 * into a foreign value and raises the TypeError the interpreter would. The `_at` readers skip all
 * checks and read anything unexpected as None or empty, for walks. TreeBuilder appends nodes with
 * default slots, which the `set_*` calls then overwrite.
 */
#include "syntax/node.h"

#include <string>

#include "lang/dynamic_access.h"
#include "lang/errors.h"

namespace kestrun::syntax {

namespace {

// Returned by reference from constant() when there is no stored value, so it lives for the whole
// program.
const Constant kNoConstant;

bool holds_int(FieldType type) { return type == FieldType::Int || type == FieldType::OptInt; }

bool holds_nodes(FieldType type) {
  return type == FieldType::Node || type == FieldType::OptNode || type == FieldType::NodeList;
}

[[noreturn]] void type_error(const std::string& message) {
  throw lang::PyError(lang::PyErrorKind::TypeError, message);
}

// A None constant falls out of the switch to "NoneType", as does any value outside the enum.
std::string_view constant_type_name(const Constant& value) {
  switch (value.type()) {
    case Constant::Type::Bool:
      return "bool";
    case Constant::Type::Int:
      return "int";
    case Constant::Type::Float:
      return "float";
    case Constant::Type::Complex:
      return "complex";
    case Constant::Type::Str:
      return "str";
    case Constant::Type::Bytes:
      return "bytes";
    case Constant::Type::Ellipsis:
      return "ellipsis";
    case Constant::Type::None:
      break;
  }
  return "NoneType";
}

}  // namespace

void Node::no_attribute(std::string_view type, std::string_view attribute) {
  throw lang::PyError(
      lang::PyErrorKind::AttributeError,
      "'" + std::string(type) + "' object has no attribute '" + std::string(attribute) + "'");
}

// Codes between kForeign and 0 (None -1, kMissing -2) read as NoneType. Below that, k = kForeign -
// index: index -5 gives k 2, "str"; index -16 gives k 13, past the 9 fixed names, so strings[4].
std::string_view Node::type_name() const {
  if (index_ >= 0) return kind_name();
  if (index_ > TreeArena::kForeign) return "NoneType";
  const auto k = static_cast<size_t>(TreeArena::kForeign - index_);
  if (k < TreeArena::kForeignNames.size()) return TreeArena::kForeignNames[k];
  return tree_->strings[k - TreeArena::kForeignNames.size()];
}

// Bit 0 of the gaps means the node lacks lineno; bit 4 (kNonePosition) means it holds None.
std::optional<int32_t> Node::line() const {
  const TreeArena::NodeData& at = data("lineno");
  if (at.position_gaps & 1) no_attribute(kind_name(), "lineno");
  if (at.position_gaps & TreeArena::kNonePosition) return std::nullopt;
  return at.position.lineno;
}

// data(name) makes a read of any field on a non-node raise AttributeError naming that field.
size_t Node::present_field(std::string_view name) const {
  const Kind own = data(name).kind;
  const int i = field_index(own, name);
  if (i < 0) no_attribute(syntax::name(own), name);
  const auto at = static_cast<size_t>(i);
  // Ints have no room for a marker; a missing one reads as None.
  if (tree_->slot(index_, at).value == TreeArena::kMissing &&
      !holds_int(info(own).fields[at].type)) {
    no_attribute(syntax::name(own), name);
  }
  return at;
}

// count -1 is one value; 0 or more is a list; kTuple - n (always -2 or less) is a tuple, so a
// 3-tuple is -5. A scalar -1 is None; any other value, a node index or a foreign code, becomes a
// handle as it stands.
Node Node::held_value(size_t i) const {
  const TreeArena::Slot& slot = tree_->slot(index_, i);
  if (slot.count != TreeArena::kScalar) {
    return Node(tree_, TreeArena::foreign_code(slot.count <= TreeArena::kTuple ? "tuple" : "list"));
  }
  return slot.value == -1 ? Node() : Node(tree_, slot.value);
}

// Str and Int fields yield a foreign "str" or "int" handle, not the text or number; use str() or
// integer() for those.
Node Node::field(std::string_view name) const {
  const size_t i = present_field(name);
  const TreeArena::Slot& slot = tree_->slot(index_, i);
  switch (info(kind()).fields[i].type) {
    case FieldType::Node:
    case FieldType::OptNode:
    case FieldType::NodeList:
      return held_value(i);
    case FieldType::Str:
    case FieldType::OptStr:
      return slot.value < 0 ? Node() : Node(tree_, TreeArena::foreign_code("str"));
    case FieldType::StrList:
      return Node(tree_, TreeArena::foreign_code("list"));
    case FieldType::Int:
    case FieldType::OptInt:
      return slot.value == Position::kAbsent ? Node() : Node(tree_, TreeArena::foreign_code("int"));
    case FieldType::Constant: {
      if (slot.value < 0) return Node();
      const Constant& value = tree_->constants[static_cast<size_t>(slot.value)];
      if (value.is_none()) return Node();
      return Node(tree_, TreeArena::foreign_code(constant_type_name(value)));
    }
  }
  // Reached only for a FieldType outside the switch.
  return Node();
}

// StrList items are string indexes, so the list is flagged to read each one as a foreign str. A
// tuple's length is recovered as kTuple - count, so count -5 gives 3. A single node where a list
// belongs falls through to field() and raises "'Name' object is not iterable".
NodeList Node::list(std::string_view name) const {
  const size_t i = present_field(name);
  const TreeArena::Slot& slot = tree_->slot(index_, i);
  const FieldType type = info(kind()).fields[i].type;
  if (type == FieldType::StrList) {
    if (slot.count <= 0) return NodeList();
    return NodeList(tree_, tree_->items.data() + slot.value, static_cast<size_t>(slot.count), true);
  }
  if (holds_nodes(type) && slot.count != TreeArena::kScalar) {
    const int32_t count =
        slot.count <= TreeArena::kTuple ? TreeArena::kTuple - slot.count : slot.count;
    if (count == 0) return NodeList();
    return NodeList(tree_, tree_->items.data() + slot.value, static_cast<size_t>(count));
  }
  const Node value = field(name);
  if (value.index_ == -1) return NodeList();  // None reads as no elements
  type_error("'" + std::string(value.type_name()) + "' object is not iterable");
}

// For a field that is not a string field, only None passes, as nullopt; any other value raises
// naming its type.
std::optional<std::string_view> Node::str(std::string_view name) const {
  const size_t i = present_field(name);
  const FieldType type = info(kind()).fields[i].type;
  if (type == FieldType::Str || type == FieldType::OptStr) return str_at(i);
  const Node value = field(name);
  if (value.index_ == -1) return std::nullopt;
  type_error("expected str, got " + std::string(value.type_name()));
}

// For a non-StrList field, an empty or None list gives no strings; otherwise the first element
// raises the join error with its type name. list() itself may raise first for a scalar.
std::vector<std::string_view> Node::strs(std::string_view name) const {
  const size_t i = present_field(name);
  if (info(kind()).fields[i].type == FieldType::StrList) return strs_at(i);
  const NodeList items = list(name);
  if (!items.empty()) lang::dynamic::raise_join_item(0, items[0].type_name());
  return {};
}

std::optional<int64_t> Node::integer(std::string_view name) const {
  const size_t i = present_field(name);
  if (holds_int(info(kind()).fields[i].type)) return integer_at(i);
  const Node value = field(name);
  if (value.index_ == -1) return std::nullopt;
  type_error("'" + std::string(value.type_name()) + "' object cannot be interpreted as an integer");
}

// Turns a None Str field into the "required field missing" TypeError.
std::string_view Node::text(std::string_view name) const {
  std::optional<std::string_view> value = str(name);
  if (!value) {
    type_error("required field \"" + std::string(name) + "\" missing from " +
               std::string(kind_name()));
  }
  return *value;
}

// Kinds other than Constant and MatchSingleton return kNoConstant before present_field, so they
// never raise for lacking `value`.
const Constant& Node::constant() const {
  const Kind own = data("value").kind;
  if (own != Kind::Constant && own != Kind::MatchSingleton) return kNoConstant;
  const size_t i = present_field("value");
  int32_t at = tree_->slot(index_, i).value;
  return at < 0 ? kNoConstant : tree_->constants[static_cast<size_t>(at)];
}

// value < 0 covers None, kMissing and every foreign code, so a walk only ever gets real nodes.
Node Node::field_at(size_t i) const {
  const TreeArena::Slot& slot = tree_->slot(index_, i);
  if (slot.count != TreeArena::kScalar || slot.value < 0) return Node();
  return Node(tree_, slot.value);
}

// count <= 0 covers a scalar (-1), every tuple (-2 or less) and an empty list.
NodeList Node::list_at(size_t i) const {
  const TreeArena::Slot& slot = tree_->slot(index_, i);
  if (slot.count <= 0) return NodeList();
  return NodeList(tree_, tree_->items.data() + slot.value, static_cast<size_t>(slot.count));
}

// Both None (-1) and kMissing (-2) read as no string.
std::optional<std::string_view> Node::str_at(size_t i) const {
  int32_t at = tree_->slot(index_, i).value;
  if (at < 0) return std::nullopt;
  return tree_->strings[static_cast<size_t>(at)];
}

// A None element raises the join error at its own position k, as joining the list would.
std::vector<std::string_view> Node::strs_at(size_t i) const {
  const TreeArena::Slot& slot = tree_->slot(index_, i);
  std::vector<std::string_view> out;
  if (slot.count <= 0) return out;
  out.reserve(static_cast<size_t>(slot.count));
  for (int32_t k = 0; k < slot.count; ++k) {
    int32_t at = tree_->items[static_cast<size_t>(slot.value + k)];
    if (at < 0) lang::dynamic::raise_join_item(static_cast<size_t>(k), "NoneType");
    out.push_back(tree_->strings[static_cast<size_t>(at)]);
  }
  return out;
}

// Only Position::kAbsent marks None; every other stored 32-bit value is returned.
std::optional<int64_t> Node::integer_at(size_t i) const {
  int32_t value = tree_->slot(index_, i).value;
  if (value == Position::kAbsent) return std::nullopt;
  return value;
}

// Kinds with no fields and no position are created once per builder, and that index is returned on
// every later add. New slots default to None: ints kAbsent, Node/OptNode a -1 scalar, strings,
// constants and lists -1 with count 0 (an empty list). Position gaps start as kNoPosition until
// set_position.
int32_t TreeBuilder::add(Kind kind) {
  const KindInfo& kind_info = info(kind);
  int32_t& singleton = singletons_[static_cast<size_t>(kind)];
  if (is_singleton(kind) && singleton >= 0) return singleton;
  auto index = static_cast<int32_t>(arena().nodes.size());
  arena().nodes.push_back(
      {kind, TreeArena::kNoPosition, static_cast<uint32_t>(arena().slots.size()), Position{}});
  for (const FieldInfo& field : kind_info.fields) {
    if (holds_int(field.type)) {
      arena().slots.push_back({Position::kAbsent, 0});
    } else if (field.type == FieldType::Node || field.type == FieldType::OptNode) {
      arena().slots.push_back({-1, TreeArena::kScalar});
    } else {
      arena().slots.push_back({-1, 0});
    }
  }
  if (is_singleton(kind)) singleton = index;
  return index;
}

TreeArena::Slot& TreeBuilder::slot(int32_t node, size_t field) {
  return arena().slots[arena().nodes[static_cast<size_t>(node)].first_slot + field];
}

// Without explicit gaps, each kAbsent attribute sets kNonePosition shifted by its place: a missing
// end_lineno gives 0x10 << 2 = 0x40, so it reads as None rather than as lacking.
void TreeBuilder::set_position(int32_t node, const Position& position,
                               std::optional<uint8_t> gaps) {
  TreeArena::NodeData& data = arena().nodes[static_cast<size_t>(node)];
  data.position = position;
  if (!gaps) {
    const int32_t values[] = {position.lineno, position.col_offset, position.end_lineno,
                              position.end_col_offset};
    gaps = 0;
    for (int i = 0; i < 4; ++i) {
      if (values[i] == Position::kAbsent) *gaps |= TreeArena::kNonePosition << i;
    }
  }
  data.position_gaps = *gaps;
}

// Count kScalar replaces any list range the slot held.
void TreeBuilder::set_node(int32_t node, size_t field, int32_t child) {
  slot(node, field) = {child, TreeArena::kScalar};
}

void TreeBuilder::set_missing(int32_t node, size_t field) {
  slot(node, field) = {TreeArena::kMissing, TreeArena::kScalar};
}

void NodeList::out_of_range() {
  throw lang::PyError(lang::PyErrorKind::IndexError, "list index out of range");
}

// Items are appended filled with -1 and must be set afterwards through set_item, starting at the
// returned index. The count is stored as n, or as kTuple - n for a tuple, so a 2-tuple is -4.
size_t TreeBuilder::set_list(int32_t node, size_t field, size_t count, bool tuple) {
  size_t first = arena().items.size();
  arena().items.resize(first + count, -1);
  const auto size = static_cast<int32_t>(count);
  slot(node, field) = {static_cast<int32_t>(first), tuple ? TreeArena::kTuple - size : size};
  return first;
}

// The nine fixed names map to kForeign - k. Any other name is stored once per builder as an arena
// string and coded past them; if add_string returns 4, the code is -3 - (9 + 4) = -16, which
// type_name maps back to strings[4].
int32_t TreeBuilder::foreign(std::string_view type_name) {
  for (size_t k = 0; k < TreeArena::kForeignNames.size(); ++k) {
    if (TreeArena::kForeignNames[k] == type_name)
      return TreeArena::kForeign - static_cast<int32_t>(k);
  }
  auto [at, added] = foreign_types_.try_emplace(std::string(type_name), 0);
  if (added) {
    const int32_t string = add_string(std::string(type_name));
    at->second = TreeArena::kForeign - static_cast<int32_t>(TreeArena::kForeignNames.size() +
                                                            static_cast<size_t>(string));
  }
  return at->second;
}

void TreeBuilder::set_str(int32_t node, size_t field, int32_t string) {
  slot(node, field).value = string;
}

// The slot holds 32 bits, so the value is narrowed; Position::kAbsent stored here reads back as
// None.
void TreeBuilder::set_int(int32_t node, size_t field, int64_t value) {
  slot(node, field).value = static_cast<int32_t>(value);
}

// The slot keeps the constant's index in the arena's constants vector.
void TreeBuilder::set_constant(int32_t node, size_t field, Constant value) {
  slot(node, field).value = static_cast<int32_t>(arena().constants.size());
  arena().constants.push_back(std::move(value));
}

// Strings are not deduplicated; each call appends and returns the new index.
int32_t TreeBuilder::add_string(std::string text) {
  arena().strings.push_back(std::move(text));
  return static_cast<int32_t>(arena().strings.size() - 1);
}

}  // namespace kestrun::syntax

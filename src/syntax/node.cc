#include "syntax/node.h"

#include <string>

#include "lang/errors.h"

namespace kestrun::syntax {

namespace {

const Constant kNoConstant;

bool holds_int(FieldType type) { return type == FieldType::Int || type == FieldType::OptInt; }

}  // namespace

void Node::no_attribute(std::string_view type, std::string_view attribute) {
  throw lang::PyError(
      lang::PyErrorKind::AttributeError,
      "'" + std::string(type) + "' object has no attribute '" + std::string(attribute) + "'");
}

int Node::present_field(std::string_view name) const {
  const Kind own = data(name).kind;
  const int i = field_index(own, name);
  if (i < 0) return i;
  const auto at = static_cast<size_t>(i);
  // Ints have no room for a marker; a missing one reads as None.
  if (tree_->slot(index_, at).value == TreeArena::kMissing &&
      !holds_int(info(own).fields[at].type)) {
    no_attribute(syntax::name(own), name);
  }
  return i;
}

Node Node::field(std::string_view name) const {
  int i = present_field(name);
  return i < 0 ? Node() : field_at(static_cast<size_t>(i));
}

NodeList Node::list(std::string_view name) const {
  int i = present_field(name);
  return i < 0 ? NodeList() : list_at(static_cast<size_t>(i));
}

std::optional<std::string_view> Node::str(std::string_view name) const {
  int i = present_field(name);
  if (i < 0) return std::nullopt;
  return str_at(static_cast<size_t>(i));
}

std::vector<std::string_view> Node::strs(std::string_view name) const {
  int i = present_field(name);
  if (i < 0) return {};
  return strs_at(static_cast<size_t>(i));
}

std::optional<int64_t> Node::integer(std::string_view name) const {
  int i = present_field(name);
  if (i < 0) return std::nullopt;
  return integer_at(static_cast<size_t>(i));
}

std::string_view Node::text(std::string_view name) const {
  const int i = present_field(name);
  if (i < 0) no_attribute(kind_name(), name);
  std::optional<std::string_view> value = str_at(static_cast<size_t>(i));
  if (!value) {
    throw lang::PyError(
        lang::PyErrorKind::TypeError,
        "required field \"" + std::string(name) + "\" missing from " + std::string(kind_name()));
  }
  return *value;
}

const Constant& Node::constant() const {
  int i = present_field("value");
  if (i < 0 || info(kind()).fields[static_cast<size_t>(i)].type != FieldType::Constant) {
    return kNoConstant;
  }
  int32_t at = tree_->slot(index_, static_cast<size_t>(i)).value;
  return at < 0 ? kNoConstant : tree_->constants[static_cast<size_t>(at)];
}

Node Node::field_at(size_t i) const {
  int32_t child = tree_->slot(index_, i).value;
  return child < 0 ? Node() : Node(tree_, child);
}

NodeList Node::list_at(size_t i) const {
  const TreeArena::Slot& slot = tree_->slot(index_, i);
  if (slot.count == 0) return NodeList();
  return NodeList(tree_, tree_->items.data() + slot.value, static_cast<size_t>(slot.count));
}

std::optional<std::string_view> Node::str_at(size_t i) const {
  int32_t at = tree_->slot(index_, i).value;
  if (at < 0) return std::nullopt;
  return tree_->strings[static_cast<size_t>(at)];
}

std::vector<std::string_view> Node::strs_at(size_t i) const {
  const TreeArena::Slot& slot = tree_->slot(index_, i);
  std::vector<std::string_view> out;
  out.reserve(static_cast<size_t>(slot.count));
  for (int32_t k = 0; k < slot.count; ++k) {
    int32_t at = tree_->items[slot.value + k];
    if (at < 0) {
      // As joining the names would raise.
      throw lang::PyError(
          lang::PyErrorKind::TypeError,
          "sequence item " + std::to_string(k) + ": expected str instance, NoneType found");
    }
    out.push_back(tree_->strings[static_cast<size_t>(at)]);
  }
  return out;
}

std::optional<int64_t> Node::integer_at(size_t i) const {
  int32_t value = tree_->slot(index_, i).value;
  if (value == Position::kAbsent) return std::nullopt;
  return value;
}

std::string_view Node::as_name() const {
  if (!is(Kind::Name)) return {};
  return str_at(0).value_or("");
}

int32_t TreeBuilder::add(Kind kind) {
  const KindInfo& kind_info = info(kind);
  int32_t& singleton = singletons_[static_cast<size_t>(kind)];
  if (is_singleton(kind) && singleton >= 0) return singleton;
  auto index = static_cast<int32_t>(arena().nodes.size());
  arena().nodes.push_back({kind, static_cast<uint32_t>(arena().slots.size()), Position{}});
  for (const FieldInfo& field : kind_info.fields) {
    bool is_int = field.type == FieldType::Int || field.type == FieldType::OptInt;
    arena().slots.push_back({is_int ? Position::kAbsent : -1, 0});
  }
  if (is_singleton(kind)) singleton = index;
  return index;
}

TreeArena::Slot& TreeBuilder::slot(int32_t node, size_t field) {
  return arena().slots[arena().nodes[static_cast<size_t>(node)].first_slot + field];
}

void TreeBuilder::set_position(int32_t node, const Position& position) {
  arena().nodes[static_cast<size_t>(node)].position = position;
}

void TreeBuilder::set_node(int32_t node, size_t field, int32_t child) {
  slot(node, field).value = child;
}

void TreeBuilder::set_missing(int32_t node, size_t field) {
  slot(node, field) = {TreeArena::kMissing, 0};
}

void NodeList::out_of_range() {
  throw lang::PyError(lang::PyErrorKind::IndexError, "list index out of range");
}

size_t TreeBuilder::set_list(int32_t node, size_t field, size_t count) {
  size_t first = arena().items.size();
  arena().items.resize(first + count, -1);
  slot(node, field) = {static_cast<int32_t>(first), static_cast<int32_t>(count)};
  return first;
}

void TreeBuilder::set_str(int32_t node, size_t field, int32_t string) {
  slot(node, field).value = string;
}

void TreeBuilder::set_int(int32_t node, size_t field, int64_t value) {
  slot(node, field).value = static_cast<int32_t>(value);
}

void TreeBuilder::set_constant(int32_t node, size_t field, Constant value) {
  slot(node, field).value = static_cast<int32_t>(arena().constants.size());
  arena().constants.push_back(std::move(value));
}

int32_t TreeBuilder::add_string(std::string text) {
  arena().strings.push_back(std::move(text));
  return static_cast<int32_t>(arena().strings.size() - 1);
}

}  // namespace kestrun::syntax

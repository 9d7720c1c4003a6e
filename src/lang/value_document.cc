/*
 * Wraps a Value as a DocumentNode, so code that walks documents can read a Value without knowing
 * its type. kind() maps the Value's own kind to a coarser node kind. items, get and entries each
 * build new ValueNode wrappers around the values they contain. value_document is the only way in;
 * ValueNode stays in the anonymous namespace.
 */
#include "lang/document_node.h"

namespace kestrun::lang {

namespace {

class ValueNode : public DocumentNode {
 public:
  explicit ValueNode(Value value) : value_(std::move(value)) {}

  Kind kind() const override {
    // Lists and tuples both read as Kind::List; Bool, Int, BigInt, Float and any other kind fall
    // to Kind::Other.
    switch (value_.kind()) {
      case Value::Kind::None:
        return Kind::None;
      case Value::Kind::Str:
        return Kind::Text;
      case Value::Kind::List:
      case Value::Kind::Tuple:
        return Kind::List;
      case Value::Kind::Dict:
        return Kind::Mapping;
      default:
        return Kind::Other;
    }
  }
  std::string type_name() const override { return lang::type_name(value_); }
  bool truthy() const override { return static_cast<bool>(value_); }
  SharedText text() const override { return SharedText(value_.as_str()); }

  std::vector<Ptr> items() const override {
    // Serves both the List and Tuple kinds: any value that is not a list is read as a tuple.
    const List& items = value_.is_list() ? value_.as_list() : value_.as_tuple();
    std::vector<Ptr> out;
    out.reserve(items.size());
    for (const Value& item : items) out.push_back(std::make_unique<ValueNode>(item));
    return out;
  }

  Ptr get(std::string_view key) const override {
    const Value* found = value_.get(key);
    // A missing key yields a null Ptr rather than a None node, so callers can tell an absent key
    // from a stored None.
    return found ? std::make_unique<ValueNode>(*found) : nullptr;
  }

  std::vector<std::pair<Ptr, Ptr>> entries() const override {
    std::vector<std::pair<Ptr, Ptr>> out;
    for (const Dict::Entry& entry : value_.as_dict()) {
      // Each key is rewrapped as a Value so both halves of the pair are nodes; the order follows
      // the dict's own iteration.
      out.emplace_back(std::make_unique<ValueNode>(Value(entry.key)),
                       std::make_unique<ValueNode>(entry.value));
    }
    return out;
  }

  Value to_value() const override { return value_; }

 private:
  Value value_;
};

}  // namespace

DocumentNode::Ptr value_document(Value value) {
  return std::make_unique<ValueNode>(std::move(value));
}

}  // namespace kestrun::lang

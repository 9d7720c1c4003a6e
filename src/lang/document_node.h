// A tree of values read part by part: a parsed YAML document or a map a caller handed over
// stays where it is, and only the parts a reader asks for are converted. A text the tree holds
// once (however often it is referenced) reads as one SharedText.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/shared_text.h"
#include "lang/value.h"

namespace kestrun::lang {

class DocumentNode {
 public:
  // List covers tuples; Other is every value of another type.
  enum class Kind { None, Text, List, Mapping, Other };
  using Ptr = std::unique_ptr<const DocumentNode>;

  virtual ~DocumentNode() = default;
  virtual Kind kind() const = 0;
  // The name of the value's Python type, for messages.
  virtual std::string type_name() const = 0;
  virtual bool truthy() const = 0;
  // Kind::Text only.
  virtual SharedText text() const = 0;
  // Kind::List only: the items in order.
  virtual std::vector<Ptr> items() const = 0;
  // Kind::Mapping only: the value under a text key, or null (keys of other types never equal
  // a text).
  virtual Ptr get(std::string_view key) const = 0;
  // Kind::Mapping only: the entries in order; keys may be of any type.
  virtual std::vector<std::pair<Ptr, Ptr>> entries() const = 0;
  // The whole subtree as a core value; TypeError where a part has no core form.
  virtual Value to_value() const = 0;

  bool is_none() const { return kind() == Kind::None; }
  bool is_text() const { return kind() == Kind::Text; }
  bool is_list() const { return kind() == Kind::List; }
  bool is_mapping() const { return kind() == Kind::Mapping; }
};

// A node over a core value (which it shares, not copies).
DocumentNode::Ptr value_document(Value value);

}  // namespace kestrun::lang

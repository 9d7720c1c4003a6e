// The keys ("from", "to", "label") of a call graph's edges: no two edges of one graph share a
// key. A caller's own key set can be loaded; the keys added afterwards are kept for it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lang/value.h"

namespace kestrun::scanner::ast_scanner::workflows {

class EdgeKeySet {
 public:
  // A member of the caller's set; only a three-element tuple can equal an edge key.
  void load(const lang::Value& member);
  bool contains(const lang::Value& from, const lang::Value& to, std::string_view label) const;
  void add(const lang::Value& from, const lang::Value& to, std::string_view label);
  // The keys added since loading, as tuples, in the order added.
  const std::vector<lang::Value>& added() const { return added_; }

 private:
  std::unordered_set<std::string> keys_;
  std::vector<lang::Value> added_;
};

}  // namespace kestrun::scanner::ast_scanner::workflows

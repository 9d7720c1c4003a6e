// What the edge builders of one call graph ask about the edges made so far: is there an edge
// with this key ("from", "to", "label"), and are these two endpoints joined whatever the label.
// Endpoints and labels get small integer identities once, so the questions build no text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lang/value.h"

namespace kestrun::scanner::ast_scanner::workflows {

class EdgeIndex {
 public:
  using Id = uint32_t;

  EdgeIndex() = default;
  // The index of a caller's edge list and key set (members that are not three-element tuples
  // can equal no key); the keys added afterwards are kept for `added_keys`.
  EdgeIndex(const lang::List& edges, const lang::List& key_members);

  Id id_of(const lang::Value& value);
  Id label_id(std::string_view label);

  bool has_key(Id from, Id to, Id label) const { return keys_.contains(key(from, to, label)); }
  bool joins(Id from, Id to) const { return pairs_.contains(pair(from, to)); }
  void add(Id from, Id to, Id label);

  // The keys added since the caller's were loaded, as tuples, in the order added.
  std::vector<lang::Value> added_keys() const;

 private:
  struct Key {
    uint64_t ends;
    Id label;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<uint64_t>{}(k.ends ^ k.label); }
  };
  static uint64_t pair(Id from, Id to) { return (uint64_t{from} << 32) | to; }
  static Key key(Id from, Id to, Id label) { return Key{pair(from, to), label}; }

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // Texts by their content (looked up without a copy), other values by their hash key.
  std::unordered_map<std::string, Id, TextHash, std::equal_to<>> text_ids_;
  std::unordered_map<std::string, Id> other_ids_;
  std::vector<lang::Value> values_;  // by id
  std::unordered_set<Key, KeyHash> keys_;
  std::unordered_set<uint64_t> pairs_;
  bool keep_added_ = false;
  std::vector<Key> added_;
};

}  // namespace kestrun::scanner::ast_scanner::workflows

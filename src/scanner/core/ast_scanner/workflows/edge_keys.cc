/*
 * Keeps two sets over small integer ids: exact (from, to, label) keys and directed (from, to)
 * pairs, so has_key and joins are hash lookups. id_of hands out ids in first-seen order and
 * remembers each value, so added_keys can turn ids back into tuples.
 */
#include "scanner/core/ast_scanner/workflows/edge_keys.h"

#include "lang/dynamic_access.h"
#include "scanner/core/ast_scanner/workflows/record_fields.h"

namespace kestrun::scanner::ast_scanner::workflows {

EdgeIndex::EdgeIndex(const lang::List& edges, const lang::List& key_members) : keep_added_(true) {
  for (const lang::Value& member : key_members) {
    if (!member.is_tuple() || member.as_tuple().size() != 3) continue;
    const lang::List& parts = member.as_tuple();
    keys_.insert(key(id_of(parts[0]), id_of(parts[1]), id_of(parts[2])));
  }
  for (const lang::Value& edge : edges) {
    const lang::Dict& fields = record_of(edge);
    const lang::Value* from = fields.find("from");
    const lang::Value* to = fields.find("to");
    // An edge lacking either end joins nothing, and keys come only from key_members, never from
    // the edges themselves.
    if (from && to) pairs_.insert(pair(id_of(*from), id_of(*to)));
  }
}

EdgeIndex::Id EdgeIndex::id_of(const lang::Value& value) {
  const Id next = static_cast<Id>(values_.size());
  Id id;
  if (value.is_str()) {
    auto found = text_ids_.find(std::string_view(value.as_str()));
    id = found != text_ids_.end() ? found->second
                                  : text_ids_.emplace(value.as_str(), next).first->second;
  } else {
    // Non-text values live in their own map, so a string and a non-string never share an id even
    // when their hash keys read alike.
    id = other_ids_.try_emplace(lang::dynamic::hash_key(value), next).first->second;
  }
  if (id == next) values_.push_back(value);
  return id;
}

EdgeIndex::Id EdgeIndex::label_id(std::string_view label) { return id_of(lang::Value(label)); }

void EdgeIndex::add(Id from, Id to, Id label) {
  keys_.insert(key(from, to, label));
  pairs_.insert(pair(from, to));
  if (keep_added_) added_.push_back(key(from, to, label));
}

std::vector<lang::Value> EdgeIndex::added_keys() const {
  std::vector<lang::Value> out;
  out.reserve(added_.size());
  for (const Key& k : added_) {
    // ends holds from in its high 32 bits and to in its low ones: from 3 and to 5 pack as 3 << 32
    // | 5.
    out.push_back(lang::Value::tuple(
        {values_[k.ends >> 32], values_[k.ends & 0xffffffffu], values_[k.label]}));
  }
  return out;
}

}  // namespace kestrun::scanner::ast_scanner::workflows

#include "scanner/pipeline/literal_index.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>
#include <queue>
#include <string_view>
#include <utility>

namespace kestrun::scanner::pipeline {

namespace {

std::vector<uint32_t> identity(size_t size) {
  std::vector<uint32_t> entries(size);
  std::iota(entries.begin(), entries.end(), 0u);
  return entries;
}

std::vector<LiteralIndex::Filed> in_filed_order(const std::vector<std::string_view>& literals,
                                                const std::vector<uint32_t>& entry_of) {
  std::vector<LiteralIndex::Filed> filed;
  filed.reserve(literals.size());
  for (size_t i = 0; i < literals.size(); ++i) filed.emplace_back(literals[i], entry_of[i]);
  std::sort(filed.begin(), filed.end(), LiteralIndex::filed_before);
  return filed;
}

}  // namespace

LiteralIndex::LiteralIndex(const std::vector<std::string_view>& literals)
    : LiteralIndex(literals, identity(literals.size())) {}

bool LiteralIndex::filed_before(const Filed& a, const Filed& b) {
  if (const int order = a.first.compare(b.first); order != 0) return order < 0;
  return a.second > b.second;
}

LiteralIndex::LiteralIndex(const std::vector<std::string_view>& literals,
                           const std::vector<uint32_t>& entry_of)
    : LiteralIndex(InFiledOrder{}, in_filed_order(literals, entry_of)) {}

LiteralIndex::LiteralIndex(InFiledOrder, std::vector<Filed> sorted) {
  std::vector<std::string_view> distinct;
  for (const auto& [literal, entry] : sorted) {
    if (literal.empty()) {
      if (always_.empty() || always_.back() != entry) always_.push_back(entry);
      continue;
    }
    if (distinct.empty() || distinct.back() != literal) {
      distinct.push_back(literal);
      entries_start_.push_back(static_cast<uint32_t>(entries_.size()));
    } else if (entries_.back() == entry) {
      continue;
    }
    entries_.push_back(entry);
  }
  sorted = {};
  entries_start_.push_back(static_cast<uint32_t>(entries_.size()));

  // Level by level: each node of the current level holds the range of sorted literals that
  // start with its prefix, and its children split that range by the next byte.
  struct Pending {
    uint32_t node, begin, end;
  };
  label_.push_back(0);
  literal_of_.push_back(-1);
  std::vector<Pending> level{{0, 0, static_cast<uint32_t>(distinct.size())}};
  uint32_t next = 1;
  for (size_t depth = 0; !level.empty(); ++depth) {
    std::vector<Pending> below;
    for (const Pending& at : level) {
      first_child_.push_back(next);
      uint32_t i = at.begin;
      if (i < at.end && distinct[i].size() == depth) ++i;  // ends at this node, sorted first
      while (i < at.end) {
        const char byte = distinct[i][depth];
        uint32_t j = i + 1;
        while (j < at.end && distinct[j][depth] == byte) ++j;
        label_.push_back(static_cast<unsigned char>(byte));
        literal_of_.push_back(distinct[i].size() == depth + 1 ? static_cast<int32_t>(i) : -1);
        below.push_back({next++, i, j});
        i = j;
      }
    }
    level = std::move(below);
  }
  first_child_.push_back(next);

  fail_.assign(next, 0);
  output_.assign(next, 0);
  for (uint32_t node = 0; node < next; ++node) {
    for (uint32_t c = first_child_[node]; c < first_child_[node + 1]; ++c) {
      if (node != 0) {
        uint32_t f = fail_[node];
        while (f != 0 && child(f, label_[c]) == 0) f = fail_[f];
        fail_[c] = child(f, label_[c]);
      }
      const uint32_t f = fail_[c];
      output_[c] = literal_of_[f] >= 0 ? f : output_[f];
    }
  }
}

uint32_t LiteralIndex::child(uint32_t node, unsigned char byte) const {
  const auto begin = label_.begin() + first_child_[node];
  const auto end = label_.begin() + first_child_[node + 1];
  const auto it = std::lower_bound(begin, end, byte);
  return it != end && *it == byte ? static_cast<uint32_t>(it - label_.begin()) : 0;
}

std::vector<uint32_t> LiteralIndex::found_in(std::string_view text) const {
  std::vector<uint32_t> found;
  uint32_t state = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    uint32_t to = child(state, byte);
    while (to == 0 && state != 0) {
      state = fail_[state];
      to = child(state, byte);
    }
    state = to;
    for (uint32_t s = literal_of_[state] >= 0 ? state : output_[state]; s != 0; s = output_[s]) {
      found.push_back(static_cast<uint32_t>(literal_of_[s]));
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

bool LiteralIndex::visit_descending(std::string_view text,
                                    const std::function<bool(size_t)>& visit) const {
  // Each list is highest first; a heap of their heads gives the entries in descending order
  // without gathering them, since the first that matches usually ends the visit.
  using Cursor = std::pair<const uint32_t*, const uint32_t*>;
  const auto lower_head = [](const Cursor& a, const Cursor& b) { return *a.first < *b.first; };
  std::priority_queue<Cursor, std::vector<Cursor>, decltype(lower_head)> heads(lower_head);
  if (!always_.empty()) heads.emplace(always_.data(), always_.data() + always_.size());
  for (const uint32_t rank : found_in(text)) {
    heads.emplace(entries_.data() + entries_start_[rank],
                  entries_.data() + entries_start_[rank + 1]);
  }
  // An entry filed under several of the literals found comes up once from each list, in a row.
  std::optional<uint32_t> last;
  while (!heads.empty()) {
    Cursor head = heads.top();
    heads.pop();
    if (*head.first != last) {
      last = *head.first;
      if (visit(*last)) return true;
    }
    if (++head.first != head.second) heads.push(head);
  }
  return false;
}

}  // namespace kestrun::scanner::pipeline

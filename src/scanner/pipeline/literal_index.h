// Which of many literal strings a text holds, found in one pass over the text (an Aho-Corasick
// automaton), so that deciding an entry against a large ignore file costs the entry's length
// plus the lines whose literal it holds, not every line. The automaton is stored flat, about
// 17 bytes per distinct literal prefix, since an ignore file may hold millions of lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrun::scanner::pipeline {

class LiteralIndex {
 public:
  // Literal i files entry `entry_of[i]`; an entry may be filed under several literals, and an
  // empty literal occurs in every text.
  LiteralIndex(const std::vector<std::string_view>& literals,
               const std::vector<uint32_t>& entry_of);
  // Entry i stands for `literals[i]`.
  explicit LiteralIndex(const std::vector<std::string_view>& literals);

  // A literal and the entry it files.
  using Filed = std::pair<std::string_view, uint32_t>;
  // The order the index is built in: by literal, and within one literal the highest entry first.
  static bool filed_before(const Filed& a, const Filed& b);
  // From pairs already in filed_before's order, so that a caller that sorted them for its own
  // needs spares the index a second sort.
  struct InFiledOrder {};
  LiteralIndex(InFiledOrder, std::vector<Filed> sorted);

  // Calls `visit` with each entry filed under a literal that occurs in `text`, once however
  // many of its literals do, the highest first, until it returns true; returns whether it did.
  bool visit_descending(std::string_view text, const std::function<bool(size_t)>& visit) const;

 private:
  // The distinct literals found in `text`, by their rank in sorted order.
  std::vector<uint32_t> found_in(std::string_view text) const;
  // The child of `node` by `byte`, 0 (the root) when it has none.
  uint32_t child(uint32_t node, unsigned char byte) const;

  // Trie nodes in breadth-first order, 0 the root; the children of node n are the nodes
  // first_child_[n] .. first_child_[n + 1] - 1, in the order of their labels.
  std::vector<uint32_t> first_child_;
  std::vector<unsigned char> label_;
  std::vector<uint32_t> fail_;
  std::vector<uint32_t> output_;     // the nearest suffix node that ends a literal, 0 for none
  std::vector<int32_t> literal_of_;  // the literal the node ends, -1 for none
  // The entries of literal r are entries_[entries_start_[r] .. entries_start_[r + 1] - 1],
  // highest first.
  std::vector<uint32_t> entries_start_;
  std::vector<uint32_t> entries_;
  std::vector<uint32_t> always_;  // entries with an empty literal, highest first
};

}  // namespace kestrun::scanner::pipeline

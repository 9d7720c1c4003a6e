/*
 * Keys are built into a trie with add(). finish() gives a table to each node with many children,
 * then sets each node's fail and output links breadth first. found() and each_occurrence() then
 * take one step() per byte of text. The tags of the keys that end at a node form a chain in tags_,
 * linked through TagLink::next in the order the keys were added.
 */
#include "lang/key_automaton.h"

#include <unordered_set>

namespace kestrun::lang {

void KeyAutomaton::add(std::string_view key, uint32_t tag) {
  // A key shorter than kGram can only be told by its first byte, so that byte is marked in
  // short_first_. A longer key sets the bit of its first four bytes, which may_begin_at tests.
  if (key.size() < kGram) {
    if (!key.empty()) short_first_[static_cast<unsigned char>(key[0])] = true;
  } else {
    const uint32_t bit = gram_bit(key);
    grams_[bit / 64] |= uint64_t{1} << (bit % 64);
  }
  uint32_t node = 0;
  for (char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    uint32_t next = child(node, byte);
    // 0 means no child, because the root is never a child. A child of the root goes straight into
    // root_children_; a deeper child is pushed at the head of its parent's sibling list.
    if (next == 0) {
      next = static_cast<uint32_t>(nodes_.size());
      Node added;
      added.byte = byte;
      if (node == 0) {
        root_children_[byte] = next;
      } else {
        added.next_sibling = nodes_[node].first_child;
        nodes_[node].first_child = next;
      }
      nodes_.push_back(added);
    }
    node = next;
  }
  const auto link = static_cast<uint32_t>(tags_.size());
  tags_.push_back({tag, kNone});
  // The tag is appended after last_tag, so tags keep the order they were added in, and a key added
  // twice reports both of its tags.
  if (nodes_[node].last_tag == kNone) {
    nodes_[node].first_tag = link;
  } else {
    tags_[nodes_[node].last_tag].next = link;
  }
  nodes_[node].last_tag = link;
}

void KeyAutomaton::finish() {
  // A walk of a few siblings costs less than a table's cache lines; past that, a table.
  constexpr size_t kTabledChildren = 6;
  // The walk starts at 1, because the root already finds its children through root_children_.
  for (uint32_t node = 1; node < nodes_.size(); ++node) {
    size_t children = 0;
    for (uint32_t next = nodes_[node].first_child; next != 0; next = nodes_[next].next_sibling) {
      ++children;
    }
    if (children < kTabledChildren) continue;
    nodes_[node].table = static_cast<uint32_t>(tables_.size());
    Table& table = tables_.emplace_back();
    table.fill(0);
    for (uint32_t next = nodes_[node].first_child; next != 0; next = nodes_[next].next_sibling) {
      table[nodes_[next].byte] = next;
    }
  }
  // Breadth first, so that every shorter suffix has its links before it is needed.
  std::vector<uint32_t> queue;
  for (uint32_t next : root_children_) {
    if (next != 0) queue.push_back(next);
  }
  for (size_t at = 0; at < queue.size(); ++at) {
    const uint32_t node = queue[at];
    for (uint32_t next = nodes_[node].first_child; next != 0; next = nodes_[next].next_sibling) {
      // The root's children keep fail 0. For "she" with "he" also a key, the child 'e' of "sh"
      // steps from the fail of "sh" (node "h") over 'e' and reaches "he".
      const uint32_t fail = step(nodes_[node].fail, nodes_[next].byte);
      nodes_[next].fail = fail;
      nodes_[next].output = ends_key(fail) ? fail : nodes_[fail].output;
      queue.push_back(next);
    }
  }
}

void KeyAutomaton::append_tags(uint32_t node, std::vector<uint32_t>& tags) const {
  for (uint32_t t = nodes_[node].first_tag; t != kNone; t = tags_[t].next) {
    tags.push_back(tags_[t].tag);
  }
}

void KeyAutomaton::found(std::string_view text, std::vector<uint32_t>& tags) const {
  // The nodes already reported: their whole output chain is reported with them.
  std::unordered_set<uint32_t> reported;
  // The root ends the empty key when one was added, so its tags are reported first and only once.
  append_tags(0, tags);
  uint32_t node = 0;
  for (char c : text) {
    node = step(node, static_cast<unsigned char>(c));
    for (uint32_t end = ends_key(node) ? node : nodes_[node].output;
         end != 0 && reported.insert(end).second; end = nodes_[end].output) {
      append_tags(end, tags);
    }
  }
}

}  // namespace kestrun::lang

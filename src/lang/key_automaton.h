// Which of a set of byte keys occur in a text, and where, in one pass over the text
// (Aho-Corasick): linear in the text however long or many the keys are. A node with many
// children finds the next one in a table, so that the cost per byte stays flat as keys are added.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace kestrun::lang {

class KeyAutomaton {
 public:
  // Keys are added before finish(); each carries a tag that found() reports.
  void add(std::string_view key, uint32_t tag);
  void finish();

  // Appends the tags of every key that occurs in `text`, each key once.
  void found(std::string_view text, std::vector<uint32_t>& tags) const;

  // Calls visit(tag, end) for every occurrence of every non-empty key, in the order of their
  // ends (`end` is the offset just past the occurrence); the cost per byte of text is at most
  // the number of distinct key lengths.
  template <typename Visit>
  void each_occurrence(std::string_view text, Visit&& visit) const {
    uint32_t node = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      // With no match under way, the offsets where no key can begin are passed over at once:
      // most of an ordinary text.
      while (node == 0 && i + kGram <= text.size() && !may_begin_at(text, i)) ++i;
      node = step(node, static_cast<unsigned char>(text[i]));
      for (uint32_t end = ends_key(node) ? node : nodes_[node].output; end != 0;
           end = nodes_[end].output) {
        for (uint32_t t = nodes_[end].first_tag; t != kNone; t = tags_[t].next) {
          visit(tags_[t].tag, i + 1);
        }
      }
    }
  }

 private:
  static constexpr uint32_t kNone = static_cast<uint32_t>(-1);
  // A node per key byte, with no allocation of its own: a key of a million bytes costs a few
  // dozen megabytes, not hundreds.
  struct Node {
    uint32_t first_child = 0;    // 0: none (the root is never a child)
    uint32_t next_sibling = 0;   // 0: none
    uint32_t fail = 0;           // the longest proper suffix that is a node
    uint32_t output = 0;         // the nearest node along `fail` that ends a key
    uint32_t first_tag = kNone;  // of the keys that end here, in tags_
    uint32_t last_tag = kNone;
    uint32_t table = kNone;  // its children by byte, in tables_, once finished
    unsigned char byte = 0;
  };
  using Table = std::array<uint32_t, 256>;
  struct TagLink {
    uint32_t tag;
    uint32_t next;
  };

  // Keys are told to begin at an offset by their first four bytes, hashed into a table of bits;
  // a shorter key by its first byte.
  static constexpr size_t kGram = 4;
  static constexpr size_t kGramBits = 16;
  static uint32_t gram_bit(std::string_view bytes) {
    uint32_t gram;
    std::memcpy(&gram, bytes.data(), kGram);
    return (gram * 2654435761u) >> (32 - kGramBits);
  }
  bool may_begin_at(std::string_view text, size_t at) const {
    const uint32_t bit = gram_bit(text.substr(at, kGram));
    return short_first_[static_cast<unsigned char>(text[at])] ||
           (grams_[bit / 64] >> (bit % 64) & 1) != 0;
  }

  bool ends_key(uint32_t node) const { return nodes_[node].first_tag != kNone; }
  // Inline: each_occurrence takes a step per byte of text.
  uint32_t child(uint32_t node, unsigned char byte) const {
    if (node == 0) return root_children_[byte];
    if (nodes_[node].table != kNone) return tables_[nodes_[node].table][byte];
    for (uint32_t next = nodes_[node].first_child; next != 0; next = nodes_[next].next_sibling) {
      if (nodes_[next].byte == byte) return next;
    }
    return 0;
  }
  uint32_t step(uint32_t node, unsigned char byte) const {
    while (true) {
      if (const uint32_t next = child(node, byte)) return next;
      if (node == 0) return 0;
      node = nodes_[node].fail;
    }
  }
  void append_tags(uint32_t node, std::vector<uint32_t>& tags) const;

  std::vector<Node> nodes_ = std::vector<Node>(1);  // node 0 is the root
  std::vector<TagLink> tags_;
  Table root_children_{};
  std::vector<Table> tables_;
  std::vector<uint64_t> grams_ = std::vector<uint64_t>((size_t{1} << kGramBits) / 64);
  std::array<bool, 256> short_first_{};
};

}  // namespace kestrun::lang

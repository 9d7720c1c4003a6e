// Which of a set of byte keys occur in a text, and where, in one pass over the text
// (Aho-Corasick): linear in the text however long or many the keys are.
#pragma once

#include <array>
#include <cstdint>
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
      node = step(node, static_cast<unsigned char>(text[i]));
      for (uint32_t end = nodes_[node].tags.empty() ? nodes_[node].output : node; end != 0;
           end = nodes_[end].output) {
        for (uint32_t tag : nodes_[end].tags) visit(tag, i + 1);
      }
    }
  }

 private:
  struct Node {
    std::vector<std::pair<unsigned char, uint32_t>> children;
    std::vector<uint32_t> tags;  // of the keys that end here
    uint32_t fail = 0;           // the longest proper suffix that is a node
    uint32_t output = 0;         // the nearest node along `fail` that ends a key
  };

  uint32_t child(uint32_t node, unsigned char byte) const;
  uint32_t step(uint32_t node, unsigned char byte) const;

  std::vector<Node> nodes_ = std::vector<Node>(1);  // node 0 is the root
  std::array<uint32_t, 256> root_children_{};
};

}  // namespace kestrun::lang

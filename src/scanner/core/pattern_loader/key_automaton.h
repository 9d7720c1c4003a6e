// Which of a set of byte keys occur in a text, in one pass over the text (Aho-Corasick):
// the catalogue's cost per call name stays linear however long its patterns are.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrun::scanner::pattern_loader {

class KeyAutomaton {
 public:
  // Keys are added before finish(); each carries a tag that found() reports.
  void add(std::string_view key, uint32_t tag);
  void finish();

  // Appends the tags of every key that occurs in `text`, each key once.
  void found(std::string_view text, std::vector<uint32_t>& tags) const;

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

}  // namespace kestrun::scanner::pattern_loader

#include "lang/key_automaton.h"

#include <unordered_set>

namespace kestrun::lang {

uint32_t KeyAutomaton::child(uint32_t node, unsigned char byte) const {
  if (node == 0) return root_children_[byte];
  for (const auto& [b, next] : nodes_[node].children) {
    if (b == byte) return next;
  }
  return 0;
}

uint32_t KeyAutomaton::step(uint32_t node, unsigned char byte) const {
  while (true) {
    if (const uint32_t next = child(node, byte)) return next;
    if (node == 0) return 0;
    node = nodes_[node].fail;
  }
}

void KeyAutomaton::add(std::string_view key, uint32_t tag) {
  uint32_t node = 0;
  for (char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    uint32_t next = child(node, byte);
    if (next == 0) {
      next = static_cast<uint32_t>(nodes_.size());
      nodes_.emplace_back();
      if (node == 0) {
        root_children_[byte] = next;
      } else {
        nodes_[node].children.emplace_back(byte, next);
      }
    }
    node = next;
  }
  nodes_[node].tags.push_back(tag);
}

void KeyAutomaton::finish() {
  // Breadth first, so that every shorter suffix has its links before it is needed.
  std::vector<uint32_t> queue;
  for (uint32_t next : root_children_) {
    if (next != 0) queue.push_back(next);
  }
  for (size_t at = 0; at < queue.size(); ++at) {
    const uint32_t node = queue[at];
    for (const auto& [byte, next] : nodes_[node].children) {
      const uint32_t fail = step(nodes_[node].fail, byte);
      nodes_[next].fail = fail;
      nodes_[next].output = nodes_[fail].tags.empty() ? nodes_[fail].output : fail;
      queue.push_back(next);
    }
  }
}

void KeyAutomaton::found(std::string_view text, std::vector<uint32_t>& tags) const {
  // The nodes already reported: their whole output chain is reported with them.
  std::unordered_set<uint32_t> reported;
  tags.insert(tags.end(), nodes_[0].tags.begin(), nodes_[0].tags.end());
  uint32_t node = 0;
  for (char c : text) {
    node = step(node, static_cast<unsigned char>(c));
    for (uint32_t end = nodes_[node].tags.empty() ? nodes_[node].output : node;
         end != 0 && reported.insert(end).second; end = nodes_[end].output) {
      tags.insert(tags.end(), nodes_[end].tags.begin(), nodes_[end].tags.end());
    }
  }
}

}  // namespace kestrun::lang

#include "scanner/core/pattern_loader/containing_texts.h"

#include <algorithm>
#include <unordered_set>

namespace kestrun::scanner::pattern_loader {

namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Suffix order of a symbol string that ends in its only 0, by prefix doubling with counting
// sorts.
std::vector<uint32_t> sort_suffixes(const std::vector<uint32_t>& symbols, uint32_t alphabet) {
  const size_t n = symbols.size();
  std::vector<uint32_t> order(n), rank(n), next_order(n), next_rank(n);
  std::vector<uint32_t> count(std::max<size_t>(alphabet, n), 0);
  for (uint32_t s : symbols) ++count[s];
  for (size_t i = 1; i < alphabet; ++i) count[i] += count[i - 1];
  for (size_t i = n; i-- > 0;) order[--count[symbols[i]]] = static_cast<uint32_t>(i);
  uint32_t classes = 1;
  rank[order[0]] = 0;
  for (size_t i = 1; i < n; ++i) {
    if (symbols[order[i]] != symbols[order[i - 1]]) ++classes;
    rank[order[i]] = classes - 1;
  }
  for (size_t half = 1; classes < n; half *= 2) {
    // Sorted by the second half already: shift the order back by `half` (cyclically).
    for (size_t i = 0; i < n; ++i) {
      next_order[i] = static_cast<uint32_t>((order[i] + n - half % n) % n);
    }
    std::fill(count.begin(), count.begin() + classes, 0);
    for (size_t i = 0; i < n; ++i) ++count[rank[next_order[i]]];
    for (size_t i = 1; i < classes; ++i) count[i] += count[i - 1];
    for (size_t i = n; i-- > 0;) order[--count[rank[next_order[i]]]] = next_order[i];
    next_rank[order[0]] = 0;
    classes = 1;
    for (size_t i = 1; i < n; ++i) {
      const uint32_t a = order[i], b = order[i - 1];
      if (rank[a] != rank[b] || rank[(a + half) % n] != rank[(b + half) % n]) ++classes;
      next_rank[a] = classes - 1;
    }
    rank.swap(next_rank);
  }
  return order;
}

}  // namespace

ContainingTexts::ContainingTexts(std::vector<std::string> texts) : texts_(std::move(texts)) {
  for (uint32_t t = 0; t < texts_.size(); ++t) {
    joined_ += texts_[t];
    joined_ += '\0';
    text_of_byte_.resize(joined_.size(), t);
    text_end_.push_back(static_cast<uint32_t>(joined_.size() - 1));
  }
  // Bytes count from 2 and text ends are 1, so a suffix stops at its text's end; the one 0
  // closes the whole string.
  std::vector<uint32_t> symbols;
  symbols.reserve(joined_.size() + 1);
  for (size_t i = 0; i < joined_.size(); ++i) {
    const bool end = text_end_[text_of_byte_[i]] == i;
    symbols.push_back(end ? 1 : static_cast<unsigned char>(joined_[i]) + 2u);
  }
  symbols.push_back(0);
  for (uint32_t start : sort_suffixes(symbols, 258)) {
    if (start == joined_.size() || text_end_[text_of_byte_[start]] == start ||
        is_continuation_byte(joined_[start])) {
      continue;
    }
    suffixes_.push_back(start);
  }
}

std::string_view ContainingTexts::suffix(uint32_t start) const {
  return std::string_view(joined_).substr(start, text_end_[text_of_byte_[start]] - start);
}

void ContainingTexts::containing(std::string_view needle, std::vector<uint32_t>& out) const {
  // Text ends sort first, so the suffixes that begin with the needle are one run.
  const auto first =
      std::lower_bound(suffixes_.begin(), suffixes_.end(), needle,
                       [&](uint32_t start, std::string_view key) { return suffix(start) < key; });
  const auto last =
      std::upper_bound(first, suffixes_.end(), needle, [&](std::string_view key, uint32_t start) {
        return key < suffix(start).substr(0, key.size());
      });
  std::unordered_set<uint32_t> seen;
  for (auto it = first; it != last; ++it) {
    const uint32_t text = text_of_byte_[*it];
    if (seen.insert(text).second) out.push_back(text);
  }
}

}  // namespace kestrun::scanner::pattern_loader

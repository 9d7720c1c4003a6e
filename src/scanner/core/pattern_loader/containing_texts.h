// Which of a set of texts contain a given text, through one suffix array over all of them:
// built in O(L log L) for L bytes of text and asked in O(n log L) for a needle of n bytes
// plus the answers, whatever the texts repeat.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::scanner::pattern_loader {

class ContainingTexts {
 public:
  explicit ContainingTexts(std::vector<std::string> texts);

  // Appends the position of every text that contains `needle` at a character start, each
  // once.
  void containing(std::string_view needle, std::vector<uint32_t>& out) const;

 private:
  std::string_view suffix(uint32_t start) const;

  std::vector<std::string> texts_;
  std::string joined_;                  // the texts, each followed by a NUL
  std::vector<uint32_t> text_of_byte_;  // the text each byte of `joined_` belongs to
  std::vector<uint32_t> text_end_;      // where each text ends in `joined_`
  std::vector<uint32_t> suffixes_;      // character starts in `joined_`, in suffix order
};

}  // namespace kestrun::scanner::pattern_loader

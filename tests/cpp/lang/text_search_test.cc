// Caseless ASCII letters of the regex engine and the linear substring search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/text.h"

namespace kestrun::lang::text {
namespace {

TEST(CaselessLetter, AsciiLettersUnderIgnoreCase) {
  const std::pair<char32_t, char32_t> cases[] = {
      {U'a', U'a'},
      {U'Q', U'q'},
      {char32_t{0x130}, U'i'},
      {char32_t{0x131}, U'i'},
      {char32_t{0x17F}, U's'},
      {char32_t{0x212A}, U'k'},
      {U'é', 0},
      {U'1', 0},
      {U'_', 0},
  };
  for (auto [c, letter] : cases) EXPECT_EQ(ascii_caseless_letter(c), letter);
}

TEST(FindAll, EveryOccurrenceOverlapsIncluded) {
  EXPECT_EQ(find_all("aaaa", "aa"), (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(find_all("abcab", "ab"), (std::vector<size_t>{0, 3}));
  EXPECT_EQ(find_all("abc", "abcd"), std::vector<size_t>{});
  EXPECT_EQ(find_all("aabaabaaab", "aab"), (std::vector<size_t>{0, 3, 7}));
  // The empty text is found before every character (not every byte) and at the end.
  EXPECT_EQ(find_all("aé", ""), (std::vector<size_t>{0, 1, 3}));
}

TEST(FindAll, LinearOnRepetitiveTexts) {
  // A naive search compares ~n*m bytes here (10^10), KMP ~2n.
  std::string needle(100'000, 'a');
  needle += 'b';
  std::string haystack(200'000, 'a');
  EXPECT_TRUE(find_all(haystack, needle).empty());
  haystack += 'b';
  EXPECT_EQ(find_all(haystack, needle), std::vector<size_t>{100'000});
}

}  // namespace
}  // namespace kestrun::lang::text

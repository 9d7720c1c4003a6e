#include "lang/utf8.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrun::lang::utf8 {
namespace {

// "a", U+00E9, a lone surrogate U+D800 (as "surrogatepass" writes it), U+1F600.
const std::string kMixed = "a\xC3\xA9\xED\xA0\x80\xF0\x9F\x98\x80";

TEST(Utf8, DecodesSurrogatesAndAstralCharactersAndRoundTrips) {
  EXPECT_EQ(decode(kMixed), (std::u32string{U'a', 0xE9, 0xD800, 0x1F600}));
  EXPECT_EQ(encode(decode(kMixed)), kMixed);
  EXPECT_EQ(length(kMixed), 4u);
}

TEST(Utf8, StrayBytesDecodeOneByOneAndBackwardStepsAgree) {
  const std::vector<std::string> inputs = {
      "\x80", "a\xC3", "\xC3\xA9\xA9", "\xE2\x82", "\xC0\xAF", "\xF4\x90\x80\x80", kMixed + "\xFF",
  };
  for (const auto& text : inputs) {
    std::vector<size_t> forward;
    for (size_t i = 0; i < text.size(); next(text, i)) forward.push_back(i);
    std::vector<size_t> backward;
    for (size_t i = text.size(); i > 0;) {
      previous(text, i);
      backward.insert(backward.begin(), i);
    }
    EXPECT_EQ(forward, backward) << text;
    EXPECT_FALSE(is_well_formed(text)) << text;
  }
  EXPECT_TRUE(is_well_formed("a\xC3\xA9\xF0\x9F\x98\x80"));
}

TEST(Utf8, WholeWordAsciiScansAgreeWithOneByteAtATime) {
  // One non-ASCII character (well-formed, stray or a lone surrogate) at every offset of texts
  // shorter and longer than the scans' word sizes, so that it falls in each lane of every word
  // and in the tail.
  for (const std::string& odd :
       {std::string("\xC3\xA9"), std::string("\xFF"), kMixed.substr(3, 3)}) {
    for (size_t size = 0; size <= 70; ++size) {
      EXPECT_EQ(ascii_prefix_length(std::string(size, 'a')), size);
      for (size_t at = 0; at <= size; ++at) {
        std::string text = std::string(at, 'a') + odd + std::string(size - at, 'b');
        size_t expected_length = 0;
        for (size_t i = 0; i < text.size(); ++expected_length) next(text, i);
        EXPECT_EQ(ascii_prefix_length(text), at) << size << " " << at;
        EXPECT_EQ(length(text), expected_length) << size << " " << at;
        EXPECT_EQ(is_well_formed(text), odd.size() == 2) << size << " " << at;
      }
    }
  }
}

TEST(Utf8, OffsetsAndSlicesCountCodePoints) {
  EXPECT_EQ(byte_offset(kMixed, 2), 3u);
  EXPECT_EQ(byte_offset(kMixed, 99), kMixed.size());
  EXPECT_EQ(code_point_index(kMixed, 6), 3u);
  struct Case {
    int64_t start, stop;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {1, 3, "\xC3\xA9\xED\xA0\x80"},
      {-1, INT64_MAX, "\xF0\x9F\x98\x80"},
      {-10, 1, "a"},
      {2, -3, ""},
      {0, -2, "a\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(slice(kMixed, c.start, c.stop), c.expected);
}

}  // namespace
}  // namespace kestrun::lang::utf8

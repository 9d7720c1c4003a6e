#include "scanner/pipeline/literal_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::scanner::pipeline {
namespace {

std::vector<size_t> visited(const LiteralIndex& index, std::string_view text,
                            size_t stop_at = SIZE_MAX) {
  std::vector<size_t> seen;
  index.visit_descending(text, [&](size_t entry) {
    seen.push_back(entry);
    return entry == stop_at;
  });
  return seen;
}

// Every entry whose literal the text holds, highest first, as a plain loop finds them: over
// small alphabets, so that literals repeat, nest in one another and share suffixes.
TEST(LiteralIndex, FindsWhatAPlainLoopFinds) {
  std::mt19937 random(40);
  for (const std::string& alphabet :
       {std::string("ab"), std::string("abc/"), std::string("a\0\xff", 3)}) {
    for (int round = 0; round < 200; ++round) {
      const auto text_of = [&](size_t longest) {
        std::string text(random() % (longest + 1), ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        return text;
      };
      std::vector<std::string> literals(random() % 40);
      for (std::string& literal : literals) literal = text_of(5);
      const std::vector<std::string_view> views(literals.begin(), literals.end());
      const LiteralIndex index(views);
      for (int probe = 0; probe < 20; ++probe) {
        const std::string text = text_of(12);
        std::vector<size_t> expected;
        for (size_t i = literals.size(); i-- > 0;) {
          if (text.find(literals[i]) != std::string::npos) expected.push_back(i);
        }
        ASSERT_EQ(visited(index, text), expected) << text;
        if (!expected.empty()) {
          const size_t stop = expected[expected.size() / 2];
          expected.resize(expected.size() / 2 + 1);
          ASSERT_EQ(visited(index, text, stop), expected) << text;
        }
      }
    }
  }
}

// An entry filed under several literals (some of them equal, nested or empty) is visited once
// when the text holds several of them, or one of them several times, still highest first.
TEST(LiteralIndex, EntryUnderSeveralLiteralsIsVisitedOnce) {
  std::mt19937 random(41);
  const std::string alphabet = "abc";
  const auto text_of = [&](size_t longest) {
    std::string text(random() % (longest + 1), ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    return text;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::vector<std::string>> filed(random() % 12);
    std::vector<std::string_view> literals;
    std::vector<uint32_t> entry_of;
    for (uint32_t entry = 0; entry < filed.size(); ++entry) {
      filed[entry].resize(1 + random() % 4);
      for (std::string& literal : filed[entry]) literal = text_of(3);
    }
    // Filed in a shuffled order, so that no order of the keys is relied on.
    for (uint32_t entry = 0; entry < filed.size(); ++entry) {
      for (const std::string& literal : filed[entry]) {
        literals.push_back(literal);
        entry_of.push_back(entry);
      }
    }
    std::vector<size_t> order(literals.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<std::string_view> shuffled_literals;
    std::vector<uint32_t> shuffled_entries;
    for (const size_t i : order) {
      shuffled_literals.push_back(literals[i]);
      shuffled_entries.push_back(entry_of[i]);
    }
    const LiteralIndex index(shuffled_literals, shuffled_entries);
    for (int probe = 0; probe < 20; ++probe) {
      const std::string text = text_of(10);
      std::vector<size_t> expected;
      for (size_t entry = filed.size(); entry-- > 0;) {
        if (std::any_of(filed[entry].begin(), filed[entry].end(), [&](const std::string& literal) {
              return text.find(literal) != std::string::npos;
            })) {
          expected.push_back(entry);
        }
      }
      ASSERT_EQ(visited(index, text), expected) << text;
    }
  }
}

TEST(LiteralIndex, EmptySetFindsNothing) {
  const LiteralIndex index({});
  EXPECT_TRUE(visited(index, "anything").empty());
}

}  // namespace
}  // namespace kestrun::scanner::pipeline

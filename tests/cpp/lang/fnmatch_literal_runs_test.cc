#include <gtest/gtest.h>

#include "lang/fnmatch.h"

namespace kestrun::lang {
namespace {

TEST(FnmatchLiteralRuns, SplitAtWildcardsAndSets) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"openai.*", {"openai."}},
      {"*.chat.completions.create", {".chat.completions.create"}},
      {"a?b*c", {"a", "b", "c"}},
      {"gpt[3-5].x", {"gpt", ".x"}},
      {"x[!]]y", {"x", "y"}},       // "]" right after "[!" belongs to the set
      {"x[]y", {"x[]y"}},           // "[]y" has no closing bracket: all literal
      {"odd[name*", {"odd[name"}},  // an unclosed "[" is literal
      {"*", {}},
      {"", {}},
  };
  for (const auto& [pattern, runs] : cases) {
    EXPECT_EQ(fnmatch_literal_runs(pattern), runs) << pattern;
  }
}

}  // namespace
}  // namespace kestrun::lang

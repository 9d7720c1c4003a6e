#include "scanner/core/gitingest_preprocessor/url_secrets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace kestrun::scanner::gitingest_preprocessor {
namespace {

TEST(WithoutUrlSecrets, KeepsSchemeHostPortAndPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://localhost:11434", "http://localhost:11434"},
      {"https://u:p@h.ai/a/b", "https://h.ai/a/b"},
      {"https://token@h.ai?x=1", "https://h.ai"},
      {"https://h.ai#top", "https://h.ai"},
      {"https://h.ai/p@q/r", "https://h.ai/p@q/r"},  // "@" in the path is no user name
      {"https://a@b@h.ai:8/x", "https://h.ai:8/x"},  // the last "@" ends the user information
      // Each URL of a text, up to white space or a quote; the text between stays.
      {"pkg @ git+https://u:t@h/o/p.git@v1#egg=p ; python_version>'3'",
       "pkg @ git+https://h/o/p.git@v1 ; python_version>'3'"},
      {"url = \"https://u:t@h/x?k=1\", mirror = 'ftp://v@m/y'",
       "url = \"https://h/x\", mirror = 'ftp://m/y'"},
      // A URL in the path of another one loses its user information too.
      {"http://proxy/https://u:t@h/x", "http://proxy/https://h/x"},
      {"no address: a@b, x=1", "no address: a@b, x=1"},
  };
  for (const auto& [text, clean] : cases) EXPECT_EQ(without_url_secrets(text), clean) << text;
}

TEST(WithoutUrlSecrets, LinearOnAnAddressRepeatedOnOneLine) {
  std::string line;
  for (int i = 0; i < 200000; ++i) line += "https://u:t@h?";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(without_url_secrets(line), "https://h");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace kestrun::scanner::gitingest_preprocessor

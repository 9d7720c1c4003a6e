#include "scanner/core/gitingest_preprocessor/primitives.h"

#include <gtest/gtest.h>

namespace kestrun::scanner::gitingest_preprocessor {
namespace {

TEST(NormalizeText, LowersCollapsesSpaceAndCutsTrailingPunctuation) {
  struct Case {
    const char* text;
    const char* expected;
  };
  for (const Case& c : {
           Case{"  Hello,   World!!  ", " hello, world"}, Case{"A.\n\nB?", "a. b"},
           Case{"x\u00a0\u2028\x1cY", "x y"},  // every Unicode white-space character counts
           Case{"Ends here ;:\t\r\n", "ends here"}, Case{"?!.", ""},
           Case{"ΟΔΟΣ", "οδος"},  // final sigma
       }) {
    EXPECT_EQ(normalize_prompt_text(c.text), c.expected) << c.text;
  }
}

TEST(TemplateText, ReplacesEachPlaceholderKindOnTheRawText) {
  struct Case {
    const char* text;
    const char* expected;
  };
  for (const Case& c : {
           Case{"Hi {name}, see ${path} and %(user)s", "Hi {VAR}, see {VAR} and {VAR}"},
           Case{"{} and %(user)d stay", "{} and %(user)d stay"},
           Case{"{{name}}", "{VAR}}"},
           Case{"{first\nsecond}", "{VAR}"},
           Case{"{}x} {{{ %(a)%(b)s", "{}x} {{{ %(a){VAR}"},
           Case{"Keep CASE  and  spaces", "Keep CASE  and  spaces"},
       }) {
    EXPECT_EQ(template_prompt_text(c.text), c.expected) << c.text;
  }
}

TEST(ComputeHashes, KeysFollowTheFlagsInFixedOrder) {
  const char* abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  lang::Value defaults = compute_hashes("abc");
  EXPECT_EQ(defaults.as_dict().keys(), (std::vector<std::string>{"raw_hash", "normalized_hash"}));
  EXPECT_EQ(defaults["raw_hash"], lang::Value(abc_sha256));
  EXPECT_EQ(compute_hashes("abc", false).as_dict().keys(), (std::vector<std::string>{"raw_hash"}));

  lang::Value all = compute_hashes("Hi {name}!", true, true);
  EXPECT_EQ(all.as_dict().keys(),
            (std::vector<std::string>{"raw_hash", "normalized_hash", "template_normalized_hash"}));
  EXPECT_EQ(all["normalized_hash"], lang::Value(sha256_text("hi {name}")));
  EXPECT_EQ(all["template_normalized_hash"], lang::Value(sha256_text("Hi {VAR}!")));
  // The UTF-8 bytes are hashed: "é" is C3 A9.
  EXPECT_EQ(sha256_text("\u00e9"),
            "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c");
}

TEST(DenylistedIdentifier, MatchesAnyMemberAsSubstringInAnyCase) {
  struct Case {
    const char* name;
    bool denylisted;
  };
  for (const Case& c : {
           Case{"", false},
           Case{"SYSTEM_PROMPT", false},
           Case{"TOKEN_LIMIT", true},
           Case{"MAX_TOKENS", true},
           Case{"db_url_prompt", true},
           Case{"my_api_key_v2", true},
           Case{"__Version__", true},
           Case{"__name__", true},
       }) {
    EXPECT_EQ(is_denylisted_identifier(c.name), c.denylisted) << c.name;
  }
}

}  // namespace
}  // namespace kestrun::scanner::gitingest_preprocessor

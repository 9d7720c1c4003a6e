/*
 * Checks the Regex wrapper against Python's re behaviour: match offsets in bytes and in code
 * points, group access, template and callable substitution, split with groups and empty matches,
 * anchors and flags, subjects holding lone surrogates, and RegexSubject agreeing with a plain
 * string. Failures surface as PyError, and bad patterns raise it with kind ValueError.
 */
#include "lang/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/errors.h"

namespace kestrun::lang {
namespace {

TEST(Regex, OffsetsInBytesAndCodePoints) {
  const Regex regex(R"((\w+)@(\w+)?)");
  const std::string subject =
      "\xC3\xB1"
      "a@b \xC3\xA7@ x";  // ña@b ç@ x
  const auto matches = regex.finditer(subject);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].group(1),
            "\xC3\xB1"
            "a");
  // In 'ña@b ç@ x' the two-byte ñ puts the second match at byte 6 but code point 5. That match
  // ends at code point 7, and its optional second group fails because a space follows '@'.
  EXPECT_EQ(matches[1].start(), 6u);
  EXPECT_EQ(matches[1].start_cp(), 5u);
  EXPECT_EQ(matches[1].end_cp(), 7u);
  EXPECT_FALSE(matches[1].matched(2));
  EXPECT_EQ(matches[1].start(2), std::string_view::npos);
  EXPECT_THROW(matches[1].group(3), PyError);
}

TEST(Regex, NamedGroupsAndTemplates) {
  const Regex regex(R"((?P<key>\w+)=(?P<value>\w*))");
  const std::string subject = "a=1 b=";
  const auto match = regex.search(subject);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->group("value"), "1");
  // sub expands the template escapes: 'a=1' gives '1:a' and a newline, 'b=' has an empty value
  // group and gives ':b', and the space between the matches is kept.
  EXPECT_EQ(regex.sub(R"(\g<value>:\1\n)", subject), "1:a\n :b\n");
  EXPECT_EQ(regex.sub([](const Match& m) { return std::string(m.group(1)) + "!"; }, subject, 1),
            "a! b=");
  EXPECT_THROW(regex.sub(R"(\3)", subject), PyError);
}

TEST(Regex, SplitKeepsGroupsAndEmptyMatchesAdvance) {
  using Parts = std::vector<std::optional<std::string>>;
  EXPECT_EQ(Regex("(,)|(;)").split("a,b;c"),
            (Parts{"a", ",", std::nullopt, "b", std::nullopt, ";", "c"}));
  // Empty matches split as well. Matches fall at 0, on 'x', just after it and at each later
  // position, so the 'x' and the empty match after it leave an empty piece between 'a' and 'b'.
  EXPECT_EQ(Regex("x*").split("axbc"), (Parts{"", "a", "", "b", "c", ""}));
  EXPECT_EQ(Regex("x*").sub("-", "abxd"), "-a-b--d-");
}

TEST(Regex, AnchorsAndFlagsFollowPython) {
  // \Z matches only at the very end, whereas $ also matches before a final newline.
  EXPECT_FALSE(Regex(R"(a\Z)").search("a\n"));
  EXPECT_TRUE(Regex("a$").search("a\n"));
  EXPECT_EQ(Regex("^b", kMultiline).findall("b\nb"), (std::vector<std::string>{"b", "b"}));
  EXPECT_TRUE(Regex("a.b", kDotAll).fullmatch("a\nb"));
  EXPECT_FALSE(Regex("a.b").fullmatch("a\nb"));
  EXPECT_TRUE(Regex("istanbul", kIgnoreCase).fullmatch("\xC4\xB0STANBUL"));
  EXPECT_TRUE(Regex("a b  # letters", kVerbose).fullmatch("ab"));
  EXPECT_FALSE(Regex("ab").match("xab"));
  EXPECT_TRUE(Regex("ab").match("xab", 1));
}

TEST(Regex, SubjectsWithLoneSurrogatesMatchAroundThem) {
  const std::string subject = "a\xED\xA0\x80 b";  // a, U+D800, space, b
  const Regex spaces(R"(\s+)");
  EXPECT_EQ(spaces.sub("_", subject), "a\xED\xA0\x80_b");
  const auto match = spaces.search(subject);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->start_cp(), 2u);
}

TEST(Regex, IterationOverLongTextStaysLinear) {
  std::string subject;
  for (int k = 0; k < 100000; ++k) subject += "\xC3\xA9 ";
  // Each 'é ' pair is two code points, so the last of the 100000 matches starts at 2 * 99999 =
  // 199998.
  const auto matches = Regex(R"(\w)").finditer(subject);
  ASSERT_EQ(matches.size(), 100000u);
  EXPECT_EQ(matches.back().start_cp(), 199998u);
}

TEST(Regex, ACheckedSubjectGivesWhatPlainTextGives) {
  // ASCII (code points are bytes), two-byte characters, and a lone surrogate (the tolerant code).
  const std::vector<std::string> subjects = {"ab  cd ef",
                                             "\xC3\xB1"
                                             "a b\xC3\xA7 d",
                                             "a\xED\xA0\x80 b  c", ""};
  const Regex words(R"(\w+|\s+)");
  for (const std::string& text : subjects) {
    const RegexSubject subject(text);
    const auto expected = words.finditer(text);
    const auto found = words.finditer(subject);
    ASSERT_EQ(found.size(), expected.size()) << text;
    for (size_t k = 0; k < found.size(); ++k) {
      EXPECT_EQ(found[k].start(), expected[k].start()) << text;
      EXPECT_EQ(found[k].start_cp(), expected[k].start_cp()) << text;
      EXPECT_EQ(found[k].end_cp(), expected[k].end_cp()) << text;
    }
    // Every byte position is tried, up to and including the end, so positions inside multi-byte
    // characters and the empty text are covered too.
    for (size_t pos = 0; pos <= text.size(); ++pos) {
      const auto plain = words.search(text, pos);
      const auto checked = words.search(subject, pos);
      ASSERT_EQ(plain.has_value(), checked.has_value()) << text << " at " << pos;
      if (plain) {
        EXPECT_EQ(plain->end(), checked->end()) << text << " at " << pos;
      }
      EXPECT_EQ(words.match(text, pos).has_value(), words.match(subject, pos).has_value());
    }
  }
}

TEST(Regex, BadPatternsAreValueErrors) {
  for (const char* pattern : {R"(\q)", "[a", "(", "[z-a]", R"(\x4)"}) {
    try {
      Regex regex(pattern);
      ADD_FAILURE() << pattern;
    } catch (const PyError& error) {
      EXPECT_EQ(error.kind(), PyErrorKind::ValueError) << pattern;
    }
  }
}

}  // namespace
}  // namespace kestrun::lang

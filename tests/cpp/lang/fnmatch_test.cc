/*
 * Checks the regex text fnmatch_translate produces, and checks that FnmatchPattern and fnmatchcase
 * agree on every match. A pattern is wrapped as (?s:...)\Z, so '?' and '*' also cover newlines and
 * a match must run to the end of the name. A pattern must still match after it is moved.
 */
#include "lang/fnmatch.h"

#include <gtest/gtest.h>

namespace kestrun::lang {
namespace {

TEST(FnmatchTranslate, GivesTheInterpretersRegexText) {
  struct Case {
    const char* pattern;
    const char* regex;
  };
  // A '*' with more text after it becomes an atomic lazy group, and repeated '*' collapse into
  // one. An unclosed "[!" stays literal, and '-', '&', '~', '|' and '^' are escaped inside a set.
  // Empty ranges are dropped: in "[c-ba-z]" the range c-b is empty, leaving [a-z], and in "[a--b]"
  // the range a-- is empty because 'a' sorts after '-', leaving [b]. A set left with nothing
  // becomes (?!), or '.' when negated.
  const Case cases[] = {
      {"*.py", R"((?s:.*\.py)\Z)"},     {"a*b*c", R"((?s:a(?>.*?b).*c)\Z)"},
      {"**x", R"((?s:.*x)\Z)"},         {"[!a-c]?", R"((?s:[^a-c].)\Z)"},
      {"[]]", R"((?s:[]])\Z)"},         {"[!]]x", R"((?s:[^]]x)\Z)"},
      {"[!]", R"((?s:\[!\])\Z)"},       {"[z-a]", R"((?s:(?!))\Z)"},
      {"[!z-a]", R"((?s:.)\Z)"},        {"[a-]", R"((?s:[a\-])\Z)"},
      {"[-a]", R"((?s:[\-a])\Z)"},      {"[c-ba-z]", R"((?s:[a-z])\Z)"},
      {"[z-a!]", R"((?s:.)\Z)"},        {"[a--b]", R"((?s:[b])\Z)"},
      {R"([\-x])", R"((?s:[\\-x])\Z)"}, {"[&~|]", R"((?s:[\&\~\|])\Z)"},
      {"[^a]", R"((?s:[\^a])\Z)"},      {"x.y+(z)", R"((?s:x\.y\+\(z\))\Z)"},
      {"é*ß", R"((?s:é.*ß)\Z)"},        {"", R"((?s:)\Z)"},
  };
  for (const auto& c : cases) EXPECT_EQ(fnmatch_translate(c.pattern), c.regex) << c.pattern;
}

TEST(FnmatchPattern, MatchesAsFnmatchcase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // "?" and ranges work on whole code points, so a single emoji matches "?" and falls inside an
  // emoji range.
  const Case cases[] = {
      {"*.py", "a.py", true},   {"*.py", "a.pyc", false},
      {"*.py", ".py", true},    {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "acb", false},  {"[!a-c]?", "dz", true},
      {"[!a-c]?", "bz", false}, {"[]]", "]", true},
      {"[!]]x", "]x", false},   {"[!]]x", "ax", true},
      {"[", "[", true},         {"[!]", "[!]", true},
      {"[z-a]", "z", false},    {"[!z-a]", "\n", true},
      {"[a-]", "-", true},      {"[c-ba-z]", "-", false},
      {"[c-ba-z]", "m", true},  {"[a--b]", "a", false},
      {"[a--b]", "b", true},    {"?", "\n", true},
      {"*", "a\nb", true},      {"é*ß", "éxxß", true},
      {"?", "😀", true},         {"[😀-😂]", "😁", true},
      {"", "", true},           {"", "a", false},
      {"*a*a*a", "aaaa", true}, {"*a*a*a", "aa", false},
  };
  // Each case runs through both the compiled class and the one-shot function, so the two cannot
  // drift apart.
  for (const auto& c : cases) {
    EXPECT_EQ(FnmatchPattern(c.pattern).match(c.name), c.matches) << c.pattern << " " << c.name;
    EXPECT_EQ(fnmatchcase(c.name, c.pattern), c.matches) << c.pattern << " " << c.name;
  }
}

TEST(FnmatchPattern, CompiledPatternIsReusableAfterMove) {
  FnmatchPattern source("*.txt");
  FnmatchPattern moved(std::move(source));
  EXPECT_TRUE(moved.match("notes.txt"));
  EXPECT_FALSE(moved.match("notes.txt.bak"));
}

}  // namespace
}  // namespace kestrun::lang

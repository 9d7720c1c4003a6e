#include "scanner/core/gitingest_preprocessor/linear_patterns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lang/regex.h"
#include "scanner/core/gitingest_preprocessor/primitives.h"

namespace kestrun::scanner::gitingest_preprocessor {
namespace {

// What the backtracking engine reports for the pattern each matcher replaces.
std::vector<PatternMatch> engine_matches(const lang::Regex& pattern, std::string_view text,
                                         int name_group, int text_group) {
  std::vector<PatternMatch> matches;
  for (const lang::Match& match : pattern.finditer(text)) {
    PatternMatch expected{{match.start(), match.end()}, {}, {}};
    if (name_group) expected.name = {match.start(name_group), match.end(name_group)};
    if (text_group) expected.text = {match.start(text_group), match.end(text_group)};
    matches.push_back(expected);
  }
  return matches;
}

// A matcher's matches, gathered.
std::function<std::vector<PatternMatch>(std::string_view)> gathered(
    std::function<void(std::string_view, const MatchVisitor&)> matcher) {
  return [matcher](std::string_view text) {
    std::vector<PatternMatch> matches;
    matcher(text, [&](const PatternMatch& match) { matches.push_back(match); });
    return matches;
  };
}

// Short texts made of the fragments that decide a pattern, drawn by a fixed random sequence.
std::vector<std::string> sample_texts(const std::vector<std::string>& fragments) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<size_t> fragment(0, fragments.size() - 1);
  std::uniform_int_distribution<size_t> length(0, 14);
  std::vector<std::string> texts;
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    for (size_t n = length(random); n > 0; --n) text += fragments[fragment(random)];
    texts.push_back(std::move(text));
  }
  return texts;
}

struct Equivalence {
  const char* name;
  lang::Regex pattern;
  int name_group;
  int text_group;
  std::vector<std::string> fragments;
  std::function<std::vector<PatternMatch>(std::string_view)> matcher;
};

TEST(LinearPatterns, GiveTheBacktrackingEnginesMatches) {
  std::vector<Equivalence> equivalences;
  equivalences.push_back({"f-string assignment",
                          lang::Regex(R"((\w+)\s*=\s*f(["'])((?:(?!\2).)*?)\2)", lang::kDotAll),
                          1,
                          3,
                          {"a", "é", "_", "f", " ", "=", "\"", "'", "\n", "."},
                          gathered(find_fstring_assignments)});
  equivalences.push_back(
      {"string piped into a model",
       lang::Regex(R"((\w+)\s*=\s*(["'])(.+?)\2[^|]*\|[^|]*(?:llm|self\.llm))", lang::kDotAll),
       1,
       3,
       {"a", "é", " ", "=", "\"", "'", "|", "llm", "l", "\n", "self."},
       gathered(find_piped_model_assignments)});
  equivalences.push_back(
      {"template constructor",
       lang::Regex(R"(PromptTemplate\.from_template\s*\(\s*(["'])(.+?)\1\s*\))", lang::kDotAll),
       0,
       2,
       {"PromptTemplate.from_template", "(", ")", "\"", "'", " ", "a", "\n"},
       gathered(find_template_constructor_calls)});
  equivalences.push_back(
      {"role tag",
       lang::Regex(R"(<system>(.*?)</system>)", lang::kDotAll | lang::kIgnoreCase),
       0,
       1,
       {"<system>", "</system>", "<SYSTEM>", "</sYstem>", "<", "a", "\n"},
       gathered([](std::string_view text, const MatchVisitor& visit) {
         find_tagged_texts(text, "<system>", "</system>", visit);
       })});
  equivalences.push_back(
      {"constant assigned a constructor",
       lang::Regex(R"(([A-Z][A-Z0-9_]{2,})\s*=\s*PromptTemplate)"),
       1,
       0,
       {"A", "B", "a", "1", "_", " ", "=", "PromptTemplate", "ChatPromptTemplate"},
       gathered([](std::string_view text, const MatchVisitor& visit) {
         find_constructor_assignments(text, "PromptTemplate", false, visit);
       })});
  equivalences.push_back({"constant at a line start",
                          lang::Regex(R"(^([A-Z][A-Z0-9_]{2,})\s*=)", lang::kMultiline),
                          1,
                          0,
                          {"A", "B", "a", "1", "_", " ", "\n", "=", "\xC2\xA0", "\xE2\x80\xA8"},
                          gathered(find_line_start_constants)});
  equivalences.push_back(
      {"identifier assigned a constructor",
       lang::Regex(R"(([a-zA-Z_][a-zA-Z0-9_]*)\s*=\s*ChatPromptTemplate)"),
       1,
       0,
       {"A", "b", "1", "_", "é", " ", "=", "PromptTemplate", "ChatPromptTemplate"},
       gathered([](std::string_view text, const MatchVisitor& visit) {
         find_constructor_assignments(text, "ChatPromptTemplate", true, visit);
       })});

  for (const Equivalence& e : equivalences) {
    for (const std::string& text : sample_texts(e.fragments)) {
      ASSERT_EQ(e.matcher(text), engine_matches(e.pattern, text, e.name_group, e.text_group))
          << e.name << ": " << text;
    }
  }
}

TEST(LinearPatterns, LineStatementsGiveTheEnginesMatches) {
  struct Statement {
    lang::Regex pattern;
    std::string_view keyword;
  };
  std::vector<Statement> statements;
  statements.push_back(
      {lang::Regex("^" + kIndentation + R"(def\s+([a-zA-Z_][a-zA-Z0-9_]*)\s*\()", lang::kMultiline),
       "def"});
  statements.push_back(
      {lang::Regex("^" + kIndentation + R"(from\s+([a-zA-Z_][a-zA-Z0-9_\.]*)\s+import)",
                   lang::kMultiline),
       "from"});
  // Indentation of several kinds (a no-break space, a line separator), lone surrogates and
  // keywords run together with names or split over lines.
  const std::vector<std::string> fragments = {
      "def",          "from",         "import", " ", "\t", "\n", "\xC2\xA0",
      "\xE2\x80\xA8", "\xED\xA0\x80", "a",      ".", "(",  "x"};
  for (const Statement& statement : statements) {
    for (const std::string& text : sample_texts(fragments)) {
      std::vector<PatternMatch> found;
      for (const lang::Match& match :
           line_statement_matches(statement.pattern, lang::RegexSubject(text), statement.keyword)) {
        found.push_back({{match.start(), match.end()}, {match.start(1), match.end(1)}, {}});
      }
      ASSERT_EQ(found, engine_matches(statement.pattern, text, 1, 0))
          << statement.keyword << ": " << text;
    }
  }
}

TEST(LinearPatterns, TemplateTextGivesTheEnginesSubstitutions) {
  lang::Regex braces(R"(\{[^}]+\})");
  lang::Regex dollars(R"(\$\{[^}]+\})");
  lang::Regex percents(R"(%\([^)]+\)s)");
  for (const std::string& text : sample_texts({"{", "}", "${", "%(", ")", "s", "a", "\n"})) {
    std::string expected = percents.sub("{VAR}", dollars.sub("{VAR}", braces.sub("{VAR}", text)));
    ASSERT_EQ(template_prompt_text(text), expected) << text;
  }
}

TEST(LinearPatterns, StayLinearOnMegabyteLines) {
  const size_t size = 1 << 20;
  std::vector<std::string> lines = {
      std::string(size, 'a'),
      "x = \"" + std::string(size, 'a'),
      std::string(size / 2, '"') + std::string(size / 2, '|'),
      [&] {
        std::string text;
        while (text.size() < size) text += "a = '\" | ";
        return text + "llm";
      }(),
      [&] {
        std::string text;
        while (text.size() < size) text += "PromptTemplate.from_template('x";
        return text;
      }(),
      [&] {
        std::string text;
        while (text.size() < size) text += "<system>";
        return text;
      }(),
      std::string(size, '{') + std::string(size / 8, '%') + "(",
  };
  auto started = std::chrono::steady_clock::now();
  for (const std::string& line : lines) {
    const MatchVisitor ignore = [](const PatternMatch&) {};
    find_fstring_assignments(line, ignore);
    find_piped_model_assignments(line, ignore);
    find_template_constructor_calls(line, ignore);
    find_tagged_texts(line, "<system>", "</system>", ignore);
    find_constructor_assignments(line, "PromptTemplate", true, ignore);
    template_prompt_text(line);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
}  // namespace kestrun::scanner::gitingest_preprocessor

/*
 * These tests check two lookups on raw source text. find_function_context names the class and
 * function around a code-point position, judging where blocks end by indentation and giving
 * "__main__" outside any. find_variable_for_block names the assignment near a text block.
 * at_marker turns a case written with an "@" into the text and the position. windowed_variable
 * restates the block search as windows of lines, and a random test holds find_variable_for_block
 * to it over thousands of drawn files.
 */
#include "scanner/core/gitingest_preprocessor/code_context.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lang/regex.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::scanner::gitingest_preprocessor {
namespace {

// The code-point offset of the first "@" in `marked`, and the text without it.
std::pair<std::string, int64_t> at_marker(const std::string& marked) {
  // marked must hold an "@". The text drops it, and the position is the code-point count before
  // it, so each two-byte é adds one, not two.
  size_t at = marked.find('@');
  std::string text = marked;
  text.erase(at, 1);
  return {text, static_cast<int64_t>(lang::utf8::length(marked.substr(0, at)))};
}

TEST(FindFunctionContext, JudgesTheLineAtOrAfterThePositionByIndentation) {
  struct Case {
    const char* name;
    const char* marked;  // "@" marks the position
    const char* expected;
  };
  for (const Case& c : {
           // Results chain names from outer to inner, such as "Agent.run", but a nested def is not
           // added. A position in the middle of a line is judged by the next line.
           Case{"method", "class Agent:\n    def run(self):\n@        x = 1\n", "Agent.run"},
           Case{"positions count code points, not bytes", "# éééééééééé\ndef f():\n@    x = 1\n",
                "f"},
           Case{"mid-line position takes the next line",
                "def f():\n    x = @\"\"\"text\nmore\"\"\"\n", "__main__"},
           Case{"last line of a function then an empty line", "def f():\n    @x = 1\n\n",
                "__main__"},
           Case{"last line of a function then an indented blank line", "def f():\n    @x = 1\n    ",
                "f"},
           Case{"position zero", "@def f():\n    x\n", "__main__"},
           Case{"a sibling def closes the earlier one",
                "def a():\n    pass\ndef b():\n    pass\n@    y\n", "b"},
           Case{"nested functions give the outermost",
                "def outer():\n    def inner():\n@        z\n", "outer"},
           Case{"class above a module-level function has no closing check",
                "class A:\n    x = 1\ndef f():\n@    y\n", "A.f"},
           Case{"a comment never closes", "def f():\n    a = 1\n# note\n@    b\n", "f"},
           Case{"a line ending in a colon closes",
                "class C:\n    def m(self):\n        a = 1\n    with ctx:\n@        b\n", "C"},
           Case{"a plain statement at the def's indentation does not close",
                "class C:\n    def m(self):\n        a = 1\n    x = 2\n@        b\n", "C.m"},
           Case{"a tab counts as one character", "def f():\n\t@x = 1\n\ty = 2\n", "__main__"},
       }) {
    auto [text, position] = at_marker(c.marked);
    EXPECT_EQ(find_function_context(text, position), c.expected) << c.name;
  }
}

// In this text, lines start at 0 and 9. Positions 12 and 17 fall inside the last line, which has
// no line after it, so like -5 and 1000 they give "__main__".
TEST(FindFunctionContext, PositionsOutsideTheLineStartsGiveMain) {
  std::string text = "def f():\n    x = 1";
  for (int64_t position : {int64_t{-5}, int64_t{12}, int64_t{17}, int64_t{1000}}) {
    EXPECT_EQ(find_function_context(text, position), "__main__") << position;
  }
}

TEST(FindVariableForBlock, TriesTheLinesAroundTheBlockFromTheTop) {
  struct Case {
    std::string name;
    std::string content;
    std::string block;
    std::optional<std::string> expected;
  };
  // Only lines at column zero count, and constant names need three or more upper-case characters.
  // The probe may be found up to nine lines below the assignment.
  for (const Case& c : {
           Case{"constant on the block's line", "x = 1\nSYSTEM_PROMPT = \"\"\"You are kind\n\"\"\"",
                "\nYou are kind\n", "SYSTEM_PROMPT"},
           Case{"topmost line wins", "ABC = 1\nx = 2\nDEF = 3\ntext here\n", "text here", "ABC"},
           Case{"template target", "chat = ChatPromptTemplate.from_messages(\n  'Answer me'\n)",
                "Answer me", "chat"},
           Case{"indented assignments are not found", "def f():\n    LOCAL = 'hello'\n", "hello",
                std::nullopt},
           Case{"two-character constants are not found", "AB = 'hello'\n", "hello", std::nullopt},
           Case{"three-character constants are", "ABC = 'hello'\n", "hello", "ABC"},
           Case{"nine lines above is the limit", "ABC = 1" + std::string(9, '\n') + "hello",
                "hello", "ABC"},
           Case{"ten lines above is too far", "ABC = 1" + std::string(10, '\n') + "hello", "hello",
                std::nullopt},
           Case{"an empty block finds the first assignment", "x\ny = 1\nlate = PromptTemplate(\n",
                "  \n ", "late"},
           Case{"the probe is the first line, cut to 60 characters",
                "LONG = 1\n" + std::string(70, 'a') + "\n", std::string(65, 'a') + "b\nsecond line",
                "LONG"},
       }) {
    EXPECT_EQ(find_variable_for_block(c.content, c.block), c.expected) << c.name;
  }
}

// The search as written: windows of five lines from the top, and in each window whose text holds
// the probe, the lines from five above its first line down to that line.
std::optional<std::string> windowed_variable(const std::string& content, const std::string& block) {
  // The anchor keeps indented lines out. The name needs a capital followed by at least two more of
  // [A-Z0-9_], so "AB" fails and "ABC" passes.
  static const lang::Regex kConstant(R"(^([A-Z][A-Z0-9_]{2,})\s*=)");
  static const lang::Regex kTemplate(R"(^(\w+)\s*=\s*(?:ChatPromptTemplate|PromptTemplate))");
  std::string probe = lang::text::strip(block);
  // The probe is the block's first line after stripping, cut to 60 code points. With no newline,
  // find gives npos and min keeps the whole text. An empty block gives an empty probe, which is
  // found in every window.
  probe = lang::utf8::slice(probe.substr(0, std::min(probe.find('\n'), probe.size())), 0, 60);
  std::vector<std::string> lines = lang::text::split(content, "\n");
  // Window i covers lines i to i + 4, and lines i − 5 to i are then tried from the top. A probe on
  // line j is first seen in window j − 4, which reaches back to line j − 9. So "ABC = 1" with nine
  // newlines before "hello" is found, and with ten it is not.
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> window(lines.begin() + i,
                                    lines.begin() + std::min(i + 5, lines.size()));
    if (lang::text::join(window, "\n").find(probe) == std::string::npos) continue;
    for (size_t k = i >= 5 ? i - 5 : 0; k <= i; ++k) {
      // On each line the constant form is tried before the template form and the first hit is
      // returned, so the topmost line wins.
      for (const lang::Regex* pattern : {&kConstant, &kTemplate}) {
        if (auto match = pattern->match(lines[k])) return std::string(match->group(1));
      }
    }
  }
  return std::nullopt;
}

TEST(FindVariableForBlock, AgreesWithTheWindowedSearchOnDrawnFiles) {
  // Files of short lines drawn from assignments, probes and filler; the probe may occur on
  // several lines, at any distance from the assignments.
  const std::vector<std::string> lines = {
      "ABC = 1", "x = 2",          "ask me",     "t = PromptTemplate(",
      "",        "  ask me twice", "QQQ=ask me", "filler"};
  // The fixed seed 7 makes every run draw the same files.
  std::mt19937 random(7);
  std::uniform_int_distribution<size_t> pick(0, lines.size() - 1);
  std::uniform_int_distribution<size_t> count(0, 30);
  for (int n = 0; n < 3000; ++n) {
    std::vector<std::string> drawn(count(random));
    for (std::string& line : drawn) line = lines[pick(random)];
    std::string content = lang::text::join(drawn, "\n");
    // The blocks cover a one-line probe, a probe after a blank first line with more text after it,
    // an empty block and a probe found nowhere.
    for (const std::string block : {"ask me", "\n ask me\nmore", "", "absent"}) {
      ASSERT_EQ(find_variable_for_block(content, block), windowed_variable(content, block))
          << content << " / " << block;
    }
  }
}

}  // namespace
}  // namespace kestrun::scanner::gitingest_preprocessor

#include "scanner/core/gitingest_preprocessor/prompt_dedupe.h"

#include <gtest/gtest.h>

#include "scanner/core/gitingest_preprocessor/markdown_sections.h"
#include "scanner/core/gitingest_preprocessor/primitives.h"

namespace kestrun::scanner::gitingest_preprocessor {
namespace {

lang::Value block(const char* pattern, const char* content, lang::Value context,
                  const char* variable = nullptr, const char* path = "a.py") {
  lang::Value record = lang::Value::dict();
  record["path"] = path;
  record["type"] = "prompt_block";
  record["content"] = content;
  record["detected_pattern"] = pattern;
  record["function_context"] = context;
  if (variable) record["variable_name"] = variable;
  return record;
}

lang::Value other(const char* type) {
  lang::Value record = lang::Value::dict();
  record["path"] = "a.py";
  record["type"] = type;
  return record;
}

TEST(DedupePromptBlocks, KeepsTheFirstOrTheFirstTripleQuotedOfEachGroup) {
  struct Case {
    const char* name;
    lang::List records;
    std::vector<size_t> kept;
  };
  lang::Value shared = block("prompt_marker", "Same text", lang::Value("f"));
  for (const Case& c : std::vector<Case>{
           {"texts equal once normalised, same function",
            {block("system_marker", "Hello  World", "f"),
             block("user_marker", "hello world!", "f")},
            {0}},
           {"a later triple-quoted block replaces the first, at its own place",
            {block("system_marker", "Hello World", "f"), other("dependency_extraction"),
             block("triple_quoted_string", "hello world.", "f")},
            {1, 2}},
           {"an earlier triple-quoted block stays",
            {block("triple_quoted_string", "Hi there", "f"),
             block("triple_quoted_string", "hi there", "f")},
            {0}},
           {"different functions",
            {block("user_marker", "Hi", "f"), block("user_marker", "hi", "g")},
            {0, 1}},
           {"an f-string block carries its variable",
            {block("user_marker", "Hi", "f"), block("single_line_fstring", "hi", "f", "msg")},
            {0, 1}},
           {"without identity the label decides",
            {block("prompt_marker", "Hi", lang::Value(), nullptr, "n.txt"),
             block("xml_system", "hi", lang::Value(), nullptr, "n.txt"),
             block("prompt_marker", "HI!", lang::Value(), nullptr, "n.txt")},
            {0, 1}},
           {"leading white space still counts",
            {block("user_marker", "Hi", "f"), block("user_marker", "  Hi", "f")},
            {0, 1}},
           {"exact copies of a chosen block all stay", {shared, shared}, {0, 1}},
           {"empty input", {}, {}},
       }) {
    EXPECT_EQ(surviving_prompt_blocks(c.records), c.kept) << c.name;
  }
}

TEST(DedupePromptBlocks, ReadsArtifactHintsAndHashes) {
  auto artifact = [](const char* qualified, const char* context, const char* hash) {
    lang::Value record = lang::Value::dict();
    record["path"] = "a.py";
    record["type"] = "prompt_block";
    lang::Value hints = lang::Value::dict();
    hints["qualified_var"] = qualified ? lang::Value(qualified) : lang::Value();
    hints["function_context"] = context;
    record["symbol_hints"] = hints;
    lang::Value hashes = lang::Value::dict();
    hashes["normalized_hash"] = hash;
    record["hashes"] = hashes;
    return record;
  };
  // The qualified variable outranks the function context; the stored hash is used as it is.
  lang::List records = {artifact("m.X", "f", "h1"), artifact("m.X", "g", "h1"),
                        artifact(nullptr, "f", "h1"), artifact(nullptr, "f", "h2")};
  EXPECT_EQ(surviving_prompt_blocks(records), (std::vector<size_t>{0, 2, 3}));
}

TEST(DedupePromptBlocks, CountsRemovalsInTheDebugLine) {
  std::vector<std::string> lines;
  set_debug_printer([&](std::string_view line) { lines.emplace_back(line); });
  surviving_prompt_blocks({block("user_marker", "a", "f"), block("user_marker", "A", "f"),
                           block("triple_quoted_string", "a.", "f")});
  surviving_prompt_blocks({block("user_marker", "a", "f")});
  set_debug_printer(nullptr);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"[GITINGEST] De-duplicated 2 redundant prompt blocks"}));
}

TEST(SplitMarkdownPromptSections, CutsAtLevelTwoHeadersWithCapitalNames) {
  using Sections = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    const char* content;
    Sections expected;
  };
  for (const Case& c : std::vector<Case>{
           {"text before the first header is dropped",
            "intro\n## SYSTEM_PROMPT\nBe kind.\n\n## USER_1 v2\nAsk.\n",
            {{"SYSTEM_PROMPT", "Be kind."}, {"USER_1", "v2\nAsk."}}},
           {"level three and small letters stay in the section",
            "## A\n### B\ntext\n## lower\nmore",
            {{"A", "### B\ntext\n## lower\nmore"}}},
           {"a capitalised word gives a one-letter name", "## Intro\nx", {{"I", "ntro\nx"}}},
           {"white-space sections are skipped, names may repeat",
            "## A\n  \n## A\none\n## A\ntwo",
            {{"A", "one"}, {"A", "two"}}},
           {"the space after the marks may hold line feeds", "##\nNAME rest", {{"NAME", "rest"}}},
           {"no header", "# Title\ntext", {}},
       }) {
    EXPECT_EQ(split_markdown_prompt_sections(c.content), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kestrun::scanner::gitingest_preprocessor

// Source windows, assignment searches and the facts read from rendered keyword arguments.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "scanner/core/ast_scanner/metadata/assignment_search.h"
#include "scanner/core/ast_scanner/metadata/source_window.h"
#include "scanner/core/ast_scanner/metadata/tool_metadata.h"

namespace kestrun::scanner::ast_scanner {
namespace {

using lang::Value;

// These tests cover text helpers used when reading source: line windows around a line, spans
// counted in code points, searches for an assignment's name and value, and the tool facts read
// from rendered keyword arguments. The cases sit at the edges: windows past the end and with
// negative numbers, assignment forms that do or do not count, and malformed metadata records.
TEST(SourceLines, WindowsClipLikeASlice) {
  SourceLines source("l1\nl2\nl3\nl4\n");  // five lines, the last one empty
  // Every row fits a slice of the split lines from max(0, line − before) to line + after. So {2,
  // 1, 2} keeps indices 1 to 3, "l2\nl3\nl4". {-3, 0, 1} runs from 0 to −2, which counts from the
  // end as 3, giving "l1\nl2\nl3".
  const struct {
    int64_t line, before, after;
    std::string_view window;
  } cases[] = {
      {1, 1, 1, "l1\nl2"},
      {2, 1, 2, "l2\nl3\nl4"},
      {0, 10, 10, "l1\nl2\nl3\nl4\n"},
      {3, 10, 1, "l1\nl2\nl3\nl4"},
      {9, 2, 2, ""},
      // A negative end counts from the end, as in Python.
      {-3, 0, 1, "l1\nl2\nl3"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(source.window(c.line, c.before, c.after), c.window) << c.line;
  }
}

TEST(SourceLines, CodePointSpans) {
  // Each é is two bytes, and the expected spans never cut one in half; counts that run past either
  // end clamp to the whole text.
  std::string_view text = "ééabcé";
  EXPECT_EQ(code_point_span(text, 4, 1, 2), "éab");
  EXPECT_EQ(code_point_span(text, 4, 9, 99), text);
}

const std::string_view kRubricWords[] = {"rubric", "judge"};

// A hit is the whole run of word characters around a keyword, as with "my_RUBRIC_v2". Line breaks
// around "=" are allowed. An annotation or "==" is not an assignment, and a triple-quoted value
// does not count as the Quoted form.
TEST(AssignmentSearch, NamesAreWholeRunsOfWordCharacters) {
  const struct {
    std::string_view text;
    AssignedValue form;
    std::optional<std::string_view> name;
  } cases[] = {
      {"x = 1; my_RUBRIC_v2 = 'a'", AssignedValue::Quoted, "my_RUBRIC_v2"},
      {"rubric = \"\"\"a\"\"\"; judge = 'b'", AssignedValue::Quoted, "judge"},
      {"rubric = \"\"\"a\"\"\"", AssignedValue::TripleQuoted, "rubric"},
      {"rubric: str = 'a'", AssignedValue::Quoted, std::nullopt},
      {"rubric\n=\n'a'", AssignedValue::Quoted, "rubric"},
      {"jUdGe == 'a'", AssignedValue::Quoted, std::nullopt},
      {"JUDGEMENT = ['a']", AssignedValue::Bracketed, "JUDGEMENT"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(find_assigned_name(c.text, kRubricWords, true, c.form), c.name) << c.text;
  }
  // With the third argument false, the upper-case "RUBRIC" no longer matches the word "rubric".
  EXPECT_EQ(find_assigned_name("RUBRIC = 'a'", kRubricWords, false, AssignedValue::Quoted),
            std::nullopt);
}

// The name is also found inside "xr", and a value may end at a different quote mark. A
// triple-quoted value that holds a lone quote is passed over for the next one, which may span a
// line break.
TEST(AssignmentSearch, ValuesOfTheFirstReadableAssignment) {
  const struct {
    std::string_view text;
    std::string_view name;
    AssignedValue form;
    std::optional<std::string_view> value;
  } cases[] = {
      {"r = \"\"\"x\"\"\"; r = 'y'", "r", AssignedValue::Quoted, "y"},
      {"xr = 'a\"", "r", AssignedValue::Quoted, "a"},
      {"r = 'never closed", "r", AssignedValue::Quoted, std::nullopt},
      {"r = \"\"\"a\"b\"\"\"; r = \"\"\"c\nd\"\"\"", "r", AssignedValue::TripleQuoted, "c\nd"},
      {"r = \"\"\"unclosed", "r", AssignedValue::TripleQuoted, std::nullopt},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(find_assigned_text(c.text, c.name, c.form), c.value) << c.text;
  }
}

// url becomes the text fact endpoint, true becomes the float 1.0 and 2.9 is truncated to the
// integer 2. The keys come out in the order endpoint, timeout, max_retries.
TEST(ToolMetadata, NonTextValuesReadAsTheInterpreterWould) {
  Value arg_data = Value::dict();
  Value arguments = Value::dict();
  Value keywords = Value::dict();
  keywords["url"] = Value(7);
  keywords["timeout"] = Value(true);
  keywords["retries"] = Value(2.9);
  arguments["keyword_args"] = keywords;
  arg_data["arguments"] = arguments;
  Value facts = extract_tool_metadata(arg_data);
  EXPECT_EQ(facts.as_dict().keys(),
            (std::vector<std::string>{"endpoint", "timeout", "max_retries"}));
  EXPECT_EQ(*facts.get("endpoint"), Value("7"));
  EXPECT_EQ(*facts.get("timeout"), Value(1.0));
  EXPECT_EQ(*facts.get("max_retries"), Value(2));
  // Missing or malformed levels read as no keywords.
  EXPECT_TRUE(extract_tool_metadata(Value("x")).as_dict().empty());
  arg_data["arguments"] = Value::list();
  EXPECT_TRUE(extract_tool_metadata(arg_data).as_dict().empty());
}

}  // namespace
}  // namespace kestrun::scanner::ast_scanner

#include "scanner/core/gitingest_preprocessor/prompt_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scanner/core/gitingest_preprocessor/primitives.h"

namespace kestrun::scanner::gitingest_preprocessor {
namespace {

// A block as "label|content|function_context|variable_name" ("-" for none, "" when absent).
std::vector<std::string> summary(const lang::List& blocks) {
  std::vector<std::string> lines;
  for (const lang::Value& block : blocks) {
    const lang::Value* context = block.get("function_context");
    const lang::Value* variable = block.get("variable_name");
    lines.push_back(block.get("detected_pattern")->as_str() + "|" + block.get("content")->as_str() +
                    "|" + (context->is_none() ? "-" : context->as_str()) + "|" +
                    (variable ? variable->as_str() : ""));
  }
  return lines;
}

std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(ExtractPromptBlocks, RecordFieldsInOrder) {
  lang::List blocks = extract_prompt_blocks("SYSTEM: You are a careful assistant.", "a.py");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].as_dict().keys(),
            (std::vector<std::string>{"path", "type", "content", "detected_pattern",
                                      "function_context"}));
  EXPECT_EQ(*blocks[0].get("path"), lang::Value("a.py"));
  EXPECT_EQ(*blocks[0].get("type"), lang::Value("prompt_block"));
}

TEST(ExtractPromptBlocks, DetectorsInOrderWithTheirTexts) {
  struct Case {
    std::string name;
    std::string path;
    std::string content;
    std::vector<std::string> expected;
  };
  const std::string twenty = "abcdefghij klmnopqrs";  // 20 characters
  for (const Case& c : std::vector<Case>{
           {"a marker ends before any capitalised word and colon",
            "notes.txt",
            "PROMPT: Summarise the text below\nkindly.\nUSER: What is in the report today?",
            {"prompt_marker|Summarise the text below\nkindly.|-|",
             "user_marker|What is in the report today?|-|"}},
           {"markers inside words",
            "notes.txt",
            "SYSTEM_PROMPT: " + twenty,
            {"prompt_marker|" + twenty + "|-|"}},
           {"thresholds count characters, not bytes",
            "notes.txt",
            "SYSTEM: " + repeat("é", 19) + "\nUSER: " + repeat("é", 20),
            {"user_marker|" + repeat("é", 20) + "|-|"}},
           {"tags in any letter case",
            "notes.txt",
            "<SYSTEM> " + twenty + " </system>",
            {"xml_system|" + twenty + "|-|"}},
           {"headings only in Markdown", "notes.txt", "### " + twenty, {}},
           {"headings in Markdown",
            "notes.md",
            "### " + twenty + "\n### second heading here!",
            {"markdown_header|" + twenty + "|-|", "markdown_header|second heading here!|-|"}},
           {"triple-quoted string",
            "app.py",
            "def build():\n    text = \"\"\"\n    You are a grader. Grade the answer below with "
            "care.\n    \"\"\"\n",
            {"triple_quoted_string|\n    You are a grader. Grade the answer below with care.\n    "
             "|build|"}},
           {"triple-quoted strings need 50 characters, a line feed and a keyword",
            "app.py",
            "a = \"\"\"\nYou are nice and this text has exactly 49 chars.\"\"\"\n"
            "b = '''Explain this in one long line without any line feed.'''\n"
            "c = \"\"\"\nThis text is surely long enough but it holds no keyword.\n\"\"\"\n"
            "d = \"\"\"\nYou are nice and this text has exactly 50 chars..\"\"\"\n",
            {"triple_quoted_string|\nYou are nice and this text has exactly 50 chars..|__main__|"}},
           {"f-string",
            "app.py",
            "def build():\n    msg = f\"Hello {name}\\nBye\"\n    return msg\n",
            {"single_line_fstring|Hello {name}\nBye|build|msg"}},
           {"template constructor",
            "app.py",
            "t = PromptTemplate.from_template(\n    \"Answer the question: {q}\" )\n",
            {"quoted_string|Answer the question: {q}|__main__|"}},
           {"string piped into a model",
            "app.py",
            "chain_text = \"Summarise the following text\"\nchain = prompt | self.llm\n",
            {"quoted_string|Summarise the following text|__main__|"}},
           {"a triple-quoted f-string is no f-string block",
            "app.py",
            "x = f\"\"\"Hi {a}\"\"\"",
            {}},
           {"the earlier detector keeps a shared text",
            "app.py",
            "SYSTEM: You are a helpful assistant today\nX: end\n"
            "x = f\"You are a helpful assistant today\"\n",
            {"system_marker|You are a helpful assistant today|__main__|"}},
           {"Python detectors stay off elsewhere", "notes.txt", "msg = f\"Hello {name}\"", {}},
       }) {
    EXPECT_EQ(summary(extract_prompt_blocks(c.content, c.path)), c.expected) << c.name;
  }
}

TEST(ExtractPromptBlocks, DeDuplicatesAndSaysSoInDebugMode) {
  std::vector<std::string> lines;
  set_debug_printer([&](std::string_view line) { lines.emplace_back(line); });
  lang::List blocks = extract_prompt_blocks(
      "<system>Hello world, this is long!!</system>\n"
      "PROMPT: Hello world, this is long\nPROMPT: hello   world, this is LONG!",
      "notes.txt");
  set_debug_printer(nullptr);
  EXPECT_EQ(summary(blocks), (std::vector<std::string>{
                                 "prompt_marker|Hello world, this is long|-|",
                                 "xml_system|Hello world, this is long!!|-|",
                             }));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[GITINGEST] De-duplicated 1 redundant prompt blocks",
                       "[DEBUG extract_prompt_blocks] Pre-dedup: 3, Post-dedup: 2",
                   }));
}

}  // namespace
}  // namespace kestrun::scanner::gitingest_preprocessor

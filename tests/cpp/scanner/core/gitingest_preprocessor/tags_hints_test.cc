/*
 * Checks two extractors. extract_compliance_tags turns keyword hits in a file's text into sorted
 * tag names. extract_symbolic_hints builds an ordered dict from a file's content, path and file
 * type: path forms, sorted variable and function names, prompt keywords, and a qualified variable
 * name. Each test loops over a table of cases and streams the input on failure, so a failing row
 * names itself.
 */
#include "scanner/core/gitingest_preprocessor/tags_hints.h"

#include <gtest/gtest.h>

namespace kestrun::scanner::gitingest_preprocessor {
namespace {

using Names = std::vector<std::string>;

// Flattens a list Value of text items into plain strings, so whole lists compare with EXPECT_EQ
// and print readably.
Names texts(const lang::Value& list) {
  Names out;
  for (const lang::Value& item : list.as_list()) out.push_back(item.as_str());
  return out;
}

// Matching is by substring of the lower-cased text, so "Licensed" gives license, "Irresponsible"
// gives responsible_ai and "audited" gives audit. The second row shows that the underscore form
// "model_card" and the word "ethics" give no tag, while "Model Card" and "ethical" do.
TEST(ExtractComplianceTags, SubstringsOfTheLowerCasedTextSorted) {
  struct Case {
    const char* content;
    Names expected;
  };
  for (const Case& c : std::vector<Case>{
           {"Licensed to you. Irresponsible use is audited.",
            {"audit", "license", "responsible_ai"}},
           {"see model_card and ethics", {}},
           {"Model Card: ethical PRIVACY", {"ethics", "model_card", "privacy"}},
           {"license policy responsible model card governance compliance ethical privacy "
            "security audit",
            {"audit", "compliance", "ethics", "governance", "license", "model_card", "policy",
             "privacy", "responsible_ai", "security"}},
       }) {
    // The second argument is the same for every row, so only the content decides the tags.
    EXPECT_EQ(extract_compliance_tags(c.content, "LICENSE"), c.expected) << c.content;
  }
}

TEST(ExtractSymbolicHints, KeysInOrderForAPythonModule) {
  // Upper-case assignments are taken at any indent (LOCAL_TEMPLATE), but "AB" and the lower-case
  // "inner" are not. "def run" and "class Agent(Base):" count as functions; "async def later" and
  // "class helper:" without parentheses do not.
  lang::Value hints = extract_symbolic_hints(
      "SYSTEM_PROMPT = PromptTemplate(\"x\")\nMAX_TOKENS = 5\nAB = 1\n"
      "def run():\n    inner = ChatPromptTemplate.from_messages([])\n"
      "    LOCAL_TEMPLATE = PromptTemplate(\"y\")\n"
      "async def later():\n    pass\nclass Agent(Base):\nclass helper:\n"
      "text = \"USER: hi ### <system>\"\n",
      "src/app/agent.py", "python_file");
  // The key order is fixed and does not depend on what was found.
  EXPECT_EQ(hints.as_dict().keys(),
            (Names{"file_name", "repo_relative_path", "module_name", "dotted_module_path",
                   "variable_names", "function_names", "prompt_keywords", "function_context",
                   "qualified_var"}));
  EXPECT_EQ(hints["file_name"], lang::Value("agent"));
  EXPECT_EQ(hints["repo_relative_path"], lang::Value("src/app/agent.py"));
  EXPECT_EQ(hints["module_name"], lang::Value("agent"));
  // Slashes become dots and the ".py" suffix is dropped: "src/app/agent.py" gives "src.app.agent".
  EXPECT_EQ(hints["dotted_module_path"], lang::Value("src.app.agent"));
  EXPECT_EQ(texts(hints["variable_names"]),
            (Names{"LOCAL_TEMPLATE", "MAX_TOKENS", "SYSTEM_PROMPT"}));
  EXPECT_EQ(texts(hints["function_names"]), (Names{"Agent", "run"}));
  // Keywords are deduplicated and sorted bytewise, so "###" and "<system>" come before the
  // capitalised names.
  EXPECT_EQ(texts(hints["prompt_keywords"]),
            (Names{"###", "<system>", "ChatPromptTemplate", "PromptTemplate", "USER:"}));
  EXPECT_TRUE(hints["function_context"].is_none());
  // The first name found, before sorting: the first pattern's first match.
  EXPECT_EQ(hints["qualified_var"], lang::Value("agent.SYSTEM_PROMPT"));
}

// The file type decides which name lists are filled. A python_file gets both lists and a qualified
// name. A prompt_file keeps functions only. A prompt_block keeps variables only. A compliance_file
// or other_file gets neither, and its module name and dotted path are empty.
TEST(ExtractSymbolicHints, PathFormsAndTheFileTypeGate) {
  struct Case {
    const char* path;
    const char* type;
    const char* file_name;
    const char* module_name;
    const char* dotted;
    Names variables;
    Names functions;
    const char* qualified;  // nullptr for none
  };
  // One content for every row, so the differences come only from path and type.
  const char* content = "SYSTEM_PROMPT = 1\ndef run():\n    pass\n";
  for (const Case& c : std::vector<Case>{
           {"src/pyutils/tools.py",
            "python_file",
            "tools",
            "tools",
            "src.pyutils.tools",
            {"SYSTEM_PROMPT"},
            {"run"},
            "tools.SYSTEM_PROMPT"},
           {"./pkg\\mod.py",
            "python_file",
            "pkg\\mod",
            "pkg\\mod",
            "pkg.mod",
            {"SYSTEM_PROMPT"},
            {"run"},
            "pkg\\mod.SYSTEM_PROMPT"},
           {"app/prompts.py",
            "prompt_file",
            "prompts",
            "prompts",
            "app.prompts",
            {},
            {"run"},
            nullptr},
           {"docs/README.md", "compliance_file", "README", "", "", {}, {}, nullptr},
           {"prompts/a.md", "prompt_block", "a", "", "", {"SYSTEM_PROMPT"}, {}, nullptr},
           {"conf/.env", "other_file", ".env", "", "", {}, {}, nullptr},
       }) {
    lang::Value hints = extract_symbolic_hints(content, c.path, c.type);
    EXPECT_EQ(hints["file_name"], lang::Value(c.file_name)) << c.path;
    EXPECT_EQ(hints["module_name"], lang::Value(c.module_name)) << c.path;
    EXPECT_EQ(hints["dotted_module_path"], lang::Value(c.dotted)) << c.path;
    EXPECT_EQ(texts(hints["variable_names"]), c.variables) << c.path;
    EXPECT_EQ(texts(hints["function_names"]), c.functions) << c.path;
    // A default lang::Value is the none the extractor gives when there is no qualified name.
    EXPECT_EQ(hints["qualified_var"], c.qualified ? lang::Value(c.qualified) : lang::Value())
        << c.path;
  }
}

}  // namespace
}  // namespace kestrun::scanner::gitingest_preprocessor

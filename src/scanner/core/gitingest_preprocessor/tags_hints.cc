/*
 * Turns one file's text and path into governance tags and a symbol-hints map.
 * extract_compliance_tags checks the lowercased text for fixed keywords. extract_symbolic_hints
 * takes the file name and dotted module path from the path. It takes variable names from the
 * pattern finders (prompt blocks and Python files only), def and class names for .py files, and
 * prompt markers found literally in the text. Every list in the map is sorted and distinct.
 */
#include "scanner/core/gitingest_preprocessor/tags_hints.h"

#include <array>
#include <optional>
#include <utility>

#include "lang/path.h"
#include "lang/regex.h"
#include "lang/text.h"
#include "scanner/core/gitingest_preprocessor/linear_patterns.h"
#include "scanner/core/gitingest_preprocessor/primitives.h"

namespace kestrun::scanner::gitingest_preprocessor {

namespace {

// Plain substring tests on the lowercased text, so case is ignored and a keyword also matches
// inside longer words. For example, "privacy policy" yields both "privacy" and "policy".
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kComplianceKeywords = {{
    {"license", "license"},
    {"policy", "policy"},
    {"responsible", "responsible_ai"},
    {"model card", "model_card"},
    {"governance", "governance"},
    {"compliance", "compliance"},
    {"ethical", "ethics"},
    {"privacy", "privacy"},
    {"security", "security"},
    {"audit", "audit"},
}};

// Matched case-sensitively as raw substrings, so "###" is found in any line with three or more
// hashes.
constexpr std::array<std::string_view, 15> kPromptMarkers = {
    "PromptTemplate", "ChatPromptTemplate",
    "SystemMessage",  "HumanMessage",
    "AIMessage",      "from_template",
    "PROMPT:",        "INSTRUCTION:",
    "SYSTEM:",        "USER:",
    "ASSISTANT:",     "###",
    "<system>",       "<user>",
    "<assistant>",
};

// Keeps the vector's order, so callers sort before converting.
lang::Value text_list(const std::vector<std::string>& values) {
  lang::Value list = lang::Value::list();
  for (const std::string& value : values) list.append(value);
  return list;
}

// Constants and prompt-template variables, in the order the patterns find them.
std::vector<std::string> variable_names(std::string_view content) {
  std::vector<std::string> names;
  const auto collect = [&](const PatternMatch& match) {
    // The match span holds offsets into content; end is exclusive.
    names.emplace_back(content.substr(match.name.start, match.name.end - match.name.start));
  };
  if (content.find("PromptTemplate") != std::string_view::npos) {  // all three need it
    find_constructor_assignments(content, "PromptTemplate", false, collect);
    find_constructor_assignments(content, "ChatPromptTemplate", false, collect);
    find_constructor_assignments(content, "PromptTemplate", true, collect);
  }
  // Constants are searched for whether or not the text mentions PromptTemplate.
  find_line_start_constants(content, collect);
  return names;
}

std::vector<std::string> defined_names(std::string_view content) {
  // Static, so each pattern is compiled once. kMultiline lets ^ match at every line start. def
  // accepts any identifier, but class only names that start uppercase and are followed by ':' or
  // '('.
  static const lang::Regex kDef("^" + kIndentation + R"(def\s+([a-zA-Z_][a-zA-Z0-9_]*)\s*\()",
                                lang::kMultiline);
  static const lang::Regex kClass("^" + kIndentation + R"(class\s+([A-Z][a-zA-Z0-9_]*)\s*[:\(])",
                                  lang::kMultiline);
  const lang::RegexSubject subject(content);
  std::vector<std::string> names;
  // All def names come first, then class names; the caller sorts them anyway.
  for (const lang::Match& match : line_statement_matches(kDef, subject, "def")) {
    names.emplace_back(match.group(1));
  }
  for (const lang::Match& match : line_statement_matches(kClass, subject, "class")) {
    names.emplace_back(match.group(1));
  }
  return names;
}

}  // namespace

std::vector<std::string> extract_compliance_tags(std::string_view content,
                                                 std::string_view /*file_path*/) {
  std::string lowered = lang::text::lower(content);
  std::vector<std::string> tags;
  for (const auto& [keyword, tag] : kComplianceKeywords) {
    if (lowered.find(keyword) != std::string::npos) tags.emplace_back(tag);
  }
  return sorted_distinct(std::move(tags));
}

lang::Value extract_symbolic_hints(std::string_view content, std::string_view file_path,
                                   std::string_view file_type) {
  // The suffix test is case-sensitive, so ".PY" files get no module path or function names.
  bool python = file_path.ends_with(".py");
  std::string file_name = lang::path::stem(file_path);
  std::string dotted_module_path;
  if (python) {
    // Both separators become dots, the ".py" is cut and leading dots are stripped. For example,
    // "./pkg\\mod.py" becomes "..pkg.mod.py", then "..pkg.mod", then "pkg.mod".
    std::string dotted = lang::text::replace(lang::text::replace(file_path, "/", "."), "\\", ".");
    dotted.resize(dotted.size() - 3);  // the final ".py"
    dotted_module_path = lang::text::lstrip(dotted, ".");
  }
  std::vector<std::string> variables;
  if (file_type == "prompt_block" || file_type == "python_file")
    variables = variable_names(content);
  std::vector<std::string> functions;
  if (python) functions = defined_names(content);
  std::vector<std::string> keywords;
  for (std::string_view marker : kPromptMarkers) {
    if (content.find(marker) != std::string_view::npos) keywords.emplace_back(marker);
  }

  lang::Value hints = lang::Value::dict();
  hints["file_name"] = file_name;
  hints["repo_relative_path"] = file_path;
  // Non-Python files get an empty string here rather than null.
  hints["module_name"] = python ? file_name : "";
  hints["dotted_module_path"] = dotted_module_path;
  // Copied, not moved, because variables.front() is still read for qualified_var below.
  hints["variable_names"] = text_list(sorted_distinct(variables));
  hints["function_names"] = text_list(sorted_distinct(std::move(functions)));
  hints["prompt_keywords"] = text_list(sorted_distinct(std::move(keywords)));
  // Always null as built here.
  hints["function_context"] = lang::Value();
  // Uses the first variable in the finders' order, not the sorted one. For example, stem "prompts"
  // with first find "SYSTEM" gives "prompts.SYSTEM". It is null without Python, variables or a
  // stem.
  hints["qualified_var"] = python && !variables.empty() && !file_name.empty()
                               ? lang::Value(file_name + "." + variables.front())
                               : lang::Value();
  return hints;
}

}  // namespace kestrun::scanner::gitingest_preprocessor

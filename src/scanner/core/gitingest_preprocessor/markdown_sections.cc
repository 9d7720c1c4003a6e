/*
 * Splits Markdown at lines that start with "## " followed by an upper-case, digit or underscore
 * name; each section runs from the end of its header match to the next header or the end of text.
 */
#include "scanner/core/gitingest_preprocessor/markdown_sections.h"

#include "lang/regex.h"
#include "lang/text.h"

namespace kestrun::scanner::gitingest_preprocessor {

std::vector<std::pair<std::string, std::string>> split_markdown_prompt_sections(
    std::string_view content) {
  static const lang::Regex kHeader(R"(^##\s+([A-Z0-9_]+))", lang::kMultiline);
  std::vector<lang::Match> headers = kHeader.finditer(content);
  std::vector<std::pair<std::string, std::string>> sections;
  for (size_t k = 0; k < headers.size(); ++k) {
    size_t start = headers[k].end();
    // The match ends after the name, so the rest of a header line such as "## NAME extra" begins
    // that section's text.
    size_t end = k + 1 < headers.size() ? headers[k + 1].start() : content.size();
    std::string text = lang::text::strip(content.substr(start, end - start));
    if (!text.empty()) sections.emplace_back(std::string(headers[k].group(1)), std::move(text));
  }
  return sections;
}

}  // namespace kestrun::scanner::gitingest_preprocessor

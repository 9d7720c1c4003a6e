// Cuts a Markdown prompt file into named sections at its "## NAME" header lines.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrun::scanner::gitingest_preprocessor {

// (name, text) pairs in file order; sections whose text is only white space are left out.
std::vector<std::pair<std::string, std::string>> split_markdown_prompt_sections(
    std::string_view content);

}  // namespace kestrun::scanner::gitingest_preprocessor

// The two derived forms of a prompt text that both the source scanner and the digest
// preprocessor hash, so that one prompt is recognised wherever it appears.
#pragma once

#include <string>
#include <string_view>

namespace kestrun::scanner {

// Every run of white space (re's \s) replaced by one space.
std::string collapse_white_space(std::string_view text);
// Lower-cased, white-space runs collapsed to one space, trailing ".!?,;:" and white space cut.
std::string normalize_prompt_text(std::string_view text);
// {...} placeholders alone replaced by "{VAR}" (the regular expression \{[^}]+\}).
std::string replace_brace_placeholders(std::string_view text);
// {...}, ${...} and %(...)s placeholders of the raw text replaced by "{VAR}", in that order.
std::string template_prompt_text(std::string_view text);

}  // namespace kestrun::scanner

// The components of a dotted call text ("a.b.c" has a, b and c), as the call rules see them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrun::scanner::ast_scanner {

std::vector<std::string_view> dotted_components(std::string_view text);
// The part after the last "." (the whole text without one).
std::string_view last_component(std::string_view text);

// A call text with its lower-cased form, both split once, for the rules that all read them.
// The lower-cased components stand for the lower-cased components of the text: lower-casing
// neither adds nor removes a ".", and the rules only look for ASCII words in them.
struct CallText {
  explicit CallText(std::string_view call_string);
  CallText(const CallText&) = delete;
  CallText& operator=(const CallText&) = delete;

  std::string_view text;
  std::string lower;
  std::vector<std::string_view> components;
  std::vector<std::string_view> lower_components;
};

}  // namespace kestrun::scanner::ast_scanner

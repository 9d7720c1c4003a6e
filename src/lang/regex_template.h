// Python's replacement templates for sub(): "\1", "\g<name>", "\n" and the other escapes.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lang/regex.h"

namespace kestrun::lang {

struct RegexGroupNames {
  std::unordered_map<std::string, int> index;
};

namespace regex_detail {

class ReplacementTemplate {
 public:
  // Throws PyError(ValueError) with the interpreter's message for a bad escape or group
  // reference, and PyError(IndexError) for an unknown group name.
  ReplacementTemplate(std::string_view text, size_t group_count, const RegexGroupNames& names);
  // Appends the expansion for one match; groups that did not take part give "".
  void expand(const Match& match, std::string& out) const;

 private:
  struct Piece {
    std::string literal;
    int group = -1;  // -1 for literal text
  };
  std::vector<Piece> pieces_;
};

}  // namespace regex_detail
}  // namespace kestrun::lang

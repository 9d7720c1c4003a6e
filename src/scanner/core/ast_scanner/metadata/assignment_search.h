// Finds assignments in a window of source text, with the results of the regular expressions
//   (\w*(?:WORD|...)\w*)\s*=\s*<opening>      and      <name>\s*=\s*<opening>(value)<closing>
// (Python's \w and \s) in time linear in the window. The regular expressions themselves
// backtrack quadratically on a long run of word characters.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace kestrun::scanner::ast_scanner {

enum class AssignedValue {
  Quoted,        // ' or ", but not the first quote of """; the value runs to the next quote
  TripleQuoted,  // """, the value runs to the next " which must open """
  Bracketed,     // { or [
};

// The first run of word characters that contains one of `words` and is assigned a value of
// the given form. With `ignore_case`, `words` are lower-case ASCII, matched as re.IGNORECASE
// matches them.
std::optional<std::string_view> find_assigned_name(std::string_view text,
                                                   std::span<const std::string_view> words,
                                                   bool ignore_case, AssignedValue form);

// The value of the first assignment of a quoted or triple-quoted text to `name` (matched
// exactly, also inside a longer word).
std::optional<std::string_view> find_assigned_text(std::string_view text, std::string_view name,
                                                   AssignedValue form);

}  // namespace kestrun::scanner::ast_scanner

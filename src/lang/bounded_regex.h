// Regular expressions of Python's syntax that can be searched in time bounded by the product of
// subject and pattern length, whatever either holds: literals, escaped punctuation, sets, ".",
// "^", "$", groups, alternation and the quantifiers "*", "+" and "?" (lazy or not). The
// pattern's automaton is simulated over all its states at once, so no input makes a search
// backtrack; a search answers only whether the pattern matches somewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrun::lang {

class BoundedRegex {
 public:
  // nullopt when the pattern uses anything else (class escapes, back references, look-around,
  // counted repeats, flags) or is not a valid pattern; Regex gives the interpreter's error.
  static std::optional<BoundedRegex> compile(std::string_view pattern);
  // Why compile refused the pattern: the interpreter's error for one that is not valid.
  static std::string refusal(std::string_view pattern);
  // The pattern in RE2's syntax with the same answers on UTF-8 subjects, so that many can be
  // searched at once: every character spelled by its code point, so that no construct reads
  // differently there. nullopt where compile refuses, or where a "$" has more than the end of
  // the subject after it (RE2 has no zero-width "before a final line feed").
  static std::optional<std::string> re2_syntax(std::string_view pattern);

  // The runs of consecutive characters that every match holds in that order, each character
  // given by what it may be: only characters outside every repeat, option and alternative, and
  // only those that take at most `largest` characters (a plain one, a set not negated); a run
  // ends at any other. Empty where compile refuses the pattern.
  static std::vector<std::vector<std::u32string>> required_runs(std::string_view pattern,
                                                                size_t largest);

  // re.search(pattern, subject) is not None; the subject is UTF-8.
  bool search(std::string_view subject) const;

 private:
  // The kinds that read a character come first.
  enum class Kind : uint8_t { Char, Set, AnyButNewline, Split, Jump, Start, End, Match };
  // Eight bytes, since an ignore file can hold a million patterns.
  struct State {
    uint32_t kind : 3;
    uint32_t negated : 1;  // of a Set
    uint32_t out : 28;
    // A Char's code point, a Set's entry in ranges_ (its size, then its ranges), a Split's
    // second exit.
    uint32_t arg;
  };
  static constexpr uint32_t kMaxStates = 1u << 28;
  class Builder;

  bool accepts(const State& state, char32_t c) const;
  // The characters the state takes, nullopt when they are more than `largest` or it takes none.
  std::optional<std::u32string> members(uint32_t index, size_t largest) const;

  std::vector<State> states_;
  std::vector<std::pair<char32_t, char32_t>> ranges_;  // of every Set, inclusive
  uint32_t start_ = 0;
  uint32_t shortest_ = 0;  // characters in the shortest match
  bool anchored_ = false;  // a match can only start at the subject's start
};

}  // namespace kestrun::lang

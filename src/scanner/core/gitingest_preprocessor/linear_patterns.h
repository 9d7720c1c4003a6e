// The preprocessor's patterns that a backtracking engine runs in super-linear time on long lines (a
// long word retried from each of its characters, a missing closing quote or tag searched again for
// every opening one), matched by hand with the same leftmost, non-overlapping results, handed to
// `visit` in text order as they are found (a text may hold millions). Offsets are bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "lang/regex.h"

namespace kestrun::scanner::gitingest_preprocessor {

struct Span {
  size_t start;
  size_t end;
  bool operator==(const Span&) const = default;
};

struct PatternMatch {
  Span whole;
  Span name;  // the assigned name, where the pattern has one
  Span text;  // the quoted or enclosed text, where the pattern has one
  bool operator==(const PatternMatch&) const = default;
};

using MatchVisitor = std::function<void(const PatternMatch&)>;

// "(\w+)\s*=\s*f(["'])((?:(?!\2).)*?)\2" with dot-all.
void find_fstring_assignments(std::string_view text, const MatchVisitor& visit);
// "(\w+)\s*=\s*(["'])(.+?)\2[^|]*\|[^|]*(?:llm|self\.llm)" with dot-all.
void find_piped_model_assignments(std::string_view text, const MatchVisitor& visit);
// "PromptTemplate\.from_template\s*\(\s*(["'])(.+?)\1\s*\)" with dot-all.
void find_template_constructor_calls(std::string_view text, const MatchVisitor& visit);
// "<tag>(.*?)</tag>" with dot-all and ignore-case; `opening` and `closing` are the tags.
void find_tagged_texts(std::string_view text, std::string_view opening, std::string_view closing,
                       const MatchVisitor& visit);
// The same with the tags compiled once, ignoring case.
void find_tagged_texts(const lang::RegexSubject& text, const lang::Regex& opening,
                       const lang::Regex& closing, const MatchVisitor& visit);
// "^([A-Z][A-Z0-9_]{2,})\s*=" with multi-line: constants assigned at the start of a line.
void find_line_start_constants(std::string_view text, const MatchVisitor& visit);
// "([A-Z][A-Z0-9_]{2,})\s*=\s*<constructor>" or, with `any_identifier`,
// "([a-zA-Z_][a-zA-Z0-9_]*)\s*=\s*<constructor>", for a constructor name made of letters.
void find_constructor_assignments(std::string_view text, std::string_view constructor,
                                  bool any_identifier, const MatchVisitor& visit);

}  // namespace kestrun::scanner::gitingest_preprocessor

// The preprocessor's patterns that a backtracking engine runs in super-linear time on long lines (a
// long word retried from each of its characters, a missing closing quote or tag searched again for
// every opening one), matched by hand with the same leftmost, non-overlapping results. Offsets are
// bytes.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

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

// "(\w+)\s*=\s*f(["'])((?:(?!\2).)*?)\2" with dot-all.
std::vector<PatternMatch> find_fstring_assignments(std::string_view text);
// "(\w+)\s*=\s*(["'])(.+?)\2[^|]*\|[^|]*(?:llm|self\.llm)" with dot-all.
std::vector<PatternMatch> find_piped_model_assignments(std::string_view text);
// "PromptTemplate\.from_template\s*\(\s*(["'])(.+?)\1\s*\)" with dot-all.
std::vector<PatternMatch> find_template_constructor_calls(std::string_view text);
// "<tag>(.*?)</tag>" with dot-all and ignore-case; `opening` and `closing` are the tags.
std::vector<PatternMatch> find_tagged_texts(std::string_view text, std::string_view opening,
                                            std::string_view closing);
// The same with the tags compiled once, ignoring case.
std::vector<PatternMatch> find_tagged_texts(const lang::RegexSubject& text,
                                            const lang::Regex& opening, const lang::Regex& closing);
// "^([A-Z][A-Z0-9_]{2,})\s*=" with multi-line: constants assigned at the start of a line.
std::vector<PatternMatch> find_line_start_constants(std::string_view text);
// "([A-Z][A-Z0-9_]{2,})\s*=\s*<constructor>" or, with `any_identifier`,
// "([a-zA-Z_][a-zA-Z0-9_]*)\s*=\s*<constructor>", for a constructor name made of letters.
std::vector<PatternMatch> find_constructor_assignments(std::string_view text,
                                                       std::string_view constructor,
                                                       bool any_identifier);

}  // namespace kestrun::scanner::gitingest_preprocessor

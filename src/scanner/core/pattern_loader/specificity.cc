/*
 * Scores a pattern for a call name. pattern_specificity weighs the pattern alone, and head_bonus
 * adds 200 when the pattern starts with the call's part before its first dot.
 */
#include "scanner/core/pattern_loader/specificity.h"

#include <algorithm>

#include "lang/utf8.h"

namespace kestrun::scanner::pattern_loader {

int64_t pattern_specificity(std::string_view pattern) {
  const auto count = [&](char c) {
    return static_cast<int64_t>(std::count(pattern.begin(), pattern.end(), c));
  };
  const int64_t stars = count('*');
  const int64_t marks = count('?');
  // Length counts UTF-8 code points, not wildcards. "openai.chat" scores 1000 + 110 + 50 = 1160,
  // while "a.b*" scores 0 + 30 + 50 − 100 = −20.
  const int64_t length = static_cast<int64_t>(lang::utf8::length(pattern)) - stars - marks;
  int64_t score = stars == 0 && marks == 0 ? 1000 : 0;
  score += length * 10;
  score += 50 * count('.');
  score -= 100 * stars;
  score -= 50 * marks;
  return score;
}

std::string_view call_head(std::string_view call_string) {
  // Without a ".", find gives npos and substr keeps the whole name.
  return call_string.substr(0, call_string.find('.'));
}

int64_t head_bonus(std::string_view pattern, std::string_view head) {
  // A call beginning with "." has an empty head, which every pattern starts with.
  return pattern.starts_with(head) ? 200 : 0;
}

int64_t calculate_specificity(std::string_view pattern, std::string_view match_string) {
  return pattern_specificity(pattern) + head_bonus(pattern, call_head(match_string));
}

}  // namespace kestrun::scanner::pattern_loader

#include "scanner/pipeline/literal_alternatives.h"

#include <cmath>

#include "lang/bounded_regex.h"
#include "lang/utf8.h"

namespace kestrun::scanner::pipeline {

namespace {

// A longer window costs the strings no more than this many characters.
constexpr size_t kLongestAlternative = 32;

// How much a window of the run tells about a text: a character of a string is worth some five
// bits of a name, and each doubling of the strings gives one back.
double selectivity(size_t length, size_t strings) {
  return 5.0 * static_cast<double>(length) - std::log2(static_cast<double>(strings));
}

}  // namespace

std::vector<std::string> literal_alternatives(std::string_view regex) {
  const std::vector<std::vector<std::u32string>> runs =
      lang::BoundedRegex::required_runs(regex, kMostAlternatives);
  const std::vector<std::u32string>* best_run = nullptr;
  size_t best_begin = 0;
  size_t best_end = 0;
  double best = 0;
  for (const std::vector<std::u32string>& run : runs) {
    // The longest window from each start within the bound on strings, found in one pass.
    size_t end = 0;
    size_t strings = 1;
    for (size_t begin = 0; begin < run.size(); ++begin) {
      while (end < run.size() && end - begin < kLongestAlternative &&
             strings * run[end].size() <= kMostAlternatives) {
        strings *= run[end++].size();
      }
      const size_t length = end - begin;
      if (length >= kShortestAlternative && (!best_run || selectivity(length, strings) > best)) {
        best_run = &run;
        best_begin = begin;
        best_end = end;
        best = selectivity(length, strings);
      }
      strings /= run[begin].size();
    }
  }
  std::vector<std::string> found;
  if (!best_run) return found;
  found.emplace_back();
  for (size_t at = best_begin; at < best_end; ++at) {
    std::vector<std::string> longer;
    for (const std::string& start : found) {
      for (const char32_t member : (*best_run)[at]) {
        longer.push_back(start);
        lang::utf8::append(longer.back(), member);
      }
    }
    found = std::move(longer);
  }
  return found;
}

}  // namespace kestrun::scanner::pipeline

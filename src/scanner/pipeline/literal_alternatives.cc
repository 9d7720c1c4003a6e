#include "scanner/pipeline/literal_alternatives.h"

#include <cmath>

#include "lang/bounded_regex.h"
#include "lang/utf8.h"

namespace kestrun::scanner::pipeline {

namespace {

// A longer window costs the strings no more than this many characters.
constexpr size_t kLongestAlternative = 32;
static_assert(kLongestAlternative * 4 <= UINT8_MAX, "a string's size in UTF-8 fits a byte");

// How much a window of the run tells about a text: a character of a string is worth some five
// bits of a name, and each doubling of the strings gives one back.
double selectivity(size_t length, size_t strings) {
  return 5.0 * static_cast<double>(length) - std::log2(static_cast<double>(strings));
}

}  // namespace

void append_literal_alternatives(std::string_view regex, std::string& bytes,
                                 std::vector<uint8_t>& sizes) {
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
  if (!best_run) return;
  // Each string is a number in the mixed radix of the sets' sizes, its last digit the last set.
  const std::u32string* const window = best_run->data() + best_begin;
  const size_t length = best_end - best_begin;
  size_t strings = 1;
  for (size_t at = 0; at < length; ++at) strings *= window[at].size();
  std::vector<size_t> digits(length);
  for (size_t string = 0; string < strings; ++string) {
    const size_t start = bytes.size();
    for (size_t at = 0; at < length; ++at) lang::utf8::append(bytes, window[at][digits[at]]);
    sizes.push_back(static_cast<uint8_t>(bytes.size() - start));
    for (size_t at = length; at-- > 0 && ++digits[at] == window[at].size();) digits[at] = 0;
  }
}

std::vector<std::string> literal_alternatives(std::string_view regex) {
  std::string bytes;
  std::vector<uint8_t> sizes;
  append_literal_alternatives(regex, bytes, sizes);
  std::vector<std::string> found;
  size_t start = 0;
  for (const uint8_t size : sizes) {
    found.push_back(bytes.substr(start, size));
    start += size;
  }
  return found;
}

}  // namespace kestrun::scanner::pipeline

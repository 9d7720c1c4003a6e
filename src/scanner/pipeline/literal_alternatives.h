// Strings one of which every match of a regular expression holds, for a pattern that holds no
// useful literal but requires consecutive characters each from a small set: "[qw][er]t" holds
// one of qet, qrt, wet, wrt. An index by these strings narrows such a pattern down to the texts
// that hold one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::scanner::pipeline {

// At most this many strings, so that a pattern costs the index a bounded multiple of its length.
inline constexpr size_t kMostAlternatives = 16;
// Shorter strings occur in too many texts to narrow anything down.
inline constexpr size_t kShortestAlternative = 3;

// The most selective such strings in UTF-8 (the longest, then the fewest), none when the pattern
// requires no kShortestAlternative consecutive characters that kMostAlternatives strings cover.
std::vector<std::string> literal_alternatives(std::string_view regex);

// The same strings appended to `bytes`, one after another, the size of each appended to `sizes`
// (a string is at most a few dozen characters): many patterns' strings then cost one buffer and
// a byte each instead of a string each.
void append_literal_alternatives(std::string_view regex, std::string& bytes,
                                 std::vector<uint8_t>& sizes);

}  // namespace kestrun::scanner::pipeline

// How specific a pattern is for a call name: literal patterns outrank wildcards, longer and
// more dotted patterns outrank shorter ones, and a pattern that starts with the call's first
// dotted part earns a bonus.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrun::scanner::pattern_loader {

// The score's part that depends on the pattern alone.
int64_t pattern_specificity(std::string_view pattern);
// The part of a call name before its first "." (all of it without one).
std::string_view call_head(std::string_view call_string);
// The bonus for a pattern that starts with the call's head (letter case significant).
int64_t head_bonus(std::string_view pattern, std::string_view head);

int64_t calculate_specificity(std::string_view pattern, std::string_view match_string);

}  // namespace kestrun::scanner::pattern_loader

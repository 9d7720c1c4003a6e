// What each kind of evidence adds to a candidate's score.
#pragma once

#include <cstdint>

namespace kestrun::scanner::merger {

constexpr int64_t kSymbolWeight = 1000;
constexpr int64_t kPathWeight = 500;
constexpr int64_t kBasenameWeight = 50;
constexpr int64_t kFunctionWeight = 800;
constexpr int64_t kSectionWeight = 600;
constexpr int64_t kTemplateHashWeight = 700;
constexpr int64_t kRawHashWeight = 650;
constexpr int64_t kNormalizedHashWeight = 600;

}  // namespace kestrun::scanner::merger

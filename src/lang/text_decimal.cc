#include <algorithm>

#include "lang/tables/unicode_tables.h"
#include "lang/text.h"

namespace kestrun::lang::text {

// Unicode encodes every decimal digit in a run of ten, 0 to 9, so each range of the table is
// whole runs and the value is the offset from the range's start, modulo ten.
int decimal_value(char32_t c) {
  const auto& ranges = tables::kDecimal.ranges;
  auto after =
      std::upper_bound(ranges.begin(), ranges.end(), c,
                       [](char32_t x, const tables::CodePointRange& r) { return x < r.first; });
  if (after == ranges.begin()) return -1;
  const tables::CodePointRange& range = *(after - 1);
  if (c > range.last) return -1;
  return static_cast<int>((c - range.first) % 10);
}

}  // namespace kestrun::lang::text

/*
 * Binary searches over the sorted generated tables: membership of a code point in a range table,
 * and a code point's mapping entry, or nullptr when it has none.
 */
#include <algorithm>

#include "lang/tables/unicode_tables.h"

namespace kestrun::lang::tables {

bool RangeTable::contains(char32_t c) const {
  auto it =
      std::upper_bound(ranges.begin(), ranges.end(), c,
                       [](char32_t value, const CodePointRange& r) { return value < r.first; });
  // Only the range just before the first one starting above c can hold it.
  return it != ranges.begin() && c <= std::prev(it)->last;
}

const CodePointMapping* MappingTable::find(char32_t c) const {
  auto it = std::lower_bound(
      entries.begin(), entries.end(), c,
      [](const CodePointMapping& m, char32_t value) { return m.code_point < value; });
  return it != entries.end() && it->code_point == c ? &*it : nullptr;
}

}  // namespace kestrun::lang::tables

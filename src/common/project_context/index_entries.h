// The entries of a git index file's content, read in the order git writes them.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace kestrun::common::project_context {

struct IndexEntry {
  uint32_t mode;
  uint32_t size;          // the file's size when git last looked at it, modulo 2^32
  std::string_view path;  // from the top of the work tree; valid during the call alone
};

// Calls `on_entry` with each entry of `index` in order while it returns true. False when it
// returned false, or when the content is not laid out as read here: SHA-1 object ids, version
// 2, 3 or 4, every entry in this file and in order (no split or sparse index, no end-of-entries
// table, which git reading with threads follows instead of the order).
bool for_each_index_entry(std::string_view index,
                          const std::function<bool(const IndexEntry&)>& on_entry);

}  // namespace kestrun::common::project_context

#include "host/system_memory.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lang/errors.h"
#include "lang/path.h"
#include "lang/regular_file.h"

namespace kestrun::host {

namespace {

// A limit file holds one number, or "max"; sysfs gives each of its files the size of a page.
constexpr size_t kLargestLimitFile = 4096;
constexpr size_t kLargestGroupsFile = size_t{64} << 10;

uint64_t limit_in(const std::string& file) {
  std::string text;
  try {
    text = lang::read_regular_file(file, kLargestLimitFile);
  } catch (const lang::OsError&) {
    return UINT64_MAX;
  }
  uint64_t limit = 0;
  size_t digits = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    if (limit > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    limit = limit * 10 + static_cast<uint64_t>(text[digits] - '0');
  }
  return digits == 0 ? UINT64_MAX : limit;
}

// The smallest limit in `file_name` of the group folder `group` below `hierarchy` and of each
// folder above it, the hierarchy's root included.
uint64_t smallest_limit(const std::string& hierarchy, std::string_view group,
                        std::string_view file_name) {
  const std::string folder = lang::path::normalize(lang::path::join("/", group));
  uint64_t smallest = limit_in(lang::path::join(hierarchy, file_name));
  // A group outside this namespace's root shows as above it: only the root is known then.
  if (std::ranges::count(lang::path::parts(folder), "..") > 0) return smallest;
  std::string_view below = std::string_view(folder).substr(1);
  while (!below.empty()) {
    smallest = std::min(smallest,
                        limit_in(lang::path::join(lang::path::join(hierarchy, below), file_name)));
    const size_t slash = below.rfind('/');
    below = below.substr(0, slash == std::string_view::npos ? 0 : slash);
  }
  return smallest;
}

// Whether a comma-separated list of controllers holds the memory controller.
bool names_memory(std::string_view controllers) {
  while (true) {
    const size_t comma = controllers.find(',');
    if (controllers.substr(0, comma) == "memory") return true;
    if (comma == std::string_view::npos) return false;
    controllers.remove_prefix(comma + 1);
  }
}

}  // namespace

uint64_t group_memory_limit(std::string_view self_groups, const std::string& groups_root) {
  uint64_t smallest = UINT64_MAX;
  // Each line: hierarchy number, controllers (comma-separated; none for the unified one), path.
  while (!self_groups.empty()) {
    const size_t end = std::min(self_groups.find('\n'), self_groups.size());
    const std::string_view line = self_groups.substr(0, end);
    self_groups.remove_prefix(std::min(end + 1, self_groups.size()));
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view group = line.substr(second + 1);
    if (controllers.empty()) {
      for (const char* mount : {"", "unified"}) {
        smallest = std::min(
            smallest, smallest_limit(lang::path::join(groups_root, mount), group, "memory.max"));
      }
    } else if (names_memory(controllers)) {
      smallest = std::min(smallest, smallest_limit(lang::path::join(groups_root, "memory"), group,
                                                   "memory.limit_in_bytes"));
    }
  }
  return smallest;
}

uint64_t system_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  const uint64_t physical = pages > 0 && page_size > 0
                                ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size)
                                : UINT64_MAX;
  std::string groups;
  try {
    groups = lang::read_regular_file("/proc/self/cgroup", kLargestGroupsFile);
  } catch (const lang::OsError&) {
    return physical;
  }
  return std::min(physical, group_memory_limit(groups, "/sys/fs/cgroup"));
}

}  // namespace kestrun::host

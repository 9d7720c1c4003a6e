// The memory this process and its children can have at most: the machine's physical memory, or
// the memory limit of the control group it runs in (or of one above it), whichever is smaller.
// A container's limit is the machine it sees.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrun::host {

uint64_t system_memory();

// The smallest memory limit among the control group that `self_groups` (the text of
// /proc/self/cgroup) names and the groups above it, as the folders below `groups_root` (where
// the control-group file systems are mounted) give them: memory.max of the unified hierarchy,
// memory.limit_in_bytes of the memory controller's. A group folder that does not exist (a
// namespace whose root lies elsewhere) is passed over, and the folder at the root read all the
// same. UINT64_MAX when none sets a limit.
uint64_t group_memory_limit(std::string_view self_groups, const std::string& groups_root);

}  // namespace kestrun::host

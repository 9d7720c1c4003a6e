// The disk space of the largest regular file a repository's index lists below the folder a scan
// looks at, which git's status may have to hash whole (git_child.h: GitMemoryRoom). Space on
// disk rather than size: a sparse file claims only what it holds, so a file of holes leaves the
// room as it is. Below the scanned folder alone: a repository can name any folder its work tree
// (core.worktree), and list there a large file it does not hold (a disk image of the user's).
#pragma once

#include <cstdint>
#include <string>

namespace kestrun::common::project_context {

// `index`: the index file git reads for the work tree whose top is `top`; `scanned`: the folder
// the scan looks at, resolved. Only files the index records at `from_size` bytes or more are
// looked at, so that the cost is one read of the index whatever the number of files (a file of
// 4 GiB or more, recorded modulo 2^32, may be passed over), and only where they lie below
// `scanned`, reached from it through no link. 0 when the index cannot be read here.
uint64_t largest_tracked_file(const std::string& index, const std::string& top,
                              const std::string& scanned, uint64_t from_size);

}  // namespace kestrun::common::project_context

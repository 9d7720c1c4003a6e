// On a tree that may be memory-backed, git must not hash a tracked file that claims far more than
// it holds (lang/file_holes.h): git maps a file whose path has a conversion (`* text=auto`,
// core.autocrlf) whatever its settings, and every page of a hole it maps there stays filled after
// git ends. So such a file makes the tree read as changed, without git's status, when git would
// hash it, and nobody knows it clean. Fewer holes git may hash; where there are some, it hashes
// by reading whatever it can.
#pragma once

#include <sys/stat.h>

#include <vector>

#include "common/project_context/git_status_guard.h"
#include "common/project_context/index_entries.h"

namespace kestrun::common::project_context {

// True when git would look at the file again: its stat data differ from the index entry in what
// git compares (times, with nanoseconds where the index holds them, inode, owner, size).
bool stat_differs(const IndexStat& recorded, const struct stat& now);

enum class HashedHoles {
  kNone,         // no file git's status would hash has a hole
  kWithinBound,  // some have holes, none claims more than it holds
  kRefused,      // one claims more than it holds, named in a warning, or git cannot list them
};

// The holes of the tracked files of `work_trees` that git's status would hash.
HashedHoles holes_git_would_hash(const std::vector<StatusWorkTree>& work_trees);

}  // namespace kestrun::common::project_context

// On a tree that may be memory-backed, git's hashing must not fill more holes than a budget
// (lang/file_holes.h): git maps a file whose path has a conversion (`* text=auto`,
// core.autocrlf) whatever its settings, and every page of a hole it maps there stays filled after
// git ends. Git's own checkout leaves a hole in every 16 KiB of zeros, so the files git would
// hash may hold holes within the budget; past it the tree reads as changed, without git's
// status, and nobody knows it clean. Where there are holes, git hashes by reading whatever it
// can.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "common/project_context/git_status_guard.h"
#include "common/project_context/index_entries.h"

namespace kestrun::common::project_context {

// What git's hashing in one lookup may fill: the holes of all the files it would hash, at most
// this much in all, and at most this share of the space each file system has free, so that a
// scan grows a memory-backed file system by no more than a few pages of a text file with zero
// runs in each, and never fills a small one.
inline constexpr uint64_t kMostHoleBytesGitFills = uint64_t{64} << 20;
inline constexpr uint64_t kFreeSpacePerHoleByte = 16;

// True when git would look at the file again: its stat data differ from the index entry in what
// git compares (times, with nanoseconds where the index holds them, inode, owner, size).
bool stat_differs(const IndexStat& recorded, const struct stat& now);

enum class HashedHoles {
  kNone,          // no file git's status would hash has a hole
  kWithinBudget,  // some have holes, all within the budget
  kRefused,       // their holes pass the budget, named in a warning, or git cannot list them
};

// The holes of the tracked files of `work_trees` that git's status would hash.
HashedHoles holes_git_would_hash(const std::vector<StatusWorkTree>& work_trees);

}  // namespace kestrun::common::project_context

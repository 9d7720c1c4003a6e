// Whether a tree may lie on a file system that holds its files in memory. There a page a
// mapping reads in fills a hole for good: memory no process owns, which outlives the scan.
// A tree is judged with every file system mounted inside it, as git's hashing enters them all.
#pragma once

#include <vector>

#include "common/project_context/git_facts.h"

namespace kestrun::common::project_context {

// False only where the file system of each folder, and that of every mount below it, is one known
// to keep files on a disk or a server (ext2-4, xfs, btrfs, f2fs, zfs, bcachefs, the other
// block-device file systems, nfs, smb, ceph, 9p). tmpfs and ramfs are memory; overlayfs may lie
// over tmpfs; fuse and anything unknown cannot be shown otherwise, nor can the mounts below the
// folders when /proc cannot list them. A folder statfs fails on counts for nothing: git fails
// there too.
bool may_be_memory_backed(const std::vector<Directory>& folders);

// True where the file system of a folder, or that of a mount below one, is memory itself: tmpfs
// or ramfs.
bool holds_files_in_memory(const std::vector<Directory>& folders);

}  // namespace kestrun::common::project_context

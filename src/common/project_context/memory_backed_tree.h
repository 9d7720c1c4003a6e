// Whether a tree may lie on a file system that holds its files in memory. There a page a
// mapping reads in fills a hole for good: memory no process owns, which outlives the scan.
#pragma once

#include "common/project_context/git_facts.h"

namespace kestrun::common::project_context {

// False only where the folder's file system is one known to keep files on a disk or a server
// (ext2-4, xfs, btrfs, f2fs, zfs, bcachefs, the other block-device file systems, nfs, smb, ceph,
// 9p). tmpfs and ramfs are memory; overlayfs may lie over tmpfs; fuse and anything unknown
// cannot be shown otherwise. False as well when statfs fails: git then fails there too.
bool may_be_memory_backed(const Directory& path);

// True where the folder's file system is memory itself: tmpfs or ramfs.
bool holds_files_in_memory(const Directory& path);

}  // namespace kestrun::common::project_context

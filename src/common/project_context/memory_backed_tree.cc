#include "common/project_context/memory_backed_tree.h"

#include <linux/magic.h>
#include <sys/statfs.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "lang/path.h"

namespace kestrun::common::project_context {

namespace {

constexpr unsigned long kZfsMagic = 0x2fc12fc1;
constexpr unsigned long kBcachefsMagic = 0xca451a4e;
constexpr unsigned long kNtfsMagic = 0x5346544e;
constexpr unsigned long kHfsPlusMagic = 0x482b;
constexpr unsigned long kUdfMagic = 0x15013346;

constexpr unsigned long kDiskBacked[] = {
    EXT4_SUPER_MAGIC,  XFS_SUPER_MAGIC,   BTRFS_SUPER_MAGIC, F2FS_SUPER_MAGIC,
    kZfsMagic,         kBcachefsMagic,    NILFS_SUPER_MAGIC, REISERFS_SUPER_MAGIC,
    MSDOS_SUPER_MAGIC, EXFAT_SUPER_MAGIC, kNtfsMagic,        kHfsPlusMagic,
    ISOFS_SUPER_MAGIC, kUdfMagic,         SQUASHFS_MAGIC,    EROFS_SUPER_MAGIC_V1,
    NFS_SUPER_MAGIC,   SMB2_SUPER_MAGIC,  CIFS_SUPER_MAGIC,  CEPH_SUPER_MAGIC,
    V9FS_MAGIC,        OCFS2_SUPER_MAGIC,
};

std::optional<unsigned long> file_system_of(const Directory& path) {
  struct statfs info;
  if (::statfs(lang::path::os_path(path.value_or(".")).c_str(), &info) != 0) return std::nullopt;
  return static_cast<unsigned long>(info.f_type);
}

}  // namespace

bool may_be_memory_backed(const Directory& path) {
  const std::optional<unsigned long> type = file_system_of(path);
  return type && std::ranges::count(kDiskBacked, *type) == 0;
}

bool holds_files_in_memory(const Directory& path) {
  const std::optional<unsigned long> type = file_system_of(path);
  return type == TMPFS_MAGIC || type == RAMFS_MAGIC;
}

}  // namespace kestrun::common::project_context

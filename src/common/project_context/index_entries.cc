#include "common/project_context/index_entries.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrun::common::project_context {

namespace {

constexpr size_t kIndexHeader = 12;
constexpr size_t kHashBytes = 20;  // SHA-1: a SHA-256 repository says so in [extensions]
// ctime, mtime, device, inode, mode, user, group, size; then the object id and the flags.
constexpr size_t kEntryModeOffset = 24;
constexpr size_t kEntrySizeOffset = 36;
constexpr size_t kEntryNameOffset = 40 + kHashBytes + 2;
constexpr uint16_t kExtendedFlag = 0x4000;
constexpr uint16_t kNameLengthMask = 0x0fff;
// The extension git finds by its place just before the checksum, whatever lies before it.
constexpr std::string_view kEndOfEntries = "EOIE";
constexpr size_t kEndOfEntriesBytes = 8 + 4 + kHashBytes;

uint32_t big_endian(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

uint16_t big_endian_16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) << 8 |
                               static_cast<uint8_t>(bytes[at + 1]));
}

// The count a version 4 index entry begins its name with, read as git reads it, and `at` moved
// past it; none where git's reading would overflow, which leaves its name elsewhere, or the
// bytes end first.
std::optional<uint64_t> index_varint(std::string_view bytes, size_t& at) {
  if (at >= bytes.size()) return std::nullopt;
  uint8_t byte = static_cast<uint8_t>(bytes[at++]);
  uint64_t value = byte & 0x7f;
  while (byte & 0x80) {
    ++value;
    if (value == 0 || (value >> 57) != 0 || at >= bytes.size()) return std::nullopt;
    byte = static_cast<uint8_t>(bytes[at++]);
    value = (value << 7) + (byte & 0x7f);
  }
  return value;
}

}  // namespace

bool for_each_index_entry(std::string_view index,
                          const std::function<bool(const IndexEntry&)>& on_entry) {
  if (index.size() < kIndexHeader + kHashBytes || !index.starts_with("DIRC")) return false;
  const uint32_t version = big_endian(index, 4);
  if (version < 2 || version > 4) return false;
  const size_t end = index.size() - kHashBytes;
  // Git reading with threads takes its entries and extensions where this one points, which
  // need not be where they lie in order; git writes it only when told to.
  if (end - kIndexHeader >= kEndOfEntriesBytes &&
      index.substr(end - kEndOfEntriesBytes, kEndOfEntries.size()) == kEndOfEntries) {
    return false;
  }
  size_t at = kIndexHeader;
  std::optional<size_t> previous_name_length;
  std::string path;  // version 4 names each path by what it keeps of the one before
  for (uint32_t entries = big_endian(index, 8); entries > 0; --entries) {
    if (end - at < kEntryNameOffset) return false;
    const size_t entry_at = at;
    const uint16_t flags = big_endian_16(index, at + kEntryNameOffset - 2);
    size_t name_at = at + kEntryNameOffset;
    if (flags & kExtendedFlag) {
      if (version < 3) return false;
      name_at += 2;
    }
    if (name_at > end) return false;
    size_t kept = 0;  // bytes of the previous name that begin this one
    if (version == 4) {
      const std::optional<uint64_t> dropped = index_varint(index.substr(0, end), name_at);
      if (!dropped) return false;
      // Git keeps nothing of a name before the first.
      if (previous_name_length) {
        if (*dropped > *previous_name_length) return false;
        kept = *previous_name_length - *dropped;
      }
    }
    // The name's length is the one its flags give, its stored bytes up to a NUL where they
    // cannot. A NUL inside those bytes, or none after them, would let a reader that goes by
    // the NUL take other entries than git does.
    size_t name_length = flags & kNameLengthMask;
    size_t stored;
    if (name_length == kNameLengthMask) {
      stored = std::min(index.find('\0', name_at), end) - name_at;
      name_length = kept + stored;
    } else {
      if (name_length < kept) return false;
      stored = name_length - kept;
    }
    if (end - name_at <= stored || index[name_at + stored] != '\0' ||
        index.substr(name_at, stored).find('\0') != std::string_view::npos) {
      return false;
    }
    previous_name_length = name_length;
    path.resize(kept);
    path.append(index.substr(name_at, stored));
    if (version == 4) {
      at = name_at + stored + 1;
    } else {
      // Padded with NULs to a multiple of eight, at least one.
      const size_t entry_length = (name_at - at + name_length + 8) & ~size_t{7};
      if (end - at < entry_length) return false;
      at += entry_length;
    }
    if (!on_entry({.mode = big_endian(index, entry_at + kEntryModeOffset),
                   .size = big_endian(index, entry_at + kEntrySizeOffset),
                   .path = path})) {
      return false;
    }
  }
  // Extensions: a signature and a length each. "link" keeps entries in a shared index, "sdir"
  // marks folders of a sparse index.
  while (at < end) {
    if (end - at < 8) return false;
    const std::string_view signature = index.substr(at, 4);
    if (signature == "link" || signature == "sdir") return false;
    const size_t length = big_endian(index, at + 4);
    if (end - at - 8 < length) return false;
    at += 8 + length;
  }
  return true;
}

}  // namespace kestrun::common::project_context

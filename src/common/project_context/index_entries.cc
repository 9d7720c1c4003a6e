#include "common/project_context/index_entries.h"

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

// Git's variable-length number of version 4 (each byte but the last adds one before the shift);
// none past `end` or past what a size holds.
std::optional<size_t> varint(std::string_view bytes, size_t& at, size_t end) {
  if (at >= end) return std::nullopt;
  uint8_t byte = static_cast<uint8_t>(bytes[at++]);
  size_t value = byte & 0x7f;
  while ((byte & 0x80) != 0) {
    if (at >= end || value >= (SIZE_MAX >> 8)) return std::nullopt;
    byte = static_cast<uint8_t>(bytes[at++]);
    value = ((value + 1) << 7) | (byte & 0x7f);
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
  if (end - kIndexHeader >= kEndOfEntriesBytes &&
      index.substr(end - kEndOfEntriesBytes, kEndOfEntries.size()) == kEndOfEntries) {
    return false;
  }
  size_t at = kIndexHeader;
  std::string path;  // version 4 names each path by what it keeps of the one before
  for (uint32_t entries = big_endian(index, 8); entries > 0; --entries) {
    if (end - at < kEntryNameOffset) return false;
    const uint16_t flags = big_endian_16(index, at + kEntryNameOffset - 2);
    size_t name_at = at + kEntryNameOffset;
    if (flags & kExtendedFlag) {
      if (version < 3) return false;
      name_at += 2;
    }
    if (name_at > end) return false;
    const size_t entry_at = at;
    if (version == 4) {
      const std::optional<size_t> dropped = varint(index, name_at, end);
      const size_t nul = index.find('\0', name_at);
      if (!dropped || *dropped > path.size() || nul >= end) return false;
      path.resize(path.size() - *dropped);
      path.append(index.substr(name_at, nul - name_at));
      at = nul + 1;
    } else {
      size_t name_length = flags & kNameLengthMask;
      if (name_length == kNameLengthMask) {
        const size_t nul = index.find('\0', name_at);
        if (nul >= end) return false;
        name_length = nul - name_at;
      }
      // Padded with NULs to a multiple of eight, at least one.
      const size_t entry_length = (name_at - at + name_length + 8) & ~size_t{7};
      if (end - at < entry_length) return false;
      path.assign(index.substr(name_at, name_length));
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

#include "common/project_context/index_entries.h"

#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "lang/errors.h"
#include "lang/path.h"
#include "lang/regular_file.h"
#include "lang/utf8.h"

namespace kestrun::common::project_context {

namespace {

constexpr size_t kIndexHeader = 12;
constexpr size_t kHashBytes = 20;  // SHA-1: a SHA-256 repository says so in [extensions]
// ctime, mtime, device, inode, mode, user, group, size; then the object id and the flags.
constexpr size_t kEntryModeOffset = 24;
constexpr size_t kEntryNameOffset = 40 + kHashBytes + 2;
constexpr uint16_t kExtendedFlag = 0x4000;
constexpr uint16_t kNameLengthMask = 0x0fff;
// The extension git finds by its place just before the checksum, whatever lies before it.
constexpr std::string_view kEndOfEntries = "EOIE";
constexpr size_t kEndOfEntriesBytes = 8 + 4 + kHashBytes;

// An index of some three million files; git itself reads a larger one whole.
constexpr size_t kLargestIndex = size_t{256} << 20;
// Of an index, the share of its size that must lie on disk: a sparse one would cost this
// process memory for holes.
constexpr uint64_t kMostSizePerDiskByte = 8;

// A name longer than the system takes names no file git could open either.
constexpr size_t kLongestName = PATH_MAX;

// "--debug" prints these lines after each name: ctime, mtime, dev and ino, uid and gid, size and
// flags.
constexpr int kStatLines = 5;
// The longest stat lines, nine numbers of 20 digits and their labels, with room to spare.
constexpr size_t kLongestStat = 512;

uint32_t big_endian(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

uint16_t big_endian_16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) << 8 |
                               static_cast<uint8_t>(bytes[at + 1]));
}

IndexStat stat_at(std::string_view index, size_t at) {
  const auto field = [&](size_t number) { return uint64_t{big_endian(index, at + 4 * number)}; };
  return {field(0), field(1), field(2), field(3), field(4), field(5), field(7), field(8), field(9)};
}

// Of a version 4 name: the count of bytes dropped from the end of the name before it, read as
// git reads it (seven bits a byte, each continued byte adding one); none where git's reading
// would overflow, which leaves its name elsewhere, or the bytes end first. `at` moves past it.
std::optional<uint64_t> dropped_bytes(std::string_view index, size_t& at, size_t end) {
  if (at >= end) return std::nullopt;
  uint8_t byte = static_cast<uint8_t>(index[at++]);
  uint64_t value = byte & 0x7f;
  while (byte & 0x80) {
    ++value;
    if (value == 0 || (value >> 57) != 0 || at >= end) return std::nullopt;
    byte = static_cast<uint8_t>(index[at++]);
    value = (value << 7) + (byte & 0x7f);
  }
  return value;
}

// The decimal numbers of the stat lines, in order; the flags after "flags:" are hexadecimal and
// left out. None when there are fewer than the nine.
std::optional<IndexStat> parse_stat(std::string_view lines) {
  std::array<uint64_t, 9> numbers{};
  size_t found = 0;
  for (size_t at = 0; at < lines.size() && found < numbers.size();) {
    if (lines[at] < '0' || lines[at] > '9') {
      ++at;
      continue;
    }
    uint64_t value = 0;
    for (; at < lines.size() && lines[at] >= '0' && lines[at] <= '9'; ++at) {
      value = value * 10 + static_cast<uint64_t>(lines[at] - '0');
    }
    numbers[found++] = value;
  }
  if (found < numbers.size()) return std::nullopt;
  const auto& [ctime_s, ctime_ns, mtime_s, mtime_ns, dev, ino, uid, gid, size] = numbers;
  return IndexStat{ctime_s, ctime_ns, mtime_s, mtime_ns, dev, ino, uid, gid, size};
}

}  // namespace

std::string index_file(const std::string& git_dir, const std::string& directory) {
  const char* named = std::getenv("GIT_INDEX_FILE");
  if (named == nullptr || *named == '\0') return lang::path::join(git_dir, "index");
  return lang::path::join(directory, lang::utf8::decode_surrogateescape(named));
}

std::optional<std::string> read_index_file(const std::string& path) {
  try {
    lang::FileDescriptor fd = lang::open_regular_file(path, lang::ProcessLinks::kRefused);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || static_cast<uint64_t>(st.st_size) > kLargestIndex ||
        static_cast<uint64_t>(st.st_blocks) * 512 * kMostSizePerDiskByte <
            static_cast<uint64_t>(st.st_size)) {
      return std::nullopt;
    }
    return lang::read_to_end(std::move(fd), path, static_cast<size_t>(st.st_size), kLargestIndex);
  } catch (const lang::OsError&) {
    return std::nullopt;
  }
}

bool for_each_index_entry(std::string_view index,
                          const std::function<void(const IndexEntry&)>& on_entry) {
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
  std::string name;  // the one before, which a version 4 name is built from
  bool first = true;
  size_t at = kIndexHeader;
  for (uint32_t entries = big_endian(index, 8); entries > 0; --entries) {
    if (end - at < kEntryNameOffset) return false;
    const uint16_t flags = big_endian_16(index, at + kEntryNameOffset - 2);
    size_t name_at = at + kEntryNameOffset;
    if (flags & kExtendedFlag) {
      if (version < 3) return false;
      name_at += 2;
    }
    if (name_at > end) return false;
    size_t kept = 0;  // bytes of the previous name that begin this one
    if (version == 4) {
      const std::optional<uint64_t> dropped = dropped_bytes(index, name_at, end);
      if (!dropped) return false;
      // Git keeps nothing of a name before the first.
      if (!first) {
        if (*dropped > name.size()) return false;
        kept = name.size() - *dropped;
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
    name.resize(kept);
    name.append(index.substr(name_at, stored));
    first = false;
    size_t next;
    if (version == 4) {
      next = name_at + stored + 1;
    } else {
      // Padded with NULs to a multiple of eight, at least one.
      const size_t entry_length = (name_at - at + name_length + 8) & ~size_t{7};
      if (end - at < entry_length) return false;
      next = at + entry_length;
    }
    // Version 4 names may each be a byte longer than the last, quadratic in all.
    if (name.size() <= kLongestName) {
      on_entry({name, big_endian(index, at + kEntryModeOffset), stat_at(index, at)});
    }
    at = next;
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

void IndexListingReader::take(std::string_view chunk) {
  while (!chunk.empty()) {
    if (!in_stat_) {
      const size_t end = chunk.find('\0');
      const std::string_view part = chunk.substr(0, end);
      if (name_.size() + part.size() > kLongestName) {
        overlong_ = true;
      } else {
        name_.append(part);
      }
      if (end == std::string_view::npos) return;
      chunk.remove_prefix(end + 1);
      in_stat_ = true;
      continue;
    }
    const size_t end = chunk.find('\n');
    const std::string_view part = chunk.substr(0, end);
    if (stat_.size() + part.size() >= kLongestStat) {
      broken_ = true;
      return;
    }
    stat_.append(part);
    if (end == std::string_view::npos) return;
    stat_ += ' ';
    chunk.remove_prefix(end + 1);
    if (++stat_lines_ == kStatLines) end_record();
  }
}

void IndexListingReader::end_record() {
  const std::optional<IndexStat> stat = parse_stat(stat_);
  if (!stat) broken_ = true;
  if (stat && !overlong_ && !broken_) on_entry_(name_, *stat);
  name_.clear();
  stat_.clear();
  in_stat_ = false;
  stat_lines_ = 0;
  overlong_ = false;
}

}  // namespace kestrun::common::project_context

// Whether a file claims more than it holds: ranges the file system holds no data for (holes),
// which read as NUL bytes, far beyond the data it holds. A reader that takes such a file whole
// pays its size, and a mapping of it on a memory-backed file system fills the holes with memory
// that outlives the reader.
#pragma once

#include <cstdint>

namespace kestrun::lang {

// Holes up to this many times the bytes a file has allocated are what a checkout leaves where
// the file system turns zero runs into holes (a 1.15 MiB file with a 1 MiB zero run in 128 KiB
// holds about 8), so filling them costs a small multiple of what the tree holds. No floor: many
// files each with holes under one would add up without bound.
inline constexpr uint64_t kMostHolesPerByteHeld = 16;

enum class Holes {
  kNone,
  kWithinBound,  // no more than kMostHolesPerByteHeld times the file's allocated blocks
  kPastBound,    // the file claims more than it holds
};

// The holes of the regular file open at `fd`, as the file system reports them through SEEK_HOLE
// and SEEK_DATA; none for any other file. A file system that reports no hole answers none,
// however few blocks it reports (a compressing one, or one that keeps a small file in its
// metadata). The descriptor's position is kept.
Holes holes_of(int fd);

inline bool claims_more_than_it_holds(int fd) { return holes_of(fd) == Holes::kPastBound; }

}  // namespace kestrun::lang

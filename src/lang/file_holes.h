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

// True when the regular file open at `fd` has holes, as the file system reports them through
// SEEK_HOLE and SEEK_DATA, of more than kMostHolesPerByteHeld times its allocated blocks. A file
// system that reports no hole answers false, however few blocks it reports (a compressing one,
// or one that keeps a small file in its metadata). The descriptor's position is kept.
bool claims_more_than_it_holds(int fd);

}  // namespace kestrun::lang

// The holes of a file: ranges the file system holds no data for, which read as NUL bytes. A
// reader that takes a file whole pays for its holes as for data, and a mapping of it on a
// memory-backed file system fills them with memory that outlives the reader. Git's own checkout
// leaves a hole wherever a file has 16 KiB of zeros, however little else it holds, so no ratio to
// a file's data tells a hostile file from one git wrote: readers take holes from a budget for
// all the files they read instead.
#pragma once

#include <cstdint>
#include <optional>

namespace kestrun::lang {

// The bytes of the holes of the regular file open at `fd`, as the file system reports them
// through SEEK_HOLE and SEEK_DATA, counted until they pass `most`: each step passes one range of
// data, so the count costs what the file holds, not what it claims, and a count past `most`
// need not be all. 0 for any other file, and on a file system that reports no hole, however few
// blocks it reports (a compressing one, or one that keeps a small file in its metadata). The
// descriptor's position is kept.
uint64_t holes_up_to(int fd, uint64_t most);

// Bytes of holes that readers may fill in all, taken file by file as the files come.
class HoleBudget {
 public:
  explicit HoleBudget(uint64_t bytes) : left_(bytes) {}

  // The holes of the file open at `fd`, taken from what is left when they fit within it and
  // within `most`; none, and nothing taken, when they do not.
  std::optional<uint64_t> take(int fd, uint64_t most = UINT64_MAX);

 private:
  uint64_t left_;
};

}  // namespace kestrun::lang

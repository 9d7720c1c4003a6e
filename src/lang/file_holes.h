// Whether a file has holes: ranges the file system holds no data for, which read as NUL bytes.
// Such a file claims a size it does not occupy, and a reader that takes it whole pays that size.
#pragma once

namespace kestrun::lang {

// True when the regular file open at `fd` has a hole before its end, as the file system reports
// holes through SEEK_HOLE; a file system that reports none answers false, as does a tiny file
// stored inline. Block counts are not consulted: a compressing file system, or one that keeps a
// small file in its metadata, reports fewer blocks than the size of a file without holes. The
// descriptor's position is kept.
bool has_holes(int fd);

}  // namespace kestrun::lang

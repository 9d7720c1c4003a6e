// The entries of a git index with what they record of their files: read from the index file's
// bytes where git wrote them all into the one file (versions 2 to 4, no split or sparse index, no
// table that points git elsewhere), or from git's own listing of them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrun::common::project_context {

// What an index entry records of its file when git last looked at it: the low 32 bits of each.
struct IndexStat {
  uint64_t ctime_seconds = 0, ctime_nanoseconds = 0;
  uint64_t mtime_seconds = 0, mtime_nanoseconds = 0;
  uint64_t device = 0, inode = 0, user = 0, group = 0, size = 0;
};

struct IndexEntry {
  std::string_view name;  // from the top of the work tree
  uint32_t mode;
  IndexStat stat;
};

// The index git reads in `directory`, of the repository whose git folder is `git_dir`: the one
// GIT_INDEX_FILE names, from `directory`, if any.
std::string index_file(const std::string& git_dir, const std::string& directory);

// The content of the index file at `path`, where it reads here as git reads it: a regular file
// reached through no link of /proc, of at most 256 MiB (some three million files; git itself
// reads a larger one whole), with at least an eighth of its size on disk (a sparse one would
// cost this process memory for its holes). None otherwise.
std::optional<std::string> read_index_file(const std::string& path);

// Calls `on_entry` for each entry of the index file content `index`, in order, but those whose
// name is longer than a path the system takes, as git's listing is read. False when the
// content is not all understood, or git may read entries elsewhere (a split or sparse index, an
// end-of-entries table, which git follows rather than the entries in order); entries before
// the point found may have been passed already.
bool for_each_index_entry(std::string_view index,
                          const std::function<void(const IndexEntry&)>& on_entry);

// Reads the records of "ls-files -z --debug" as they arrive, whatever pieces they come in: a
// name ended by NUL, then five lines of stat data. Keeps one record at a time.
class IndexListingReader {
 public:
  using OnEntry = std::function<void(std::string_view name, const IndexStat& stat)>;
  explicit IndexListingReader(OnEntry on_entry) : on_entry_(std::move(on_entry)) {}

  void take(std::string_view chunk);
  // False when the listing ended inside a record, or a record was not understood.
  bool complete() const { return !broken_ && name_.empty() && !in_stat_; }

 private:
  void end_record();

  OnEntry on_entry_;
  std::string name_;
  std::string stat_;
  bool in_stat_ = false;
  int stat_lines_ = 0;
  bool overlong_ = false;
  bool broken_ = false;
};

}  // namespace kestrun::common::project_context

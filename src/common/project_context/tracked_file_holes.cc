#include "common/project_context/tracked_file_holes.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "common/project_context/git_child.h"
#include "host/log.h"
#include "lang/file_descriptor.h"
#include "lang/file_holes.h"
#include "lang/path.h"
#include "lang/utf8.h"

namespace kestrun::common::project_context {

namespace {

// "--debug" prints these lines after each name: ctime, mtime, dev and ino, uid and gid, size and
// flags.
constexpr int kStatLines = 5;
// The longest stat lines, nine numbers of 20 digits and their labels, with room to spare.
constexpr size_t kLongestStat = 512;
// A name longer than the system takes names no file git could open either.
constexpr size_t kLongestName = PATH_MAX;

const host::Logger& logger() {
  static const host::Logger logger{"kestrun.common.project_context"};
  return logger;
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

bool time_differs(uint64_t seconds, uint64_t nanoseconds, const struct timespec& now) {
  // An index git wrote without nanoseconds holds 0 there, and git then compares seconds alone.
  return seconds != static_cast<uint64_t>(static_cast<uint32_t>(now.tv_sec)) ||
         (nanoseconds != 0 && nanoseconds != static_cast<uint64_t>(now.tv_nsec));
}

// The holes of the files of `work_tree` that git would hash; the first file that claims more than
// it holds, named from the top of the work tree, in `past_bound`. Nothing when git cannot list
// the entries.
std::optional<lang::Holes> holes_in(const StatusWorkTree& work_tree,
                                    const std::vector<std::string>& environment,
                                    std::string& past_bound) {
  const std::string top = lang::path::os_path(work_tree.top);
  lang::Holes most = lang::Holes::kNone;
  IndexStatReader reader([&](std::string_view name, const IndexStat& recorded) {
    if (most == lang::Holes::kPastBound) return;
    const std::string file = top + "/" + std::string(name);
    struct stat now;
    if (::lstat(file.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) return;
    if (!stat_differs(recorded, now)) return;
    const lang::FileDescriptor fd(
        ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return;
    const lang::Holes holes = lang::holes_of(fd.get());
    if (holes == lang::Holes::kPastBound) past_bound = name;
    most = std::max(most, holes);
  });
  // Entries only: the listing opens no file of the tree and runs nothing the repository names.
  const std::optional<host::ChildResult> listing = run_git(
      {"--no-optional-locks", "-c", "core.fsmonitor=false", "ls-files", "-z", "--debug",
       "--full-name", "--", ":/"},
      work_tree.directory, environment, [&](std::string_view chunk) { reader.take(chunk); });
  if (!listing || stopped(*listing) || listing->exit_status != 0 || !reader.complete()) {
    return std::nullopt;
  }
  return most;
}

}  // namespace

void IndexStatReader::take(std::string_view chunk) {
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

void IndexStatReader::end_record() {
  const std::optional<IndexStat> stat = parse_stat(stat_);
  if (!stat) broken_ = true;
  if (stat && !overlong_ && !broken_) on_entry_(name_, *stat);
  name_.clear();
  stat_.clear();
  in_stat_ = false;
  stat_lines_ = 0;
  overlong_ = false;
}

bool stat_differs(const IndexStat& recorded, const struct stat& now) {
  // The index keeps 32 bits of each; git compares what it keeps.
  const auto low = [](auto value) { return static_cast<uint64_t>(static_cast<uint32_t>(value)); };
  return time_differs(recorded.mtime_seconds, recorded.mtime_nanoseconds, now.st_mtim) ||
         time_differs(recorded.ctime_seconds, recorded.ctime_nanoseconds, now.st_ctim) ||
         recorded.inode != low(now.st_ino) || recorded.user != low(now.st_uid) ||
         recorded.group != low(now.st_gid) || recorded.size != low(now.st_size);
}

HashedHoles holes_git_would_hash(const std::vector<StatusWorkTree>& work_trees) {
  // Git starts its status in each submodule with one environment, which the survey asked for
  // only where it needed git there.
  std::optional<std::vector<std::string>> submodule_environment;
  lang::Holes most = lang::Holes::kNone;
  for (size_t i = 0; i < work_trees.size(); ++i) {
    const StatusWorkTree& work_tree = work_trees[i];
    if (i == 1 && !(submodule_environment = submodule_status_environment(work_tree.directory))) {
      return HashedHoles::kRefused;
    }
    std::string past_bound;
    const std::optional<lang::Holes> holes =
        holes_in(work_tree, i == 0 ? work_tree.environment : *submodule_environment, past_bound);
    // A listing a limit stopped has its own warning.
    if (!holes) return HashedHoles::kRefused;
    if (*holes == lang::Holes::kPastBound) {
      logger().warning(
          lang::path::join(work_tree.top, lang::utf8::decode_surrogateescape(past_bound)) +
          " has holes far larger than the data it holds, which git's hashing would fill with "
          "memory on this file system; the tree reads as changed without git's status");
      return HashedHoles::kRefused;
    }
    most = std::max(most, *holes);
  }
  return most == lang::Holes::kNone ? HashedHoles::kNone : HashedHoles::kWithinBound;
}

}  // namespace kestrun::common::project_context

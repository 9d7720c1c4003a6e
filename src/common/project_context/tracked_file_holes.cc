#include "common/project_context/tracked_file_holes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "common/project_context/context_logger.h"
#include "common/project_context/git_child.h"
#include "common/project_context/submodule_git_folder.h"
#include "lang/file_descriptor.h"
#include "lang/file_holes.h"
#include "lang/path.h"
#include "lang/regular_file.h"
#include "lang/utf8.h"

namespace kestrun::common::project_context {

namespace {

bool time_differs(uint64_t seconds, uint64_t nanoseconds, const struct timespec& now) {
  // An index git wrote without nanoseconds holds 0 there, and git then compares seconds alone.
  return seconds != static_cast<uint64_t>(static_cast<uint32_t>(now.tv_sec)) ||
         (nanoseconds != 0 && nanoseconds != static_cast<uint64_t>(now.tv_nsec));
}

// The seconds of the last change of the index file `path`; 0 when it cannot be told, which
// leaves every entry racy.
uint64_t index_seconds(const std::string& path) {
  struct stat st;
  if (::stat(lang::path::os_path(path).c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec);
}

// What git's hashing may fill in one lookup, taken file by file: the budget in all, and a share
// of the free space of each file system the files lie on, as a hole fills the one it lies on.
class FillBudget {
 public:
  std::optional<uint64_t> take(int fd, dev_t device) {
    uint64_t& share = share_of(fd, device);
    const std::optional<uint64_t> taken = budget_.take(fd, share);
    if (taken) share -= *taken;
    return taken;
  }

 private:
  uint64_t& share_of(int fd, dev_t device) {
    for (auto& [known, left] : shares_) {
      if (known == device) return left;
    }
    // A file system that tells nothing of its space lends none.
    struct statvfs space;
    const uint64_t free =
        ::fstatvfs(fd, &space) == 0 ? static_cast<uint64_t>(space.f_bavail) * space.f_frsize : 0;
    return shares_.emplace_back(device, free / kFreeSpacePerHoleByte).second;
  }

  lang::HoleBudget budget_{kMostHoleBytesGitFills};
  std::vector<std::pair<dev_t, uint64_t>> shares_;
};

// A file of a work tree looked at from its folder, the folder opened beneath the top through no
// link; the index lists a folder's files together, so each is opened about once.
class FileLooker {
 public:
  explicit FileLooker(int top) : top_(top) {}

  // The status of the regular file `name`, from the top, not following a link; false for
  // anything else.
  bool status(std::string_view name, struct stat& now) {
    const size_t slash = name.rfind('/');
    const std::string_view file = slash == name.npos ? name : name.substr(slash + 1);
    const int folder = folder_of(slash == name.npos ? std::string_view() : name.substr(0, slash));
    // The bytes open_beneath opens it by.
    return folder >= 0 && !file.empty() &&
           ::fstatat(folder, lang::path::os_path(file).c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(now.st_mode);
  }

 private:
  int folder_of(std::string_view path) {
    if (path.empty()) return top_;
    if (path != folder_path_) {
      folder_ = lang::open_beneath(top_, path, O_PATH | O_DIRECTORY);
      folder_path_ = path;
    }
    return folder_.get();
  }

  const int top_;
  std::string folder_path_;
  lang::FileDescriptor folder_{-1};
};

// The holes of the files of one work tree that git would hash. Entries are taken a batch at a
// time: their stat calls are spread over threads, as git's status spreads its own, and the files
// git would hash are then counted in index order, so the budget goes to the same files however
// the threads ran.
class HoleSurvey {
 public:
  HoleSurvey(const std::string& top, uint64_t index_seconds, FillBudget& budget)
      : top_(::open(lang::path::os_path(top).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
        index_seconds_(index_seconds),
        budget_(budget) {}

  void look(std::string_view name, const IndexStat& recorded) {
    if (!past_budget_.empty()) return;
    batch_.push_back({std::string(name), recorded});
    if (batch_.size() == kBatch) look_at_batch();
  }

  // Looks at the entries still waiting; the answers below count them only after it.
  void finish() { look_at_batch(); }

  bool found_holes() const { return found_holes_; }
  // The file whose holes took the survey past the budget, from the top of the work tree.
  const std::string& past_budget() const { return past_budget_; }

 private:
  struct Entry {
    std::string name;
    IndexStat recorded;
    bool hashed = false;  // git would hash it
  };

  static constexpr size_t kBatch = 16384;
  // Below this many entries a thread costs more than it saves.
  static constexpr size_t kEntriesPerThread = 1024;
  static constexpr size_t kMostThreads = 8;

  void look_at_batch() {
    const size_t threads = std::clamp<size_t>(batch_.size() / kEntriesPerThread, 1,
                                              std::min<size_t>(kMostThreads, cores()));
    const size_t slice = (batch_.size() + threads - 1) / threads;
    std::vector<std::thread> helpers;
    for (size_t first = slice; first < batch_.size(); first += slice) {
      helpers.emplace_back([this, first, slice] { mark_hashed(first, slice); });
    }
    mark_hashed(0, slice);
    for (std::thread& helper : helpers) helper.join();
    for (const Entry& entry : batch_) {
      if (entry.hashed && past_budget_.empty()) count_holes(entry.name);
    }
    batch_.clear();
  }

  static size_t cores() { return std::max(1u, std::thread::hardware_concurrency()); }

  void mark_hashed(size_t first, size_t count) {
    FileLooker looker(top_.get());
    const size_t end = std::min(batch_.size(), first + count);
    for (size_t i = first; i < end; ++i) {
      Entry& entry = batch_[i];
      struct stat now;
      // A file changed no earlier than the second its index was written is racy: git hashes it
      // again whatever its stat data, in whole seconds as git is built by default.
      entry.hashed =
          looker.status(entry.name, now) &&
          (stat_differs(entry.recorded, now) || entry.recorded.mtime_seconds >= index_seconds_);
    }
  }

  void count_holes(const std::string& name) {
    const lang::FileDescriptor fd =
        lang::open_beneath(top_.get(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat now;
    if (fd.get() < 0 || ::fstat(fd.get(), &now) != 0) return;
    const std::optional<uint64_t> holes = budget_.take(fd.get(), now.st_dev);
    if (!holes) {
      past_budget_ = name;
    } else if (*holes > 0) {
      found_holes_ = true;
    }
  }

  const lang::FileDescriptor top_;
  const uint64_t index_seconds_;
  FillBudget& budget_;
  std::vector<Entry> batch_;
  bool found_holes_ = false;
  std::string past_budget_;
};

// Takes the entries from the index file itself where it reads here as git reads it: the top's
// (honouring GIT_INDEX_FILE), and a submodule's where the status guard found the layout git
// makes; false when git has to list them.
bool survey_index_file(const StatusWorkTree& work_tree, bool top, const std::string& path,
                       HoleSurvey& survey) {
  std::optional<std::string> index;
  if (top) {
    index = read_index_file(path);
  } else if (work_tree.read_plain) {
    size_t bytes_left = SIZE_MAX;  // the guard has bounded it already
    index = plain_index(work_tree.git_dir, bytes_left);
  }
  if (!index) return false;
  return index->empty() || for_each_index_entry(*index, [&](const IndexEntry& entry) {
           survey.look(entry.name, entry.stat);
         });
}

// Takes the entries from git's own listing; false when git cannot list them.
bool survey_listing(const StatusWorkTree& work_tree, const std::vector<std::string>& environment,
                    HoleSurvey& survey) {
  IndexListingReader reader(
      [&](std::string_view name, const IndexStat& recorded) { survey.look(name, recorded); });
  // Entries only: the listing opens no file of the tree and runs nothing the repository names.
  const std::optional<host::ChildResult> listing = run_git(
      {"--no-optional-locks", "-c", "core.fsmonitor=false", "ls-files", "-z", "--debug",
       "--full-name", "--", ":/"},
      work_tree.directory, environment, [&](std::string_view chunk) { reader.take(chunk); });
  return listing && !stopped(*listing) && listing->exit_status == 0 && reader.complete();
}

}  // namespace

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
  FillBudget budget;
  bool found_holes = false;
  for (size_t i = 0; i < work_trees.size(); ++i) {
    const StatusWorkTree& work_tree = work_trees[i];
    // A submodule's git runs with no GIT_INDEX_FILE.
    const std::string index = i == 0 ? index_file(work_tree.git_dir, work_tree.directory)
                                     : lang::path::join(work_tree.git_dir, "index");
    const uint64_t seconds = index_seconds(index);
    const FillBudget before = budget;
    std::optional<HoleSurvey> survey;
    survey.emplace(work_tree.top, seconds, budget);
    if (!survey_index_file(work_tree, i == 0, index, *survey)) {
      // Entries passed before a part not understood are looked at again through git's
      // listing, from the budget as it was.
      budget = before;
      survey.emplace(work_tree.top, seconds, budget);
      if (i > 0 && !submodule_environment &&
          !(submodule_environment = submodule_status_environment(work_tree.directory))) {
        return HashedHoles::kRefused;
      }
      // A listing a limit stopped has its own warning.
      if (!survey_listing(work_tree, i == 0 ? work_tree.environment : *submodule_environment,
                          *survey)) {
        return HashedHoles::kRefused;
      }
    }
    survey->finish();
    if (!survey->past_budget().empty()) {
      project_context_logger().warning(
          lang::path::join(work_tree.top,
                           lang::utf8::decode_surrogateescape(survey->past_budget())) +
          " has holes past what git's hashing may fill with memory on this file system in one "
          "lookup (" +
          std::to_string(kMostHoleBytesGitFills >> 20) + " MiB in all, at most 1/" +
          std::to_string(kFreeSpacePerHoleByte) +
          " of the space it has free); the tree reads as changed without git's status");
      return HashedHoles::kRefused;
    }
    found_holes = found_holes || survey->found_holes();
  }
  return found_holes ? HashedHoles::kWithinBudget : HashedHoles::kNone;
}

}  // namespace kestrun::common::project_context

#include "common/project_context/tracked_file_holes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The holes of the files of one work tree that git would hash, entry by entry.
class HoleSurvey {
 public:
  HoleSurvey(const std::string& top, uint64_t index_seconds)
      : top_(::open(lang::path::os_path(top).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
        index_seconds_(index_seconds) {}

  void look(std::string_view name, const IndexStat& recorded) {
    if (most_ == lang::Holes::kPastBound) return;
    struct stat now;
    const lang::FileDescriptor found = lang::open_beneath(top_.get(), name, O_PATH);
    if (found.get() < 0 || ::fstat(found.get(), &now) != 0 || !S_ISREG(now.st_mode)) return;
    // A file changed no earlier than the second its index was written is racy: git hashes it
    // again whatever its stat data, in whole seconds as git is built by default.
    if (!stat_differs(recorded, now) && recorded.mtime_seconds < index_seconds_) return;
    const lang::FileDescriptor fd =
        lang::open_beneath(top_.get(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd.get() < 0) return;
    const lang::Holes holes = lang::holes_of(fd.get());
    if (holes == lang::Holes::kPastBound) past_bound_ = name;
    most_ = std::max(most_, holes);
  }

  lang::Holes most() const { return most_; }
  // The first file that claims more than it holds, from the top of the work tree.
  const std::string& past_bound() const { return past_bound_; }

 private:
  const lang::FileDescriptor top_;
  const uint64_t index_seconds_;
  lang::Holes most_ = lang::Holes::kNone;
  std::string past_bound_;
};

// Takes the entries of a submodule's index from its file, where the status guard found the
// layout git makes; false when git has to list them.
bool survey_index_file(const StatusWorkTree& work_tree, HoleSurvey& survey) {
  if (!work_tree.read_plain) return false;
  size_t bytes_left = SIZE_MAX;  // the guard has bounded it already
  const std::optional<std::string> index = plain_index(work_tree.git_dir, bytes_left);
  if (!index) return false;
  // Entries passed before a part not understood are looked at again through git's listing,
  // which changes nothing.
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
  lang::Holes most = lang::Holes::kNone;
  for (size_t i = 0; i < work_trees.size(); ++i) {
    const StatusWorkTree& work_tree = work_trees[i];
    // A submodule's git runs with no GIT_INDEX_FILE.
    const std::string index = i == 0 ? index_file(work_tree.git_dir, work_tree.directory)
                                     : lang::path::join(work_tree.git_dir, "index");
    HoleSurvey survey(work_tree.top, index_seconds(index));
    if (!survey_index_file(work_tree, survey)) {
      if (i > 0 && !submodule_environment &&
          !(submodule_environment = submodule_status_environment(work_tree.directory))) {
        return HashedHoles::kRefused;
      }
      // A listing a limit stopped has its own warning.
      if (!survey_listing(work_tree, i == 0 ? work_tree.environment : *submodule_environment,
                          survey)) {
        return HashedHoles::kRefused;
      }
    }
    if (survey.most() == lang::Holes::kPastBound) {
      project_context_logger().warning(
          lang::path::join(work_tree.top, lang::utf8::decode_surrogateescape(survey.past_bound())) +
          " has holes far larger than the data it holds, which git's hashing would fill with "
          "memory on this file system; the tree reads as changed without git's status");
      return HashedHoles::kRefused;
    }
    most = std::max(most, survey.most());
  }
  return most == lang::Holes::kNone ? HashedHoles::kNone : HashedHoles::kWithinBound;
}

}  // namespace kestrun::common::project_context

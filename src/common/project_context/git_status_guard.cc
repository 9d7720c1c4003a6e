#include "common/project_context/git_status_guard.h"

#include <limits.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "common/project_context/context_logger.h"
#include "common/project_context/git_child.h"
#include "common/project_context/git_folder_space.h"
#include "common/project_context/index_entries.h"
#include "common/project_context/largest_tracked_file.h"
#include "common/project_context/submodule_git_folder.h"
#include "lang/path.h"
#include "lang/utf8.h"

namespace kestrun::common::project_context {

namespace {

constexpr std::string_view kFilterPrefix = "filter.";
// The type bits of an index entry's mode that make it a gitlink, whatever its other bits.
constexpr uint32_t kTypeBits = 0170000;
constexpr uint32_t kGitlinkType = 0160000;
// `ls-files --stage` prints the mode as the index stores it, a 32-bit number in octal.
constexpr size_t kLongestMode = 11;
// Before every git command here: no index refresh written, no file-system monitor started.
constexpr std::string_view kQuietGitOptions[] = {"--no-optional-locks", "-c",
                                                 "core.fsmonitor=false"};
// Of the variables local to a repository, those git keeps for the status runs inside
// submodules: the settings given on its command line.
constexpr std::string_view kCommandLineSettings[] = {"GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT"};
// What `rev-parse` prints to locate a repository: its git folder, then its work tree's top.
constexpr std::string_view kLocationOptions[] = {"--absolute-git-dir", "--show-toplevel"};

// Each work tree visited costs a check of every gitlink of its index for a ".git": as many as
// the repository's submodules, unless many work trees share one index (folders whose ".git"
// points back to it), which makes the checks quadratic, as it makes git's status.
constexpr size_t kMostGitlinkChecks = 100'000;
// The gitlink paths kept, all indexes together: an index may store each path shortened to what
// it does not share with the one before, so the listing can be far larger than the index.
constexpr size_t kMostGitlinkBytes = size_t{16} << 20;
// A gitlink's listing line: mode, object id (64 hexadecimal digits at most), stage, and a path
// as long as the system takes one.
constexpr size_t kLongestGitlinkLine = 128 + PATH_MAX;
// What the submodules' own files may take to read, all together; past it, git reads them.
constexpr size_t kMostPlainBytes = size_t{64} << 20;
// The overrides reach git on its command line, which takes 128 KB in one argument, 2 MB in all.
constexpr size_t kMostOverrideBytes = size_t{64} << 10;
// The entries of the git folders looked at for their space, all together: a repository that
// has never been packed holds a few thousand, one of a million files in a few packs far fewer.
constexpr size_t kMostGitFolderEntries = 1'000'000;

enum class Failure { kNoWorkTree, kStopped };

// Where git's status runs: the folder and environment it starts in, and what it finds there.
struct Repository {
  std::string directory;
  std::vector<std::string> environment;
  std::string git_dir;  // absolute, as git names it
  std::string top;      // the top of the work tree, absolute
  // Read from its files rather than asked of git: its configuration defines no filter driver,
  // and git lists its index only where it may hold gitlinks.
  bool read_plain = false;
  bool may_hold_gitlinks = true;
  std::string index{};  // the file git's status reads, once the survey has found it
};

// Git's output of `args` in `directory` with `environment`, exit status included; none when git
// cannot start. The listings here run nothing a repository names, but are kept off its monitor
// all the same.
std::optional<host::ChildResult> git_listing(std::vector<std::string> args,
                                             const std::string& directory,
                                             const std::vector<std::string>& environment,
                                             const host::OutputSink& sink = nullptr) {
  args.insert(args.begin(), std::begin(kQuietGitOptions), std::end(kQuietGitOptions));
  return run_git(args, directory, environment, sink);
}

// The paths `rev-parse` prints for kLocationOptions in `directory`, one a line; an empty list
// when they hold line breaks of their own, which leave the lines ambiguous.
std::variant<std::vector<std::string>, Failure> git_paths(
    const std::string& directory, const std::vector<std::string>& environment) {
  std::vector<std::string> args{"rev-parse"};
  args.insert(args.end(), std::begin(kLocationOptions), std::end(kLocationOptions));
  const std::optional<host::ChildResult> printed = git_listing(args, directory, environment);
  if (printed && stopped(*printed)) return Failure::kStopped;
  if (!printed || printed->exit_status != 0 || !printed->output.ends_with('\n')) {
    return Failure::kNoWorkTree;
  }
  std::vector<std::string> paths;
  std::string_view lines = printed->output;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    paths.push_back(lang::utf8::decode_surrogateescape(lines.substr(0, end)));
    lines.remove_prefix(end + 1);
  }
  if (paths.size() != std::size(kLocationOptions)) return std::vector<std::string>{};
  return paths;
}

// The path `rev-parse` prints for `option`, which ends at the last line break whatever line
// breaks it holds.
std::variant<std::string, Failure> git_path(std::string_view option, const std::string& directory,
                                            const std::vector<std::string>& environment) {
  const std::optional<host::ChildResult> printed =
      git_listing({"rev-parse", std::string(option)}, directory, environment);
  if (printed && stopped(*printed)) return Failure::kStopped;
  if (!printed || printed->exit_status != 0 || !printed->output.ends_with('\n')) {
    return Failure::kNoWorkTree;
  }
  return lang::utf8::decode_surrogateescape(
      std::string_view(printed->output).substr(0, printed->output.size() - 1));
}

// What git's status, started in `directory` with `environment`, takes for its repository: both
// paths from one run, or from one run each where a line break in them makes that ambiguous.
std::variant<Repository, Failure> locate(std::string directory,
                                         std::vector<std::string> environment) {
  std::variant<std::vector<std::string>, Failure> both = git_paths(directory, environment);
  if (const Failure* failure = std::get_if<Failure>(&both)) return *failure;
  std::vector<std::string>& paths = std::get<std::vector<std::string>>(both);
  if (paths.empty()) {
    for (const std::string_view option : kLocationOptions) {
      std::variant<std::string, Failure> path = git_path(option, directory, environment);
      if (const Failure* failure = std::get_if<Failure>(&path)) return *failure;
      paths.push_back(std::get<std::string>(std::move(path)));
    }
  }
  return Repository{std::move(directory), std::move(environment), std::move(paths[0]),
                    std::move(paths[1])};
}

// NUL-terminated fields of a listing; false when the last one lacks its terminator.
template <typename OnField>
bool for_each_field(std::string_view listing, OnField on_field) {
  while (!listing.empty()) {
    const size_t end = listing.find('\0');
    if (end == std::string_view::npos) return false;
    on_field(listing.substr(0, end));
    listing.remove_prefix(end + 1);
  }
  return true;
}

// Scopes whose values come from the repository itself rather than from the user.
bool is_repository_scope(std::string_view scope) { return scope == "local" || scope == "worktree"; }

// Keeps the gitlinks of an index listing ("ls-files --stage -z") as git writes it, never the
// whole listing, and at most `room` bytes of their paths.
class GitlinkReader {
 public:
  explicit GitlinkReader(size_t room) : room_(room) {}

  void take(std::string_view chunk) {
    while (true) {
      const size_t end = chunk.find('\0');
      const std::string_view part = chunk.substr(0, end);
      const size_t space = kLongestGitlinkLine - line_.size();
      if (part.size() > space) overlong_ = true;
      line_.append(part.substr(0, space));
      if (end == std::string_view::npos) return;
      end_line();
      chunk.remove_prefix(end + 1);
    }
  }

  // The paths, or none when the listing was cut short, held a line it cannot hold, or the paths
  // passed their room.
  std::optional<std::vector<std::string>> gitlinks() && {
    if (!line_.empty() || overlong_ || full_ || unreadable_) return std::nullopt;
    return std::move(gitlinks_);
  }
  size_t bytes() const { return room_used_; }

 private:
  // A line not in the form git prints leaves the listing unread. A gitlink path longer than the
  // system takes names no folder git could enter.
  void end_line() {
    const size_t tab = line_.find('\t');
    const std::optional<uint32_t> mode = mode_of(line_);
    if (!mode || tab == std::string::npos) {
      unreadable_ = true;
    } else if (!overlong_ && (*mode & kTypeBits) == kGitlinkType) {
      const std::string_view path = std::string_view(line_).substr(tab + 1);
      room_used_ += path.size();
      if (room_used_ > room_) full_ = true;
      if (!full_) gitlinks_.push_back(lang::utf8::decode_surrogateescape(path));
    }
    line_.clear();
    overlong_ = false;
  }

  // The octal mode a line begins with, up to its first space.
  static std::optional<uint32_t> mode_of(std::string_view line) {
    const size_t space = line.find(' ');
    if (space == 0 || space > kLongestMode) return std::nullopt;
    uint64_t mode = 0;
    for (const char digit : line.substr(0, space)) {
      if (digit < '0' || digit > '7') return std::nullopt;
      mode = mode << 3 | static_cast<uint64_t>(digit - '0');
    }
    if (mode > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(mode);
  }

  const size_t room_;
  size_t room_used_ = 0;
  bool full_ = false;
  bool unreadable_ = false;  // a line not in the form git prints
  std::string line_;
  bool overlong_ = false;
  std::vector<std::string> gitlinks_;
};

// The filter drivers of the repository at a path and of every submodule its status enters,
// nested ones included, found the way git finds them. Each git folder is listed once, however
// many work trees share it, and each work tree visited once. A submodule laid out as git lays
// out its own costs no git run unless its index holds gitlinks; git is asked about the others.
class DriverSurvey {
 public:
  std::optional<Failure> run(const Directory& path) {
    scanned_ = lang::path::resolve(path.value_or("."));
    std::variant<Repository, Failure> top = locate(path.value_or("."), {});
    if (const Failure* failure = std::get_if<Failure>(&top)) return *failure;
    std::vector<Repository> pending;
    if (const auto failure = queue(std::get<Repository>(std::move(top)), pending)) return failure;
    while (!pending.empty()) {
      const Repository repository = std::move(pending.back());
      pending.pop_back();
      if (const std::optional<Failure> failure = visit(repository, pending)) return failure;
    }
    return std::nullopt;
  }

  const std::vector<std::string>& drivers() const { return drivers_; }
  // The commands of the user's own drivers that no repository the status enters redefines.
  std::vector<std::string> user_commands() const {
    std::vector<std::string> commands;
    for (const auto& [driver, command] : user_commands_) {
      if (!seen_drivers_.contains(driver)) commands.push_back(command);
    }
    return commands;
  }
  std::vector<StatusWorkTree>&& work_trees() && { return std::move(work_trees_); }
  const RepositorySpace& space() const { return space_; }

 private:
  // Queues a work tree not visited yet, its git folder listed first when it is new, and counts
  // the checks its visit will make before any of them is made.
  std::optional<Failure> queue(Repository repository, std::vector<Repository>& pending) {
    if (!visited_.insert(repository.git_dir + '\0' + repository.top).second) return std::nullopt;
    if (!repository.read_plain && listed_configs_.insert(repository.git_dir).second &&
        !add_filter_drivers(repository)) {
      return Failure::kStopped;
    }
    // The status inside a submodule runs with no GIT_INDEX_FILE: a folder that shares the git
    // folder of the top reads another index than the top's.
    const std::string index = work_trees_.empty()
                                  ? index_file(repository.git_dir, repository.directory)
                                  : lang::path::join(repository.git_dir, "index");
    const auto [listed, first] = gitlinks_.try_emplace(index);
    if (first && repository.may_hold_gitlinks && !list_gitlinks(repository, listed->second)) {
      return Failure::kStopped;
    }
    checks_ += listed->second.size();
    if (checks_ > kMostGitlinkChecks) return Failure::kStopped;
    repository.index = index;
    if (first) add_git_folder_space(repository.git_dir);
    // A submodule's status hashes its files while the status above it waits, holding little.
    space_.largest_file = std::max(space_.largest_file, project_context::largest_tracked_file(
                                                            index, repository.top, scanned_,
                                                            smallest_file_widening_git_memory()));
    work_trees_.push_back({repository.directory, repository.environment, repository.top,
                           repository.git_dir, repository.read_plain});
    pending.push_back(std::move(repository));
    return std::nullopt;
  }

  // A submodule's git folder lies inside the one above it as git lays them out, already counted.
  void add_git_folder_space(const std::string& git_dir) {
    for (std::string folder = git_dir;; folder = lang::path::parent(folder)) {
      if (counted_git_folders_.contains(folder)) return;
      if (lang::path::parent(folder) == folder) break;
    }
    counted_git_folders_.insert(git_dir);
    space_.git_folders += git_folder_space(git_dir, git_folder_entries_left_);
  }

  // Queues the populated submodules of the work tree of `repository`.
  std::optional<Failure> visit(const Repository& repository, std::vector<Repository>& pending) {
    for (const std::string& gitlink : gitlinks_.at(repository.index)) {
      const std::string folder = lang::path::join(repository.top, gitlink);
      const std::string dot_git = lang::path::join(folder, ".git");
      // Git looks from the top, with a shorter path: one the system refuses here is unknown.
      if (lang::path::os_path(dot_git).size() >= PATH_MAX) return Failure::kStopped;
      if (!lang::path::exists(dot_git)) continue;
      std::optional<Repository> submodule = read_plain(folder);
      // Git is asked where the files do not tell, and lists what an index may hold.
      if (!submodule || submodule->may_hold_gitlinks) {
        if (!submodule_environment_ &&
            !(submodule_environment_ = submodule_status_environment(folder))) {
          return Failure::kStopped;
        }
        if (submodule) {
          submodule->environment = *submodule_environment_;
        } else {
          std::variant<Repository, Failure> located = locate(folder, *submodule_environment_);
          if (const Failure* failure = std::get_if<Failure>(&located)) {
            if (*failure == Failure::kStopped) return Failure::kStopped;
            continue;  // git's status finds no repository there either, and stops
          }
          submodule = std::get<Repository>(std::move(located));
        }
      }
      if (const auto failure = queue(*std::move(submodule), pending)) {
        return failure;
      }
    }
    return std::nullopt;
  }

  // The repository of a submodule folder as its files tell it, when they can; its index is read
  // only when its git folder is new to the survey.
  std::optional<Repository> read_plain(const std::string& folder) {
    std::optional<PlainSubmodule> plain = read_plain_submodule(folder, plain_bytes_left_);
    if (!plain) return std::nullopt;
    const bool may_hold_gitlinks =
        !gitlinks_.contains(lang::path::join(plain->git_dir, "index")) &&
        !plain_index_records_files_alone(plain->git_dir, plain_bytes_left_);
    return Repository{.directory = folder,
                      .environment = {},
                      .git_dir = std::move(plain->git_dir),
                      .top = std::move(plain->top),
                      .read_plain = true,
                      .may_hold_gitlinks = may_hold_gitlinks};
  }

  // Adds the filter drivers a repository configures to the survey's, and the commands of those
  // the user's own settings define (scope, then key and value, each ended by a NUL); false when
  // git cannot list them. The listing runs where git's status reads them: in the top of the
  // work tree, which the status moves into first, so that a path that leads each process to its
  // own folder (/proc/self/cwd) leads both to the same file. A name's bytes that are no UTF-8
  // are kept as surrogate escapes, which git gets back as they were.
  bool add_filter_drivers(const Repository& repository) {
    const std::optional<host::ChildResult> listing =
        git_listing({"--git-dir=" + repository.git_dir, "--work-tree=" + repository.top, "config",
                     "-z", "--show-scope", "--get-regexp", "^filter\\."},
                    repository.top, repository.environment);
    if (!listing || stopped(*listing)) return false;
    if (listing->exit_status == 1) return true;  // no filter key at all
    if (listing->exit_status != 0) return false;
    std::optional<std::string_view> scope;
    return for_each_field(listing->output,
                          [&](std::string_view field) {
                            if (!scope) {
                              scope = field;
                              return;
                            }
                            add_setting(*scope, field);
                            scope.reset();
                          }) &&
           !scope;
  }

  // One "key\nvalue" (or a bare key) of the listing: a driver of the repository, whatever its
  // name (an empty one included) and setting, or a command of the user's.
  void add_setting(std::string_view scope, std::string_view setting) {
    const std::string_view key = setting.substr(0, setting.find('\n'));
    const size_t variable_dot = key.rfind('.');
    if (!key.starts_with(kFilterPrefix) || variable_dot < kFilterPrefix.size()) return;
    std::string driver = lang::utf8::decode_surrogateescape(
        key.substr(kFilterPrefix.size(), variable_dot - kFilterPrefix.size()));
    if (!is_repository_scope(scope)) {
      const std::string_view variable = key.substr(variable_dot + 1);
      if (key.size() < setting.size() && (variable == "clean" || variable == "process")) {
        user_commands_.emplace_back(
            std::move(driver), lang::utf8::decode_surrogateescape(setting.substr(key.size() + 1)));
      }
      return;
    }
    if (seen_drivers_.insert(driver).second) drivers_.push_back(std::move(driver));
  }

  // The gitlinks of the index of `repository`, named from the top of its work tree; false when
  // git cannot list them or they are too many.
  bool list_gitlinks(const Repository& repository, std::vector<std::string>& gitlinks) {
    GitlinkReader reader(kMostGitlinkBytes - gitlink_bytes_);
    const std::optional<host::ChildResult> listing =
        git_listing({"ls-files", "--stage", "-z", "--full-name", "--", ":/"}, repository.directory,
                    repository.environment, [&](std::string_view chunk) { reader.take(chunk); });
    if (!listing || stopped(*listing) || listing->exit_status != 0) return false;
    gitlink_bytes_ += reader.bytes();
    std::optional<std::vector<std::string>> found = std::move(reader).gitlinks();
    if (!found) return false;
    gitlinks = std::move(*found);
    return true;
  }

  std::vector<std::string> drivers_;
  std::vector<std::pair<std::string, std::string>> user_commands_;  // driver, command
  std::vector<StatusWorkTree> work_trees_;
  std::unordered_set<std::string> seen_drivers_;
  std::unordered_set<std::string> listed_configs_;                      // by git folder
  std::unordered_map<std::string, std::vector<std::string>> gitlinks_;  // by index file
  std::unordered_set<std::string> visited_;  // git folder and work tree, NUL between
  std::optional<std::vector<std::string>> submodule_environment_;
  size_t checks_ = 0;
  size_t gitlink_bytes_ = 0;
  size_t plain_bytes_left_ = kMostPlainBytes;
  std::string scanned_;  // resolved
  RepositorySpace space_;
  std::unordered_set<std::string> counted_git_folders_;
  size_t git_folder_entries_left_ = kMostGitFolderEntries;
};

}  // namespace

std::optional<std::vector<std::string>> submodule_status_environment(const std::string& folder) {
  const std::optional<host::ChildResult> listing =
      git_listing({"rev-parse", "--local-env-vars"}, folder, {});
  if (!listing || stopped(*listing) || listing->exit_status != 0) return std::nullopt;
  std::vector<std::string> environment{"GIT_DIR=.git"};
  std::string_view names = listing->output;
  while (!names.empty()) {
    const size_t end = std::min(names.find('\n'), names.size());
    const std::string_view name = names.substr(0, end);
    names.remove_prefix(std::min(end + 1, names.size()));
    if (name.empty() || name == "GIT_DIR" || std::ranges::count(kCommandLineSettings, name) > 0) {
      continue;
    }
    environment.emplace_back(name);  // bare: left out
  }
  return environment;
}

GuardedStatus guarded_status(const Directory& path) {
  DriverSurvey survey;
  if (const std::optional<Failure> failure = survey.run(path)) {
    return {*failure == Failure::kNoWorkTree ? GuardedStatus::State::kNoWorkTree
                                             : GuardedStatus::State::kStopped,
            {},
            {},
            {}};
  }
  // Settings given this way reach the status runs inside submodules as well.
  std::vector<std::string> args(std::begin(kQuietGitOptions), std::end(kQuietGitOptions));
  size_t override_bytes = 0;
  for (const std::string& driver : survey.drivers()) {
    // No configuration file can name a driver with a line break; git refuses such a key.
    if (driver.find('\n') != std::string::npos) return {GuardedStatus::State::kStopped, {}, {}, {}};
    for (const char* setting : {".clean=", ".process=", ".required="}) {
      const std::string key = std::string(kFilterPrefix) + driver + setting;
      // "-c" needs no variable, which a runner put in place from Python may not pass on; it
      // splits at the first "=", so a name holding one can only be set through the variable.
      if (driver.find('=') == std::string::npos) {
        args.insert(args.end(), {"-c", key});
      } else {
        args.push_back("--config-env=" + key + std::string(kGitOffVariable));
      }
      override_bytes += args.back().size();
    }
  }
  if (override_bytes > kMostOverrideBytes) {
    project_context_logger().warning(
        "the filter drivers the repository names take " + std::to_string(override_bytes) +
        " bytes to switch off, past the limit of " + std::to_string(kMostOverrideBytes >> 10) +
        " KiB on git's command line; the tree reads as changed without git's status");
    return {GuardedStatus::State::kStopped, {}, {}, {}};
  }
  args.insert(args.end(), {"status", "--porcelain"});
  const RepositorySpace space = survey.space();
  std::vector<std::string> user_commands = survey.user_commands();
  return {GuardedStatus::State::kReady, std::move(args), std::move(survey).work_trees(), space,
          std::move(user_commands)};
}

}  // namespace kestrun::common::project_context

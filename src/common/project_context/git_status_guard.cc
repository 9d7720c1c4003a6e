#include "common/project_context/git_status_guard.h"

#include <iterator>
#include <string_view>
#include <unordered_set>

#include "common/project_context/git_child.h"
#include "lang/path.h"

namespace kestrun::common::project_context {

namespace {

constexpr std::string_view kFilterPrefix = "filter.";
constexpr std::string_view kGitlinkMode = "160000 ";
// Before every git command here: no index refresh written, no file-system monitor started.
constexpr std::string_view kQuietGitOptions[] = {"--no-optional-locks", "-c",
                                                 "core.fsmonitor=false"};

// Scopes whose values come from the repository itself rather than from the user.
bool is_repository_scope(std::string_view scope) { return scope == "local" || scope == "worktree"; }

// Git's output of `args` in `cwd`, exit status included; none when git cannot start or run. The
// listings here run nothing a repository names, but are kept off its monitor all the same.
std::optional<host::ChildResult> git_listing(std::vector<std::string> args,
                                             const Directory& cwd) {
  args.insert(args.begin(), std::begin(kQuietGitOptions), std::end(kQuietGitOptions));
  return run_git(args, cwd);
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

// Adds the filter drivers a repository configures, from NUL-separated scope and key pairs, to
// `drivers`; false when git cannot list them. Raw bytes throughout: a driver name git accepts
// is never lost to a decoding rule.
bool add_repository_filter_drivers(const Directory& work_tree, std::vector<std::string>& drivers,
                                   std::unordered_set<std::string>& seen) {
  const std::optional<host::ChildResult> listing = git_listing(
      {"config", "--name-only", "-z", "--show-scope", "--get-regexp", "^filter\\."}, work_tree);
  if (!listing) return false;
  if (listing->exit_status == 1) return true;  // no filter key at all
  if (listing->exit_status != 0) return false;
  std::optional<std::string_view> scope;
  return for_each_field(listing->output, [&](std::string_view field) {
    if (!scope) {
      scope = field;
      return;
    }
    const std::string_view key = field;
    const size_t variable_dot = key.rfind('.');
    const bool repository_driver = is_repository_scope(*scope) &&
                                   key.starts_with(kFilterPrefix) &&
                                   variable_dot > kFilterPrefix.size();
    scope.reset();
    if (!repository_driver) return;
    std::string driver(key.substr(kFilterPrefix.size(), variable_dot - kFilterPrefix.size()));
    if (seen.insert(driver).second) drivers.push_back(std::move(driver));
  }) && !scope;
}

// The work trees of the populated submodules that a status run in `directory` enters: every
// gitlink of its repository's index whose folder holds a ".git", named from `directory`.
std::optional<std::vector<std::string>> populated_submodules(const std::string& directory) {
  const std::optional<host::ChildResult> listing =
      git_listing({"ls-files", "--stage", "-z", "--", ":/"}, directory);
  if (!listing || listing->exit_status != 0) return std::nullopt;
  std::vector<std::string> submodules;
  const bool complete = for_each_field(listing->output, [&](std::string_view entry) {
    const size_t tab = entry.find('\t');
    if (!entry.starts_with(kGitlinkMode) || tab == std::string_view::npos) return;
    const std::string submodule = lang::path::join(directory, entry.substr(tab + 1));
    if (lang::path::exists(lang::path::join(submodule, ".git"))) submodules.push_back(submodule);
  });
  if (!complete) return std::nullopt;
  return submodules;
}

// The filter drivers of the repository at `path` and of every submodule its status enters,
// nested ones included; none when any of them cannot be listed. Each folder is visited once,
// however its submodules point back.
std::optional<std::vector<std::string>> reachable_filter_drivers(const Directory& path) {
  std::vector<std::string> drivers;
  std::unordered_set<std::string> seen_drivers;
  std::vector<std::string> pending{path.value_or(".")};
  std::unordered_set<std::string> visited{lang::path::resolve(pending.back())};
  if (!add_repository_filter_drivers(path, drivers, seen_drivers)) return std::nullopt;
  while (!pending.empty()) {
    const std::string directory = std::move(pending.back());
    pending.pop_back();
    const std::optional<std::vector<std::string>> submodules = populated_submodules(directory);
    if (!submodules) return std::nullopt;
    for (const std::string& submodule : *submodules) {
      if (!visited.insert(lang::path::resolve(submodule)).second) continue;
      if (!add_repository_filter_drivers(submodule, drivers, seen_drivers)) return std::nullopt;
      pending.push_back(submodule);
    }
  }
  return drivers;
}

}  // namespace

std::optional<std::vector<std::string>> guarded_status_arguments(const Directory& path) {
  const std::optional<std::vector<std::string>> drivers = reachable_filter_drivers(path);
  if (!drivers) return std::nullopt;
  // Settings given with "-c" reach the status runs inside submodules as well.
  std::vector<std::string> args(std::begin(kQuietGitOptions), std::end(kQuietGitOptions));
  for (const std::string& driver : *drivers) {
    // "-c" splits at the first "=": a driver named with one cannot be addressed safely.
    if (driver.find('=') != std::string::npos) return std::nullopt;
    const std::string section = std::string(kFilterPrefix) + driver;
    for (const char* setting : {".clean=", ".process=", ".required=false"}) {
      args.push_back("-c");
      args.push_back(section + setting);
    }
  }
  args.insert(args.end(), {"status", "--porcelain"});
  return args;
}

}  // namespace kestrun::common::project_context

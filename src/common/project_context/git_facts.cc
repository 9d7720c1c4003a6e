#include "common/project_context/git_facts.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <utility>

#include "common/project_context/git_child.h"
#include "common/project_context/git_status_guard.h"
#include "common/project_context/git_status_settings.h"
#include "common/project_context/memory_backed_tree.h"
#include "common/project_context/scan_output_folders.h"
#include "common/project_context/tracked_file_holes.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::common::project_context {

namespace {

// The one lookup whose answer is a path, and white space at either end of a path belongs to it.
constexpr std::string_view kTopLevelArgs[] = {"rev-parse", "--show-toplevel"};

GitRunner& installed_runner() {
  static GitRunner runner = &run_git_command;
  return runner;
}

std::optional<std::string> git(std::vector<std::string> args, const Directory& path) {
  return installed_runner()(args, path);
}

std::optional<std::string> from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

lang::Value optional_text(const std::optional<std::string>& text) {
  return text ? lang::Value(*text) : lang::Value();
}

}  // namespace

std::optional<std::string> run_git_command(const std::vector<std::string>& args,
                                           const Directory& cwd) {
  std::optional<host::ChildResult> result = run_git(args, cwd);
  if (!result || result->exit_status != 0) return std::nullopt;
  if (lang::utf8::strict_decode_error(result->output)) return std::nullopt;
  std::string output = std::move(result->output);
  if (std::ranges::equal(args, kTopLevelArgs)) {
    if (output.ends_with('\n')) output.pop_back();
  } else {
    output = lang::text::strip(output);
  }
  if (output.empty()) return std::nullopt;
  return output;
}

void set_git_runner(GitRunner runner) {
  installed_runner() = runner ? std::move(runner) : GitRunner(&run_git_command);
}

bool is_git_repo(const Directory& path) {
  return git({"rev-parse", "--git-dir"}, path).has_value();
}

std::optional<std::string> git_root(const Directory& path) {
  return git({std::begin(kTopLevelArgs), std::end(kTopLevelArgs)}, path);
}

std::optional<std::string> commit_sha(const Directory& path) {
  if (auto sha = from_environment("KESTRUN_COMMIT_SHA")) return sha;
  return git({"rev-parse", "HEAD"}, path);
}

std::optional<std::string> branch_name(const Directory& path) {
  if (auto branch = from_environment("KESTRUN_BRANCH")) return branch;
  return git({"rev-parse", "--abbrev-ref", "HEAD"}, path);
}

std::optional<std::string> remote_url(const Directory& path) {
  return git({"config", "--get", "remote.origin.url"}, path);
}

namespace {

// Status is the one lookup that runs commands the repository's own configuration names (its
// file-system monitor, the clean filters of its drivers, the same in its submodules); it runs
// with those switched off, or not at all when they cannot be. Inside a work tree, a tree is clean
// only when git says so: where kestrun's guard or limits stopped git, or git failed (a corrupt
// index or configuration, in a submodule say), nobody knows, and dirty is the answer that
// misleads no one; so it is where git would hash a file whose holes it would fill. A runner put
// in place from Python that runs git its own way answers alone: its no value reads clean, as the
// plain lookup reads it.
bool has_changes(const Directory& path, const std::optional<std::string>& root) {
  GuardedStatus status = guarded_status(path);
  if (status.state == GuardedStatus::State::kNoWorkTree) return false;
  if (status.state == GuardedStatus::State::kStopped) return true;
  // Reading spares git's memory a large file of a tmpfs, and a hole the filling of its pages;
  // git then deflates each large file it hashes, several times slower.
  // Git hashes the files of every work tree it enters, which need not lie on the file system of
  // the folder scanned (core.worktree, a submodule mounted apart, a folder mounted inside one).
  std::vector<Directory> trees{path};
  for (const StatusWorkTree& tree : status.work_trees) trees.emplace_back(tree.top);
  bool hash_by_reading = holds_files_in_memory(trees);
  if (may_be_memory_backed(trees)) {
    const HashedHoles holes = holes_git_would_hash(status.work_trees);
    if (holes == HashedHoles::kRefused) return true;
    hash_by_reading = hash_by_reading || holes == HashedHoles::kWithinBudget;
  }
  const GitStatusSettings settings(path, root, hash_by_reading, status.work_trees);
  status.arguments.insert(status.arguments.begin(), settings.arguments().begin(),
                          settings.arguments().end());
  const FailedGitRuns failed_runs(status.arguments);
  const GitMemoryRoom room(status.space);
  const GitUserFilters user_filters(status.user_filter_commands);
  const GitSharedFiles excludes(settings.shared_files());
  return git(status.arguments, path).has_value() || failed_runs.any();
}

}  // namespace

bool is_dirty(const Directory& path) {
  const GitLookup lookup;
  return has_changes(path, scan_output_folders().empty() ? std::nullopt : git_root(path));
}

lang::Value git_context(const Directory& path) {
  const GitLookup lookup;
  lang::Value context = lang::Value::dict();
  if (!is_git_repo(path)) {
    context["is_git_repo"] = false;
    context["commit_sha"] = nullptr;
    context["branch"] = nullptr;
    context["remote_url"] = nullptr;
    context["is_dirty"] = false;
    context["git_root"] = nullptr;
    return context;
  }
  std::optional<std::string> root = git_root(path);
  context["is_git_repo"] = true;
  context["commit_sha"] = optional_text(commit_sha(path));
  context["branch"] = optional_text(branch_name(path));
  context["remote_url"] = optional_text(remote_url(path));
  context["is_dirty"] = has_changes(path, root);
  context["git_root"] = optional_text(root);
  return context;
}

}  // namespace kestrun::common::project_context

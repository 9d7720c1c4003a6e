#include "common/project_context/git_facts.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "common/config/config_constants.h"
#include "common/project_context/git_status_guard.h"
#include "common/project_context/scan_state.h"
#include "host/child_process.h"
#include "lang/errors.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::common::project_context {

namespace {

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

// kestrun's own state and output folders at the root: untracked, they are of kestrun's making,
// and every scan after the first would otherwise find the tree dirty.
constexpr std::string_view kOutputRoot =
    config::kDefaultScanDir.substr(0, config::kDefaultScanDir.find('/'));
constexpr std::array<std::string_view, 2> kOwnRootEntries = {kStateDir, kOutputRoot};

// A status line "?? path" (the path root-relative, quoted when it holds special characters,
// which leaves the ASCII prefix of these names as it is) of an entry in one of those folders.
bool is_own_untracked_entry(std::string_view line) {
  if (!line.starts_with("?? ")) return false;
  std::string_view entry = line.substr(3);
  if (entry.starts_with('"')) entry.remove_prefix(1);
  for (std::string_view own : kOwnRootEntries) {
    if (entry.starts_with(own) && (entry.size() == own.size() || entry[own.size()] == '/')) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> run_git_command(const std::vector<std::string>& args,
                                           const Directory& cwd) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::optional<host::ChildResult> result;
  try {
    result = host::run_child(argv, cwd);
  } catch (const lang::OsError&) {
    return std::nullopt;
  }
  if (!result || result->exit_status != 0) return std::nullopt;
  if (lang::utf8::strict_decode_error(result->output)) return std::nullopt;
  std::string trimmed = lang::text::strip(result->output);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

void set_git_runner(GitRunner runner) {
  installed_runner() = runner ? std::move(runner) : GitRunner(&run_git_command);
}

bool is_git_repo(const Directory& path) {
  return git({"rev-parse", "--git-dir"}, path).has_value();
}

std::optional<std::string> git_root(const Directory& path) {
  return git({"rev-parse", "--show-toplevel"}, path);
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

// Status is the one lookup that runs commands the repository's own configuration names (its
// file-system monitor, the clean filters of its drivers, the same in its submodules); it runs
// with those switched off, or not at all when they cannot be.
bool is_dirty(const Directory& path) {
  const std::optional<std::vector<std::string>> args = guarded_status_arguments(path);
  if (!args) return false;
  const std::optional<std::string> status = git(*args, path);
  if (!status) return false;
  return std::ranges::any_of(lang::text::split(*status, "\n"), [](const std::string& line) {
    return !line.empty() && !is_own_untracked_entry(line);
  });
}

lang::Value git_context(const Directory& path) {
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
  context["is_dirty"] = is_dirty(path);
  context["git_root"] = optional_text(root);
  return context;
}

}  // namespace kestrun::common::project_context

#include "common/project_context/git_status_guard.h"

#include <string_view>
#include <unordered_set>

#include "host/child_process.h"
#include "lang/errors.h"

namespace kestrun::common::project_context {

namespace {

constexpr std::string_view kFilterPrefix = "filter.";

// Scopes whose values come from the repository itself rather than from the user.
bool is_repository_scope(std::string_view scope) { return scope == "local" || scope == "worktree"; }

// The filter drivers the repository configures, from NUL-separated scope and key pairs; none
// when git cannot list them. Raw bytes throughout: a driver name git accepts is never lost
// to a decoding rule.
std::optional<std::vector<std::string>> repository_filter_drivers(const Directory& path) {
  std::optional<host::ChildResult> listing;
  try {
    listing = host::run_child(
        {"git", "config", "--name-only", "-z", "--show-scope", "--get-regexp", "^filter\\."}, path);
  } catch (const lang::OsError&) {
    return std::nullopt;
  }
  if (!listing) return std::nullopt;
  std::vector<std::string> drivers;
  if (listing->exit_status == 1) return drivers;  // no filter key at all
  if (listing->exit_status != 0) return std::nullopt;
  std::unordered_set<std::string> seen;
  std::string_view rest = listing->output;
  while (!rest.empty()) {
    const size_t scope_end = rest.find('\0');
    const size_t key_end =
        scope_end == std::string_view::npos ? scope_end : rest.find('\0', scope_end + 1);
    if (key_end == std::string_view::npos) return std::nullopt;
    const std::string_view scope = rest.substr(0, scope_end);
    const std::string_view key = rest.substr(scope_end + 1, key_end - scope_end - 1);
    rest.remove_prefix(key_end + 1);
    const size_t variable_dot = key.rfind('.');
    if (!is_repository_scope(scope) || !key.starts_with(kFilterPrefix) ||
        variable_dot <= kFilterPrefix.size()) {
      continue;
    }
    std::string driver(key.substr(kFilterPrefix.size(), variable_dot - kFilterPrefix.size()));
    if (seen.insert(driver).second) drivers.push_back(std::move(driver));
  }
  return drivers;
}

}  // namespace

std::optional<std::vector<std::string>> guarded_status_arguments(const Directory& path) {
  const std::optional<std::vector<std::string>> drivers = repository_filter_drivers(path);
  if (!drivers) return std::nullopt;
  std::vector<std::string> args{"--no-optional-locks", "-c", "core.fsmonitor=false"};
  for (const std::string& driver : *drivers) {
    // "-c" splits at the first "=": a driver named with one cannot be addressed safely.
    if (driver.find('=') != std::string::npos) return std::nullopt;
    const std::string section = std::string(kFilterPrefix) + driver;
    for (const char* setting : {".clean=", ".process=", ".required=false"}) {
      args.push_back("-c");
      args.push_back(section + setting);
    }
  }
  args.insert(args.end(), {"status", "--porcelain", "--ignore-submodules=dirty"});
  return args;
}

}  // namespace kestrun::common::project_context

#include "common/project_context/status_excludes_files.h"

#include <cstdlib>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "common/project_context/git_child.h"
#include "common/project_context/submodule_git_folder.h"
#include "lang/path.h"
#include "lang/utf8.h"

namespace kestrun::common::project_context {

namespace {

// Every git the status starts matches its git folder against each of these, one git a work tree.
constexpr size_t kMostOthers = 16;
// The submodules' configurations read again, all together; past it, kestrun cannot tell.
constexpr size_t kMostConfigBytes = size_t{64} << 20;

// core.excludesFile in one repository, as git lists it there, "~" expanded.
struct Settings {
  std::optional<std::string> effective;  // what git takes; none: the default file
  std::optional<std::string> users;      // the last of the user's settings (system, global)
  bool given_to_git = false;             // the effective one came on git's command line
};

// Settings of the repository git finds in `directory` with `environment`; none when git cannot
// list them.
std::optional<Settings> settings_in(const Directory& directory,
                                    const std::vector<std::string>& environment) {
  const std::optional<host::ChildResult> listing =
      run_git({"config", "-z", "--show-scope", "--type=path", "--get-all", "core.excludesFile"},
              directory, environment);
  if (!listing || stopped(*listing)) return std::nullopt;
  Settings settings;
  if (listing->exit_status == 1 && listing->output.empty()) return settings;
  if (listing->exit_status != 0 || !listing->output.ends_with('\0')) return std::nullopt;
  std::string_view fields = listing->output;
  while (!fields.empty()) {
    const size_t scope_end = fields.find('\0');
    const size_t value_end = fields.find('\0', scope_end + 1);
    if (value_end == std::string_view::npos) return std::nullopt;
    const std::string_view scope = fields.substr(0, scope_end);
    std::string value =
        lang::utf8::decode_surrogateescape(fields.substr(scope_end + 1, value_end - scope_end - 1));
    fields.remove_prefix(value_end + 1);
    settings.given_to_git = scope == "command";
    if (scope == "system" || scope == "global") settings.users = value;
    settings.effective = std::move(value);
  }
  return settings;
}

// The file git reads where no setting names one: git/ignore in the user's configuration folder;
// empty for none.
std::string default_file() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home != nullptr && *config_home != '\0') {
    return lang::utf8::decode_surrogateescape(config_home) + "/git/ignore";
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr) return "";
  return lang::utf8::decode_surrogateescape(home) + "/.config/git/ignore";
}

// The file `setting` names to a status run at `top`, where git opens a relative path from; none
// where git would expand what kestrun does not ("~", "%(prefix)/"), in a setting read from the
// files rather than listed by git.
std::optional<std::string> opened_file(const std::string& setting, const std::string& top) {
  if (setting.empty()) return setting;
  if (setting.starts_with('~') || setting.starts_with("%(prefix)/")) return std::nullopt;
  return lang::path::join(top, setting);
}

// The setting that names the file a submodule's status reads, as git takes it there; none when
// kestrun cannot tell.
std::optional<std::string> submodule_setting(const StatusWorkTree& tree, const Settings& top,
                                             size_t& config_bytes_left) {
  if (top.given_to_git) return top.effective;
  if (tree.read_plain) {
    const std::optional<PlainSubmodule> plain =
        read_plain_submodule(tree.directory, config_bytes_left);
    if (!plain || plain->git_dir != tree.git_dir || plain->top != tree.top) return std::nullopt;
    if (plain->excludes_file) return lang::utf8::decode_surrogateescape(*plain->excludes_file);
    return top.users.value_or(default_file());
  }
  const std::optional<Settings> own = settings_in(tree.directory, tree.environment);
  if (!own) return std::nullopt;
  return own->effective.value_or(default_file());
}

}  // namespace

std::optional<StatusExcludesFiles> status_excludes_files(
    const Directory& path, const std::vector<StatusWorkTree>& work_trees) {
  const std::optional<Settings> top = settings_in(path, {});
  if (!top || work_trees.empty()) return std::nullopt;
  std::optional<std::string> top_file =
      opened_file(top->effective.value_or(default_file()), work_trees.front().top);
  if (!top_file) return std::nullopt;
  StatusExcludesFiles files{std::move(*top_file), {}};
  const std::string top_git_dir = lang::path::resolve(work_trees.front().git_dir);
  std::unordered_set<std::string> listed;
  size_t config_bytes_left = kMostConfigBytes;
  for (size_t i = 1; i < work_trees.size(); ++i) {
    const StatusWorkTree& tree = work_trees[i];
    std::optional<std::string> setting = submodule_setting(tree, *top, config_bytes_left);
    if (!setting) return std::nullopt;
    if (opened_file(*setting, tree.top) == files.top_file) continue;
    // Its git folder is all that tells this work tree apart; work trees that share one share
    // its setting, which each reads from its own top.
    std::string git_dir = lang::path::resolve(tree.git_dir);
    if (git_dir == top_git_dir) return std::nullopt;
    if (!listed.insert(git_dir).second) continue;
    if (files.others.size() == kMostOthers) return std::nullopt;
    files.others.push_back({std::move(git_dir), *std::move(setting)});
  }
  return files;
}

}  // namespace kestrun::common::project_context

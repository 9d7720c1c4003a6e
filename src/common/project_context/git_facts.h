// Git facts of a project directory, asked of the git program in a child process. Every lookup
// is best effort: a failure of any kind gives no value (false for the yes/no lookups).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lang/value.h"

namespace kestrun::common::project_context {

using Directory = std::optional<std::string>;  // none: the process's working directory

// "git" + args in `cwd`, standard error discarded; the output decoded strictly as UTF-8 and
// trimmed of white space, apart from the work tree's top directory, which loses only its final
// line break. None when git cannot start, fails, is stopped by a limit or prints nothing
// (white space only, for a trimmed output).
std::optional<std::string> run_git_command(const std::vector<std::string>& args,
                                           const Directory& cwd);

// The lookups below run git through one replaceable runner; the binding routes it through the
// module's own `_run_git_command`, so a caller that replaces that function changes them all.
using GitRunner = std::function<std::optional<std::string>(const std::vector<std::string>& args,
                                                           const Directory& cwd)>;
void set_git_runner(GitRunner runner);

bool is_git_repo(const Directory& path);
std::optional<std::string> git_root(const Directory& path);
// KESTRUN_COMMIT_SHA and KESTRUN_BRANCH, when set and not empty, answer instead of git.
std::optional<std::string> commit_sha(const Directory& path);
std::optional<std::string> branch_name(const Directory& path);
std::optional<std::string> remote_url(const Directory& path);
// Changes of the work tree as git's own status finds them, apart from untracked files in
// kestrun's own folders: every kestrun_output/ and .kestrun/ folder and those of the scan under
// way (see scan_output_folders.h). Inside a work tree, a status that no git run could give (git
// failed, or a limit or the guard stopped it) reads as changed; outside one the answer is false.
bool is_dirty(const Directory& path);

// {"is_git_repo", "commit_sha", "branch", "remote_url", "is_dirty", "git_root"}; outside a work
// tree only the first lookup runs.
lang::Value git_context(const Directory& path);

}  // namespace kestrun::common::project_context

// Which excludes file git's status reads in each work tree it looks at. Each repository takes
// core.excludesFile from its own settings; a setting given on git's command line reaches the
// status runs git starts inside submodules and outranks theirs, so kestrun's copy of the file at
// the top may reach a submodule only where that submodule reads the same file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/project_context/git_facts.h"
#include "common/project_context/git_status_guard.h"

namespace kestrun::common::project_context {

// A work tree whose status reads another file than the top's.
struct OtherExcludes {
  std::string git_dir;  // resolved, as git matches a "gitdir:" condition
  std::string setting;  // core.excludesFile as git takes it there
};

struct StatusExcludesFiles {
  std::string top_file;  // the file the status at the top opens; empty for none
  std::vector<OtherExcludes> others;
};

// For the status in `path` over `work_trees` (the top first). None when git cannot say, or the
// work trees that read another file cannot be told apart from the top by their git folders.
std::optional<StatusExcludesFiles> status_excludes_files(
    const Directory& path, const std::vector<StatusWorkTree>& work_trees);

}  // namespace kestrun::common::project_context

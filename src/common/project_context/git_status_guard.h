// The status lookup without the commands a scanned repository's own configuration names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/project_context/git_facts.h"

namespace kestrun::common::project_context {

// "status" "--porcelain" led by overrides that switch off the file-system monitor, optional
// locks (an index refresh would run the index-change hook) and every filter driver that the
// own configuration of the repository, or of any submodule its status enters, defines; git
// hands these overrides on to the status runs inside submodules. None when the drivers cannot
// be listed or overridden.
std::optional<std::vector<std::string>> guarded_status_arguments(const Directory& path);

}  // namespace kestrun::common::project_context

// The status lookup without the commands a scanned repository's own configuration names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/project_context/git_facts.h"

namespace kestrun::common::project_context {

// "status" "--porcelain" led by overrides that switch off the file-system monitor, optional
// locks (an index refresh would run the index-change hook), every filter driver that the
// repository's own configuration defines, and status runs inside submodules (whose own
// configuration is not ours to vet). None when the drivers cannot be listed or overridden.
std::optional<std::vector<std::string>> guarded_status_arguments(const Directory& path);

}  // namespace kestrun::common::project_context

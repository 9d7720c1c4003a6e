// The status lookup without the commands a scanned repository's own configuration names.
#pragma once

#include <string>
#include <vector>

#include "common/project_context/git_facts.h"

namespace kestrun::common::project_context {

struct GuardedStatus {
  enum class State {
    kReady,       // `arguments` run status safely
    kNoWorkTree,  // git finds no work tree at the path, so its status would fail as well
    kStopped,     // a limit stopped the listings, or what they found cannot be made safe
  };
  State state;
  // "status" "--porcelain" led by overrides that switch off the file-system monitor, optional
  // locks (an index refresh would run the index-change hook) and every filter driver that the
  // own configuration of the repository, or of any submodule its status enters, defines; git
  // hands these overrides on to the status runs inside submodules.
  std::vector<std::string> arguments;
  // Whether the status may enter a submodule, where git reads the submodule's own settings.
  bool enters_submodules = false;
};

GuardedStatus guarded_status(const Directory& path);

}  // namespace kestrun::common::project_context

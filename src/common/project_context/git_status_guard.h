// The status lookup without the commands a scanned repository's own configuration names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/project_context/git_child.h"
#include "common/project_context/git_facts.h"

namespace kestrun::common::project_context {

// Where a status run of git's starts, its own or one it starts inside a submodule.
struct StatusWorkTree {
  std::string directory;
  std::vector<std::string> environment;  // as host::run_child takes it
  std::string top;                       // of the work tree, absolute
  std::string git_dir;                   // absolute
  bool read_plain = false;               // laid out as git lays out a submodule it clones
};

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
  // Every work tree the status looks at when ready, the one at the path first. A submodule's
  // environment is left empty where the survey read its files rather than asking git.
  std::vector<StatusWorkTree> work_trees;
  // What the repository occupies: the largest file the index of any work tree the status looks
  // at lists below the folder asked about, and the git folders of those work trees.
  RepositorySpace space;
  // The clean and process commands of the user's own filter drivers (system, global and
  // command-line settings) that the overrides leave on, which the status may run.
  std::vector<std::string> user_filter_commands{};
};

GuardedStatus guarded_status(const Directory& path);

// The environment git gives the status runs inside submodules: in the submodule's folder, with
// ".git" there for its repository and none of the variables that name another (the index, the
// work tree, the object store), as `rev-parse --local-env-vars` in `folder` lists them. None
// when git cannot list them.
std::optional<std::vector<std::string>> submodule_status_environment(const std::string& folder);

}  // namespace kestrun::common::project_context

// Settings kestrun puts in front of git's status so that its answer is git's own whatever the
// user's configuration and wherever the tree lies, less kestrun's own folders. They are plain
// "-c" arguments, which reach a runner put in place from Python and the status runs git starts
// inside submodules alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/project_context/git_child.h"
#include "common/project_context/git_facts.h"
#include "common/project_context/git_status_guard.h"
#include "lang/file_descriptor.h"

namespace kestrun::common::project_context {

// Lives as long as the status run: it owns the files the arguments name.
class GitStatusSettings {
 public:
  // `root`: git's root of `path`, looked up by the caller only while a scan has output folders.
  // `hash_by_reading`: where git's mapping of a file would fill its holes with memory.
  // `work_trees`: those the status looks at, the top first.
  GitStatusSettings(const Directory& path, const std::optional<std::string>& root,
                    bool hash_by_reading, const std::vector<StatusWorkTree>& work_trees);
  GitStatusSettings(const GitStatusSettings&) = delete;
  GitStatusSettings& operator=(const GitStatusSettings&) = delete;

  const std::vector<std::string>& arguments() const { return arguments_; }
  // The files the arguments name, and those they include.
  const std::vector<GitSharedFile>& shared_files() const { return shared_files_; }

 private:
  std::vector<std::string> excludes_arguments(const Directory& path,
                                              const std::optional<std::string>& root,
                                              const std::vector<StatusWorkTree>& work_trees);
  std::optional<GitSharedFile> file_for_git(std::string_view content);

  std::vector<std::string> arguments_;
  std::vector<lang::FileDescriptor> files_;  // the copy of the excludes, and what names it
  std::vector<GitSharedFile> shared_files_;  // the same, as git reads them
};

}  // namespace kestrun::common::project_context

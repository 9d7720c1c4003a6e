// Settings kestrun puts in front of git's status so that its answer is git's own whatever the
// user's configuration and wherever the tree lies, less kestrun's own folders. They are plain
// "-c" arguments, which reach a runner put in place from Python and the status runs git starts
// inside submodules alike.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/project_context/git_facts.h"
#include "lang/file_descriptor.h"

namespace kestrun::common::project_context {

// Lives as long as the status run: it owns the excludes file the arguments name.
class GitStatusSettings {
 public:
  // `root`: git's root of `path`, looked up by the caller only while a scan has output folders.
  // `hash_by_reading`: where git's mapping of a file would fill its holes with memory.
  // `enters_submodules`: whether the status may enter a submodule.
  GitStatusSettings(const Directory& path, const std::optional<std::string>& root,
                    bool hash_by_reading, bool enters_submodules);
  GitStatusSettings(const GitStatusSettings&) = delete;
  GitStatusSettings& operator=(const GitStatusSettings&) = delete;

  const std::vector<std::string>& arguments() const { return arguments_; }
  // The descriptor of the excludes copy and the path the arguments name it by; empty for none.
  int excludes_descriptor() const { return excludes_.get(); }
  const std::string& excludes_path() const { return excludes_path_; }

 private:
  std::vector<std::string> arguments_;
  lang::FileDescriptor excludes_;  // the copy of the excludes the arguments name
  std::string excludes_path_;
};

}  // namespace kestrun::common::project_context

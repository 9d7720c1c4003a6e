/*
 * Keeps one process-wide list of scan output folders; each ScanOutputFolders swaps its resolved
 * list in and restores the list it replaced when destroyed, so nested scopes stack.
 */
#include "common/project_context/scan_output_folders.h"

#include <utility>

#include "lang/path.h"

namespace kestrun::common::project_context {

namespace {

std::vector<std::string>& current_folders() {
  static std::vector<std::string> folders;
  return folders;
}

}  // namespace

ScanOutputFolders::ScanOutputFolders(const std::vector<std::string>& folders) {
  std::vector<std::string> resolved;
  for (const std::string& folder : folders) resolved.push_back(lang::path::resolve(folder));
  previous_ = std::exchange(current_folders(), std::move(resolved));
}

// Scopes must end in the reverse order of their creation, or a stale list comes back.
ScanOutputFolders::~ScanOutputFolders() { current_folders() = std::move(previous_); }

const std::vector<std::string>& scan_output_folders() { return current_folders(); }

}  // namespace kestrun::common::project_context

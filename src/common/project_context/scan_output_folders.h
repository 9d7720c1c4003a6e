// The folders a scan under way writes besides the scanned directory's state folder: its
// output and trace directories. The dirty test leaves what lies in them out, so that a scan
// never finds a work tree dirty by kestrun's own doing.
#pragma once

#include <string>
#include <vector>

namespace kestrun::common::project_context {

// Names the scan's folders for as long as it lives; the folders named before come back after.
class ScanOutputFolders {
 public:
  // Relative folders are taken from the working directory.
  explicit ScanOutputFolders(const std::vector<std::string>& folders);
  ~ScanOutputFolders();
  ScanOutputFolders(const ScanOutputFolders&) = delete;
  ScanOutputFolders& operator=(const ScanOutputFolders&) = delete;

 private:
  std::vector<std::string> previous_;
};

// The folders of the scan under way, links resolved; empty outside a scan.
const std::vector<std::string>& scan_output_folders();

}  // namespace kestrun::common::project_context

#include "scanner/scanner/output_directory.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/config/config_file.h"
#include "lang/errors.h"
#include "lang/path.h"
#include "lang/repr.h"
#include "scanner/pipeline/local_pipeline.h"

namespace kestrun::scanner::scanner {

namespace {

namespace path = lang::path;

constexpr std::string_view kLatest = "latest";

lang::PackageError refusal(const std::string& message) {
  return lang::PackageError("ScanError", message);
}

lang::PackageError not_a_folder(const std::string& folder) {
  return refusal("Output directory " + lang::repr_str(folder) +
                 " is not a folder; move it, or name another folder with --output-dir");
}

// The folders kestrun names itself may lie inside a scanned repository, which may have planted
// a link there: none is followed, wherever it leads. Anything else there is the user's.
void refuse_occupied(std::string_view scan_dir, const std::string& output_dir) {
  std::optional<std::string> occupied = common::config::occupied_own_folder(scan_dir);
  if (!occupied && path::is_link(output_dir)) occupied = output_dir;
  if (!occupied) return;
  if (!path::is_link(*occupied)) throw not_a_folder(*occupied);
  throw refusal("Output folder is a link, not followed: " + lang::repr_str(*occupied) +
                " (kestrun follows no link to the folders it names itself; remove it, or name "
                "another folder with --output-dir)");
}

// Clearing `output_dir` must not take `kept` with it, under whatever name it reaches it.
void refuse_clearing(const std::string& output_dir, const std::string& kept,
                     std::string_view what) {
  if (!path::is_within_folder(kept, output_dir)) return;
  throw refusal("Output directory " + lang::repr_str(output_dir) + " is or holds " +
                std::string(what) +
                ", and a scan clears it first; name another folder with "
                "--output-dir");
}

// The pipeline's files, the scan context and the temporary file of a write cut short, each a
// regular file: a link or a folder there was never a scan's.
bool written_by_scan(const std::string& output_dir, const std::string& name) {
  const bool own_name =
      name == kScanContextFile || path::is_temporary_name(name) ||
      std::ranges::find(pipeline::kStageFiles, name) != pipeline::kStageFiles.end();
  return own_name && path::is_regular_entry(path::join(output_dir, name));
}

// Deletes what an earlier scan left, after making sure that is all there is; the folder
// itself stays. Anything but a folder at its name is the user's.
void clear(const std::string& output_dir) {
  if (!path::exists(output_dir)) return;
  if (!path::is_dir(output_dir)) throw not_a_folder(output_dir);
  const std::vector<std::string> names = path::list_dir(output_dir);
  std::optional<std::string> foreign;
  for (const std::string& name : names) {
    if (written_by_scan(output_dir, name)) continue;
    if (!foreign || name < *foreign) foreign = name;
  }
  if (foreign) {
    throw refusal("Output directory " + lang::repr_str(output_dir) + " holds " +
                  lang::repr_str(*foreign) +
                  ", which a scan does not write, and a scan clears it first; move it, or name "
                  "another folder with --output-dir");
  }
  for (const std::string& name : names) path::remove_entry(path::join(output_dir, name));
}

}  // namespace

std::string output_directory(std::string_view scan_dir) { return path::join(scan_dir, kLatest); }

std::string fresh_output_directory(std::string_view scan_dir, const std::string& repository) {
  const std::string output_dir = output_directory(scan_dir);
  refuse_occupied(scan_dir, output_dir);
  common::config::make_output_dir(scan_dir);
  refuse_clearing(output_dir, repository, "the repository");
  refuse_clearing(output_dir, path::resolve("."), "the working directory");
  clear(output_dir);
  path::make_dirs(output_dir);
  return output_dir;
}

}  // namespace kestrun::scanner::scanner

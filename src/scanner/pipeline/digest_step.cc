#include "scanner/pipeline/digest_step.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/config/config_constants.h"
#include "common/config/config_file.h"
#include "common/config/config_map.h"
#include "host/console.h"
#include "lang/path.h"
#include "lang/text.h"
#include "lang/utf8.h"
#include "scanner/pipeline/digest_exclusions.h"
#include "scanner/pipeline/digest_plan.h"
#include "scanner/pipeline/digest_source.h"
#include "scanner/pipeline/pipeline_logger.h"
#include "scanner/pipeline/progress_log.h"

namespace kestrun::scanner::pipeline {

namespace {

constexpr std::string_view kLibraryLoggers[] = {"gitingest", "gitingest.entrypoint",
                                                "gitingest.ingestion"};
// Each failed try leaves out one more entry (or its folder), so a repository that keeps
// changing under the digest ends after this many.
constexpr int kTries = 8;

void print_digest_size(const std::string& digest_path, bool verbose) {
  struct stat info;
  if (::stat(lang::path::os_path(digest_path).c_str(), &info) != 0) return;
  log("Gitingest output file size: " + std::to_string(info.st_size) + " bytes", verbose);
}

std::string configured_directory(const lang::Value& config, const char* key,
                                 std::string_view fallback) {
  const lang::Value& value = config.get_or(key, lang::Value(std::string(fallback)));
  return value.is_str() ? value.as_str() : std::string();
}

// The scan's own output, the configured scan and trace directories and the configuration file
// the scan read: a digest that held them would carry the previous scan's files and the key.
std::vector<std::string> own_files(std::string_view repository, std::string_view output_dir) {
  // Only the directories are wanted here: a broken file is the scan's own reads to report.
  const lang::Value config =
      common::config::get_config(std::nullopt, {}, common::config::ConfigWarnings::Silent);
  std::vector<std::string> paths = {
      std::string(output_dir),
      configured_directory(config, "scan_dir", common::config::kDefaultScanDir),
      configured_directory(config, "trace_dir", common::config::kDefaultTraceDir)};
  if (std::optional<std::string> file = common::config::find_config_file(std::nullopt)) {
    paths.push_back(std::move(*file));
  }
  return own_entries(repository, paths);
}

// An entry that changed while the library read it is left out of the next try; a second one in
// the same folder (below the root) leaves out the folder.
void leave_out_changed(const std::string& entry, std::vector<std::string>& changed) {
  const std::string folder = lang::path::parent(entry);
  const auto in_folder = [&](const std::string& other) {
    return lang::path::parent(other) == folder;
  };
  if (folder == "." || std::none_of(changed.begin(), changed.end(), in_folder)) {
    changed.push_back(entry);
    return;
  }
  std::erase_if(changed, in_folder);
  changed.push_back(folder);
}

void warn(std::string_view what, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  pipeline_logger().warning(std::string(what) + ": " + lang::text::join(paths, ", "));
}

void warn_left_out(const DigestPlan& plan, const std::vector<std::string>& changed) {
  warn("Left out of the digest, names that are not UTF-8", plan.undecodable_names);
  warn("Left out of the digest, folders that cannot be read", plan.unreadable_folders);
  warn("Left out of the digest, files that cannot be read", plan.unreadable_files);
  warn("Left out of the digest, files with holes", plan.files_with_holes);
  warn("Left out of the digest, paths too long for the system", plan.too_long_paths);
  std::vector<std::string> printable;
  for (const std::string& path : changed) printable.push_back(printable_path(path));
  warn("Left out of the digest, entries that changed while it was written", printable);
  warn("Not applied to the digest, ignore files that cannot be read", plan.unreadable_ignore_files);
  warn("Not applied to the digest, ignore lines", plan.skipped_ignore_lines);
}

std::string digest(DigestLibrary& library, std::string_view repo_path, std::string_view output_dir,
                   const std::string& digest_path) {
  const std::string repository = lang::path::resolve(repo_path);
  const std::vector<std::string> own = own_files(repository, output_dir);
  // The library writes the digest as UTF-8 text, and the name of the repository's folder is in
  // it (the tree's first line); a name that is not UTF-8 fails that write, so the step writes
  // the library's text itself then, with the name's bytes as they are.
  const bool name_is_text = lang::utf8::is_well_formed(lang::path::name(repository));
  std::vector<std::string> changed;
  for (int tries = 1;; ++tries) {
    std::vector<std::string> left_out = own;
    left_out.insert(left_out.end(), changed.begin(), changed.end());
    const DigestPlan plan = plan_digest(repository, left_out, library);
    try {
      DigestSource source(repo_path, library.remote_host_names());
      DigestText text = library.ingest(
          source.text(), name_is_text ? std::optional<std::string_view>(digest_path) : std::nullopt,
          plan.left_out);
      if (!name_is_text) {
        lang::path::write_file(digest_path,
                               lang::utf8::encode_surrogateescape(text.tree + "\n" + text.content));
      }
      warn_left_out(plan, changed);
      return std::move(text.summary);
    } catch (const DigestPathError& error) {
      if (tries == kTries || !lang::path::is_within(error.path(), repository) ||
          error.path() == repository) {
        throw;
      }
      leave_out_changed(lang::path::relative_to(error.path(), repository), changed);
    }
  }
}

}  // namespace

std::string run_gitingest(DigestLibrary& library, std::string_view repo_path,
                          std::string_view output_dir, bool verbose) {
  progress("Running gitingest...", verbose);
  std::string digest_path = lang::path::normalize(lang::path::join(output_dir, kDigestFile));
  if (!verbose) {
    for (std::string_view name : kLibraryLoggers) library.quiet_logger(name);
    library.switch_library_log(false);
  }
  const std::string summary = digest(library, repo_path, output_dir, digest_path);
  if (!verbose) library.switch_library_log(true);
  if (verbose) {
    host::print_out("Summary: " + summary);
    print_digest_size(digest_path, verbose);
  }
  progress("Gitingest completed: " + digest_path, verbose);
  return digest_path;
}

}  // namespace kestrun::scanner::pipeline

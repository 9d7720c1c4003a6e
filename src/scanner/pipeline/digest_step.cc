#include "scanner/pipeline/digest_step.h"

#include <sys/stat.h>

#include <string>

#include <vector>

#include "common/config/config_constants.h"
#include "common/config/config_map.h"
#include "host/console.h"
#include "lang/path.h"
#include "scanner/pipeline/digest_exclusions.h"
#include "scanner/pipeline/digest_source.h"
#include "scanner/pipeline/pipeline_logger.h"
#include "scanner/pipeline/progress_log.h"
#include "scanner/pipeline/unwritable_entries.h"

namespace kestrun::scanner::pipeline {

namespace {

constexpr std::string_view kLibraryLoggers[] = {"gitingest", "gitingest.entrypoint",
                                                "gitingest.ingestion"};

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

// The scan's own output and the configured scan and trace directories: a digest that held them
// would carry the previous scan's files and differ between scans of one repository.
std::vector<std::string> own_files(std::string_view repository, std::string_view output_dir) {
  // Only the directories are wanted here: a broken file is the scan's own reads to report.
  const lang::Value config =
      common::config::get_config(std::nullopt, {}, common::config::ConfigWarnings::Silent);
  return own_file_patterns(
      repository, {std::string(output_dir),
                   configured_directory(config, "scan_dir", common::config::kDefaultScanDir),
                   configured_directory(config, "trace_dir", common::config::kDefaultTraceDir)});
}

// The entries whose names would fail the whole digest, with one warning naming them.
std::vector<std::string> unwritable_names(std::string_view repository) {
  const UnwritableEntries found = unwritable_entries(repository);
  std::vector<std::string> patterns;
  std::string names;
  for (const std::string& path : found.names) {
    names += (names.empty() ? "" : ", ") + printable_path(path);
    // The library's "any folders above" part of a pattern matches no line feed.
    if (lang::path::parent(path).find('\n') != std::string::npos) {
      patterns.push_back(anchored_pattern(path));
    }
  }
  if (!found.names.empty()) patterns.emplace_back(kUndecodableNamePattern);
  for (const std::string& path : found.link_targets) {
    names += (names.empty() ? "" : ", ") + path + " (the name of its target)";
    patterns.push_back(anchored_pattern(path));
  }
  if (!names.empty()) {
    pipeline_logger().warning("Left out of the digest, names that are not UTF-8: " + names);
  }
  return patterns;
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
  const std::string repository = lang::path::resolve(repo_path);
  std::vector<std::string> excluded = own_files(repository, output_dir);
  for (std::string& pattern : unwritable_names(repository)) {
    excluded.push_back(std::move(pattern));
  }
  std::string summary;
  {
    DigestSource source(repo_path, library.remote_host_names());
    summary = library.ingest(source.text(), digest_path, excluded);
  }
  if (!verbose) library.switch_library_log(true);
  if (verbose) {
    host::print_out("Summary: " + summary);
    print_digest_size(digest_path, verbose);
  }
  progress("Gitingest completed: " + digest_path, verbose);
  return digest_path;
}

}  // namespace kestrun::scanner::pipeline

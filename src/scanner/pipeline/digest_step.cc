#include "scanner/pipeline/digest_step.h"

#include <sys/stat.h>

#include <string>

#include "host/console.h"
#include "lang/path.h"
#include "scanner/pipeline/digest_source.h"
#include "scanner/pipeline/progress_log.h"

namespace kestrun::scanner::pipeline {

namespace {

constexpr std::string_view kLibraryLoggers[] = {"gitingest", "gitingest.entrypoint",
                                                "gitingest.ingestion"};

void print_digest_size(const std::string& digest_path, bool verbose) {
  struct stat info;
  if (::stat(digest_path.c_str(), &info) != 0) return;
  log("Gitingest output file size: " + std::to_string(info.st_size) + " bytes", verbose);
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
  std::string summary;
  {
    DigestSource source(repo_path, library.remote_host_names());
    summary = library.ingest(source.text(), digest_path);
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

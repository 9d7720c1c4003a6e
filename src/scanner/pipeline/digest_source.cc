#include "scanner/pipeline/digest_source.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "lang/errors.h"
#include "lang/path.h"
#include "lang/text.h"

namespace kestrun::scanner::pipeline {

namespace {

constexpr std::string_view kLinkName = "repository";

std::string temporary_root() {
  const char* configured = std::getenv("TMPDIR");
  return configured && *configured ? configured : "/tmp";
}

}  // namespace

bool read_as_local_folder(std::string_view folder, const std::vector<std::string>& host_names) {
  if (lang::text::strip(folder) != folder) return false;
  if (lang::text::endswith(folder, ".git")) return false;
  if (lang::text::contains(folder, "://")) return false;
  for (const std::string& host : host_names) {
    if (lang::text::contains(folder, host)) return false;
  }
  return true;
}

DigestSource::DigestSource(std::string_view folder,
                           const std::optional<std::vector<std::string>>& remote_host_names) {
  if (remote_host_names && read_as_local_folder(folder, *remote_host_names)) {
    text_ = folder;
    return;
  }
  std::string pattern = lang::path::join(temporary_root(), "kestrun-digest-XXXXXX");
  if (!::mkdtemp(pattern.data())) throw lang::OsError(errno, pattern);
  link_directory_ = pattern;
  text_ = lang::path::join(link_directory_, kLinkName);
  if (::symlink(std::string(folder).c_str(), text_.c_str()) != 0) {
    int error = errno;
    ::rmdir(link_directory_.c_str());
    throw lang::OsError(error, text_);
  }
}

DigestSource::~DigestSource() {
  if (link_directory_.empty()) return;
  ::unlink(text_.c_str());
  ::rmdir(link_directory_.c_str());
}

}  // namespace kestrun::scanner::pipeline

#include "scanner/pipeline/digest_source.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "lang/errors.h"
#include "lang/path.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::scanner::pipeline {

namespace {

constexpr std::string_view kLinkName = "repository";

std::string temporary_root() {
  const char* configured = std::getenv("TMPDIR");
  return configured && *configured ? lang::utf8::decode_surrogateescape(configured) : "/tmp";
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
  std::string on_disk = lang::path::os_path(pattern);
  if (!::mkdtemp(on_disk.data())) throw lang::OsError(errno, pattern);
  link_directory_ = lang::utf8::decode_surrogateescape(on_disk);
  text_ = lang::path::join(link_directory_, kLinkName);
  if (::symlink(lang::path::os_path(folder).c_str(), lang::path::os_path(text_).c_str()) != 0) {
    int error = errno;
    ::rmdir(on_disk.c_str());
    throw lang::OsError(error, text_);
  }
}

DigestSource::~DigestSource() {
  if (link_directory_.empty()) return;
  ::unlink(lang::path::os_path(text_).c_str());
  ::rmdir(lang::path::os_path(link_directory_).c_str());
}

}  // namespace kestrun::scanner::pipeline

#include "common/project_context/git_status_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/project_context/git_child.h"
#include "common/project_context/scan_output_folders.h"
#include "lang/errors.h"
#include "lang/file_descriptor.h"
#include "lang/path.h"
#include "lang/regular_file.h"
#include "lang/utf8.h"

namespace kestrun::common::project_context {

namespace {

// Bytes outside ASCII then reach the output as octal escapes, which always decode.
constexpr std::string_view kQuotedPaths = "core.quotePath=true";

// Git reads a file of 32 KiB or less to hash it and maps a larger one, unless it lies past the
// large-file threshold, which git hashes by reading. A mapped page of a memory-backed file system
// stays in memory after git ends: a hole filled, owned by no process.
constexpr std::string_view kHashingByReading = "core.bigFileThreshold=32k";

// Written excludes files hold kilobytes; a larger one is left for git to read itself.
constexpr size_t kMostExcludesBytes = size_t{32} << 20;

// kestrun's own folders at any depth, which git leaves out wherever its status runs, inside
// submodules too. Ignore rules never hide a tracked file.
constexpr std::string_view kOwnFolderPatterns = "kestrun_output/\n.kestrun/\n";

// The one line git printed, without its line break; none when it printed no such line.
std::optional<std::string> printed_line(const std::optional<host::ChildResult>& printed) {
  if (!printed || stopped(*printed) || printed->exit_status != 0 ||
      !printed->output.ends_with('\n')) {
    return std::nullopt;
  }
  return lang::utf8::decode_surrogateescape(
      std::string_view(printed->output).substr(0, printed->output.size() - 1));
}

// Where git's status in `path` takes the user's excludes from, as git finds it: the file
// core.excludesFile names (relative to the top of the work tree, where status reads it), else
// git/ignore in the user's configuration folder; empty for none. Nothing when git cannot say.
std::optional<std::string> user_excludes_file(const Directory& path) {
  const std::optional<host::ChildResult> set =
      run_git({"config", "--type=path", "--get", "core.excludesFile"}, path);
  if (set && !stopped(*set) && set->exit_status == 1) {
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    if (config_home != nullptr && *config_home != '\0') {
      return lang::utf8::decode_surrogateescape(config_home) + "/git/ignore";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr) return "";
    return lang::utf8::decode_surrogateescape(home) + "/.config/git/ignore";
  }
  std::optional<std::string> file = printed_line(set);
  if (!file || file->empty() || lang::path::is_absolute(*file)) return file;
  const std::optional<std::string> top =
      printed_line(run_git({"rev-parse", "--show-toplevel"}, path));
  if (!top) return std::nullopt;
  return lang::path::join(*top, *file);
}

// The bytes git takes from an excludes file: as many as its size says, none when it holds fewer.
// A file of /proc shows each reader its own content under a size of 0: kestrun's would be
// kestrun's environment or command line, git's is nothing.
std::string patterns_git_reads(const std::string& file) {
  lang::FileDescriptor fd = lang::open_regular_file(file);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw lang::OsError(errno, file);
  const auto size = static_cast<uintmax_t>(st.st_size);
  if (size > kMostExcludesBytes) throw lang::OsError(EFBIG, file);
  std::string patterns(static_cast<size_t>(size), '\0');
  for (size_t done = 0; done < patterns.size();) {
    const ssize_t count = ::read(fd.get(), patterns.data() + done, patterns.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return {};
    done += static_cast<size_t>(count);
  }
  return patterns;
}

// The scan's output folders inside the work tree at `root`, anchored at its top, every byte
// taken literally; a folder whose name holds a line break cannot be a pattern and counts as git
// counts it, and so does the tree itself.
std::string output_folder_patterns(const std::optional<std::string>& root) {
  std::string patterns;
  if (!root) return patterns;
  const std::string resolved_root = lang::path::resolve(*root);
  for (const std::string& folder : scan_output_folders()) {
    if (folder == resolved_root || !lang::path::is_within(folder, resolved_root)) continue;
    const std::string inside = lang::path::os_path(lang::path::relative_to(folder, resolved_root));
    if (inside.find('\n') != std::string::npos) continue;
    patterns += '/';
    for (const char c : inside) {
      if (std::string_view("\\*?[").find(c) != std::string_view::npos) patterns += '\\';
      patterns += c;
    }
    patterns += "/\n";
  }
  return patterns;
}

// The user's excludes and kestrun's; nothing when the user's cannot be copied as git reads them.
std::optional<std::string> excludes(const Directory& path, const std::optional<std::string>& root) {
  const std::optional<std::string> user_file = user_excludes_file(path);
  if (!user_file) return std::nullopt;
  std::string patterns;
  try {
    patterns = patterns_git_reads(*user_file);
  } catch (const lang::OsError& error) {
    // Git too takes no pattern from a file it cannot open or read. What it reads differently
    // (a FIFO keeps it waiting, a device gives what it gives) is left to git, and so is a file
    // too large to copy.
    if (error.error_number() == ENXIO || error.error_number() == EFBIG) return std::nullopt;
  }
  if (!patterns.empty() && !patterns.ends_with('\n')) patterns += '\n';
  patterns += kOwnFolderPatterns;
  patterns += output_folder_patterns(root);
  return patterns;
}

// A new file of kestrun's in the temporary folder holding `patterns` and one for its own name, as
// the temporary folder may lie inside the tree; its system path, or empty when it cannot be
// written.
std::string excludes_file(std::string patterns) {
  std::error_code error;
  const std::filesystem::path folder =
      std::filesystem::absolute(std::filesystem::temp_directory_path(error), error);
  if (error) return {};
  constexpr std::string_view kNameTemplate = "kestrun-excludes-XXXXXX";
  std::string name = (folder / kNameTemplate).string();
  lang::FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return {};
  patterns += std::string_view(name).substr(name.size() - kNameTemplate.size());
  patterns += '\n';
  std::string_view content = patterns;
  bool written = true;
  while (written && !content.empty()) {
    const ssize_t count = ::write(fd.get(), content.data(), content.size());
    if (count < 0 && errno == EINTR) continue;
    written = count > 0;
    if (written) content.remove_prefix(static_cast<size_t>(count));
  }
  if (!fd.close_checked() || !written) {
    ::unlink(name.c_str());
    return {};
  }
  return name;
}

}  // namespace

GitStatusSettings::GitStatusSettings(const Directory& path, const std::optional<std::string>& root,
                                     bool hash_by_reading) {
  arguments_ = {"-c", std::string(kQuotedPaths)};
  if (hash_by_reading) {
    arguments_.insert(arguments_.end(), {"-c", std::string(kHashingByReading)});
  }
  // Without a copy, git reads the user's excludes itself and kestrun's folders count.
  std::optional<std::string> patterns = excludes(path, root);
  if (patterns) excludes_file_ = excludes_file(std::move(*patterns));
  if (!excludes_file_.empty()) {
    arguments_.insert(arguments_.end(),
                      {"-c", "core.excludesFile=" +
                                 lang::utf8::decode_surrogateescape(excludes_file_)});
  }
}

GitStatusSettings::~GitStatusSettings() {
  if (!excludes_file_.empty()) ::unlink(excludes_file_.c_str());
}

}  // namespace kestrun::common::project_context

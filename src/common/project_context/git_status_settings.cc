#include "common/project_context/git_status_settings.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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

// The file a "--show-scope" line of core.excludesFile names, when git reads that same file in
// every submodule: one of the user's settings, named by an absolute path. The repository's own
// settings are not read in its submodules, and a relative path is read from each one's top.
std::optional<std::string> file_of_every_submodule(const std::string& line) {
  const size_t tab = line.find('\t');
  if (tab == std::string::npos) return std::nullopt;
  const std::string_view scope = std::string_view(line).substr(0, tab);
  std::string file = line.substr(tab + 1);
  if ((scope != "system" && scope != "global" && scope != "command") ||
      !lang::path::is_absolute(file)) {
    return std::nullopt;
  }
  return file;
}

// Where git's status in `path` takes the user's excludes from, as git finds it: the file
// core.excludesFile names (relative to the top of the work tree, where status reads it), else
// git/ignore in the user's configuration folder; empty for none. Nothing when git cannot say, or
// when the status enters submodules and git would read another file in them: the copy reaches
// every submodule, and would hide what a submodule's own rules show.
std::optional<std::string> user_excludes_file(const Directory& path, bool enters_submodules) {
  std::vector<std::string> args{"config", "--type=path", "--get", "core.excludesFile"};
  if (enters_submodules) args.insert(args.begin() + 1, "--show-scope");
  const std::optional<host::ChildResult> set = run_git(args, path);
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
  if (file && enters_submodules) return file_of_every_submodule(*file);
  if (!file || file->empty() || lang::path::is_absolute(*file)) return file;
  const std::optional<std::string> top =
      printed_line(run_git({"rev-parse", "--show-toplevel"}, path));
  if (!top) return std::nullopt;
  return lang::path::join(*top, *file);
}

// The null device, which reads as the empty file it is, to git as to anyone.
bool is_null_device(const std::string& file) {
  try {
    const struct stat st = lang::file_status(file, lang::ProcessLinks::kRefused);
    return S_ISCHR(st.st_mode) && st.st_rdev == ::makedev(1, 3);
  } catch (const lang::OsError&) {
    return false;
  }
}

// The bytes git takes from an excludes file: as many as its size says; one that holds fewer (a
// file of /sys) stops git, and fails here. A file of /proc shows each reader its own content
// under a size of 0: kestrun's would be kestrun's environment or command line, git's is nothing.
// A path through a link of /proc (/proc/self/cwd, /dev/fd) leads git elsewhere than kestrun and
// fails with ELOOP.
std::string patterns_git_reads(const std::string& file) {
  if (is_null_device(file)) return {};
  lang::FileDescriptor fd = lang::open_regular_file(file, lang::ProcessLinks::kRefused);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw lang::OsError(errno, file);
  const auto size = static_cast<uintmax_t>(st.st_size);
  if (size > kMostExcludesBytes) throw lang::OsError(EFBIG, file);
  std::string patterns(static_cast<size_t>(size), '\0');
  for (size_t done = 0; done < patterns.size();) {
    const ssize_t count = ::read(fd.get(), patterns.data() + done, patterns.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) throw lang::OsError(count < 0 ? errno : EIO, file);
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
std::optional<std::string> excludes(const Directory& path, const std::optional<std::string>& root,
                                    bool enters_submodules) {
  const std::optional<std::string> user_file = user_excludes_file(path, enters_submodules);
  if (!user_file) return std::nullopt;
  std::string patterns;
  try {
    patterns = patterns_git_reads(*user_file);
  } catch (const lang::OsError& error) {
    // Git too takes no pattern from a file that is missing or unreadable. Anything else is left
    // to git: what it reads differently (a FIFO keeps it waiting, a device gives what it gives, a
    // link of /proc leads it to its own), what it cannot read whole (a folder, which stops it), a
    // file too large to copy, and a path the system cannot resolve here without following such
    // links (no openat2, or a sandbox that refuses it).
    const int error_number = error.error_number();
    if (error_number != ENOENT && error_number != ENOTDIR && error_number != EACCES &&
        error_number != ENAMETOOLONG) {
      return std::nullopt;
    }
  }
  if (!patterns.empty() && !patterns.ends_with('\n')) patterns += '\n';
  patterns += kOwnFolderPatterns;
  patterns += output_folder_patterns(root);
  return patterns;
}

// `patterns` in a sealed file of memory: it has no name on any file system and ends with the
// last process that holds it open, so nothing of it outlives kestrun, however kestrun ends.
// Invalid when it cannot be made.
lang::FileDescriptor sealed_excludes(std::string_view patterns) {
  lang::FileDescriptor fd(::memfd_create("kestrun-excludes", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  bool written = fd.get() >= 0;
  while (written && !patterns.empty()) {
    const ssize_t count = ::write(fd.get(), patterns.data(), patterns.size());
    if (count < 0 && errno == EINTR) continue;
    written = count > 0;
    if (written) patterns.remove_prefix(static_cast<size_t>(count));
  }
  constexpr int kSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
  if (!written || ::fcntl(fd.get(), F_ADD_SEALS, kSeals) != 0) return lang::FileDescriptor(-1);
  return fd;
}

// The path under which git opens `fd` of this process: /proc/<pid>/fd/<fd>, with this process's
// number as /proc shows it (in a pid namespace that kept an outer /proc it is not getpid()). The
// gits it starts in submodules, and those of a runner put in place from Python, open it there
// too; "/proc/self/fd" or "/dev/fd" would name a descriptor of their own, any file of theirs
// where kestrun's was not passed on. Empty when /proc cannot say, or when this process is not
// dumpable (it dropped its privileges, or guards its memory): the gits it starts cannot open its
// descriptors, and would take no pattern at all.
std::string path_for_git(int fd) {
  if (::prctl(PR_GET_DUMPABLE) != 1) return {};
  char number[32];
  const ssize_t length = ::readlink("/proc/self", number, sizeof number);
  if (length <= 0 || static_cast<size_t>(length) == sizeof number) return {};
  return "/proc/" + std::string(number, static_cast<size_t>(length)) + "/fd/" + std::to_string(fd);
}

// Invalid when no copy can be made: git then reads the user's excludes itself, and kestrun's
// folders count.
lang::FileDescriptor excludes_copy(const Directory& path, const std::optional<std::string>& root,
                                   bool enters_submodules) {
  const std::optional<std::string> patterns = excludes(path, root, enters_submodules);
  return patterns ? sealed_excludes(*patterns) : lang::FileDescriptor(-1);
}

}  // namespace

GitStatusSettings::GitStatusSettings(const Directory& path, const std::optional<std::string>& root,
                                     bool hash_by_reading, bool enters_submodules)
    : excludes_(excludes_copy(path, root, enters_submodules)) {
  arguments_ = {"-c", std::string(kQuotedPaths)};
  if (hash_by_reading) {
    arguments_.insert(arguments_.end(), {"-c", std::string(kHashingByReading)});
  }
  excludes_path_ = excludes_.get() < 0 ? "" : path_for_git(excludes_.get());
  if (!excludes_path_.empty()) {
    arguments_.insert(arguments_.end(), {"-c", "core.excludesFile=" + excludes_path_});
  }
}

}  // namespace kestrun::common::project_context

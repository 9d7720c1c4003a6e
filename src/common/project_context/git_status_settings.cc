#include "common/project_context/git_status_settings.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/project_context/scan_output_folders.h"
#include "common/project_context/status_excludes_files.h"
#include "lang/errors.h"
#include "lang/file_descriptor.h"
#include "lang/path.h"
#include "lang/regular_file.h"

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

// The patterns of `file`, which the status opens at the top, and kestrun's; nothing when the
// file's cannot be copied as git reads them.
std::optional<std::string> top_patterns(const std::string& file,
                                        const std::optional<std::string>& root) {
  std::string patterns;
  try {
    patterns = patterns_git_reads(file);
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

// `text` quoted as git's configuration files quote a value or a subsection, with its bytes as
// the system has them.
std::string quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : lang::path::os_path(text)) {
    if (c == '\n') {
      quoted += "\\n";
      continue;
    }
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// The condition under which git includes a file in the repository of `git_dir` (resolved) alone:
// every character of the folder taken literally.
std::string git_folder_condition(std::string_view git_dir) {
  std::string condition = "gitdir:";
  for (const char c : git_dir) {
    if (std::string_view("\\*?[").find(c) != std::string_view::npos) condition += '\\';
    condition += c;
  }
  return condition;
}

// `content` in a sealed file of memory: it has no name on any file system and ends with the last
// process that holds it open, so nothing of it outlives kestrun, however kestrun ends. Invalid
// when it cannot be made.
lang::FileDescriptor sealed_file(std::string_view content) {
  lang::FileDescriptor fd(::memfd_create("kestrun-excludes", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  bool written = fd.get() >= 0;
  while (written && !content.empty()) {
    const ssize_t count = ::write(fd.get(), content.data(), content.size());
    if (count < 0 && errno == EINTR) continue;
    written = count > 0;
    if (written) content.remove_prefix(static_cast<size_t>(count));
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

}  // namespace

GitStatusSettings::GitStatusSettings(const Directory& path, const std::optional<std::string>& root,
                                     bool hash_by_reading,
                                     const std::vector<StatusWorkTree>& work_trees) {
  arguments_ = {"-c", std::string(kQuotedPaths)};
  if (hash_by_reading) {
    arguments_.insert(arguments_.end(), {"-c", std::string(kHashingByReading)});
  }
  const std::vector<std::string> excludes = excludes_arguments(path, root, work_trees);
  arguments_.insert(arguments_.end(), excludes.begin(), excludes.end());
}

// Settings that hand the status at the top a copy of its excludes file with kestrun's patterns,
// and so every submodule that reads the same file; a submodule that reads another gets its own
// setting back, included where its git folder is the one git runs in. None when no copy can be
// made: git then reads every excludes file itself, and kestrun's folders count.
std::vector<std::string> GitStatusSettings::excludes_arguments(
    const Directory& path, const std::optional<std::string>& root,
    const std::vector<StatusWorkTree>& work_trees) {
  const std::optional<StatusExcludesFiles> files = status_excludes_files(path, work_trees);
  if (!files) return {};
  const std::optional<std::string> patterns = top_patterns(files->top_file, root);
  if (!patterns) return {};
  const std::optional<GitSharedFile> copy = file_for_git(*patterns);
  if (!copy) return {};
  std::vector<std::string> args{"-c", "core.excludesFile=" + copy->path};
  if (files->others.empty()) return args;
  std::unordered_map<std::string, int> setting_files;  // their descriptors, by the setting held
  std::string sections;
  for (const OtherExcludes& other : files->others) {
    // No line break can stand in a condition.
    if (other.git_dir.find('\n') != std::string::npos) return {};
    auto [setting_file, first] = setting_files.try_emplace(other.setting);
    if (first) {
      const std::optional<GitSharedFile> made =
          file_for_git("[core]\n\texcludesFile = " + quoted(other.setting) + "\n");
      setting_file->second = made ? made->fd : -1;
    }
    if (setting_file->second < 0) return {};
    // By its number alone, which git takes beside the file that names it: /proc/<pid>/fd/ for
    // a caller's own run, /proc/self/fd/ for one under the kernel's rule.
    sections += "[includeIf " + quoted(git_folder_condition(other.git_dir)) +
                "]\n\tpath = " + quoted(std::to_string(setting_file->second)) + "\n";
  }
  const std::optional<GitSharedFile> included = file_for_git(sections);
  if (!included) return {};
  args.insert(args.end(), {"-c", "include.path=" + included->path});
  return args;
}

// A sealed file of `content` that lives as long as this, with the path under which git opens it;
// none when none can be made or git could not open it.
std::optional<GitSharedFile> GitStatusSettings::file_for_git(std::string_view content) {
  lang::FileDescriptor fd = sealed_file(content);
  if (fd.get() < 0) return std::nullopt;
  GitSharedFile shared{fd.get(), path_for_git(fd.get())};
  if (shared.path.empty()) return std::nullopt;
  files_.push_back(std::move(fd));
  shared_files_.push_back(shared);
  return shared;
}

}  // namespace kestrun::common::project_context

#include "common/project_context/submodule_git_folder.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/project_context/index_entries.h"
#include "lang/errors.h"
#include "lang/file_descriptor.h"
#include "lang/path.h"
#include "lang/regular_file.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::common::project_context {

namespace {

constexpr std::string_view kGitfilePrefix = "gitdir: ";
// Git refuses a ".git" file larger than four paths; the ones it writes hold one.
constexpr size_t kLargestGitfile = 4096;
// The configuration of a git folder git made holds a few sections.
constexpr size_t kLargestConfig = size_t{64} << 10;
// Beyond this an index is left to git: reading it whole here would cost what a git run does.
constexpr size_t kLargestIndex = size_t{32} << 20;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
  return line;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The lower-cased section of a header line "[name]" or "[name "subsection"]" (the name, a
// space and the subsection as written), or none for any other form.
std::optional<std::string> section_of(std::string_view line) {
  if (!line.starts_with('[') || !line.ends_with(']')) return std::nullopt;
  line = line.substr(1, line.size() - 2);
  size_t name_end = 0;
  while (name_end < line.size() && (is_letter(line[name_end]) || is_digit(line[name_end]) ||
                                    line[name_end] == '-' || line[name_end] == '.')) {
    ++name_end;
  }
  if (name_end == 0) return std::nullopt;
  const std::string_view rest = line.substr(name_end);
  if (!rest.empty() && (rest.size() < 3 || !rest.starts_with(" \"") || !rest.ends_with('"') ||
                        rest.substr(2, rest.size() - 3).find_first_of("\"\\") != rest.npos)) {
    return std::nullopt;
  }
  return lang::text::lower(line.substr(0, name_end)) + std::string(rest);
}

// Sections where a setting could name a program or bring in another file's settings.
bool is_guarded_section(std::string_view section) {
  return section == "filter" || section.starts_with("filter.") || section.starts_with("filter ") ||
         section.starts_with("include") || section.starts_with("extensions");
}

// The bytes of a regular file under `max_size` taken from `bytes_left`; none when it is missing,
// unreadable, larger, more than is left, reached through a link of /proc that leads each process
// to its own folder or file (git's run in the submodule would find another file there), or a
// file of /proc, whose content may differ between processes however it is reached
// (/proc/self/environ).
std::optional<std::string> read_small_file(const std::string& path, size_t max_size,
                                           size_t& bytes_left) {
  try {
    lang::FileDescriptor fd = lang::open_regular_file(path, lang::ProcessLinks::kRefused);
    struct stat st;
    struct statfs file_system;
    const size_t most = std::min(max_size, bytes_left);
    if (::fstat(fd.get(), &st) != 0 || static_cast<uintmax_t>(st.st_size) > most ||
        ::fstatfs(fd.get(), &file_system) != 0 || file_system.f_type == PROC_SUPER_MAGIC) {
      return std::nullopt;
    }
    std::string content =
        lang::read_to_end(std::move(fd), path, static_cast<size_t>(st.st_size), most);
    bytes_left -= content.size();
    return content;
  } catch (const lang::OsError&) {
    return std::nullopt;
  }
}

// Whether `path` is a folder reached through no link of /proc that leads each process to its own.
bool is_folder_alike_for_every_process(const std::string& path) {
  try {
    return S_ISDIR(lang::file_status(path, lang::ProcessLinks::kRefused).st_mode);
  } catch (const lang::OsError&) {
    return false;
  }
}

bool entry_exists(const std::string& path) {
  struct stat st;
  return ::lstat(lang::path::os_path(path).c_str(), &st) == 0;
}

// The git folder a ".git" file names, as git reads it: line breaks at its end dropped, a relative
// path taken from the folder the file is in.
std::optional<std::string> gitfile_target(const std::string& folder, std::string_view content) {
  if (!content.starts_with(kGitfilePrefix)) return std::nullopt;
  while (content.ends_with('\n') || content.ends_with('\r')) content.remove_suffix(1);
  const std::string_view target = content.substr(kGitfilePrefix.size());
  if (target.empty() || target.find_first_of(std::string_view("\0\n\r", 3)) != target.npos) {
    return std::nullopt;
  }
  return lang::path::join(folder, lang::utf8::decode_surrogateescape(target));
}

// The git folder of `folder`'s ".git": itself when a directory, the folder it names when a file.
std::optional<std::string> git_folder_of(const std::string& folder, size_t& bytes_left) {
  const std::string dot_git = lang::path::join(folder, ".git");
  if (lang::path::is_link(dot_git)) return std::nullopt;
  if (lang::path::is_dir(dot_git)) return dot_git;
  const std::optional<std::string> gitfile = read_small_file(dot_git, kLargestGitfile, bytes_left);
  if (!gitfile) return std::nullopt;
  return gitfile_target(folder, *gitfile);
}

}  // namespace

std::optional<PlainConfig> plain_config(std::string_view config) {
  std::optional<std::string> section;
  PlainConfig settings;
  while (!config.empty()) {
    const size_t end = std::min(config.find('\n'), config.size());
    const std::string_view line = trimmed(config.substr(0, end));
    config.remove_prefix(std::min(end + 1, config.size()));
    if (line.find_first_of(std::string_view("\0\r", 2)) != line.npos) return std::nullopt;
    if (line.empty() || line.starts_with('#') || line.starts_with(';')) continue;
    if (line.starts_with('[')) {
      section = section_of(line);
      if (!section || is_guarded_section(*section)) return std::nullopt;
      continue;
    }
    // A key: a letter, then letters, digits and dashes; a value after "=" that git takes as it
    // stands (no quotes, escapes, comments, continued lines or tabs to turn into spaces).
    if (!section || !is_letter(line.front())) return std::nullopt;
    size_t key_end = 1;
    while (key_end < line.size() &&
           (is_letter(line[key_end]) || is_digit(line[key_end]) || line[key_end] == '-')) {
      ++key_end;
    }
    const std::string key = lang::text::lower(line.substr(0, key_end));
    std::string_view rest = trimmed(line.substr(key_end));
    if (!rest.empty() && !rest.starts_with('=')) return std::nullopt;
    const bool has_value = !rest.empty();
    const std::string_view value = trimmed(rest.substr(has_value ? 1 : 0));
    if (value.find_first_of("\"\\#;\t") != value.npos) return std::nullopt;
    if (*section != "core") continue;
    if (key == "bare" && !(has_value && lang::text::lower(value) == "false")) return std::nullopt;
    if (key == "worktree") {
      if (value.empty()) return std::nullopt;
      settings.worktree = std::string(value);
    }
    if (key == "excludesfile") {
      if (!has_value) return std::nullopt;
      settings.excludes_file = std::string(value);
    }
  }
  return settings;
}

bool index_records_files_alone(std::string_view index) {
  bool files_alone = true;
  return for_each_index_entry(index,
                              [&](const IndexEntry& entry) {
                                const uint32_t type = entry.mode & S_IFMT;
                                if (type != S_IFREG && type != S_IFLNK) files_alone = false;
                              }) &&
         files_alone;
}

std::optional<PlainSubmodule> read_plain_submodule(const std::string& folder, size_t& bytes_left) {
  const std::optional<std::string> named = git_folder_of(folder, bytes_left);
  if (!named || !is_folder_alike_for_every_process(*named)) return std::nullopt;
  std::string git_dir = lang::path::resolve(*named);
  // A linked work tree's folder takes its configuration from another.
  if (entry_exists(lang::path::join(git_dir, "commondir"))) return std::nullopt;
  const std::optional<std::string> config =
      read_small_file(lang::path::join(git_dir, "config"), kLargestConfig, bytes_left);
  if (!config) return std::nullopt;
  std::optional<PlainConfig> settings = plain_config(*config);
  if (!settings) return std::nullopt;
  // Git takes core.worktree from the git folder, and the folder itself without it; this layout
  // is the one where both are the same.
  std::string top = lang::path::resolve(folder);
  if (!settings->worktree.empty()) {
    const std::string named_top = lang::utf8::decode_surrogateescape(settings->worktree);
    if (lang::path::resolve(lang::path::join(git_dir, named_top)) != top) return std::nullopt;
  }
  return PlainSubmodule{std::move(git_dir), std::move(top), std::move(settings->excludes_file)};
}

std::optional<std::string> plain_index(const std::string& git_dir, size_t& bytes_left) {
  const std::string path = lang::path::join(git_dir, "index");
  if (!entry_exists(path)) return std::string();
  return read_small_file(path, kLargestIndex, bytes_left);
}

bool plain_index_records_files_alone(const std::string& git_dir, size_t& bytes_left) {
  const std::optional<std::string> index = plain_index(git_dir, bytes_left);
  return index && (index->empty() || index_records_files_alone(*index));
}

}  // namespace kestrun::common::project_context

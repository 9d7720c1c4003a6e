/*
 * These functions split a path text into a root and components and format it back the way pathlib
 * does. Each system call first passes its text through os_path, which raises ValueError for an
 * embedded NUL. resolve works through a stack of components, follows links as it meets them, and
 * remembers each link it has seen. Writes go to a temporary file beside the target, which is then
 * renamed over it; a target that is neither a regular file nor a directory is written in place
 * instead. rglob_entries keeps a stack of directories, each paired with the entries already read
 * from it.
 */
#include "lang/path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <random>
#include <unordered_map>
#include <utility>

#include "host/interrupt.h"
#include "lang/errors.h"
#include "lang/file_descriptor.h"
#include "lang/regular_file.h"
#include "lang/repr.h"
#include "lang/utf8.h"

namespace kestrun::lang::path {

namespace {

// A path text split the way PurePosixPath parses it: exactly two leading slashes are a
// root of their own, empty and "." components vanish, ".." stays.
struct Parsed {
  std::string_view root;
  std::vector<std::string_view> tail;
};

Parsed parse(std::string_view p) {
  Parsed parsed;
  if (!p.empty() && p[0] == '/') {
    // "//x" keeps the root "//", "///x" gets the root "/", and "//" alone is the root "//".
    const bool double_slash = p.size() >= 2 && p[1] == '/' && (p.size() == 2 || p[2] != '/');
    parsed.root = p.substr(0, double_slash ? 2 : 1);
  }
  size_t start = parsed.root.size();
  // The test is <= so that the text after the last slash is read too: "a/b" gives "a", then "b". A
  // trailing slash yields an empty part, which is dropped.
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view part = p.substr(start, end - start);
    if (!part.empty() && part != ".") parsed.tail.push_back(part);
    start = end + 1;
  }
  return parsed;
}

std::string format(std::string_view root, const std::vector<std::string_view>& tail, size_t count) {
  std::string out(root);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += tail[i];
  }
  // An empty root with no components formats as ".", as "" and "./" do.
  return out.empty() ? "." : out;
}

std::string format(const Parsed& parsed) {
  return format(parsed.root, parsed.tail, parsed.tail.size());
}

// A name the system gave, as os.fsdecode reads it.
std::string os_text(std::string_view bytes) { return utf8::decode_surrogateescape(bytes); }

std::optional<struct stat> stat_of(std::string_view p) {
  const std::string text = normalize(p);
  struct stat st;
  // The NUL is checked here before os_path is called, so stat_of reports failure instead of
  // raising.
  if (text.find('\0') != std::string::npos || ::stat(os_path(text).c_str(), &st) != 0) {
    return std::nullopt;
  }
  return st;
}

// text.split("/") pushed last-first, so that popping yields the components in order.
void push_components_reversed(std::string_view text,
                              std::vector<std::optional<std::string>>& rest) {
  size_t end = text.size();
  while (true) {
    // "a/b" pushes "b", then "a". "/a" pushes "a", then "", so popping gives the empty leading
    // component first, and resolve skips it.
    const size_t slash = end == 0 ? std::string_view::npos : text.rfind('/', end - 1);
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    rest.emplace_back(std::string(text.substr(start, end - start)));
    if (slash == std::string_view::npos) return;
    end = slash;
  }
}

std::optional<std::string> read_link(const std::string& link) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t length = ::readlink(os_path(link).c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    // readlink neither ends the text with a NUL nor reports that it cut the text short. A result
    // that fills the whole buffer may have been cut, so the buffer is doubled and the read is
    // tried again.
    if (static_cast<size_t>(length) < target.size()) {
      target.resize(static_cast<size_t>(length));
      return os_text(target);
    }
    target.resize(target.size() * 2);
  }
}

std::string current_directory() {
  std::string buffer(256, '\0');
  // ERANGE means the buffer was too small, so it is doubled. Any other error raises OsError naming
  // ".".
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) throw OsError(errno, ".");
    buffer.resize(buffer.size() * 2);
  }
  // getcwd writes a NUL-ended text into the larger buffer, so the buffer is cut at the first NUL.
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return os_text(buffer);
}

struct DirEntry {
  std::string name;
  bool is_dir;  // without following a symbolic link, as os.scandir's is_dir(follow_symlinks=False)
};

// The directory's entries in readdir order; an unreadable directory has none, and its errno
// goes to `open_error` when one is asked for.
std::vector<DirEntry> list_directory(const std::string& dir, int* open_error = nullptr) {
  std::vector<DirEntry> entries;
  DIR* handle = ::opendir(os_path(dir).c_str());
  if (handle == nullptr) {
    if (open_error != nullptr) *open_error = errno;
    return entries;
  }
  while (const dirent* entry = ::readdir(handle)) {
    const std::string name = os_text(entry->d_name);
    if (name == "." || name == "..") continue;
    bool is_dir = entry->d_type == DT_DIR;
    // When d_type is DT_UNKNOWN, lstat decides. It does not follow links, so a link to a directory
    // counts as not a directory.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      const std::string full = dir + "/" + std::string(name);
      is_dir = ::lstat(os_path(full).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({name, is_dir});
  }
  ::closedir(handle);
  return entries;
}

// The text rglob yields for an entry of `dir`; "" stands for the directory ".", whose
// entries read without a "./" prefix.
std::string child_text(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  // A dir that ends in "/" gets no second slash: "/" and "etc" give "/etc".
  return dir.back() == '/' ? dir + std::string(name) : dir + "/" + std::string(name);
}

std::string listing_path(const std::string& dir) { return dir.empty() ? "." : dir; }

constexpr std::string_view kTemporaryPrefix = ".tmp-";

// A fresh name beside the target for writing it completely before it replaces the target;
// of fixed length, so that a target name near the length limit still gets one.
int create_temporary_beside(const std::string& target, std::string& temporary, unsigned mode) {
  // The generator is seeded once per process. The temporary keeps the target's directory with its
  // slash, so "a/b.txt" gives "a/.tmp-" followed by a random number.
  static std::mt19937_64 generator{std::random_device{}()};
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = dir;
    temporary.append(kTemporaryPrefix).append(std::to_string(generator()));
    const int fd =
        ::open(os_path(temporary).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // O_EXCL makes a clash with an existing name fail with EEXIST, and only that error is retried,
    // up to 100 times. Any other failure returns -1 with errno left set for the caller.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

std::string os_path(std::string_view p) {
  if (p.find('\0') != std::string::npos)
    throw PyError(PyErrorKind::ValueError, "embedded null byte");
  return utf8::encode_surrogateescape(p);
}

std::string normalize(std::string_view p) { return format(parse(p)); }

std::string name(std::string_view p) {
  const Parsed parsed = parse(p);
  return parsed.tail.empty() ? "" : std::string(parsed.tail.back());
}

// "." counts as a suffix separator only inside the name, neither first nor last.
std::string suffix(std::string_view p) {
  const std::string n = name(p);
  const size_t dot = n.rfind('.');
  // "a.tar.gz" gives ".gz", ".bashrc" gives "" (its dot is first), and "a." gives "".
  return dot != std::string::npos && dot > 0 && dot + 1 < n.size() ? n.substr(dot) : "";
}

std::string stem(std::string_view p) {
  const std::string n = name(p);
  const size_t dot = n.rfind('.');
  // This follows the same rule as suffix: "a.tar.gz" gives "a.tar", and ".bashrc" stays ".bashrc".
  return dot != std::string::npos && dot > 0 && dot + 1 < n.size() ? n.substr(0, dot) : n;
}

std::string parent(std::string_view p) {
  const Parsed parsed = parse(p);
  // A root alone, or ".", is its own parent: "/" gives "/" and "" gives ".".
  if (parsed.tail.empty()) return format(parsed);
  return format(parsed.root, parsed.tail, parsed.tail.size() - 1);
}

std::vector<std::string> parts(std::string_view p) {
  const Parsed parsed = parse(p);
  std::vector<std::string> out;
  if (!parsed.root.empty()) out.emplace_back(parsed.root);
  for (std::string_view part : parsed.tail) out.emplace_back(part);
  return out;
}

std::string join(std::string_view left, std::string_view right) {
  // join("a", "/b") gives "/b", join("a/", "b") gives "a/b", and join("", "b") gives "b".
  if (!right.empty() && right[0] == '/') return std::string(right);
  if (left.empty() || left.back() == '/') return std::string(left) + std::string(right);
  return std::string(left) + "/" + std::string(right);
}

std::string relative_to(std::string_view p, std::string_view base) {
  const Parsed self = parse(p);
  const Parsed other = parse(base);
  // Components are compared, not text, so "/a/bc" is not below "/a/b". The roots must match too,
  // so a relative path is never below an absolute one. "/a/b/c" relative to "/a" gives "b/c", and
  // a path relative to itself gives ".".
  bool below = self.root == other.root && other.tail.size() <= self.tail.size();
  for (size_t i = 0; below && i < other.tail.size(); ++i) below = self.tail[i] == other.tail[i];
  if (!below) {
    throw PyError(PyErrorKind::ValueError,
                  repr_str(format(self)) + " is not in the subpath of " + repr_str(format(other)));
  }
  const std::vector<std::string_view> rest(self.tail.begin() + other.tail.size(), self.tail.end());
  return format("", rest, rest.size());
}

bool is_absolute(std::string_view p) { return !parse(p).root.empty(); }

std::string absolute(std::string_view p) {
  const Parsed parsed = parse(p);
  if (!parsed.root.empty()) return format(parsed);
  const std::string cwd = current_directory();
  // With nothing to append, the working directory is returned as getcwd gave it. Otherwise the
  // relative components follow its components, with ".." kept.
  if (parsed.tail.empty()) return cwd;
  Parsed joined = parse(cwd);
  joined.tail.insert(joined.tail.end(), parsed.tail.begin(), parsed.tail.end());
  return format(joined);
}

// os.path.realpath without strict mode: a missing component and everything after it is kept
// as written, and a symbolic link loop leaves the looping link unresolved.
std::string resolve(std::string_view p) {
  const std::string filename = normalize(p);
  // The call is made only for its check: an embedded NUL raises ValueError before any system call.
  os_path(filename);
  std::vector<std::optional<std::string>> rest;  // popped from the back; nullopt marks a link
  push_components_reversed(filename, rest);
  // filename has at least one character, because normalize gives "." for an empty text.
  std::string path = filename[0] == '/' ? "/" : current_directory();
  std::unordered_map<std::string, std::optional<std::string>> seen;
  while (!rest.empty()) {
    std::optional<std::string> component = std::move(rest.back());
    rest.pop_back();
    // A nullopt marker sits above the link's name on the stack. Reaching it means every component
    // of the link's target has been consumed, so the current path is what the link resolves to,
    // and it goes into seen.
    if (!component) {
      std::string link = std::move(*rest.back());
      rest.pop_back();
      seen[link] = path;
      continue;
    }
    const std::string& part = *component;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      const size_t slash = path.rfind('/');
      // ".." drops the last component. From "/a" the slash is at 0, which gives "/", and "/" stays
      // "/".
      path = slash == 0 ? "/" : path.substr(0, slash);
      continue;
    }
    std::string next = path == "/" ? "/" + part : path + "/" + part;
    struct stat st;
    // A missing entry (lstat fails) or an entry that is not a link is appended as written, and the
    // components after it are applied to the text alone.
    if (::lstat(os_path(next).c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      path = std::move(next);
      continue;
    }
    if (const auto known = seen.find(next); known != seen.end()) {
      // A link recorded with nullopt is still being resolved, so meeting it again is a loop, and
      // the link's own path is kept.
      path = known->second ? *known->second : next;  // unresolved: a loop
      continue;
    }
    const std::optional<std::string> target = read_link(next);
    // A link that cannot be read is kept as written.
    if (!target) {
      path = std::move(next);
      continue;
    }
    // The link is marked as under way before its target is pushed. The stack then holds the link's
    // name, the marker, and the target's components, so the target is walked first. An absolute
    // target starts again from "/"; a relative one goes on from the link's directory, which path
    // still holds.
    seen[next] = std::nullopt;
    if (!target->empty() && (*target)[0] == '/') path.assign(1, '/');
    rest.emplace_back(std::move(next));
    rest.emplace_back(std::nullopt);
    push_components_reversed(*target, rest);
  }
  return path;
}

bool is_within(std::string_view resolved, std::string_view resolved_root) {
  if (resolved == resolved_root) return true;
  // starts_with alone would put "/ab" within "/a", so the next character must be "/". "/a/b" is
  // within "/a", "/ab" is not, and every absolute path is within "/".
  if (!resolved.starts_with(resolved_root)) return false;
  return resolved_root == "/" || resolved.substr(resolved_root.size()).starts_with('/');
}

bool is_within_folder(std::string_view resolved, std::string_view folder) {
  const auto target = stat_of(folder);
  if (!target) return false;
  // The loop climbs through parent() until a text is its own parent, as "/" or "." is. stat_of
  // follows links at each level, and a level that fails to stat is passed over.
  for (std::string current(resolved);; current = parent(current)) {
    const auto st = stat_of(current);
    if (st && st->st_dev == target->st_dev && st->st_ino == target->st_ino) return true;
    if (parent(current) == current) return false;
  }
}

bool exists(std::string_view p) { return stat_of(p).has_value(); }

bool is_file(std::string_view p) {
  const auto st = stat_of(p);
  return st && S_ISREG(st->st_mode);
}

bool is_dir(std::string_view p) {
  const auto st = stat_of(p);
  return st && S_ISDIR(st->st_mode);
}

bool is_link(std::string_view p) {
  struct stat st;
  return ::lstat(os_path(p).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_regular_entry(std::string_view p) {
  struct stat st;
  return ::lstat(os_path(p).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_temporary_name(std::string_view name) {
  // The prefix alone does not count: one or more characters must follow it, all of them digits, as
  // in the names create_temporary_beside makes.
  if (!name.starts_with(kTemporaryPrefix) || name.size() == kTemporaryPrefix.size()) return false;
  return std::all_of(name.begin() + kTemporaryPrefix.size(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

void remove_entry(std::string_view p) {
  const std::string text(p);
  if (::unlink(os_path(text).c_str()) != 0) throw OsError(errno, text);
}

std::string read_file(std::string_view p) {
  const std::string text(p);
  FileDescriptor fd(::open(os_path(text).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw OsError(errno, text);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw OsError(errno, text);
  if (S_ISDIR(st.st_mode)) throw OsError(EISDIR, text);
  // A pipe or device gives no size to rely on, so 0 is expected and the file is read to its end.
  const size_t expected_size = S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
  return read_to_end(std::move(fd), text, expected_size);
}

namespace {

// Written a megabyte at a time (about a millisecond), so that Ctrl-C ends a long write.
constexpr size_t kWriteSlice = size_t{1} << 20;

void write_all(int fd, std::string_view content, const std::function<void(int)>& fail) {
  size_t written = 0;
  while (written < content.size()) {
    // An interrupt is checked between slices, and an EINTR from write is retried.
    host::poll_interrupt();
    const size_t slice = std::min(content.size() - written, kWriteSlice);
    const ssize_t count = ::write(fd, content.data() + written, slice);
    if (count < 0 && errno == EINTR) continue;
    // Both fail callbacks passed here throw, so a negative count never reaches the addition below.
    if (count < 0) fail(errno);
    written += static_cast<size_t>(count);
  }
}

// A device, FIFO or socket cannot be replaced by a renamed file without destroying what the
// name stands for; it is opened and written the way open(p, "w") does.
void write_in_place(const std::string& text, const ContentProducer& produce) {
  // O_TRUNC empties the target first, as open(p, "w") does. A file created here gets 0666 less the
  // umask.
  FileDescriptor fd(::open(os_path(text).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) throw OsError(errno, text);
  const auto fail = [&](int error_number) -> void { throw OsError(error_number, text); };
  produce([&](std::string_view chunk) { write_all(fd.get(), chunk, fail); });
  // close_checked lets an error that write held back and close then reports raise here too.
  if (!fd.close_checked()) throw OsError(errno, text);
}

}  // namespace

namespace {

ContentProducer whole(std::string_view content) {
  // The lambda captures the view, not the bytes. It runs only inside the write_file or
  // replace_file call it is passed to, while the content is still alive.
  return [content](const ContentWriter& write) { write(content); };
}

}  // namespace

void write_file(std::string_view p, std::string_view content, unsigned new_file_mode) {
  write_file(p, whole(content), new_file_mode);
}

void write_file(std::string_view p, const ContentProducer& produce, unsigned new_file_mode) {
  struct stat st;
  // stat follows links, so a link to a FIFO is written in place. A missing entry, a regular file
  // or a directory goes to replace_file, where the rename fails for a directory.
  if (::stat(os_path(p).c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    write_in_place(std::string(p), produce);
    return;
  }
  replace_file(p, produce, new_file_mode);
}

void replace_file(std::string_view p, std::string_view content, unsigned new_file_mode) {
  replace_file(p, whole(content), new_file_mode);
}

void replace_file(std::string_view p, const ContentProducer& produce, unsigned new_file_mode) {
  const std::string text(p);
  os_path(text);
  // An empty text raises ENOENT and a trailing slash raises EISDIR, before any temporary file is
  // made.
  if (text.empty() || text.back() == '/') throw OsError(text.empty() ? ENOENT : EISDIR, text);
  struct stat st;
  // Writing through a symbolic link replaces what it points to, not the link.
  const bool is_link = ::lstat(os_path(text).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  // resolve follows the whole chain of links, so the temporary lands in the final target's
  // directory and the rename stays within that directory, leaving the link in place.
  const std::string target = is_link ? resolve(text) : text;
  std::string temporary;
  FileDescriptor fd(create_temporary_beside(target, temporary, new_file_mode));
  // errno still holds the error from the failing open; after 100 clashes it is EEXIST.
  if (fd.get() < 0) throw OsError(errno, text);
  const auto fail = [&](int error_number) -> void { throw OsError(error_number, text); };
  // Whatever fails, the producer included, takes the temporary with it.
  try {
    // An existing file keeps its permissions, as an in-place rewrite would.
    if (::stat(os_path(target).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::fchmod(fd.get(), st.st_mode & 07777) != 0) {
      fail(errno);
    }
    produce([&](std::string_view chunk) { write_all(fd.get(), chunk, fail); });
    if (!fd.close_checked()) fail(errno);
    // Interrupted while writing, the old file stays.
    host::check_interrupt();
    // rename replaces the target in one step, so a reader sees either the old content or the whole
    // new content.
    if (::rename(os_path(temporary).c_str(), os_path(target).c_str()) != 0) fail(errno);
  } catch (...) {
    ::unlink(os_path(temporary).c_str());
    throw;
  }
}

void make_dirs(std::string_view p) {
  const std::string text(p);
  os_path(text);
  const auto make = [](const std::string& dir) {
    if (::mkdir(os_path(dir).c_str(), 0777) == 0) return;
    const int error_number = errno;
    // EEXIST is accepted only when the entry is already a directory; when it is a file, the error
    // raises.
    if (error_number == EEXIST && is_dir(dir)) return;
    throw OsError(error_number, dir);
  };
  // Every missing ancestor first, then the directory itself.
  for (size_t pos = 0;;) {
    const size_t start = text.find_first_not_of('/', pos);
    const size_t end = start == std::string::npos ? start : text.find('/', start);
    if (end == std::string::npos || text.find_first_not_of('/', end) == std::string::npos) break;
    const std::string ancestor = text.substr(0, end);
    // exists follows links, so an ancestor that is a link to a directory is not made again.
    if (!exists(ancestor)) make(ancestor);
    pos = end;
  }
  make(text);
}

// Path.rglob("*"): the root's entries, then the entries of each of its subdirectories in
// listing order; after that the subdirectories are taken up again last-first, each listing
// the entries of its own subdirectories. Links to directories are listed, not entered.
std::vector<std::string> rglob_entries(std::string_view root) {
  std::string base = normalize(root);
  // "." becomes "", so that entries read "x" rather than "./x".
  if (base == ".") base.clear();
  std::vector<std::string> out;
  std::vector<std::pair<std::string, std::vector<DirEntry>>> stack;
  // The root's entries are output first. Each pass of the loop then pops a directory, outputs the
  // entries of each of its subdirectories, and pushes those subdirectories. With subdirectories A
  // and B, A's entries and then B's are output, and B is popped before A.
  stack.emplace_back(base, list_directory(listing_path(base)));
  for (const DirEntry& entry : stack.back().second) out.push_back(child_text(base, entry.name));
  while (!stack.empty()) {
    auto [dir, entries] = std::move(stack.back());
    stack.pop_back();
    for (const DirEntry& entry : entries) {
      // is_dir comes from d_type, or else from lstat, so a link to a directory is listed but never
      // entered.
      if (!entry.is_dir) continue;
      host::poll_interrupt();
      std::string child = child_text(dir, entry.name);
      std::vector<DirEntry> grandchildren = list_directory(child);
      for (const DirEntry& grandchild : grandchildren) {
        out.push_back(child_text(child, grandchild.name));
      }
      stack.emplace_back(std::move(child), std::move(grandchildren));
    }
  }
  return out;
}

std::vector<std::string> list_dir(std::string_view p) {
  const std::string text(p);
  os_path(text);  // an embedded NUL is refused before anything is listed
  int open_error = 0;
  std::vector<DirEntry> entries = list_directory(text, &open_error);
  // An unreadable directory raises here, while in rglob_entries it simply has no entries.
  if (open_error != 0) throw OsError(open_error, text);
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (DirEntry& entry : entries) names.push_back(std::move(entry.name));
  return names;
}

std::vector<std::string> rglob_files(std::string_view root) {
  std::vector<std::string> files;
  for (std::string& entry : rglob_entries(root)) {
    host::poll_interrupt();
    // is_file follows links, so a link to a regular file is kept, and directories and dangling
    // links are dropped.
    if (is_file(entry)) files.push_back(std::move(entry));
  }
  return files;
}

}  // namespace kestrun::lang::path

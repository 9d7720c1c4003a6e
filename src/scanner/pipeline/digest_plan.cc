#include "scanner/pipeline/digest_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lang/bounded_regex.h"
#include "lang/errors.h"
#include "lang/file_descriptor.h"
#include "lang/file_holes.h"
#include "lang/path.h"
#include "lang/regular_file.h"
#include "lang/text.h"
#include "lang/utf8.h"
#include "scanner/pipeline/digest_exclusions.h"
#include "scanner/pipeline/ignore_lines.h"
#include "scanner/pipeline/literal_alternatives.h"
#include "scanner/pipeline/literal_index.h"
#include "scanner/pipeline/pattern_set.h"

namespace kestrun::scanner::pipeline {

namespace {

constexpr std::string_view kIgnoreFiles[] = {".gitignore", ".gitingestignore"};
// The longest path the system takes (its final NUL not counted); the library reads every
// entry by its absolute path.
constexpr size_t kLongestPath = PATH_MAX - 1;
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr size_t kTranslationBatch = 4096;
// The most bytes of ignore files in force at once (an entry's folder's and those of the folders
// above it); a file that would bring them past it is not applied. Written ones hold kilobytes,
// generated ones rarely a megabyte, and a million lines (about 20 MB) still apply; a byte of
// lines costs 20 to 75 bytes once translated and compiled (short lines the most), so this much
// already takes one to two and a half gigabytes, and nesting must not multiply it.
constexpr off_t kLargestIgnoreFile = off_t{32} << 20;
// The holes the library and the ignore lines may read as NUL bytes in one digest, taken by the
// files in the order the walk comes to them. Git's checkout leaves a hole in every 16 KiB of
// zeros, and a file within the budget is in the digest as the same file written densely; one
// past it is left out, as its holes would cost the scan memory and output that no disk holds
// (the count stops there, so a terabyte of holes costs what a megabyte does).
constexpr uint64_t kMostHoleBytesRead = uint64_t{64} << 20;
// A literal that more lines share than this tells too little about a path: those lines are
// searched together with the lines that have none.
constexpr size_t kSelectiveLiteral = 16;

// The runs of characters that the pattern takes literally and that every path it matches
// therefore holds: a cheap test that most pairs of an entry and a line fail, before the regular
// expression runs. A "/" can vanish into "**", so no run crosses one; what follows a "[" is not
// looked at, since where a set ends takes the compiler's rules. The compiler drops white space
// at the end (a line's last "/" can uncover some) unless a backslash keeps its last space.
std::vector<std::string_view> required_literals(std::string_view pattern) {
  if (!pattern.ends_with("\\ ")) pattern = pattern.substr(0, lang::text::rstrip(pattern).size());
  std::vector<std::string_view> runs;
  size_t start = pattern.starts_with('!') ? 1 : 0;
  size_t i = start;
  for (; i < pattern.size() && pattern[i] != '['; ++i) {
    const char c = pattern[i];
    if (c == '*' || c == '?' || c == '/' || c == '!' || c == ']' || c == '\\') {
      if (i > start) runs.push_back(pattern.substr(start, i - start));
      start = i + 1 + (c == '\\');
      i += c == '\\';
    }
  }
  if (i > start) runs.push_back(pattern.substr(start, i - start));
  return runs;
}

std::string longest(const std::vector<std::string_view>& runs) {
  std::string_view found;
  for (const std::string_view run : runs) {
    if (run.size() > found.size()) found = run;
  }
  return std::string(found);
}

struct Pattern {
  bool matches(std::string_view path) const {
    if (!literal.empty() && path.find(literal) == std::string_view::npos) return false;
    return regex.search(path);
  }

  std::string literal;  // set for the defaults only; the lines have their own index
  lang::BoundedRegex regex;
  bool negation;
};

enum class Outcome { kKept, kLeftOut, kGone };

bool is_utf8(std::string_view name) { return !lang::utf8::strict_decode_error(name); }

std::string described(std::string_view path, int error) {
  return std::string(path) + " (" + std::strerror(error) + ")";
}

// What the library shows after " -> ": the last component of the link's target.
bool link_target_is_utf8(const std::string& absolute) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(absolute.c_str(), target.data(), target.size());
  if (length < 0) return true;
  target.resize(static_cast<size_t>(length));
  return is_utf8(lang::path::name(target));
}

struct FileCheck {
  int error = 0;  // what opening the file for reading gives, 0 when it opens
  bool past_hole_budget = false;
};

FileCheck check_file(const std::string& absolute, lang::HoleBudget& holes) {
  const lang::FileDescriptor fd(::open(absolute.c_str(), kOpenFlags));
  if (fd.get() < 0) return {errno};
  return {0, !holes.take(fd.get())};
}

// Why an opened ignore file is not applied, empty when it is: a file far beyond any real one,
// alone or with the `in_force` bytes of the others in force, or one whose holes pass what is
// left of the budget.
std::string ignore_file_refusal(int fd, const struct stat& info, off_t in_force,
                                lang::HoleBudget& holes) {
  const std::string largest = std::to_string(kLargestIgnoreFile >> 20) + " MiB";
  if (info.st_size > kLargestIgnoreFile) return "a file larger than " + largest;
  if (info.st_size > kLargestIgnoreFile - in_force) {
    return "more than " + largest + " with the other ignore files in force";
  }
  return holes.take(fd) ? "" : "a file with holes";
}

class Walk {
 public:
  Walk(std::string_view repository, const std::vector<std::string>& left_out,
       DigestLibrary& library)
      : root_(lang::utf8::encode_surrogateescape(repository)),
        given_(left_out),
        library_(library),
        deepest_listed_(library.deepest_listed_folder()) {
    for (const std::string& path : left_out) {
      given_bytes_.insert(lang::utf8::encode_surrogateescape(path));
    }
    const std::vector<std::string> defaults = library.default_exclusions();
    const std::vector<TranslatedIgnorePattern> compiled =
        library.translate_ignore_patterns(defaults);
    for (size_t i = 0; i < defaults.size(); ++i) {
      std::string refusal;
      if (std::optional<Pattern> pattern = compile(compiled[i], refusal)) {
        // The defaults are tried one by one: their literal skips most of them cheaply.
        pattern->literal = longest(required_literals(defaults[i]));
        defaults_.push_back(std::move(*pattern));
      }
    }
  }

  DigestPlan run() {
    visit("");
    plan_.left_out.insert(plan_.left_out.end(), given_.begin(), given_.end());
    return std::move(plan_);
  }

 private:
  struct FolderResult {
    int error = 0;              // the folder could not be listed
    bool all_left_out = false;  // nothing of it reaches the digest
  };

  std::string absolute(std::string_view path) const { return root_ + "/" + std::string(path); }

  static size_t depth(std::string_view path) {
    return static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1;
  }

  static std::optional<Pattern> compile(const TranslatedIgnorePattern& compiled,
                                        std::string& refusal) {
    if (compiled.refusal) {
      refusal = *compiled.refusal;
      return std::nullopt;
    }
    if (!compiled.regex) return std::nullopt;
    if (std::optional<lang::BoundedRegex> regex = lang::BoundedRegex::compile(*compiled.regex)) {
      return Pattern{{}, std::move(*regex), compiled.negation};
    }
    refusal = lang::BoundedRegex::refusal(*compiled.regex);
    return std::nullopt;
  }

  bool matches_default(std::string_view path) const {
    return std::any_of(defaults_.begin(), defaults_.end(),
                       [&](const Pattern& pattern) { return pattern.matches(path); });
  }

  // Whether the last active line that matches leaves the entry out. In each folder's lines,
  // newest folder first, the lines searched together give the highest match among them, and
  // of the others only those whose literal the path holds can match, visited newest first
  // down to that match.
  bool left_out_by_lines(std::string_view path) const {
    for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
      const Pattern* lines = lines_.data() + layer->first_line;
      std::optional<uint32_t> decided = layer->together.highest_match(
          path, [&](uint32_t i) { return lines[i].regex.search(path); });
      layer->index.visit_descending(path, [&](size_t k) {
        const uint32_t i = layer->indexed[k];
        if (decided && i < *decided) return true;
        if (lines[i].regex.search(path)) decided = i;
        return decided == i;
      });
      if (decided) return !lines[*decided].negation;
    }
    return false;
  }

  // Indexes the lines the folder's ignore files added, once for all the entries below it;
  // false when it added none.
  bool index_lines_from(size_t first_line) {
    drop_superseded_lines(first_line);
    const size_t count = lines_.size() - first_line;
    if (count == 0) return false;
    // Of the runs a line requires, the one fewest lines share tells most about a path: a run
    // that every line holds narrows nothing down, while another of the same lines may.
    std::unordered_map<std::string_view, size_t> sharing;
    for (const Source& source : sources_) {
      for (const std::string_view run : required_literals(source.text)) ++sharing[run];
    }
    std::vector<std::string_view> literals(count);
    std::vector<bool> by_literal(count);
    // A line without a selective literal may still require one of a few strings: those of all
    // lines go into one buffer, string s of sizes[s] bytes, line i's from first_string[i].
    std::string bytes;
    std::vector<uint8_t> sizes;
    std::vector<size_t> first_string(count + 1);
    for (uint32_t i = 0; i < count; ++i) {
      first_string[i] = sizes.size();
      size_t fewest = SIZE_MAX;
      for (const std::string_view run : required_literals(sources_[i].text)) {
        const size_t shared = sharing[run];
        if (shared < fewest || (shared == fewest && run.size() > literals[i].size())) {
          fewest = shared;
          literals[i] = run;
        }
      }
      by_literal[i] = fewest <= kSelectiveLiteral;
      if (!by_literal[i]) append_literal_alternatives(sources_[i].regex, bytes, sizes);
    }
    first_string[count] = sizes.size();
    // Every line's key (its literal, or its strings), sorted once: equal strings lie side by
    // side to be counted, and the index is built from the same order.
    std::vector<LiteralIndex::Filed> filed;
    filed.reserve(sizes.size() + std::count(by_literal.begin(), by_literal.end(), true));
    std::vector<bool> by_alternatives(count);
    size_t start = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (by_literal[i]) filed.emplace_back(literals[i], i);
      by_alternatives[i] = first_string[i] < first_string[i + 1];
      for (size_t s = first_string[i]; s < first_string[i + 1]; ++s) {
        filed.emplace_back(std::string_view(bytes).substr(start, sizes[s]), i);
        start += sizes[s];
      }
    }
    sizes = {};
    first_string = {};
    std::sort(filed.begin(), filed.end(), LiteralIndex::filed_before);
    // A string counts the lines that require it as a run as well as those filed under it.
    for (auto run = filed.begin(); run != filed.end();) {
      const auto same =
          std::find_if(run, filed.end(), [&](const auto& key) { return key.first != run->first; });
      const size_t strings = static_cast<size_t>(
          std::count_if(run, same, [&](const auto& key) { return !by_literal[key.second]; }));
      if (strings > 0) {
        const auto runs = sharing.find(run->first);
        if (strings + (runs == sharing.end() ? 0 : runs->second) > kSelectiveLiteral) {
          for (auto key = run; key != same; ++key) by_alternatives[key->second] = false;
        }
      }
      run = same;
    }
    sharing = {};
    std::vector<std::pair<uint32_t, std::string>> together;
    for (uint32_t i = 0; i < count; ++i) {
      if (by_literal[i] || by_alternatives[i]) continue;
      if (std::optional<std::string> syntax = lang::BoundedRegex::re2_syntax(sources_[i].regex)) {
        together.emplace_back(i, std::move(*syntax));
      }
    }
    std::vector<bool> searched_together(count);
    for (const auto& [i, syntax] : together) searched_together[i] = true;
    std::vector<uint32_t> refused;
    PatternSet set(std::move(together), refused);
    for (const uint32_t i : refused) searched_together[i] = false;
    // Entry k of the index stands for line indexed[k]; lines keep their order as entries, so the
    // keys stay sorted once renumbered. A line searched together loses its keys, and one neither
    // selective nor searched together is filed under its literal, merged in.
    std::vector<uint32_t> indexed;
    std::vector<uint32_t> entry_of(count);
    std::vector<LiteralIndex::Filed> unsorted;
    for (uint32_t i = 0; i < count; ++i) {
      if (searched_together[i]) continue;
      entry_of[i] = static_cast<uint32_t>(indexed.size());
      indexed.push_back(i);
      if (!by_literal[i] && !by_alternatives[i]) unsorted.emplace_back(literals[i], entry_of[i]);
    }
    std::erase_if(filed, [&](const LiteralIndex::Filed& key) {
      return searched_together[key.second] ||
             (!by_literal[key.second] && !by_alternatives[key.second]);
    });
    for (auto& key : filed) key.second = entry_of[key.second];
    entry_of = {};
    std::sort(unsorted.begin(), unsorted.end(), LiteralIndex::filed_before);
    const auto merged_from = static_cast<std::ptrdiff_t>(filed.size());
    filed.insert(filed.end(), unsorted.begin(), unsorted.end());
    unsorted = {};
    std::inplace_merge(filed.begin(), filed.begin() + merged_from, filed.end(),
                       LiteralIndex::filed_before);
    layers_.push_back({first_line, std::move(set), std::move(indexed),
                       LiteralIndex(LiteralIndex::InFiledOrder{}, std::move(filed))});
    std::vector<Source>().swap(sources_);
    return true;
  }

  // Whether `relative` is kestrun's own file or lies in one of its folders.
  bool is_own(std::string_view relative) const {
    for (size_t end = relative.find('/'); end != std::string_view::npos;
         end = relative.find('/', end + 1)) {
      const std::string_view folder = relative.substr(0, end);
      if (given_bytes_.contains(std::string(folder)) ||
          is_own_folder_name(lang::path::name(folder))) {
        return true;
      }
    }
    return given_bytes_.contains(std::string(relative));
  }

  // The ignore file that `path` links to, opened for reading, when it is a regular file of the
  // repository and not one of kestrun's own (the digest library follows any link; one that
  // leads out of the repository or to a FIFO must not be read). The file is opened without
  // reading it first, judged by what was opened, and only then opened for reading, so that
  // nothing the link is changed to in between gets read. -1 with `refusal` set otherwise.
  int open_linked_ignore_file(const std::string& path, struct stat& info, std::string& refusal) {
    lang::FileDescriptor found(::open(absolute(path).c_str(), O_PATH | O_CLOEXEC));
    if (found.get() < 0) {
      refusal = std::strerror(errno);
      return -1;
    }
    if (::fstat(found.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      refusal = "a link to something other than a regular file";
      return -1;
    }
    const std::string handle = "/proc/self/fd/" + std::to_string(found.get());
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(handle.c_str(), target.data(), target.size());
    target.resize(length < 0 ? 0 : static_cast<size_t>(length));
    if (!target.starts_with(root_ + "/") ||
        is_own(std::string_view(target).substr(root_.size() + 1))) {
      refusal = "a link that leads out of the repository or to kestrun's own files";
      return -1;
    }
    const int fd = ::open(handle.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) refusal = std::strerror(errno);
    return fd;
  }

  void read_ignore_files(const std::string& folder, const std::vector<std::string>& names) {
    for (std::string_view file : kIgnoreFiles) {
      if (!std::binary_search(names.begin(), names.end(), file)) continue;
      const std::string path = lang::path::join(folder, file);
      if (root_.size() + 1 + path.size() > kLongestPath) continue;
      struct stat info;
      if (::lstat(absolute(path).c_str(), &info) != 0) continue;
      int opened = -1;
      if (S_ISLNK(info.st_mode)) {
        std::string refusal;
        opened = open_linked_ignore_file(path, info, refusal);
        if (opened < 0) {
          plan_.unreadable_ignore_files.push_back(path + " (" + refusal + ")");
          continue;
        }
      } else if (!S_ISREG(info.st_mode)) {
        continue;
      }
      std::string bytes;
      try {
        lang::FileDescriptor fd(opened >= 0 ? opened : ::open(absolute(path).c_str(), kOpenFlags));
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) throw lang::OsError(errno, path);
        const std::string refusal =
            ignore_file_refusal(fd.get(), info, ignore_bytes_in_force_, holes_);
        if (!refusal.empty()) {
          plan_.unreadable_ignore_files.push_back(path + " (" + refusal + ")");
          continue;
        }
        bytes = lang::read_to_end(std::move(fd), path, static_cast<size_t>(info.st_size),
                                  static_cast<size_t>(kLargestIgnoreFile - ignore_bytes_in_force_));
        ignore_bytes_in_force_ += static_cast<off_t>(bytes.size());
      } catch (const lang::OsError& error) {
        if (error.error_number() != ENOENT) {
          plan_.unreadable_ignore_files.push_back(described(path, error.error_number()));
        }
        continue;
      }
      try {
        add_ignore_lines(folder, path, std::move(bytes));
      } catch (const std::bad_alloc&) {
        throw lang::PyError(lang::PyErrorKind::MemoryError,
                            "no memory left for the ignore lines of " + path + " (" +
                                std::to_string(info.st_size) + " bytes)");
      }
    }
  }

  // A batch of lines at a time goes through the library's translation, so that a very large
  // ignore file never has every line's translation in memory at once.
  void add_ignore_lines(const std::string& folder, const std::string& path, std::string bytes) {
    IgnoreFileLines found = read_ignore_lines(folder, bytes);
    bytes = std::string();
    std::vector<std::pair<size_t, std::string>> skipped;
    for (size_t number : found.undecodable) skipped.emplace_back(number, "not UTF-8");
    if (const size_t needed = lines_.size() + found.lines.size(); needed > lines_.capacity()) {
      lines_.reserve(std::max(needed, 2 * lines_.capacity()));
    }
    for (size_t first = 0; first < found.lines.size(); first += kTranslationBatch) {
      const size_t end = std::min(found.lines.size(), first + kTranslationBatch);
      std::vector<std::string> patterns;
      for (size_t i = first; i < end; ++i) patterns.push_back(std::move(found.lines[i].pattern));
      std::vector<TranslatedIgnorePattern> compiled = library_.translate_ignore_patterns(patterns);
      for (size_t i = 0; i < patterns.size(); ++i) {
        std::string refusal;
        if (compiled[i].regex && !compiled[i].refusal && repeats_earlier_line(compiled[i])) {
          continue;
        }
        if (std::optional<Pattern> pattern = compile(compiled[i], refusal)) {
          lines_.push_back(std::move(*pattern));
          sources_.push_back(
              {std::move(patterns[i]), std::move(*compiled[i].regex), compiled[i].negation});
          latest_[latest_slot(sources_.back().regex, sources_.back().negation)] =
              static_cast<uint32_t>(sources_.size() - 1);
          ++latest_count_;
        } else if (!refusal.empty()) {
          skipped.emplace_back(found.lines[first + i].number, std::move(refusal));
        }
      }
    }
    std::sort(skipped.begin(), skipped.end());
    for (const auto& [number, reason] : skipped) {
      plan_.skipped_ignore_lines.push_back(path + " line " + std::to_string(number) + " (" +
                                           reason + ")");
    }
  }

  // A line identical to an earlier line of the folder (same expression, same negation) takes
  // that line's place in the order: the earlier one can decide nothing the later one does not,
  // so it is dropped instead of compiled again. False when no earlier line is identical.
  bool repeats_earlier_line(const TranslatedIgnorePattern& compiled) {
    const size_t slot = latest_slot(*compiled.regex, compiled.negation);
    const uint32_t earlier = latest_[slot];
    if (earlier == kNoLine) return false;
    const size_t first_line = lines_.size() - sources_.size();
    Pattern pattern = std::move(lines_[first_line + earlier]);
    Source source = std::move(sources_[earlier]);
    sources_[earlier] = {.text = {}, .regex = {}, .negation = false, .superseded = true};
    lines_.push_back(std::move(pattern));
    sources_.push_back(std::move(source));
    latest_[slot] = static_cast<uint32_t>(sources_.size() - 1);
    return true;
  }

  // The slot of the line with this expression and negation, or the empty slot it would take.
  size_t latest_slot(std::string_view regex, bool negation) {
    if (2 * (latest_count_ + 1) > latest_.size()) {
      std::vector<uint32_t> lines = std::exchange(
          latest_, std::vector<uint32_t>(std::max<size_t>(64, 2 * latest_.size()), kNoLine));
      for (const uint32_t line : lines) {
        if (line != kNoLine)
          latest_[latest_slot(sources_[line].regex, sources_[line].negation)] = line;
      }
    }
    const size_t mask = latest_.size() - 1;
    size_t slot = (std::hash<std::string_view>{}(regex) ^ negation) & mask;
    for (; latest_[slot] != kNoLine; slot = (slot + 1) & mask) {
      const Source& source = sources_[latest_[slot]];
      if (source.negation == negation && source.regex == regex) break;
    }
    return slot;
  }

  // Drops the lines that a later identical line superseded, from the folder's lines.
  void drop_superseded_lines(size_t first_line) {
    latest_ = {};
    latest_count_ = 0;
    size_t kept = 0;
    for (size_t i = 0; i < sources_.size(); ++i) {
      if (sources_[i].superseded) continue;
      if (kept != i) {
        lines_[first_line + kept] = std::move(lines_[first_line + i]);
        sources_[kept] = std::move(sources_[i]);
      }
      ++kept;
    }
    sources_.resize(kept);
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(first_line + kept), lines_.end());
  }

  // Lists the folder and decides each entry in it; `folder` is relative, "" for the root.
  FolderResult visit(const std::string& folder) {
    std::vector<std::string> names;
    {
      const std::string path = folder.empty() ? root_ : absolute(folder);
      const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return {errno};
      // Listing needs read permission; "." inside needs search permission, as every entry does.
      struct stat info;
      if (::fstatat(fd, ".", &info, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return {error};
      }
      DIR* directory = ::fdopendir(fd);
      if (!directory) {
        const int error = errno;
        ::close(fd);
        return {error};
      }
      while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
      }
      ::closedir(directory);
    }
    std::sort(names.begin(), names.end());
    const size_t lines_before = lines_.size();
    const off_t bytes_before = ignore_bytes_in_force_;
    read_ignore_files(folder, names);
    const bool indexed = index_lines_from(lines_before);
    size_t present = 0;
    size_t left = 0;
    for (const std::string& name : names) {
      const Outcome outcome = decide(folder, name);
      present += outcome != Outcome::kGone;
      left += outcome == Outcome::kLeftOut;
    }
    if (indexed) layers_.pop_back();
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(lines_before), lines_.end());
    ignore_bytes_in_force_ = bytes_before;
    return {0, left == present};
  }

  Outcome decide(const std::string& folder, const std::string& name) {
    const std::string path = lang::path::join(folder, name);
    if (!is_utf8(name)) {
      const std::string text = lang::utf8::decode_surrogateescape(path);
      plan_.undecodable_names.push_back(printable_path(text));
      plan_.left_out.push_back(text);
      return Outcome::kLeftOut;
    }
    if (given_bytes_.contains(path)) return Outcome::kLeftOut;
    if (root_.size() + 1 + path.size() > kLongestPath) {
      plan_.too_long_paths.push_back(path);
      plan_.left_out.push_back(path);
      return Outcome::kLeftOut;
    }
    struct stat info;
    if (::lstat(absolute(path).c_str(), &info) != 0) return Outcome::kGone;
    if (S_ISDIR(info.st_mode) && is_own_folder_name(name)) {
      plan_.left_out.push_back(path);
      return Outcome::kLeftOut;
    }
    if (matches_default(path)) return Outcome::kLeftOut;
    if (left_out_by_lines(path)) {
      plan_.left_out.push_back(path);
      return Outcome::kLeftOut;
    }
    if (S_ISLNK(info.st_mode)) {
      if (link_target_is_utf8(absolute(path))) return Outcome::kKept;
      plan_.undecodable_names.push_back(path + " (the name of its target)");
      plan_.left_out.push_back(path);
      return Outcome::kLeftOut;
    }
    if (S_ISREG(info.st_mode)) {
      const FileCheck file = check_file(absolute(path), holes_);
      if (file.error == ENOENT || (file.error == 0 && !file.past_hole_budget)) {
        return Outcome::kKept;
      }
      // The library would read it whole, NUL bytes for its holes.
      if (file.error == 0) {
        plan_.files_with_holes.push_back(path);
      } else {
        plan_.unreadable_files.push_back(described(path, file.error));
      }
      plan_.left_out.push_back(path);
      return Outcome::kLeftOut;
    }
    if (!S_ISDIR(info.st_mode)) return Outcome::kKept;
    // The library shows nothing of a folder deeper than it lists, so nothing in it needs
    // deciding, however deep the tree goes.
    if (deepest_listed_ && depth(path) > *deepest_listed_) return Outcome::kKept;
    const size_t before = plan_.left_out.size();
    const FolderResult inside = visit(path);
    if (inside.error == EACCES || inside.error == EPERM) {
      // Silent when the ignore lines leave out all it could hold.
      const std::string below = path + "/";
      if (!matches_default(below) && !left_out_by_lines(below)) {
        plan_.unreadable_folders.push_back(described(path, inside.error));
      }
      plan_.left_out.push_back(path);
      return Outcome::kLeftOut;
    }
    if (inside.error != 0) return Outcome::kGone;
    if (!inside.all_left_out) return Outcome::kKept;
    // The library shows no folder without entries: the folder alone stands for what it held.
    if (plan_.left_out.size() > before) {
      plan_.left_out.resize(before);
      plan_.left_out.push_back(path);
    }
    return Outcome::kLeftOut;
  }

  // The lines from first_line to the next layer's, by their offset from first_line: some
  // searched together, the others indexed by their literal.
  struct Layer {
    size_t first_line;  // in lines_
    PatternSet together;
    std::vector<uint32_t> indexed;
    LiteralIndex index;  // entry k stands for indexed[k]
  };

  const std::string root_;
  const std::vector<std::string>& given_;
  std::unordered_set<std::string> given_bytes_;
  DigestLibrary& library_;
  const std::optional<size_t> deepest_listed_;
  std::vector<Pattern> defaults_;
  std::vector<Pattern> lines_;       // the lines of the folders above the current entry, in order
  off_t ignore_bytes_in_force_ = 0;  // the sizes of the ignore files those lines came from
  lang::HoleBudget holes_{kMostHoleBytesRead};
  // The lines the current folder added and their regular expressions, until they are indexed.
  struct Source {
    std::string text;
    std::string regex;
    bool negation = false;
    bool superseded = false;  // by an identical later line
  };
  std::vector<Source> sources_;
  // The folder's lines by their expression and negation, each the last of its kind so far:
  // an open-addressing table of indexes in sources_, at most half full, kNoLine where empty.
  static constexpr uint32_t kNoLine = UINT32_MAX;
  std::vector<uint32_t> latest_;
  size_t latest_count_ = 0;
  std::vector<Layer> layers_;  // one per such folder with lines
  DigestPlan plan_;
};

}  // namespace

DigestPlan plan_digest(std::string_view repository, const std::vector<std::string>& left_out,
                       DigestLibrary& library) {
  return Walk(repository, left_out, library).run();
}

}  // namespace kestrun::scanner::pipeline

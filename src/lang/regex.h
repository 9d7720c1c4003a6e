// Regular expressions with the meaning of Python's `re` (PCRE2 underneath). The pattern
// is written as Python writes it: \s, \w, \d, \Z and case-insensitive matching follow
// the interpreter's classes, not PCRE2's.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::lang {

// Python's flag values, so they can be passed through unchanged.
enum RegexFlag : int {
  kIgnoreCase = 2,
  kMultiline = 8,
  kDotAll = 16,
  kVerbose = 64,
};

class Regex;
struct RegexGroupNames;

// A subject read once for the UTF-8 check that matching needs, so that many patterns (or many
// searches) can run over one text without reading all of it again each time. The text must
// outlive the subject and stay unchanged.
class RegexSubject {
 public:
  explicit RegexSubject(std::string_view text);
  std::string_view text() const { return text_; }

 private:
  friend class Regex;
  std::string_view text_;
  bool well_formed_;
  bool ascii_;  // code-point offsets equal byte offsets
};

// One match. Offsets are bytes into the subject; the *_cp variants give code points
// (what Python reports). The subject must outlive the match.
class Match {
 public:
  size_t group_count() const;  // capturing groups (group 0 not counted)
  bool matched(int group = 0) const;
  std::string_view group(int group = 0) const;  // empty when the group did not take part
  std::optional<std::string_view> group_if(int group) const;
  std::optional<std::string_view> group(std::string_view name) const;
  // npos for a group that did not take part. A group number or name the pattern lacks
  // throws PyError(IndexError).
  size_t start(int group = 0) const;
  size_t end(int group = 0) const;
  size_t start_cp(int group = 0) const;
  size_t end_cp(int group = 0) const;
  std::string_view subject() const { return subject_; }

 private:
  friend class Regex;
  size_t to_code_points(size_t byte_offset) const;

  std::string_view subject_;
  std::vector<size_t> offsets_;  // pairs; npos when unset
  std::shared_ptr<const RegexGroupNames> names_;
  // A byte offset at or before the match whose code-point index is known, so that
  // iterating matches converts offsets in time linear in the subject.
  size_t anchor_byte_ = 0;
  size_t anchor_code_point_ = 0;
};

class Regex {
 public:
  // Throws PyError(ValueError) with a message when the pattern does not compile.
  explicit Regex(std::string_view pattern, int flags = 0);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  size_t group_count() const;  // capturing groups, as Python's Pattern.groups

  // A call given plain text reads all of it once (a UTF-8 check): to run several patterns or
  // searches over one text, check it once as a RegexSubject.
  // `pos` is a byte offset where the search starts (^ still means the subject's start).
  std::optional<Match> search(std::string_view subject, size_t pos = 0) const;
  std::optional<Match> search(const RegexSubject& subject, size_t pos = 0) const;
  std::optional<Match> match(std::string_view subject, size_t pos = 0) const;
  std::optional<Match> match(const RegexSubject& subject, size_t pos = 0) const;
  std::optional<Match> fullmatch(std::string_view subject) const;
  // finditer: non-overlapping matches, empty matches allowed as Python allows them.
  std::vector<Match> finditer(std::string_view subject) const;
  std::vector<Match> finditer(const RegexSubject& subject) const;
  // finditer's matches handed over one at a time and not kept, for texts that hold very many.
  void for_each_match(const RegexSubject& subject,
                      const std::function<void(const Match&)>& visit) const;
  // findall: the whole match, or the single group, or (use finditer) several groups.
  std::vector<std::string> findall(std::string_view subject) const;
  // sub with a Python replacement template (\1, \g<1>, \g<name>, \n and the other escapes).
  std::string sub(std::string_view replacement, std::string_view subject, size_t count = 0) const;
  std::string sub(const std::function<std::string(const Match&)>& replacement,
                  std::string_view subject, size_t count = 0) const;
  // split; groups in the pattern are kept in the result (nullopt for an unset group).
  std::vector<std::optional<std::string>> split(std::string_view subject,
                                                size_t maxsplit = 0) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrun::lang

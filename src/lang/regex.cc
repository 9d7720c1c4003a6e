/*
 * Compiles Python-style patterns, after regex_detail::translate, into PCRE2 codes and runs search,
 * match, fullmatch, iteration, findall, sub and split over a subject. A Regex holds an Impl with
 * the translated pattern and up to six codes, compiled on demand and chosen by whether the subject
 * is well-formed UTF-8 and by the anchoring the call asks for. Each call builds a Matcher over a
 * RegexSubject. Matcher::find runs one pcre2_match with per-thread match data and context, then
 * copies the offsets into a Match. Matcher::for_each applies Python's rule for empty matches and
 * carries a code-point cursor into each Match. Matches share the group-name table with their Regex
 * and point into the caller's subject text.
 */
#include "lang/regex.h"

// The 8-bit code unit width must be defined before pcre2.h, so that the unsuffixed names such as
// pcre2_code and pcre2_match resolve to the UTF-8 library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <mutex>

#include "lang/errors.h"
#include "lang/regex_template.h"
#include "lang/regex_translate.h"
#include "lang/utf8.h"

namespace kestrun::lang {

namespace {

// Lets std::unique_ptr own a compiled pattern and free it with PCRE2's own function; Code is the
// owning type that compile returns and Impl stores.
struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// One match-data block per thread, grown to the most groups met so far: making one for every
// call costs more than a short anchored match. A block is only read right after its match, so
// a nested match on the same thread (from a replacement callback, say) cannot disturb another.
pcre2_match_data* thread_match_data(uint32_t pairs) {
  // capacity is the number of ovector pairs the current block was made with. A pattern needing
  // more replaces the block, and one needing fewer reuses it. For example, 3 groups ask for 4
  // pairs, and a later 1-group pattern asks for 2 and keeps the 4-pair block.
  thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data;
  thread_local uint32_t capacity = 0;
  if (capacity < pairs) {
    data.reset(pcre2_match_data_create(pairs, nullptr));
    capacity = pairs;
  }
  return data.get();
}

// The interpreter's re has no match or depth limit: a single match may span a whole large
// file. The JIT gets a stack that can grow well beyond PCRE2's 32 KiB default; past it the
// match falls back to the interpreter, which backtracks on the heap.
pcre2_match_context* thread_match_context() {
  // Each thread builds its own Resources on its first call and destroys them at thread exit, so no
  // two threads ever use the same JIT stack or context at once.
  struct Resources {
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    // Starts at 32 KiB and may grow up to 64 MiB.
    pcre2_jit_stack* jit_stack = pcre2_jit_stack_create(32 * 1024, 64 * 1024 * 1024, nullptr);
    Resources() {
      // UINT32_MAX is the widest value these limits take, so no match stops on PCRE2's default
      // match or depth limit.
      pcre2_set_match_limit(context, UINT32_MAX);
      pcre2_set_depth_limit(context, UINT32_MAX);
      // A null callback together with a stack makes every JIT match run with this context use that
      // stack.
      pcre2_jit_stack_assign(context, nullptr, jit_stack);
    }
    ~Resources() {
      pcre2_jit_stack_free(jit_stack);
      pcre2_match_context_free(context);
    }
  };
  thread_local Resources resources;
  return resources.context;
}

struct ContextDeleter {
  void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};

// Turns a PCRE2 error code, from compiling or matching, into its message text.
// pcre2_get_error_message writes a zero-terminated string into the buffer, which is then copied
// into the returned std::string.
std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  pcre2_get_error_message(code, buffer, sizeof buffer);
  return reinterpret_cast<const char*>(buffer);
}

// Compiles with UTF and PCRE2_UCP always set and \C forbidden, so no match can split a UTF-8
// sequence. The caller's options add anchoring, PCRE2_MATCH_INVALID_UTF and the flag options that
// translate produced.
Code compile(const std::string& pattern, uint32_t options) {
  // "." and "$" treat only "\n" as a line end, as Python does.
  std::unique_ptr<pcre2_compile_context, ContextDeleter> context(
      pcre2_compile_context_create(nullptr));
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          options | PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C, &error,
                          &offset, context.get()));
  // Any compile error becomes a ValueError carrying PCRE2's message; the error offset is not put
  // into the message.
  if (!code) throw PyError(PyErrorKind::ValueError, error_text(error));
  pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);  // the interpreter serves when JIT fails
  return code;
}

// What a call asks of the match's position: search(), match() and fullmatch().
enum Anchoring { kUnanchored, kAtStart, kWhole };
// Indexed by Anchoring. kAtStart makes the match begin at the start offset. kWhole also makes it
// end at the subject's end, so the match must cover everything from the start offset onward.
constexpr uint32_t kAnchoringOptions[] = {0, PCRE2_ANCHORED, PCRE2_ANCHORED | PCRE2_ENDANCHORED};

}  // namespace

struct Regex::Impl {
  std::string pcre2_pattern;
  uint32_t options = 0;
  // Well-formed subjects use strict codes without a per-call UTF check. Text with lone
  // surrogates needs PCRE2_MATCH_INVALID_UTF, whose per-call scan of the rest of the subject
  // would make iteration quadratic on ordinary text, hence tolerant codes. Anchoring is compiled
  // in as well: the JIT leaves anchoring asked for at match time to the far slower interpreter.
  // Every code but the strict unanchored one is made on first use.
  struct LazyCode {
    std::once_flag once;
    Code code;
  };
  // mutable so that const matching methods can compile on first use. std::once_flag lets threads
  // share one Regex: only one thread compiles each code, and the others wait for it.
  mutable LazyCode codes[2][3];  // [tolerant][anchoring]
  // Taken from PCRE2_INFO_CAPTURECOUNT. Match data and Match offsets hold group_count + 1 pairs,
  // where pair 0 is the whole match.
  size_t group_count = 0;
  std::shared_ptr<const RegexGroupNames> names;

  // If compile throws, std::call_once leaves the flag unset, so a later call tries the compile
  // again and throws the same error.
  const pcre2_code* code(bool tolerant, Anchoring anchoring) const {
    LazyCode& lazy = codes[tolerant][anchoring];
    std::call_once(lazy.once, [&] {
      lazy.code = compile(pcre2_pattern, options | kAnchoringOptions[anchoring] |
                                             (tolerant ? PCRE2_MATCH_INVALID_UTF : 0));
    });
    return lazy.code.get();
  }

  // A well-formed subject gets the strict code, and PCRE2_NO_UTF_CHECK is added to the caller's
  // match options. Any other subject gets the tolerant code, in which invalid sequences just fail
  // to match instead of raising an error.
  const pcre2_code* code_for(const RegexSubject& subject, Anchoring anchoring,
                             uint32_t& match_options) const {
    if (subject.well_formed_) match_options |= PCRE2_NO_UTF_CHECK;
    return code(!subject.well_formed_, anchoring);
  }

  // Runs matches against one subject.
  class Matcher {
   public:
    // A string_view with a null data pointer is replaced by an empty literal, so the subject
    // pointer handed to pcre2_match is never null.
    Matcher(const Impl& impl, const RegexSubject& subject, Anchoring anchoring = kUnanchored)
        : impl_(impl),
          subject_(subject.text_.data() ? subject.text_ : std::string_view("", 0)),
          ascii_(subject.ascii_) {
      code_ = impl.code_for(subject, anchoring, base_options_);
    }

    // Searches from byte pos, but lookbehinds and ^ still see the whole subject before pos.
    // Returns nullopt when nothing matches, and a partial result counts as no match.
    std::optional<Match> find(size_t pos, uint32_t options) {
      options |= base_options_;
      // The thread's shared block is copied into the Match before find returns, so the next match
      // on this thread may overwrite it.
      pcre2_match_data* data = thread_match_data(static_cast<uint32_t>(impl_.group_count + 1));
      auto run = [&](uint32_t extra) {
        return pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject_.data()), subject_.size(),
                           pos, options | extra, data, thread_match_context());
      };
      int rc = run(0);
      // A JIT stack overflow is not reported: the same search runs once more with PCRE2_NO_JIT.
      // Any other negative code from either run is thrown below as RuntimeError.
      if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = run(PCRE2_NO_JIT);
      if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL) return std::nullopt;
      if (rc < 0) throw PyError(PyErrorKind::RuntimeError, "regex match: " + error_text(rc));
      const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
      Match match;
      match.subject_ = subject_;
      // PCRE2 marks unset groups with PCRE2_UNSET, which is the largest size_t, the same value as
      // std::string_view::npos. Match therefore tests for unset groups against npos.
      match.offsets_.assign(vector, vector + 2 * (impl_.group_count + 1));
      match.names_ = impl_.names;
      return match;
    }

    // Python's iteration: after an empty match the next one may not be empty at the
    // same place, but may start there. Visits at most `limit` matches (0: all).
    template <typename Visit>
    void for_each(size_t limit, Visit visit) {
      // cursor_byte and cursor_code_point hold one position whose code-point index is known. Each
      // match advances them from the previous match, so converting every match costs a single pass
      // over the subject.
      size_t pos = 0;
      size_t count = 0;
      bool must_advance = false;
      size_t cursor_byte = 0;
      size_t cursor_code_point = 0;
      // pos may equal the subject's size, so an empty match at the very end is still looked for.
      // For example, 'a*' over 'b' matches at 0 and at 1.
      while (pos <= subject_.size() && (limit == 0 || count < limit)) {
        // After an empty match at pos, PCRE2_NOTEMPTY_ATSTART refuses another empty match at pos
        // but allows a non-empty match there, or any match further on. For example, 'x*' over 'ab'
        // matches empty at 0, 1 and 2, and the fourth search finds nothing.
        auto match = find(pos, must_advance ? PCRE2_NOTEMPTY_ATSTART : 0);
        if (!match) return;
        // The clamp keeps the cursor from moving backwards, so start - cursor_byte below cannot
        // wrap around.
        const size_t start = std::max(match->start(), cursor_byte);
        // In an all-ASCII subject byte offsets are code-point offsets, so no counting is needed.
        cursor_code_point = ascii_ ? start
                                   : cursor_code_point + utf8::length(subject_.substr(
                                                             cursor_byte, start - cursor_byte));
        cursor_byte = start;
        // With the anchor set, Match::start_cp and end_cp count only from here, not from the
        // subject's start.
        match->anchor_byte_ = cursor_byte;
        match->anchor_code_point_ = cursor_code_point;
        must_advance = match->end() == match->start();
        pos = match->end();
        ++count;
        // visit runs after the state for the next search is set. It may run other matches on this
        // thread, because find has already copied out its match data.
        visit(*match);
      }
    }

   private:
    const Impl& impl_;
    std::string_view subject_;
    bool ascii_;
    uint32_t base_options_ = 0;
    const pcre2_code* code_ = nullptr;
  };
};

// Scans the ASCII prefix first and checks UTF-8 well-formedness only on the rest, so an all-ASCII
// text needs no second pass. An empty text counts as ASCII and well formed.
RegexSubject::RegexSubject(std::string_view text) : text_(text) {
  const size_t ascii = utf8::ascii_prefix_length(text);
  ascii_ = ascii == text.size();
  well_formed_ = ascii_ || utf8::is_well_formed(text.substr(ascii));
}

// Match

size_t Match::group_count() const { return offsets_.size() / 2 - 1; }

namespace {

// Maps a group number to the index of its start offset; each group takes two entries. For example,
// with 2 groups the size is 6: group 2 gives index 4, while group 3 and any negative number throw
// IndexError.
size_t checked_group(const std::vector<size_t>& offsets, int group) {
  if (group < 0 || static_cast<size_t>(group) * 2 + 1 >= offsets.size()) {
    throw PyError(PyErrorKind::IndexError, "no such group");
  }
  return static_cast<size_t>(group) * 2;
}

}  // namespace

bool Match::matched(int group) const {
  return offsets_[checked_group(offsets_, group)] != std::string_view::npos;
}

// A group that did not take part gives the same empty view as a group that matched the empty
// string; use group_if or matched to tell the two apart.
std::string_view Match::group(int group) const {
  return group_if(group).value_or(std::string_view());
}

std::optional<std::string_view> Match::group_if(int group) const {
  const size_t k = checked_group(offsets_, group);
  if (offsets_[k] == std::string_view::npos) return std::nullopt;
  return subject_.substr(offsets_[k], offsets_[k + 1] - offsets_[k]);
}

// The name is copied into a std::string because the map is keyed by std::string. An unknown name
// throws, while a known name whose group did not take part gives nullopt.
std::optional<std::string_view> Match::group(std::string_view name) const {
  const auto found = names_->index.find(std::string(name));
  if (found == names_->index.end()) throw PyError(PyErrorKind::IndexError, "no such group");
  return group_if(found->second);
}

size_t Match::start(int group) const { return offsets_[checked_group(offsets_, group)]; }

size_t Match::end(int group) const { return offsets_[checked_group(offsets_, group) + 1]; }

// npos passes through, so unset groups stay npos. Offsets at or after the anchor count only the
// bytes from the anchor. Offsets before it, such as a group inside a lookbehind, are counted from
// the subject's start. A Match from search has anchor 0/0. For example, with the anchor at byte 10
// = code point 8, offset 13 after 'é' and 'a' gives 8 + 2 = 10.
size_t Match::to_code_points(size_t byte_offset) const {
  if (byte_offset == std::string_view::npos) return byte_offset;
  if (byte_offset < anchor_byte_) return utf8::code_point_index(subject_, byte_offset);
  return anchor_code_point_ +
         utf8::length(subject_.substr(anchor_byte_, byte_offset - anchor_byte_));
}

size_t Match::start_cp(int group) const { return to_code_points(start(group)); }

size_t Match::end_cp(int group) const { return to_code_points(end(group)); }

// Regex

Regex::Regex(std::string_view pattern, int flags) : impl_(std::make_unique<Impl>()) {
  // translate throws ValueError for Python-level syntax errors before PCRE2 sees the pattern. The
  // strict unanchored code is compiled right away, so PCRE2's own errors are thrown from the
  // constructor, and its pattern info supplies the group count and names.
  auto translated = regex_detail::translate(pattern, flags);
  impl_->pcre2_pattern = std::move(translated.pcre2);
  impl_->options = translated.options;
  const pcre2_code* code = impl_->code(false, kUnanchored);  // compile errors surface here

  uint32_t capture_count = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
  impl_->group_count = capture_count;
  auto names = std::make_shared<RegexGroupNames>();
  uint32_t name_count = 0;
  uint32_t entry_size = 0;
  PCRE2_SPTR table = nullptr;
  // PCRE2's name table holds name_count entries of entry_size bytes each: the group number as two
  // big-endian bytes, followed by the zero-terminated name. For example, (?P<year>...) as the
  // second group yields 0, 2 and then 'year'.
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &name_count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  for (uint32_t k = 0; k < name_count; ++k) {
    const PCRE2_SPTR entry = table + k * entry_size;
    const int number = (entry[0] << 8) | entry[1];
    names->index.emplace(reinterpret_cast<const char*>(entry + 2), number);
  }
  // Shared with every Match this Regex produces and with each sub() template.
  impl_->names = std::move(names);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

size_t Regex::group_count() const { return impl_->group_count; }

// A pos past the end returns nullopt before the subject is read for its UTF-8 check.
std::optional<Match> Regex::search(std::string_view subject, size_t pos) const {
  if (pos > subject.size()) return std::nullopt;
  return search(RegexSubject(subject), pos);
}

std::optional<Match> Regex::search(const RegexSubject& subject, size_t pos) const {
  if (pos > subject.text().size()) return std::nullopt;
  return Impl::Matcher(*impl_, subject).find(pos, 0);
}

std::optional<Match> Regex::match(std::string_view subject, size_t pos) const {
  if (pos > subject.size()) return std::nullopt;
  return match(RegexSubject(subject), pos);
}

std::optional<Match> Regex::match(const RegexSubject& subject, size_t pos) const {
  if (pos > subject.text().size()) return std::nullopt;
  // kAtStart makes the match begin exactly at pos, not merely somewhere at or after it.
  return Impl::Matcher(*impl_, subject, kAtStart).find(pos, 0);
}

std::optional<Match> Regex::fullmatch(std::string_view subject) const {
  // Always starts at byte 0, so the match must span the whole subject.
  return Impl::Matcher(*impl_, RegexSubject(subject), kWhole).find(0, 0);
}

std::vector<Match> Regex::finditer(std::string_view subject) const {
  return finditer(RegexSubject(subject));
}

std::vector<Match> Regex::finditer(const RegexSubject& subject) const {
  std::vector<Match> matches;
  // Every match is copied into the vector; each copy holds its own offsets and shares the name
  // table.
  Impl::Matcher(*impl_, subject).for_each(0, [&](const Match& m) { matches.push_back(m); });
  return matches;
}

void Regex::for_each_match(const RegexSubject& subject,
                           const std::function<void(const Match&)>& visit) const {
  // visit receives each Match by reference, and that Match lives only for the duration of the
  // call.
  Impl::Matcher(*impl_, subject).for_each(0, visit);
}

std::vector<std::string> Regex::findall(std::string_view subject) const {
  // With two or more groups, findall throws ValueError and points to finditer. With exactly one
  // group each item is that group's text, otherwise the whole match; an unset group gives an empty
  // string.
  if (impl_->group_count > 1) {
    throw PyError(PyErrorKind::ValueError, "findall with several groups: use finditer");
  }
  const int group = impl_->group_count == 1 ? 1 : 0;
  std::vector<std::string> found;
  Impl::Matcher(*impl_, RegexSubject(subject)).for_each(0, [&](const Match& m) {
    found.emplace_back(m.group(group));
  });
  return found;
}

std::string Regex::sub(std::string_view replacement, std::string_view subject, size_t count) const {
  // The template is parsed before any matching, so a bad template throws even when the pattern
  // matches nothing.
  const regex_detail::ReplacementTemplate parsed(replacement, impl_->group_count, *impl_->names);
  std::string out;
  size_t last = 0;
  Impl::Matcher(*impl_, RegexSubject(subject)).for_each(count, [&](const Match& m) {
    // Appends the text between the previous match's end and this match's start; count 0 replaces
    // every match. For example, replacing 'x*' with '-' in 'ab' matches empty at 0, 1 and 2 and
    // gives '-a-b-'.
    out += subject.substr(last, m.start() - last);
    parsed.expand(m, out);
    last = m.end();
  });
  out += subject.substr(last);
  return out;
}

std::string Regex::sub(const std::function<std::string(const Match&)>& replacement,
                       std::string_view subject, size_t count) const {
  std::string out;
  size_t last = 0;
  Impl::Matcher(*impl_, RegexSubject(subject)).for_each(count, [&](const Match& m) {
    out += subject.substr(last, m.start() - last);
    // The callback may run other matches on this thread, because for_each has already copied what
    // it needs.
    out += replacement(m);
    last = m.end();
  });
  out += subject.substr(last);
  return out;
}

std::vector<std::optional<std::string>> Regex::split(std::string_view subject,
                                                     size_t maxsplit) const {
  std::vector<std::optional<std::string>> parts;
  size_t last = 0;
  // Each match adds the text before it, then one entry per group (nullopt when unset), and the
  // remainder is added last. For example, splitting 'a,b' on '(,)' gives 'a', ',', 'b'. maxsplit 0
  // splits at every match.
  Impl::Matcher(*impl_, RegexSubject(subject)).for_each(maxsplit, [&](const Match& m) {
    parts.emplace_back(std::string(subject.substr(last, m.start() - last)));
    for (size_t g = 1; g <= impl_->group_count; ++g) {
      const auto group = m.group_if(static_cast<int>(g));
      parts.push_back(group ? std::optional<std::string>(std::string(*group)) : std::nullopt);
    }
    last = m.end();
  });
  parts.emplace_back(std::string(subject.substr(last)));
  return parts;
}

}  // namespace kestrun::lang

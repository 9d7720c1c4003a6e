#include "lang/bounded_regex.h"

#include <algorithm>
#include <string>

#include "lang/errors.h"
#include "lang/regex.h"
#include "lang/utf8.h"

namespace kestrun::lang {

namespace {

// Deeper nesting than any translated glob holds; it bounds the parser's recursion.
constexpr int kMaxDepth = 64;

bool is_ascii_alnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

uint32_t saturated_sum(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

bool is_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!is_ascii_alnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// The states a search is in, reused by every search of the thread: a state is in the current
// step's list when its mark equals the step's generation.
struct Scratch {
  std::vector<uint32_t> marks;
  uint32_t generation = 0;
  std::vector<uint32_t> current;
  std::vector<uint32_t> next;
  std::vector<uint32_t> stack;

  void next_step(size_t states) {
    if (marks.size() < states) marks.resize(states, 0);
    if (++generation == 0) {
      std::fill(marks.begin(), marks.end(), 0);
      generation = 1;
    }
  }
};

}  // namespace

// Thompson's construction while parsing: each part of the pattern becomes a fragment whose
// unconnected exits ("holes", a state's index times two plus which exit) the next part fills.
// With `render`, each fragment also carries its text in RE2's syntax.
class BoundedRegex::Builder {
 public:
  // With `collect_runs`, it also notes the single characters of the outermost sequence.
  Builder(std::string_view pattern, bool render, bool collect_runs = false)
      : pattern_(pattern), render_(render), collect_runs_(collect_runs) {}

  std::optional<BoundedRegex> build() {
    std::optional<Fragment> whole = alternation(0);
    if (!whole || at_ != pattern_.size()) return std::nullopt;  // a ")" without its "("
    patch(whole->holes, add(state(Kind::Match)));
    if (regex_.states_.size() > kMaxStates) return std::nullopt;
    regex_.shortest_ = whole->shortest;
    regex_.states_.shrink_to_fit();
    regex_.ranges_.shrink_to_fit();
    regex_.start_ = whole->start;
    regex_.anchored_ = pattern_.starts_with('^') && !top_level_alternation_;
    if (render_) {
      rendered_ = std::move(whole->text);
      faithful_ = rendered_faithfully();
    }
    return std::move(regex_);
  }

  // Whether the text has the pattern's answers: RE2 spells "$" as an optional line feed
  // before the end, which differs when a character or a "^" can follow it.
  bool rendered_faithfully() const {
    std::vector<bool> seen(regex_.states_.size());
    std::vector<uint32_t> stack;
    for (const State& made : regex_.states_) {
      if (static_cast<Kind>(made.kind) == Kind::End) stack.push_back(made.out);
    }
    while (!stack.empty()) {
      const uint32_t index = stack.back();
      stack.pop_back();
      if (seen[index]) continue;
      seen[index] = true;
      const State& next = regex_.states_[index];
      switch (static_cast<Kind>(next.kind)) {
        case Kind::Split:
          stack.push_back(next.arg);
          [[fallthrough]];
        case Kind::Jump:
        case Kind::End:
          stack.push_back(next.out);
          break;
        case Kind::Match:
          break;
        default:
          return false;
      }
    }
    return true;
  }

  // The one-character states of the outermost sequence, by runs of consecutive ones; none
  // when that sequence is one of several alternatives.
  std::vector<std::vector<uint32_t>> runs() const {
    if (top_level_alternation_) return {};
    return runs_;
  }

  // The text of the pattern built, nullopt where it would answer differently.
  std::optional<std::string> rendered() {
    if (!faithful_) return std::nullopt;
    return std::move(rendered_);
  }

 private:
  struct Fragment {
    uint32_t start;
    std::vector<uint32_t> holes;
    uint32_t shortest = 0;  // characters in the shortest text it matches
    // The state of its one character when it is a single character starred ("x*", "[^/]*").
    std::optional<uint32_t> starred;
    std::string text;  // in RE2's syntax, when rendering
  };

  static State state(Kind kind, uint32_t out = 0, uint32_t arg = 0, bool negated = false) {
    return {static_cast<uint32_t>(kind), negated, out, arg};
  }

  uint32_t add(State made) {
    regex_.states_.push_back(made);
    return static_cast<uint32_t>(regex_.states_.size() - 1);
  }

  void patch(const std::vector<uint32_t>& holes, uint32_t target) {
    for (uint32_t hole : holes) {
      State& exit_of = regex_.states_[hole / 2];
      if (hole % 2 == 0) {
        exit_of.out = target;
      } else {
        exit_of.arg = target;
      }
    }
  }

  Fragment single(State made) {
    const uint32_t index = add(made);
    return {index,
            {index * 2},
            consumes(made) ? 1u : 0u,
            std::nullopt,
            render_ ? text_of(made) : std::string()};
  }

  // Letters and digits stand for themselves in RE2's syntax; anything else by its code point.
  static void append_code_point(std::string& text, char32_t c) {
    if (is_ascii_alnum(c) || c == '_') {
      text += static_cast<char>(c);
      return;
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    text += "\\x{";
    int shift = 20;
    while (shift > 0 && (c >> shift) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) text += kDigits[(c >> shift) & 0xF];
    text += '}';
  }

  std::string text_of(const State& made) const {
    std::string text;
    switch (static_cast<Kind>(made.kind)) {
      case Kind::Char:
        append_code_point(text, made.arg);
        break;
      case Kind::Set: {
        const auto& ranges = regex_.ranges_;
        text = made.negated ? "[^" : "[";
        for (uint32_t i = made.arg + 1; i <= made.arg + ranges[made.arg].first; ++i) {
          append_code_point(text, ranges[i].first);
          if (ranges[i].second != ranges[i].first) {
            text += '-';
            append_code_point(text, ranges[i].second);
          }
        }
        text += ']';
        break;
      }
      case Kind::AnyButNewline:
        text = "[^\\n]";
        break;
      case Kind::Start:
        text = "\\A";
        break;
      case Kind::End:
        text = "(?:\\n?\\z)";
        break;
      default:  // the empty sequence
        text = "(?:)";
    }
    return text;
  }

  static bool consumes(const State& made) {
    return made.kind <= static_cast<uint32_t>(Kind::AnyButNewline);
  }

  // Whether two one-character states take the same characters.
  bool same_character(uint32_t a, uint32_t b) const {
    const State& x = regex_.states_[a];
    const State& y = regex_.states_[b];
    if (x.kind != y.kind || x.negated != y.negated) return false;
    if (static_cast<Kind>(x.kind) != Kind::Set) return x.arg == y.arg;
    const auto& ranges = regex_.ranges_;
    const auto first = ranges.begin() + x.arg;
    const auto second = ranges.begin() + y.arg;
    return std::equal(first, first + ranges[x.arg].first + 1, second);
  }

  // Drops the states (and a set's ranges) of the fragment made last.
  void drop_last(const Fragment& made) {
    const State& character = regex_.states_[*made.starred];
    if (static_cast<Kind>(character.kind) == Kind::Set) regex_.ranges_.resize(character.arg);
    regex_.states_.resize(*made.starred);
  }

  bool at_end() const { return at_ >= pattern_.size(); }
  char peek() const { return pattern_[at_]; }

  // The literal after a backslash; nullopt for what the subset lacks or an escape at the end.
  std::optional<char32_t> escaped() {
    if (at_end()) return std::nullopt;
    const char32_t c = utf8::next(pattern_, at_);
    if (is_ascii_alnum(c)) return std::nullopt;
    return c;
  }

  std::optional<Fragment> alternation(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    std::optional<Fragment> first = sequence(depth);
    bool alternatives = false;
    while (first && !at_end() && peek() == '|') {
      ++at_;
      if (depth == 0) top_level_alternation_ = true;
      std::optional<Fragment> other = sequence(depth);
      if (!other) return std::nullopt;
      first->start = add(state(Kind::Split, first->start, other->start));
      first->holes.insert(first->holes.end(), other->holes.begin(), other->holes.end());
      first->shortest = std::min(first->shortest, other->shortest);
      first->starred.reset();
      if (render_) first->text += "|" + other->text;
      alternatives = true;
    }
    if (first && alternatives && render_) first->text = "(?:" + first->text + ")";
    return first;
  }

  // "x*x*" matches what "x*" does: a run of stars (a glob's "***...") keeps one, so that the
  // states stay within the characters a match needs.
  std::optional<Fragment> sequence(int depth) {
    std::optional<Fragment> whole;
    std::optional<uint32_t> last_starred;
    const bool collecting = collect_runs_ && depth == 0;
    if (collecting) runs_.emplace_back();
    while (!at_end() && peek() != '|' && peek() != ')') {
      std::optional<Fragment> part = piece(depth);
      if (!part) return std::nullopt;
      if (collecting) note_run_position(*part);
      if (last_starred && part->starred && same_character(*last_starred, *part->starred)) {
        drop_last(*part);
        continue;
      }
      last_starred = part->starred;
      if (whole) {
        patch(whole->holes, part->start);
        whole->holes = std::move(part->holes);
        whole->shortest = saturated_sum(whole->shortest, part->shortest);
        whole->text += part->text;
      } else {
        whole = std::move(part);
      }
    }
    if (!whole) whole = single(state(Kind::Jump));
    return whole;
  }

  // A part that is one character, taken once, extends the current run; any other ends it.
  void note_run_position(const Fragment& part) {
    const bool one_character = part.holes.size() == 1 && part.holes[0] == part.start * 2 &&
                               consumes(regex_.states_[part.start]);
    if (one_character) {
      runs_.back().push_back(part.start);
    } else if (!runs_.back().empty()) {
      runs_.emplace_back();
    }
  }

  static bool is_quantifier(char c) { return c == '*' || c == '+' || c == '?' || c == '{'; }

  std::optional<Fragment> piece(int depth) {
    bool assertion = false;
    std::optional<Fragment> item = atom(depth, assertion);
    if (!item || at_end() || !is_quantifier(peek())) return item;
    const char quantifier = peek();
    ++at_;
    if (quantifier == '{' || assertion) return std::nullopt;
    if (!at_end() && peek() == '?') ++at_;  // lazy: it matches where the greedy form does
    if (!at_end() && is_quantifier(peek())) return std::nullopt;  // possessive or repeated
    const uint32_t split = add(state(Kind::Split, item->start));
    // Greedy in RE2's syntax too: only whether it matches counts.
    std::string text = render_ ? "(?:" + item->text + ")" + quantifier : std::string();
    switch (quantifier) {
      case '*': {
        patch(item->holes, split);
        const bool one_character =
            split == item->start + 1 && consumes(regex_.states_[item->start]);
        return Fragment{split,
                        {split * 2 + 1},
                        0,
                        one_character ? std::optional(item->start) : std::nullopt,
                        std::move(text)};
      }
      case '+':
        patch(item->holes, split);
        return Fragment{
            item->start, {split * 2 + 1}, item->shortest, std::nullopt, std::move(text)};
      default:  // '?'
        item->holes.push_back(split * 2 + 1);
        return Fragment{split, std::move(item->holes), 0, std::nullopt, std::move(text)};
    }
  }

  std::optional<Fragment> atom(int depth, bool& assertion) {
    const char32_t c = utf8::next(pattern_, at_);
    switch (c) {
      case '(':
        return group(depth);
      case '[':
        return set();
      case '.':
        return single(state(Kind::AnyButNewline));
      case '^':
      case '$':
        assertion = true;
        return single(state(c == '^' ? Kind::Start : Kind::End));
      case '*':
      case '+':
      case '?':
      case '{':
        return std::nullopt;
      case '\\': {
        const std::optional<char32_t> literal = escaped();
        if (!literal) return std::nullopt;
        return single(state(Kind::Char, 0, *literal));
      }
      default:
        return single(state(Kind::Char, 0, c));
    }
  }

  std::optional<Fragment> group(int depth) {
    if (!at_end() && peek() == '?') {
      if (pattern_.substr(at_).starts_with("?:")) {
        at_ += 2;
      } else if (pattern_.substr(at_).starts_with("?P<")) {
        const size_t close = pattern_.find('>', at_ + 3);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string name(pattern_.substr(at_ + 3, close - at_ - 3));
        if (!is_identifier(name) || std::find(names_.begin(), names_.end(), name) != names_.end()) {
          return std::nullopt;
        }
        names_.push_back(name);
        at_ = close + 1;
      } else {
        return std::nullopt;
      }
    }
    std::optional<Fragment> inside = alternation(depth + 1);
    if (!inside || at_end() || peek() != ')') return std::nullopt;
    ++at_;
    return inside;
  }

  // One member of a set: a character or an escaped punctuation character; `closing` tells an
  // unescaped "]".
  std::optional<char32_t> set_member(bool& closing) {
    if (at_end()) return std::nullopt;
    const char32_t c = utf8::next(pattern_, at_);
    closing = c == ']';
    if (c == '\\') return escaped();
    return c;
  }

  // The interpreter's reading: a "]" right after "[" or "[^" is a member; "a-z" is a range
  // unless the "-" comes last; a range whose ends are reversed is an error.
  std::optional<Fragment> set() {
    const bool negated = !at_end() && peek() == '^';
    if (negated) ++at_;
    auto& ranges = regex_.ranges_;
    const auto header = static_cast<uint32_t>(ranges.size());
    ranges.emplace_back(0, 0);
    while (true) {
      bool closing = false;
      const std::optional<char32_t> low = set_member(closing);
      if (!low) return std::nullopt;
      if (closing && ranges.size() > header + 1) break;
      if (at_end() || peek() != '-') {
        ranges.emplace_back(*low, *low);
        continue;
      }
      ++at_;
      const std::optional<char32_t> high = set_member(closing);
      if (!high) return std::nullopt;
      if (closing) {
        ranges.emplace_back(*low, *low);
        ranges.emplace_back('-', '-');
        break;
      }
      if (*high < *low) return std::nullopt;
      ranges.emplace_back(*low, *high);
    }
    ranges[header].first = static_cast<char32_t>(ranges.size() - header - 1);
    return single(state(Kind::Set, 0, header, negated));
  }

  std::string_view pattern_;
  const bool render_;
  const bool collect_runs_;
  std::vector<std::vector<uint32_t>> runs_;
  size_t at_ = 0;
  bool top_level_alternation_ = false;
  std::vector<std::string> names_;
  BoundedRegex regex_;
  std::string rendered_;
  bool faithful_ = false;
};

std::optional<BoundedRegex> BoundedRegex::compile(std::string_view pattern) {
  return Builder(pattern, false).build();
}

std::optional<std::string> BoundedRegex::re2_syntax(std::string_view pattern) {
  Builder builder(pattern, true);
  if (!builder.build()) return std::nullopt;
  return builder.rendered();
}

std::vector<std::vector<std::u32string>> BoundedRegex::required_runs(std::string_view pattern,
                                                                     size_t largest) {
  Builder builder(pattern, false, true);
  std::vector<std::vector<std::u32string>> found;
  const std::optional<BoundedRegex> regex = builder.build();
  if (!regex) return found;
  for (const std::vector<uint32_t>& run : builder.runs()) {
    found.emplace_back();
    for (const uint32_t index : run) {
      if (std::optional<std::u32string> members = regex->members(index, largest)) {
        found.back().push_back(std::move(*members));
      } else if (!found.back().empty()) {
        found.emplace_back();
      }
    }
    if (found.back().empty()) found.pop_back();
  }
  return found;
}

std::string BoundedRegex::refusal(std::string_view pattern) {
  try {
    Regex checked(pattern);
  } catch (const PyError& error) {
    return error.message();
  }
  return "no search in bounded time";
}

std::optional<std::u32string> BoundedRegex::members(uint32_t index, size_t largest) const {
  const State& made = states_[index];
  switch (static_cast<Kind>(made.kind)) {
    case Kind::Char:
      return std::u32string(1, made.arg);
    case Kind::Set: {
      if (made.negated) return std::nullopt;
      std::u32string members;
      for (uint32_t i = made.arg + 1; i <= made.arg + ranges_[made.arg].first; ++i) {
        if (ranges_[i].second - ranges_[i].first >= largest) return std::nullopt;
        for (char32_t c = ranges_[i].first; c <= ranges_[i].second; ++c) members += c;
        if (members.size() > largest) return std::nullopt;
      }
      std::sort(members.begin(), members.end());
      members.erase(std::unique(members.begin(), members.end()), members.end());
      return members;
    }
    default:
      return std::nullopt;
  }
}

bool BoundedRegex::accepts(const State& state, char32_t c) const {
  switch (static_cast<Kind>(state.kind)) {
    case Kind::Char:
      return c == state.arg;
    case Kind::AnyButNewline:
      return c != '\n';
    case Kind::Set: {
      const uint32_t last = state.arg + ranges_[state.arg].first;
      for (uint32_t i = state.arg + 1; i <= last; ++i) {
        if (ranges_[i].first <= c && c <= ranges_[i].second) return !state.negated;
      }
      return state.negated;
    }
    default:
      return false;
  }
}

bool BoundedRegex::search(std::string_view subject) const {
  // A match takes at least that many characters, and a character at least one byte.
  if (subject.size() < shortest_) return false;
  thread_local Scratch scratch;
  const size_t end = subject.size();
  // Adds `from` and every state it reaches without reading a character at byte offset `at`
  // to `list`; true when that reaches the end of the pattern.
  auto add = [&](std::vector<uint32_t>& list, uint32_t from, size_t at) {
    auto& stack = scratch.stack;
    stack.assign(1, from);
    while (!stack.empty()) {
      const uint32_t index = stack.back();
      stack.pop_back();
      if (scratch.marks[index] == scratch.generation) continue;
      scratch.marks[index] = scratch.generation;
      const State& state = states_[index];
      switch (static_cast<Kind>(state.kind)) {
        case Kind::Match:
          return true;
        case Kind::Split:
          stack.push_back(state.arg);
          stack.push_back(state.out);
          break;
        case Kind::Jump:
          stack.push_back(state.out);
          break;
        case Kind::Start:
          if (at == 0) stack.push_back(state.out);
          break;
        case Kind::End:  // also before a line feed that ends the subject
          if (at == end || (at + 1 == end && subject[at] == '\n')) stack.push_back(state.out);
          break;
        default:
          list.push_back(index);
      }
    }
    return false;
  };
  auto& current = scratch.current;
  auto& next = scratch.next;
  current.clear();
  scratch.next_step(states_.size());
  if (add(current, start_, 0)) return true;
  for (size_t at = 0; at < end;) {
    if (anchored_ && current.empty()) return false;
    size_t after = at;
    const char32_t c = utf8::next(subject, after);
    next.clear();
    scratch.next_step(states_.size());
    for (const uint32_t index : current) {
      const State& state = states_[index];
      if (accepts(state, c) && add(next, state.out, after)) return true;
    }
    if (!anchored_ && add(next, start_, after)) return true;
    std::swap(current, next);
    at = after;
  }
  return false;
}

}  // namespace kestrun::lang

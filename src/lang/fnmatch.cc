#include "lang/fnmatch.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "lang/utf8.h"

namespace kestrun::lang {

namespace {

// Names are mostly ASCII: their bytes decode inline, which keeps a match near the cost of a
// byte comparison loop.
inline char32_t next_char(std::string_view text, size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte >= 0x80) return utf8::next(text, i);
  ++i;
  return byte;
}

void append_re_escaped(std::string& out, char32_t c) {
  static constexpr std::u32string_view kSpecial = U"()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  if (kSpecial.find(c) != std::u32string_view::npos) out += '\\';
  utf8::append(out, c);
}

// One bracket expression: code points and inclusive ranges, possibly negated. An empty
// negated set matches every character, an empty plain one none.
struct CharSet {
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool contains(char32_t c) const {
    for (const auto& [low, high] : ranges) {
      if (low <= c && c <= high) return !negated;
    }
    return negated;
  }
};

// Small, since a pattern keeps one per character.
struct Atom {
  enum class Kind : uint8_t { Literal, AnyChar, Set, Star };
  Kind kind;
  char32_t literal;
  uint32_t set_index;
};

struct Translation {
  std::vector<Atom> atoms;  // runs of "*" already collapsed into one Star
  std::vector<CharSet> sets;
  std::vector<std::string> set_regexes;  // each set as the regular expression text spells it
};

// The atom as the regular expression text spells it.
void append_regex(std::string& out, const Translation& t, const Atom& atom) {
  switch (atom.kind) {
    case Atom::Kind::Literal:
      append_re_escaped(out, atom.literal);
      break;
    case Atom::Kind::AnyChar:
      out += '.';
      break;
    case Atom::Kind::Set:
      out += t.set_regexes[atom.set_index];
      break;
    case Atom::Kind::Star:
      break;
  }
}

// The chunks fnmatch cuts a bracket body into at its range hyphens, with reversed ranges
// (and the characters that formed them) dropped. Both the regex text and the matcher's
// set are read off these chunks, so they cannot disagree.
std::vector<std::u32string> bracket_chunks(std::u32string_view pat, size_t i, size_t j) {
  std::vector<std::u32string> chunks;
  size_t k = pat[i] == U'!' ? i + 2 : i + 1;
  while (true) {
    k = k < j ? pat.substr(0, j).find(U'-', k) : std::u32string_view::npos;
    if (k == std::u32string_view::npos) break;
    chunks.emplace_back(pat.substr(i, k - i));
    i = k + 1;
    k = k + 3;
  }
  std::u32string last(pat.substr(i, j - i));
  if (!last.empty()) {
    chunks.push_back(std::move(last));
  } else {
    chunks.back() += U'-';
  }
  for (size_t c = chunks.size() - 1; c > 0; --c) {
    if (chunks[c - 1].back() > chunks[c].front()) {
      chunks[c - 1].pop_back();
      chunks[c - 1].append(chunks[c], 1);
      chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(c));
    }
  }
  return chunks;
}

std::string bracket_regex(const std::vector<std::u32string>& chunks) {
  std::string stuff;
  for (size_t c = 0; c < chunks.size(); ++c) {
    if (c > 0) stuff += '-';
    for (char32_t ch : chunks[c]) {
      // Backslashes and hyphens are literal; "&", "~" and "|" would start set operations.
      if (ch == U'\\' || ch == U'-' || ch == U'&' || ch == U'~' || ch == U'|') stuff += '\\';
      utf8::append(stuff, ch);
    }
  }
  if (stuff.empty()) return "(?!)";
  if (stuff == "!") return ".";
  if (stuff[0] == '!') {
    stuff[0] = '^';
    return "[" + stuff + "]";
  }
  // A leading "^" or "[" would negate or open a nested set.
  const bool escape_first = stuff[0] == '^' || stuff[0] == '[';
  return (escape_first ? "[\\" : "[") + stuff + "]";
}

CharSet bracket_set(const std::vector<std::u32string>& chunks) {
  // The body as the regex parser reads it: a join hyphen makes a range of its neighbours.
  std::vector<std::pair<char32_t, bool>> body;  // (code point, is a range hyphen)
  for (size_t c = 0; c < chunks.size(); ++c) {
    if (c > 0) body.emplace_back(U'-', true);
    for (char32_t ch : chunks[c]) body.emplace_back(ch, false);
  }
  CharSet set;
  size_t k = 0;
  if (!body.empty() && body[0].first == U'!') {
    set.negated = true;
    k = 1;
  }
  while (k < body.size()) {
    if (k + 2 < body.size() && body[k + 1].second) {
      set.ranges.emplace_back(body[k].first, body[k + 2].first);
      k += 3;
    } else {
      set.ranges.emplace_back(body[k].first, body[k].first);
      k += 1;
    }
  }
  return set;
}

Translation translate(std::string_view pattern_text) {
  const std::u32string pat = utf8::decode(pattern_text);
  Translation out;
  const size_t n = pat.size();
  out.atoms.reserve(n);
  size_t i = 0;
  while (i < n) {
    const char32_t c = pat[i++];
    if (c == U'*') {
      if (out.atoms.empty() || out.atoms.back().kind != Atom::Kind::Star) {
        out.atoms.push_back({Atom::Kind::Star, 0, 0});
      }
    } else if (c == U'?') {
      out.atoms.push_back({Atom::Kind::AnyChar, 0, 0});
    } else if (c == U'[') {
      size_t j = i;
      if (j < n && pat[j] == U'!') ++j;
      if (j < n && pat[j] == U']') ++j;
      while (j < n && pat[j] != U']') ++j;
      if (j >= n) {  // unclosed: a literal "["
        out.atoms.push_back({Atom::Kind::Literal, U'[', 0});
        continue;
      }
      const auto chunks = bracket_chunks(pat, i, j);
      out.atoms.push_back({Atom::Kind::Set, 0, static_cast<uint32_t>(out.sets.size())});
      out.sets.push_back(bracket_set(chunks));
      out.set_regexes.push_back(bracket_regex(chunks));
      i = j + 1;
    } else {
      out.atoms.push_back({Atom::Kind::Literal, c, 0});
    }
  }
  return out;
}

}  // namespace

std::string fnmatch_translate(std::string_view pattern) {
  const Translation t = translate(pattern);
  const auto& atoms = t.atoms;
  const size_t n = atoms.size();
  std::string res;
  size_t i = 0;
  while (i < n && atoms[i].kind != Atom::Kind::Star) append_regex(res, t, atoms[i++]);
  // Each interior "*fixed" is a lazy, atomic match so that the regex never backtracks.
  while (i < n) {
    ++i;  // the Star
    if (i == n) {
      res += ".*";
      break;
    }
    std::string fixed;
    while (i < n && atoms[i].kind != Atom::Kind::Star) append_regex(fixed, t, atoms[i++]);
    if (i == n) {
      res += ".*" + fixed;
    } else {
      res += "(?>.*?" + fixed + ")";
    }
  }
  return "(?s:" + res + ")\\Z";
}

struct FnmatchPattern::Impl {
  Translation translation;
};

FnmatchPattern::FnmatchPattern(std::string_view pattern)
    : impl_(std::make_unique<Impl>(Impl{translate(pattern)})) {}
FnmatchPattern::~FnmatchPattern() = default;
FnmatchPattern::FnmatchPattern(FnmatchPattern&&) noexcept = default;
FnmatchPattern& FnmatchPattern::operator=(FnmatchPattern&&) noexcept = default;

// Every atom but "*" consumes exactly one character, so on a mismatch it suffices to let
// the latest "*" swallow one more character and retry from there.
bool FnmatchPattern::match(std::string_view name) const {
  const auto& atoms = impl_->translation.atoms;
  const auto& sets = impl_->translation.sets;
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t a = 0;
  size_t pos = 0;
  size_t star_atom = kNone;
  size_t star_pos = 0;
  while (pos < name.size()) {
    if (a < atoms.size()) {
      const Atom& atom = atoms[a];
      if (atom.kind == Atom::Kind::Star) {
        star_atom = a++;
        star_pos = pos;
        continue;
      }
      size_t next = pos;
      const char32_t c = next_char(name, next);
      const bool ok =
          atom.kind == Atom::Kind::AnyChar ||
          (atom.kind == Atom::Kind::Literal ? atom.literal == c : sets[atom.set_index].contains(c));
      if (ok) {
        ++a;
        pos = next;
        continue;
      }
    }
    if (star_atom == kNone) return false;
    next_char(name, star_pos);
    pos = star_pos;
    a = star_atom + 1;
  }
  while (a < atoms.size() && atoms[a].kind == Atom::Kind::Star) ++a;
  return a == atoms.size();
}

bool fnmatchcase(std::string_view name, std::string_view pattern) {
  return FnmatchPattern(pattern).match(name);
}

}  // namespace kestrun::lang

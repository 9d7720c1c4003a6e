#include "common/secrets/secret_forms.h"

#include <algorithm>
#include <cctype>
#include <random>

#include "host/interrupt.h"
#include "lang/json.h"
#include "lang/repr.h"
#include "lang/text.h"
#include "lang/url_quote.h"
#include "lang/utf8.h"
#include "lang/value.h"
#include "lang/yaml_quote.h"

namespace kestrun::common::secrets {

namespace {

// How far before a digit the escape it belongs to may begin ("%252f").
constexpr size_t kEdge = 4;
// The anchor of a longer form is its last bytes before the end edge, and a hash checks the rest:
// the automaton holds a few bytes of each form, so that it stays small and quick to make with a
// thousand keys, or one as long as a file. Keys of one kind begin alike ("sk_live_") and seldom
// end alike: taken from the end, an anchor found in a text stands for the forms of one key, not
// of every key of its kind, each then checked.
constexpr size_t kAnchorSize = 8;

// What the HTTP library leaves unquoted in an address besides letters, digits and "_.-~".
constexpr std::string_view kLeftInAddresses = "!#$%&'()*+,/:;=?@[]~";

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Calls `digit` with the offset of every hexadecimal digit of a "%XX" escape, and of the escape
// that a "%25" escapes ("%252f"). Whether a character is such a digit depends on the four
// before it and the one after it.
template <typename Digit>
void for_each_escape_digit(std::string_view text, Digit digit) {
  auto escape_at = [text](size_t at) {
    return at + 1 < text.size() && is_hex_digit(text[at]) && is_hex_digit(text[at + 1]);
  };
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%' || !escape_at(at + 1)) continue;
    digit(at + 1);
    digit(at + 2);
    if (text.compare(at + 1, 2, "25") == 0 && escape_at(at + 3)) {
      digit(at + 3);
      digit(at + 4);
    }
  }
}

// A secret that no text holds by chance: 16 characters or more, or 8 or more that make no plain
// word (a digit or any other character that is no letter of any script, or upper and lower case
// mixed past the first letter: "hQzKpWmR", not "Connection", "REFUSING" or "Straßenbahn"). Such
// a secret is hidden wherever it stands, whatever stands beside it; a short one or a word ("1",
// "test", "Connection") is a piece of addresses and sentences as well.
bool is_long_key(std::string_view secret) {
  constexpr size_t kShortest = 8;
  constexpr size_t kLongestWord = 16;
  const size_t length = lang::utf8::length(secret);
  if (length >= kLongestWord) return true;
  if (length < kShortest) return false;
  if (!lang::text::isalpha(secret)) return true;
  size_t first = 0;
  lang::utf8::next(secret, first);
  const std::string_view rest = secret.substr(first);
  return lang::text::lower(rest) != rest && lang::text::upper(rest) != rest;
}

// The ways a text is percent-encoded as people and libraries write it into an address:
// urllib.parse's quote with "/" safe and without, quote_plus (query maps, urlencode), and the
// HTTP library's own encoding of the address it prints.
constexpr size_t kEncodings = 4;

std::string percent_encoded(std::string_view text, size_t encoding) {
  switch (encoding) {
    case 0:
      return lang::url_quote(text, "/");
    case 1:
      return lang::url_quote(text, "");
    case 2:
      return lang::url_quote_plus(text);
    default:
      return lang::url_quote(text, kLeftInAddresses);
  }
}

// What stands between the quotes of a repr or a JSON string, after the "b" of a bytes' repr.
std::string inside_quotes(std::string quoted) {
  quoted.pop_back();
  quoted.erase(0, quoted.front() == 'b' ? 2 : 1);
  return quoted;
}

// The forms programs print a text in: as it is, its ascii(), the repr of its UTF-8 bytes,
// json.dumps with ensure_ascii on and off, the quotes left off, and a YAML dump's double-quoted
// escapes with allow_unicode off and on.
constexpr size_t kPrinted = 7;

std::string printed_form(const std::string& text, size_t printed) {
  switch (printed) {
    case 0:
      return text;
    case 1:
      return inside_quotes(lang::ascii_str(text));
    case 2:
      return inside_quotes(lang::repr_bytes(text));
    case 3:
    case 4: {
      lang::JsonOptions options;
      options.ensure_ascii = printed == 3;
      return inside_quotes(lang::json_dumps(lang::Value(text), options));
    }
    default:
      return lang::yaml_double_quoted(text, printed == 6);
  }
}

// How a printed form shows: as it is; in the repr of a text that holds it (a key in a map, a
// record's arguments in an error report), and in the repr of that (a map in the arguments of an
// error report); each also with "'" escaped, as the repr or ascii() of a longer text escapes it
// when it holds both quotes.
constexpr size_t kReprDepths = 3;
constexpr size_t kShowings = 2 * kReprDepths;

std::string shown_form(std::string form, size_t showing) {
  for (size_t depth = 0; depth < showing / 2; ++depth) {
    form = inside_quotes(lang::repr_str(form));
  }
  if (showing % 2 == 1) form = lang::text::replace(form, "'", "\\'");
  return form;
}

// The ways a text is written: printed and shown; percent-encoded once (typed into the address,
// or encoded by the library) and twice (an encoded key handed to a query map, or typed into an
// address the library encodes again); and printed, as it is or in a repr (a map's str()), then
// percent-encoded (a JSON body or a map put into a query).
constexpr size_t kShownWays = kPrinted * kShowings;
constexpr size_t kEncodedShowings = 2;
constexpr size_t kWays =
    kShownWays + kEncodings + kEncodings * kEncodings + kPrinted * kEncodedShowings * kEncodings;

// Whether every printed and shown form of a text is the text itself: printable ASCII without a
// quote or a backslash. Such a text (most keys) is written in its percent encodings alone.
bool printed_as_is(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\'' && c != '\\';
  });
}

bool prints(size_t way) {
  return (way > 0 && way < kShownWays) || way >= kShownWays + kEncodings + kEncodings * kEncodings;
}

std::string written_form(const std::string& text, size_t way) {
  if (way < kShownWays) return shown_form(printed_form(text, way / kShowings), way % kShowings);
  way -= kShownWays;
  if (way < kEncodings) return percent_encoded(text, way);
  way -= kEncodings;
  if (way < kEncodings * kEncodings) {
    return percent_encoded(percent_encoded(text, way / kEncodings), way % kEncodings);
  }
  way -= kEncodings * kEncodings;
  const size_t printed = way / (kEncodedShowings * kEncodings);
  const size_t showing = 2 * (way / kEncodings % kEncodedShowings);
  return percent_encoded(shown_form(printed_form(text, printed), showing), way % kEncodings);
}

constexpr uint64_t kModulus = (uint64_t{1} << 61) - 1;

uint64_t reduce(unsigned __int128 value) {
  uint64_t folded = static_cast<uint64_t>(value & kModulus) + static_cast<uint64_t>(value >> 61);
  folded = (folded & kModulus) + (folded >> 61);
  return folded >= kModulus ? folded - kModulus : folded;
}

uint64_t multiply(uint64_t a, uint64_t b) { return reduce(static_cast<unsigned __int128>(a) * b); }

// The hash of a text with one more byte.
uint64_t add_byte(uint64_t hash, uint64_t base, char byte) {
  return reduce(static_cast<unsigned __int128>(hash) * base + static_cast<unsigned char>(byte) + 1);
}

uint64_t hash_base() {
  static const uint64_t base = [] {
    std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_int_distribution<uint64_t>(uint64_t{1} << 32, kModulus - 2)(generator);
  }();
  return base;
}

}  // namespace

std::string upper_escapes(std::string_view text) {
  std::string upper(text);
  for_each_escape_digit(text, [&upper](size_t at) {
    upper[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[at])));
  });
  return upper;
}

PieceHash::PieceHash(std::string_view text) : prefix_(text.size() + 1) {
  const uint64_t base = hash_base();
  for (size_t i = 0; i < text.size(); ++i) {
    // A text as long as a file takes a while.
    if (i % 65536 == 0) host::poll_interrupt();
    prefix_[i + 1] = add_byte(prefix_[i], base, text[i]);
  }
}

uint64_t PieceHash::operator()(size_t begin, size_t size, uint64_t power) const {
  const uint64_t before = multiply(prefix_[begin], power);
  const uint64_t whole = prefix_[begin + size];
  return whole >= before ? whole - before : whole + kModulus - before;
}

uint64_t PieceHash::power(size_t size) {
  uint64_t result = 1;
  for (uint64_t base = hash_base(); size != 0; size >>= 1, base = multiply(base, base)) {
    if (size & 1) result = multiply(result, base);
  }
  return result;
}

char FormPattern::upper_hex(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

FormPattern::FormPattern(std::string_view form, bool anywhere)
    : size_(form.size()), anywhere_(anywhere) {
  // The form may be some ten times a key as long as a file: its copy with upper-case escapes is
  // read a byte at a time, never made whole.
  std::vector<bool> escape_digit(form.size());
  for_each_escape_digit(form, [&escape_digit](size_t at) { escape_digit[at] = true; });
  auto upper_at = [&](size_t at) { return escape_digit[at] ? upper_hex(form[at]) : form[at]; };
  auto add_edge = [&](size_t at) {
    edges_[edge_count_++] = Edge{static_cast<uint32_t>(at), form[at], upper_at(at),
                                 static_cast<bool>(escape_digit[at])};
  };
  const bool whole = size_ <= kEdge + 1;  // a form this short is all edges
  middle_at_ = whole ? 0 : kEdge;
  middle_size_ = whole ? size_ : size_ - kEdge - 1;
  anchor_at_ = middle_at_ + middle_size_ - std::min(middle_size_, kAnchorSize);
  for (size_t at = 0; at < size_; ++at) {
    if (whole || at < kEdge || at + 1 == size_) add_edge(at);
  }
  for (size_t at = anchor_at_; at < middle_at_ + middle_size_; ++at) anchor_ += upper_at(at);
  if (middle_size_ > anchor_.size()) {
    const uint64_t base = hash_base();
    for (size_t at = middle_at_; at < middle_at_ + middle_size_; ++at) {
      middle_hash_ = add_byte(middle_hash_, base, upper_at(at));
    }
    middle_power_ = PieceHash::power(middle_size_);
  }
}

bool FormPattern::operator==(const FormPattern& other) const {
  auto same_edges = [&] {
    for (size_t i = 0; i < edge_count_; ++i) {
      const Edge& a = edges_[i];
      const Edge& b = other.edges_[i];
      if (a.offset != b.offset || a.byte != b.byte || a.escape_digit != b.escape_digit) {
        return false;
      }
    }
    return true;
  };
  return size_ == other.size_ && anywhere_ == other.anywhere_ &&
         middle_hash_ == other.middle_hash_ && anchor_ == other.anchor_ &&
         edge_count_ == other.edge_count_ && same_edges();
}

SecretForms::SecretForms(std::string secret) : secret_(std::move(secret)) {
  struct Text {
    std::string text;
    bool long_key;  // the rule follows the text: a short one stays short however encoded
  };
  std::vector<Text> texts;
  auto add_text = [&texts](std::string text) {
    if (text.empty()) return;
    for (const Text& added : texts) {
      if (added.text == text) return;
    }
    const bool long_key = is_long_key(lang::text::strip(text));
    texts.push_back(Text{std::move(text), long_key});
  };
  add_text(secret_);
  std::string decoded = lang::url_unquote(secret_);
  if (lang::utf8::is_well_formed(decoded)) add_text(std::move(decoded));
  add_text(lang::text::strip(secret_));
  for (const Text& text : texts) {
    const bool as_is = printed_as_is(text.text);
    for (size_t way = 0; way < kWays; ++way) {
      if (as_is && prints(way)) continue;
      // A key as long as a file takes seconds to write every way.
      host::poll_interrupt();
      FormPattern pattern(written_form(text.text, way), text.long_key);
      if (std::find(patterns_.begin(), patterns_.end(), pattern) == patterns_.end()) {
        patterns_.push_back(std::move(pattern));
      }
    }
  }
}

}  // namespace kestrun::common::secrets

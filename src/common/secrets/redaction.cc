#include "common/secrets/redaction.h"

#include <string.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "common/secrets/url_credentials.h"
#include "lang/hash.h"
#include "lang/repr.h"
#include "lang/text.h"
#include "lang/url_quote.h"
#include "lang/utf8.h"

namespace kestrun::common::secrets {

namespace {

// What the HTTP library leaves unquoted in an address besides letters, digits and "_.-~".
constexpr std::string_view kLeftInAddresses = "!#$%&'()*+,/:;=?@[]~";

bool is_quote(char c) { return c == '\'' || c == '"'; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether an address ends at `end`: at the end of the text, white space or a quote, or at the
// punctuation of the sentence around it (": " after it in "Failed to connect to URL: ...").
bool ends_address(std::string_view text, size_t end) {
  if (end == text.size() || is_blank(text[end]) || is_quote(text[end])) return true;
  return std::string_view(":,)").find(text[end]) != std::string_view::npos &&
         (end + 1 == text.size() || is_blank(text[end + 1]));
}

// Whether the text at `at` is a query parameter's value: "?" or "&", a name, "=", and the
// value up to the next parameter, the fragment, a path joined to the address after it
// ("?api_key=KEY" + "/endpoint"), or the end of the address. The name is walked back over
// once, as it ends at the "=" before this occurrence.
bool is_query_value(std::string_view text, size_t at, size_t end) {
  if (text[at - 1] != '=') return false;
  if (end < text.size() && std::string_view("&#/").find(text[end]) == std::string_view::npos &&
      !ends_address(text, end)) {
    return false;
  }
  size_t name = at - 1;
  while (name > 0 && std::string_view("?&=/").find(text[name - 1]) == std::string_view::npos &&
         !is_blank(text[name - 1]) && !is_quote(text[name - 1])) {
    --name;
  }
  return name > 0 && name < at - 1 && (text[name - 1] == '?' || text[name - 1] == '&');
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Letters and digits of any script, "_" and "-" go on a token: a secret next to one of them is a
// piece of a longer word, not the secret itself. Quotes, blanks, dashes, arrows and the
// punctuation of other scripts end one.
bool continues_token(char32_t c) { return c == '-' || lang::text::is_word(c); }

// The size of the character at `at` when it goes on a token, else 0. A byte that is no whole
// character (mangled text) goes on none.
size_t token_character_at(std::string_view text, size_t at) {
  size_t next = at;
  const char32_t c = lang::utf8::next(text, next);
  const bool stray_byte = c >= 0x80 && next - at == 1;
  return !stray_byte && continues_token(c) ? next - at : 0;
}

bool token_goes_on_before(std::string_view text, size_t at) {
  size_t start = at;
  lang::utf8::previous(text, start);
  return token_character_at(text, start) != 0;
}

// Whether the backslash at `at` escapes what follows it: it ends a run of an odd number of them.
bool is_escaping_backslash(std::string_view text, size_t at) {
  size_t begin = at + 1;
  while (begin > 0 && text[begin - 1] == '\\') --begin;
  return (at + 1 - begin) % 2 == 1;
}

// Whether the escape of a character as the interpreter's repr writes one ("\n", "\xa0",
// "\u3000") ends at `end`: its last letter or digit begins no word.
bool ends_repr_escape(std::string_view text, size_t end) {
  struct Escape {
    char letter;
    size_t digits;
  };
  for (const Escape escape : {Escape{'x', 2}, Escape{'u', 4}, Escape{'U', 8}}) {
    if (end < escape.digits + 2) continue;
    const size_t letter = end - escape.digits - 1;
    if (text[letter] == escape.letter &&
        std::all_of(text.begin() + letter + 1, text.begin() + end, is_hex_digit) &&
        is_escaping_backslash(text, letter - 1)) {
      return true;
    }
  }
  return end >= 2 && std::string_view("ntr").find(text[end - 1]) != std::string_view::npos &&
         is_escaping_backslash(text, end - 2);
}

// Whether a terminal's control sequence (ESC "[", parameter and intermediate bytes, a final
// byte such as the "m" of a colour) ends at `end`, its ESC as it is or as a repr writes it:
// its final letter begins no word.
bool ends_control_sequence(std::string_view text, size_t end) {
  constexpr std::string_view kEscapeInRepr = "\\x1b";
  const auto final_byte = static_cast<unsigned char>(text[end - 1]);
  if (final_byte < 0x40 || final_byte > 0x7E) return false;
  size_t bracket = end - 1;
  while (bracket > 0 && text[bracket - 1] >= 0x20 && text[bracket - 1] <= 0x3F) --bracket;
  if (bracket == 0 || text[--bracket] != '[' || bracket == 0) return false;
  if (text[bracket - 1] == '\x1b') return true;
  return text.substr(0, bracket).ends_with(kEscapeInRepr) &&
         is_escaping_backslash(text, bracket - kEscapeInRepr.size());
}

// Linear however many occurrences a text holds: a walk back over parameter bytes or backslashes
// starts a fixed few characters before its occurrence, so a run is walked a few times at most.
bool is_whole_token(std::string_view text, size_t at, size_t end) {
  const bool begins = at == 0 || !token_goes_on_before(text, at) ||
                      ends_control_sequence(text, at) || ends_repr_escape(text, at);
  return begins && (end == text.size() || token_character_at(text, end) == 0);
}

// A secret no error text holds by chance: long and not a plain word ("ks_live_...", a
// password with digits). Such a secret is hidden wherever it stands as a whole token; a short
// one or a word ("1", "test", "Connection") is a piece of addresses and sentences as well.
bool is_distinctive(std::string_view secret) {
  constexpr size_t kShortest = 8;
  return secret.size() >= kShortest &&
         std::find_if_not(secret.begin(), secret.end(), is_ascii_letter) != secret.end();
}

// Whether `secret` (one written form of it), found at `at`, stands as a value: a whole quoted text
// ('KEY', as in a header's repr or a headers map), the credentials after an authorization scheme in
// a quoted header value ('Bearer KEY'), an address's user information (://USER:PW@), or a query
// parameter's value (?api_key=KEY); a distinctive secret also anywhere as a whole token.
// Anywhere else (inside a word, a path, a number) an equal text is not the secret, and masking
// it would scramble the error: a key "1" is in every address, a key "test" in "/latest".
bool stands_as_value(std::string_view text, size_t at, std::string_view secret, bool distinctive) {
  const size_t end = at + secret.size();
  if (distinctive && is_whole_token(text, at, end)) return true;
  if (at == 0 || end > text.size()) return false;
  if (is_query_value(text, at, end)) return true;
  if (end == text.size()) return false;
  if (text.substr(0, at).ends_with("://")) return text[end] == '@';
  const char quote = text[end];
  if (!is_quote(quote)) return false;
  if (text[at - 1] == quote) return true;
  if (text[at - 1] != ' ') return false;
  size_t scheme = at - 1;
  while (scheme > 0 && !is_blank(text[scheme - 1]) && !is_quote(text[scheme - 1])) --scheme;
  return scheme > 0 && scheme < at - 1 && text[scheme - 1] == quote;
}

// The text with the hexadecimal digits of its "%XX" escapes in upper case, and those of the
// escape that a "%25" escapes ("%252f"): an address reads "%2f" as "%2F", and people type
// either. Lengths and offsets stay as they were.
std::string upper_escapes(std::string_view text) {
  std::string upper(text);
  auto upper_digits_at = [&upper](size_t at) {
    if (at + 1 >= upper.size() || !is_hex_digit(upper[at]) || !is_hex_digit(upper[at + 1])) {
      return false;
    }
    upper[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[at])));
    upper[at + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[at + 1])));
    return true;
  };
  for (size_t at = 0; at < upper.size(); ++at) {
    if (upper[at] == '%' && upper_digits_at(at + 1) && upper.compare(at + 1, 2, "25") == 0) {
      upper_digits_at(at + 3);
    }
  }
  return upper;
}

// A text being masked, and the same text with its escapes in upper case, where the forms of the
// secrets (their escapes in upper case too) are looked for.
struct Masking {
  explicit Masking(std::string_view shown) : text(shown), upper(upper_escapes(shown)) {}
  std::string text;
  std::string upper;
};

// Masks the occurrences of `form` that stand as a value, left to right, without overlaps;
// linear in both lengths (a scheme is walked back over once, as it ends at the blank before its
// occurrence).
void mask_values(Masking& masking, std::string_view form, bool distinctive) {
  const std::string& text = masking.text;
  // Most texts hold no form: the C library's search (Two-Way, linear too) tells it fastest.
  if (memmem(masking.upper.data(), masking.upper.size(), form.data(), form.size()) == nullptr) {
    return;
  }
  std::string masked;
  size_t copied = 0;
  for (size_t found : lang::text::find_all(masking.upper, form)) {
    if (found < copied || !stands_as_value(text, found, form, distinctive)) continue;
    masked.append(text, copied, found - copied);
    masked += kMask;
    copied = found + form.size();
  }
  if (copied == 0) return;
  masked.append(text, copied);
  masking = Masking(masked);
}

// The ways a text is percent-encoded as people and libraries write it into an address:
// urllib.parse's quote with "/" safe and without, quote_plus (query maps), and the HTTP
// library's own encoding of the address it prints.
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

// The ways a text is written: as it is, as it reads inside a repr (the repr of a longer text may
// choose the other quote and then escape "'" where the text's own repr does not), percent-encoded
// once (typed into the address, or encoded by the library) and twice (an encoded key handed to a
// query map, or typed into an address the library encodes again).
constexpr size_t kReprWays = 3;
constexpr size_t kWays = kReprWays + kEncodings + kEncodings * kEncodings;

std::string written_form(const std::string& text, size_t way) {
  if (way == 0) return text;
  if (way < kReprWays) {
    const std::string repr = lang::repr_str(text);
    std::string inside = repr.substr(1, repr.size() - 2);
    return way == 1 ? inside : lang::text::replace(inside, "'", "\\'");
  }
  way -= kReprWays;
  if (way < kEncodings) return percent_encoded(text, way);
  way -= kEncodings;
  return percent_encoded(percent_encoded(text, way / kEncodings), way % kEncodings);
}

bool names_a_credential(std::string_view name) {
  const std::string lower = lang::text::lower(name);
  if (lower == "authorization" || lower == "proxy-authorization" || lower == "cookie") {
    return true;
  }
  for (std::string_view word : {"key", "token", "secret", "password"}) {
    if (lang::text::contains(lower, word)) return true;
  }
  return false;
}

// The credentials of a header value "Scheme credentials" ("Bearer KEY", "Basic ..."), a secret of
// their own: the address or the query may hold the key without its scheme. Empty without one.
std::string_view credentials_after_scheme(std::string_view value) {
  const size_t blank = value.find(' ');
  if (blank == 0 || blank == std::string_view::npos) return {};
  const std::string_view scheme = value.substr(0, blank);
  for (size_t at = 0, size; at < scheme.size(); at += size) {
    size = token_character_at(scheme, at);
    if (size == 0) return {};
  }
  const size_t begin = value.find_first_not_of(' ', blank);
  return begin == std::string_view::npos ? std::string_view() : value.substr(begin);
}

// A secret and the ways it is written. A real key's forms are kept; those of a long secret are
// made one at a time as a text is masked: together they reach some fifty times the secret's
// size, and a key may come from a file of the scanned repository.
class SecretForms {
 public:
  // A secret taken from an address is written there encoded: what it stands for, decoded, is
  // the secret too.
  explicit SecretForms(std::string secret)
      : secret_(std::move(secret)), distinctive_(is_distinctive(secret_)) {
    std::string decoded = lang::url_unquote(secret_);
    if (decoded != secret_ && !decoded.empty() && lang::utf8::is_well_formed(decoded)) {
      decoded_ = std::move(decoded);
    }
    // Each distinct form once, as most ways write a plain key alike; told apart by their
    // digests, so that no two long forms are held at once.
    std::unordered_set<std::string> digests;
    for (bool of_decoded : {false, true}) {
      if (of_decoded && decoded_.empty()) break;
      for (size_t way = 0; way < kWays; ++way) {
        Way added{.of_decoded = of_decoded, .way = way};
        const std::string made = form(added);
        if (!digests.insert(lang::sha256_hex(made)).second) continue;
        added.size = made.size();
        if (added.size <= kKeptFormSize) added.kept = upper_escapes(made);
        ways_.push_back(std::move(added));
      }
    }
    // Longest first, so that no form masks a piece of a longer one and leaves the rest.
    std::stable_sort(ways_.begin(), ways_.end(),
                     [](const Way& a, const Way& b) { return a.size > b.size; });
  }

  const std::string& secret() const { return secret_; }

  // Masks every form that stands in the text as a value; a form longer than the text is not
  // even made.
  void mask(Masking& masking) const {
    for (const Way& way : ways_) {
      if (way.size > masking.text.size()) continue;
      if (way.kept.empty()) {
        mask_values(masking, upper_escapes(form(way)), distinctive_);
      } else {
        mask_values(masking, way.kept, distinctive_);
      }
    }
  }

 private:
  // Far more than any key or authorisation header needs.
  static constexpr size_t kKeptFormSize = 1024;

  struct Way {
    bool of_decoded;
    size_t way;
    size_t size = 0;
    std::string kept = {};  // the form, escapes in upper case, when short
  };

  std::string form(const Way& way) const {
    return written_form(way.of_decoded ? decoded_ : secret_, way.way);
  }

  std::string secret_;
  std::string decoded_;  // empty when the secret is no percent-encoded text
  bool distinctive_;     // the rules follow the secret: a short one stays short however encoded
  std::vector<Way> ways_;
};

std::string clean_user_information(std::string_view text) {
  return clean_urls(text, UrlCleaning{.user_info_mask = kMask});
}

// Enough for the requests of a few clients, each with its key, its "Bearer" header and its
// address's user information.
constexpr size_t kRememberedSecrets = 64;

// The secrets remembered, oldest first. Working out a secret's forms lets the interpreter's
// other threads run (a long digest polls for interrupts), which may send requests and log
// meanwhile: the list changes only under its lock, and a text is masked with the secrets it
// held when the masking began.
struct RememberedSecrets {
  std::mutex lock;
  std::vector<std::shared_ptr<const SecretForms>> secrets;
};

// Leaked on purpose: log records may still come while the process exits.
RememberedSecrets& remembered_secrets() {
  static auto* remembered = new RememberedSecrets();
  return *remembered;
}

}  // namespace

std::string redact(std::string_view text, const std::vector<std::string>& secrets) {
  Masking masking(text);
  for (const std::string& secret : secrets) {
    if (!secret.empty()) SecretForms(secret).mask(masking);
  }
  return clean_user_information(masking.text);
}

std::vector<std::string> credential_header_values(const lang::Value& headers) {
  std::vector<std::string> values;
  if (!headers.is_dict()) return values;
  for (const auto& [name, value] : headers.as_dict()) {
    if (!value.is_str() || !names_a_credential(name)) continue;
    values.push_back(value.as_str());
    const std::string_view credentials = credentials_after_scheme(value.as_str());
    if (!credentials.empty()) values.emplace_back(credentials);
  }
  return values;
}

std::vector<std::string> request_secrets(std::string_view url,
                                         std::vector<std::string> credentials) {
  credentials.insert(credentials.begin(), std::string(url_user_info(url)));
  return credentials;
}

std::string shown_address(std::string_view url, std::vector<std::string> credentials) {
  return redact(url, request_secrets(url, std::move(credentials)));
}

void remember(const std::vector<std::string>& secrets) {
  RememberedSecrets& remembered = remembered_secrets();
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    auto is_this = [&secret](const auto& known) { return known->secret() == secret; };
    std::shared_ptr<const SecretForms> forms;
    {
      std::lock_guard<std::mutex> held(remembered.lock);
      auto found = std::find_if(remembered.secrets.begin(), remembered.secrets.end(), is_this);
      if (found != remembered.secrets.end()) forms = *found;
    }
    if (!forms) forms = std::make_shared<const SecretForms>(secret);
    std::lock_guard<std::mutex> held(remembered.lock);
    // The latest go last, so the oldest is the first to go.
    std::erase_if(remembered.secrets, is_this);
    remembered.secrets.push_back(std::move(forms));
    if (remembered.secrets.size() > kRememberedSecrets) {
      remembered.secrets.erase(remembered.secrets.begin());
    }
  }
}

std::string redact_remembered(std::string_view text) {
  RememberedSecrets& remembered = remembered_secrets();
  std::vector<std::shared_ptr<const SecretForms>> secrets;
  {
    std::lock_guard<std::mutex> held(remembered.lock);
    secrets = remembered.secrets;
  }
  Masking masking(text);
  for (const auto& secret : secrets) secret->mask(masking);
  return clean_user_information(masking.text);
}

}  // namespace kestrun::common::secrets

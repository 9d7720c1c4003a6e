#include "common/secrets/redaction.h"

#include <string.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include "common/secrets/url_credentials.h"
#include "host/interrupt.h"
#include "lang/hash.h"
#include "lang/json.h"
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

// Letters and digits of any script, "_" and "-" go on a token: what follows an authorization
// scheme made of other characters is no scheme's credentials.
bool continues_token(char32_t c) { return c == '-' || lang::text::is_word(c); }

// The size of the character at `at` when it goes on a token, else 0. A byte that is no whole
// character (mangled text) goes on none.
size_t token_character_at(std::string_view text, size_t at) {
  size_t next = at;
  const char32_t c = lang::utf8::next(text, next);
  const bool stray_byte = c >= 0x80 && next - at == 1;
  return !stray_byte && continues_token(c) ? next - at : 0;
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

// Whether a short secret (one written form of it), found at `at`, stands as a value: a whole
// quoted text ('KEY', as in a header's repr or a headers map), the credentials after an
// authorization scheme in a quoted header value ('Bearer KEY'), an address's user information
// (://USER:PW@), or a query parameter's value (?api_key=KEY). Anywhere else (inside a word, a
// path, a number) an equal text is not the secret, and masking it would scramble the error: a
// key "1" is in every address, a key "test" in "/latest".
bool stands_as_value(std::string_view text, size_t at, size_t size) {
  const size_t end = at + size;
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

// Calls `digit` with the offset of every hexadecimal digit of a "%XX" escape, and of the escape
// that a "%25" escapes ("%252f"): an address reads "%2f" as "%2F", and people type either.
// Whether a character is such a digit depends on the four before it and the one after it.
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

// The text with the digits of its escapes in upper case. Lengths and offsets stay as they were.
std::string upper_escapes(std::string_view text) {
  std::string upper(text);
  for_each_escape_digit(text, [&upper](size_t at) {
    upper[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[at])));
  });
  return upper;
}

// A text being masked, and the same text with its escapes' digits in upper case, where the
// forms of the secrets are looked for.
struct Masking {
  explicit Masking(std::string_view shown) : text(shown), upper(upper_escapes(shown)) {}
  std::string text;
  std::string upper;
};

// One written form of a secret as it is looked for: where it stands in a text, the digits of its
// own escapes in either case and every other character as written.
class Pattern {
 public:
  explicit Pattern(std::string form)
      : form_(std::move(form)), upper_(upper_escapes(form_)), escape_digit_(form_.size()) {
    for_each_escape_digit(form_, [this](size_t at) { escape_digit_[at] = true; });
  }

  size_t size() const { return form_.size(); }

  // Every offset where the form stands, overlapping ones included, in time linear in both
  // lengths. Where the text's upper-case copy and the form's agree depends on the characters
  // around each: inside the form those are the form's own, so its middle is looked for in the
  // copy and its first four and last characters are compared one by one.
  std::vector<size_t> occurrences(const Masking& masking) const {
    const std::string& text = masking.text;
    std::vector<size_t> found;
    if (size() > text.size()) return found;
    if (size() <= kEdge + 1) {
      for (size_t at = 0; at + size() <= text.size(); ++at) {
        if (stands_at(text, at, 0, size())) found.push_back(at);
      }
      return found;
    }
    const std::string_view middle = std::string_view(upper_).substr(kEdge, size() - kEdge - 1);
    // Most texts hold no form: the C library's search (Two-Way, linear too) tells it fastest.
    if (memmem(masking.upper.data(), masking.upper.size(), middle.data(), middle.size()) ==
        nullptr) {
      return found;
    }
    for (size_t middle_at : lang::text::find_all(masking.upper, middle)) {
      if (middle_at < kEdge || middle_at - kEdge + size() > text.size()) continue;
      const size_t at = middle_at - kEdge;
      if (stands_at(text, at, 0, kEdge) && stands_at(text, at, size() - 1, size())) {
        found.push_back(at);
      }
    }
    return found;
  }

 private:
  // How far before a digit the escape it belongs to may begin ("%252f").
  static constexpr size_t kEdge = 4;

  // Whether the characters `from` to `to` of the form stand in the text at `at`.
  bool stands_at(std::string_view text, size_t at, size_t from, size_t to) const {
    for (size_t i = from; i < to; ++i) {
      const char shown = text[at + i];
      if (shown == form_[i]) continue;
      if (!escape_digit_[i] || std::toupper(static_cast<unsigned char>(shown)) !=
                                   static_cast<unsigned char>(upper_[i])) {
        return false;
      }
    }
    return true;
  }

  std::string form_;
  std::string upper_;
  std::vector<bool> escape_digit_;
};

// A stretch of a text to mask: [begin, end).
struct Span {
  size_t begin;
  size_t end;
};

// Adds the occurrences of the form that the rule of its secret hides: a long secret's wherever
// they stand, a short one's where they stand as a value. Linear in both lengths (a scheme is
// walked back over once, as it ends at the blank before its occurrence). One that overlaps the
// stretch added last lengthens it: a key of one repeated character stands at every offset of a
// long run of it.
void find_occurrences(const Masking& masking, const Pattern& form, bool anywhere,
                      std::vector<Span>& spans) {
  for (size_t found : form.occurrences(masking)) {
    if (!anywhere && !stands_as_value(masking.text, found, form.size())) continue;
    const size_t end = found + form.size();
    if (!spans.empty() && spans.back().begin <= found && found < spans.back().end) {
      spans.back().end = std::max(spans.back().end, end);
    } else {
      spans.push_back({found, end});
    }
  }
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

// What stands between the quotes of a repr or a JSON string, after the "b" of a bytes' repr.
std::string inside_quotes(std::string quoted) {
  quoted.pop_back();
  quoted.erase(0, quoted.front() == 'b' ? 2 : 1);
  return quoted;
}

// The forms programs print a text in: as it is, its ascii(), the repr of its UTF-8 bytes, and
// json.dumps with ensure_ascii on and off, the quotes left off.
constexpr size_t kPrinted = 5;

std::string printed_form(const std::string& text, size_t printed) {
  switch (printed) {
    case 0:
      return text;
    case 1:
      return inside_quotes(lang::ascii_str(text));
    case 2:
      return inside_quotes(lang::repr_bytes(text));
    default: {
      lang::JsonOptions options;
      options.ensure_ascii = printed == 3;
      return inside_quotes(lang::json_dumps(lang::Value(text), options));
    }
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

// The ways a text is written: printed and shown, percent-encoded once (typed into the address,
// or encoded by the library) and twice (an encoded key handed to a query map, or typed into an
// address the library encodes again).
constexpr size_t kShownWays = kPrinted * kShowings;
constexpr size_t kWays = kShownWays + kEncodings + kEncodings * kEncodings;

std::string written_form(const std::string& text, size_t way) {
  if (way < kShownWays) return shown_form(printed_form(text, way / kShowings), way % kShowings);
  way -= kShownWays;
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

std::string clean_user_information(std::string_view text) {
  return clean_urls(text, UrlCleaning{.user_info_mask = kMask});
}

// A secret and the ways it is written. A real key's forms are kept; those of a long secret are
// made one at a time as a text is masked: together they reach some hundred times the secret's
// size, and a key may come from a file of the scanned repository.
class SecretForms {
 public:
  struct Form {
    size_t text;  // which of the texts it writes
    size_t way;
    size_t size = 0;
    std::optional<Pattern> kept = {};  // when short
  };

  // Written are the secret; what it stands for decoded, when it was taken encoded from an
  // address; and the secret trimmed of white space, which a server strips and a program may too.
  explicit SecretForms(std::string secret) {
    add_text(std::move(secret));
    std::string decoded = lang::url_unquote(this->secret());
    if (lang::utf8::is_well_formed(decoded)) add_text(std::move(decoded));
    add_text(lang::text::strip(this->secret()));
    // Each distinct form once, as most ways write a plain key alike; told apart by their
    // digests, so that no two long forms are held at once.
    std::unordered_set<std::string> digests;
    for (size_t text = 0; text < texts_.size(); ++text) {
      for (size_t way = 0; way < kWays; ++way) {
        Form added{.text = text, .way = way};
        std::string made = written_form(texts_[text].text, way);
        if (!digests.insert(lang::sha256_hex(made)).second) continue;
        added.size = made.size();
        if (added.size <= kKeptFormSize) added.kept.emplace(std::move(made));
        forms_.push_back(std::move(added));
      }
    }
  }

  const std::string& secret() const { return texts_.front().text; }
  const std::vector<Form>& forms() const { return forms_; }

  // Adds where the rule of the text it writes hides the form; a form longer than the text is
  // not even made.
  void find(const Masking& masking, const Form& form, std::vector<Span>& spans) const {
    if (form.size > masking.text.size()) return;
    const bool anywhere = texts_[form.text].long_key;
    if (form.kept) {
      find_occurrences(masking, *form.kept, anywhere, spans);
    } else {
      find_occurrences(masking, Pattern(written_form(texts_[form.text].text, form.way)), anywhere,
                       spans);
    }
  }

 private:
  // Far more than any key or authorisation header needs.
  static constexpr size_t kKeptFormSize = 1024;

  struct Text {
    std::string text;
    bool long_key;  // the rule follows the text: a short one stays short however encoded
  };

  void add_text(std::string text) {
    if (text.empty()) return;
    for (const Text& added : texts_) {
      if (added.text == text) return;
    }
    const bool long_key = is_long_key(lang::text::strip(text));
    texts_.push_back(Text{std::move(text), long_key});
  }

  std::vector<Text> texts_;  // the secret first
  std::vector<Form> forms_;
};

using Secrets = std::vector<std::shared_ptr<const SecretForms>>;

// The forms of several secrets, looked for in the text as it was given and masked together:
// occurrences that overlap, of one form or of two secrets (a key that begins another, keys that
// share their ends, a key of one repeated character), are one stretch masked whole, so that none
// leaves a piece of another shown.
class MaskedSecrets {
 public:
  explicit MaskedSecrets(Secrets secrets) : secrets_(std::move(secrets)) {}

  const Secrets& secrets() const { return secrets_; }

  std::string mask(std::string_view text) const {
    const Masking masking(text);
    std::vector<Span> spans;
    for (const auto& secret : secrets_) {
      for (const SecretForms::Form& form : secret->forms()) {
        // A long key's forms are made anew for each text: seconds for one as long as a file.
        host::poll_interrupt();
        secret->find(masking, form, spans);
      }
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::string masked;
    size_t copied = 0;
    for (const Span& span : spans) {
      if (span.begin < copied) {
        copied = std::max(copied, span.end);
        continue;
      }
      masked.append(text, copied, span.begin - copied);
      masked += kMask;
      copied = span.end;
    }
    masked.append(text, copied);
    return clean_user_information(masked);
  }

 private:
  Secrets secrets_;
};

// Enough for the requests of a few clients, each with its key, its "Bearer" header and its
// address's user information.
constexpr size_t kRememberedSecrets = 64;

// The secrets remembered, oldest first. Working out a secret's forms lets the interpreter's
// other threads run (a long digest polls for interrupts), which may send requests and log
// meanwhile: the list is replaced only under its lock, and a text is masked with the secrets it
// held when the masking began.
struct RememberedSecrets {
  std::mutex lock;
  std::shared_ptr<const MaskedSecrets> forms = std::make_shared<MaskedSecrets>(Secrets());
};

// Leaked on purpose: log records may still come while the process exits.
RememberedSecrets& remembered_secrets() {
  static auto* remembered = new RememberedSecrets();
  return *remembered;
}

std::shared_ptr<const MaskedSecrets> remembered_forms() {
  RememberedSecrets& remembered = remembered_secrets();
  std::lock_guard<std::mutex> held(remembered.lock);
  return remembered.forms;
}

}  // namespace

std::string redact(std::string_view text, const std::vector<std::string>& secrets) {
  Secrets forms;
  for (const std::string& secret : secrets) {
    auto is_this = [&secret](const auto& known) { return known->secret() == secret; };
    if (secret.empty() || std::any_of(forms.begin(), forms.end(), is_this)) continue;
    forms.push_back(std::make_shared<const SecretForms>(secret));
  }
  return MaskedSecrets(std::move(forms)).mask(text);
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
    Secrets known = remembered_forms()->secrets();
    auto found = std::find_if(known.begin(), known.end(), is_this);
    auto forms = found != known.end() ? *found : std::make_shared<const SecretForms>(secret);
    std::lock_guard<std::mutex> held(remembered.lock);
    known = remembered.forms->secrets();
    // The latest go last, so the oldest is the first to go.
    std::erase_if(known, is_this);
    known.push_back(std::move(forms));
    if (known.size() > kRememberedSecrets) known.erase(known.begin());
    remembered.forms = std::make_shared<const MaskedSecrets>(std::move(known));
  }
}

std::string redact_remembered(std::string_view text) { return remembered_forms()->mask(text); }

}  // namespace kestrun::common::secrets

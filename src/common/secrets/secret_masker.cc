#include "common/secrets/secret_masker.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/secrets/redaction.h"
#include "common/secrets/url_credentials.h"
#include "host/interrupt.h"

namespace kestrun::common::secrets {

namespace {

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

// A stretch of a text to mask: [begin, end).
struct Span {
  size_t begin;
  size_t end;
};

// Adds a stretch, lengthening the one added last where they overlap: a key of one repeated
// character stands at every offset of a long run of it.
void add_span(std::vector<Span>& spans, Span span) {
  if (!spans.empty() && spans.back().begin < span.end && span.begin < spans.back().end) {
    spans.back().begin = std::min(spans.back().begin, span.begin);
    spans.back().end = std::max(spans.back().end, span.end);
  } else {
    spans.push_back(span);
  }
}

std::string masked_spans(std::string_view text, std::vector<Span> spans) {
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
  return masked;
}

}  // namespace

SecretsMasker::SecretsMasker(Secrets secrets) : secrets_(std::move(secrets)) {
  for (const auto& secret : secrets_) {
    for (const FormPattern& pattern : secret->patterns()) {
      automaton_.add(pattern.anchor(), static_cast<uint32_t>(patterns_.size()));
      patterns_.push_back(&pattern);
    }
  }
  automaton_.finish();
}

std::string SecretsMasker::mask(std::string_view text) const {
  std::vector<Span> spans;
  if (!patterns_.empty()) {
    // Most records hold no escape: they are their own copy with upper-case escapes.
    const std::string escapes_upper =
        text.find('%') == std::string_view::npos ? std::string() : upper_escapes(text);
    const std::string_view upper = escapes_upper.empty() ? text : escapes_upper;
    std::optional<PieceHash> hashes;
    auto upper_hashes = [&]() -> const PieceHash& {
      if (!hashes) hashes.emplace(upper);
      return *hashes;
    };
    automaton_.each_occurrence(upper, [&](uint32_t tag, size_t anchor_end) {
      // A key of a few characters repeated stands at a small step all along a long text.
      host::poll_interrupt();
      const FormPattern& pattern = *patterns_[tag];
      const size_t before = pattern.anchor_at() + pattern.anchor().size();
      if (anchor_end < before || anchor_end - before + pattern.size() > text.size()) return;
      const size_t at = anchor_end - before;
      if (!pattern.stands_at(text, at, upper_hashes)) return;
      if (!pattern.anywhere() && !stands_as_value(text, at, pattern.size())) return;
      add_span(spans, Span{at, at + pattern.size()});
    });
  }
  const UrlCleaning cleaning{.user_info_mask = kMask};
  return spans.empty() ? clean_urls(text, cleaning)
                       : clean_urls(masked_spans(text, std::move(spans)), cleaning);
}

}  // namespace kestrun::common::secrets

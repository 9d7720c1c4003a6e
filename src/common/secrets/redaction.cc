#include "common/secrets/redaction.h"

#include <algorithm>
#include <utility>

#include "common/secrets/remembered_secrets.h"
#include "common/secrets/secret_masker.h"
#include "common/secrets/url_credentials.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::common::secrets {

namespace {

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

}  // namespace

std::string redact(std::string_view text, const std::vector<std::string>& secrets) {
  Secrets forms;
  for (const std::string& secret : secrets) {
    auto is_this = [&secret](const auto& known) { return known->secret() == secret; };
    if (secret.empty() || std::any_of(forms.begin(), forms.end(), is_this)) continue;
    forms.push_back(forms_of(secret));
  }
  return SecretsMasker(std::move(forms)).mask(text);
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

}  // namespace kestrun::common::secrets

// Error texts made from a library's error, with the secrets of the request hidden: they are
// shown to people and land in logs and tracebacks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lang/value.h"

namespace kestrun::common::secrets {

inline constexpr std::string_view kMask = "***";

// The text with every given secret made "***", and the user information of every URL. A secret
// is looked for as written and in the forms programs print it in (its repr, ascii() and JSON
// string forms, a YAML dump's escapes, the repr of its bytes, percent-encoded once and twice,
// and printed then percent-encoded), trimmed of white space too; occurrences that overlap are
// masked as one. A secret that no text holds by chance (long, not a plain word) is hidden
// wherever it stands; a short one or a plain word only where it stands as a value: a whole
// quoted text, the credentials after a scheme in a quoted header value ('Bearer KEY'), an
// address's user information or a query parameter's value (?api_key=KEY). Empty secrets are no
// secrets. The forms of a remembered secret are those worked out when it was remembered
// (remembered_secrets.h).
std::string redact(std::string_view text, const std::vector<std::string>& secrets);

// The values of the headers (a map, or None) that carry credentials: "Authorization",
// "Proxy-Authorization", "Cookie" and any header whose name holds "key", "token", "secret" or
// "password", in any letter case; after a value "Scheme credentials" ("Bearer KEY") also its
// credentials on their own.
std::vector<std::string> credential_header_values(const lang::Value& headers);

// The secrets of a request to `url`: the address's user information, then `credentials`.
std::vector<std::string> request_secrets(std::string_view url,
                                         std::vector<std::string> credentials);

// An address as it may be shown: its user information and the given credentials (the API key)
// made "***", as the error texts show them.
std::string shown_address(std::string_view url, std::vector<std::string> credentials);

}  // namespace kestrun::common::secrets

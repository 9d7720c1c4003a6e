#include "common/secrets/url_credentials.h"

#include <optional>

namespace kestrun::common::secrets {

namespace {

constexpr std::string_view kSchemeEnd = "://";

bool ends_url(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '\v':
    case '\f':
    case '"':
    case '\'':
      return true;
    default:
      return false;
  }
}

// The end of the authority that starts at `begin`, as the URL parsers of the HTTP library
// and the interpreter split it: at the first "/", "?" or "#".
size_t authority_end(std::string_view text, size_t begin) {
  size_t end = begin;
  while (end < text.size() && !ends_url(text[end]) && text[end] != '/' && text[end] != '?' &&
         text[end] != '#') {
    ++end;
  }
  return end;
}

// An address kept on its own, split where the URL parsers split it.
struct AddressParts {
  std::string_view scheme;         // up to and with "://"
  std::string_view user_info;      // without its "@"; empty when there is none
  std::string_view host_and_path;  // up to the query or fragment
};

std::optional<AddressParts> split_address(std::string_view url) {
  const size_t scheme_end = url.find(kSchemeEnd);
  if (scheme_end == std::string_view::npos) return std::nullopt;
  AddressParts parts;
  parts.scheme = url.substr(0, scheme_end + kSchemeEnd.size());
  std::string_view rest = url.substr(parts.scheme.size());
  // The address may hold white space or quotes in its password: only "/", "?" and "#" end
  // its authority here.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.user_info = authority.substr(0, at);
    rest.remove_prefix(at + 1);
  }
  parts.host_and_path = rest.substr(0, rest.find_first_of("?#"));
  return parts;
}

size_t url_end(std::string_view text, size_t begin) {
  while (begin < text.size() && !ends_url(text[begin])) ++begin;
  return begin;
}

}  // namespace

std::string clean_urls(std::string_view text, const UrlCleaning& cleaning) {
  std::string clean;
  clean.reserve(text.size());
  bool in_url = false;
  size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i, kSchemeEnd.size()) == kSchemeEnd) {
      clean += kSchemeEnd;
      const size_t begin = i + kSchemeEnd.size();
      i = authority_end(text, begin);
      const std::string_view authority = text.substr(begin, i - begin);
      const size_t at = authority.rfind('@');
      if (at == std::string_view::npos) {
        clean += authority;
      } else if (cleaning.user_info_mask.empty()) {
        clean += authority.substr(at + 1);
      } else {
        clean += cleaning.user_info_mask;
        clean += authority.substr(at);
      }
      in_url = true;
      continue;
    }
    const char c = text[i];
    if (in_url && ends_url(c)) in_url = false;
    if (in_url && cleaning.drop_query_and_fragment && (c == '?' || c == '#')) {
      i = url_end(text, i);
      in_url = false;
      continue;
    }
    clean += c;
    ++i;
  }
  return clean;
}

std::string_view url_user_info(std::string_view url) {
  const std::optional<AddressParts> parts = split_address(url);
  return parts ? parts->user_info : std::string_view();
}

std::string address_without_secrets(std::string_view url) {
  const std::optional<AddressParts> parts = split_address(url);
  if (!parts) return std::string(url);
  return std::string(parts->scheme) + std::string(parts->host_and_path);
}

}  // namespace kestrun::common::secrets

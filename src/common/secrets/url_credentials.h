// URLs inside a text, cleaned of the parts that may carry secrets: the user information
// (user name and password) and, where the text is kept, the query and fragment.
#pragma once

#include <string>
#include <string_view>

namespace kestrun::common::secrets {

struct UrlCleaning {
  // Stands in for the user information; empty: the user information goes with its "@".
  std::string_view user_info_mask = {};
  bool drop_query_and_fragment = false;
};

// Every URL of the text (from its "://" to the next white space or quote) cleaned as asked;
// the rest of the text unchanged. A URL inside another URL's path is cleaned too.
std::string clean_urls(std::string_view text, const UrlCleaning& cleaning);

// The user information of an address as written, without its "@"; empty when it has none.
std::string_view url_user_info(std::string_view url);

// An address kept on its own (white space and quotes in it belong to it) without its user
// information, query and fragment; a text without "://" unchanged.
std::string address_without_secrets(std::string_view url);

}  // namespace kestrun::common::secrets

// urllib.parse.quote, quote_plus and unquote over a text's UTF-8 bytes.
#pragma once

#include <string>
#include <string_view>

namespace kestrun::lang {

// Every byte but ASCII letters, digits, "_.-~" and those in `safe` as "%XX" (upper-case hex).
std::string url_quote(std::string_view text, std::string_view safe);

// url_quote with nothing safe, and each blank as "+", as form data and query maps are encoded.
std::string url_quote_plus(std::string_view text);

// Every "%XX" (hex digits in either case) as its byte; any other "%" stays. The bytes may not
// be UTF-8.
std::string url_unquote(std::string_view text);

}  // namespace kestrun::lang

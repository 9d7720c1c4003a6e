// urllib.parse.quote over a text's UTF-8 bytes.
#pragma once

#include <string>
#include <string_view>

namespace kestrun::lang {

// Every byte but ASCII letters, digits, "_.-~" and those in `safe` as "%XX" (upper-case hex).
std::string url_quote(std::string_view text, std::string_view safe);

}  // namespace kestrun::lang

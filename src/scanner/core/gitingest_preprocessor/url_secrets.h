// The preprocessor's document is uploaded: every URL it records keeps only scheme, host,
// port and path.
#pragma once

#include <string>
#include <string_view>

namespace kestrun::scanner::gitingest_preprocessor {

// The text with the user information, query and fragment of each of its URLs left out.
std::string without_url_secrets(std::string_view text);

}  // namespace kestrun::scanner::gitingest_preprocessor

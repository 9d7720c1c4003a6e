/*
 * Hands the text to the shared URL cleaner, asking it to drop each URL's query and fragment too.
 */
#include "scanner/core/gitingest_preprocessor/url_secrets.h"

#include "common/secrets/url_credentials.h"

namespace kestrun::scanner::gitingest_preprocessor {

std::string without_url_secrets(std::string_view text) {
  return common::secrets::clean_urls(text,
                                     common::secrets::UrlCleaning{.drop_query_and_fragment = true});
}

}  // namespace kestrun::scanner::gitingest_preprocessor

/*
 * Reads a tool call's keyword arguments into metadata. It takes the first copyable endpoint among
 * four spellings, sets a has_auth flag when any credential keyword is present, reads the timeout
 * as a float and takes the first retry count that converts to an integer.
 */
#include "scanner/core/ast_scanner/metadata/tool_metadata.h"

#include "lang/repr.h"
#include "scanner/core/ast_scanner/metadata/keyword_values.h"

namespace kestrun::scanner::ast_scanner {

lang::Value extract_tool_metadata(const lang::Value& arg_data) {
  lang::Value out = lang::Value::dict();
  lang::Dict& metadata = out.as_dict();
  const lang::Dict& kwargs = keyword_args_of(arg_data);
  // Key order sets priority; a value that fails is_copyable lets the next spelling be tried.
  for (const char* key : {"endpoint", "url", "api_url", "base_url"}) {
    const lang::Value* value = kwargs.find(key);
    if (!value) continue;
    std::string endpoint = strip_quotes(lang::str(*value));
    if (!is_copyable(endpoint)) continue;
    metadata.set("endpoint", endpoint);
    break;
  }
  for (const char* key : {"auth", "api_key", "token", "authorization"}) {
    // Only the key's presence is checked; its value is never read.
    if (!kwargs.contains(key)) continue;
    metadata.set("has_auth", true);
    break;
  }
  if (const lang::Value* value = kwargs.find("timeout")) {
    if (auto seconds = to_float(*value)) metadata.set("timeout", *seconds);
  }
  for (const char* key : {"retries", "max_retries", "retry_count"}) {
    const lang::Value* value = kwargs.find(key);
    if (!value) continue;
    auto retries = to_int(*value);
    // A value that does not convert to an integer falls through to the next spelling.
    if (!retries) continue;
    metadata.set("max_retries", *retries);
    break;
  }
  return out;
}

}  // namespace kestrun::scanner::ast_scanner

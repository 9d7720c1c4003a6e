// Raw HTTP posts to an LLM service: an HTTP client call whose URL names a known LLM interface or
// a local model server and whose arguments show an LLM request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lang/value.h"
#include "scanner/core/ast_scanner/detection/dotted_name.h"

namespace kestrun::scanner::ast_scanner {

struct HttpEndpointMatch {
  std::string provider;
  std::string url;
};

// `arguments` is the call's argument record (positional_args, keyword_args, constants).
std::optional<HttpEndpointMatch> match_http_llm_endpoint(std::string_view call_string,
                                                         const lang::Value& arguments);
std::optional<HttpEndpointMatch> match_http_llm_endpoint(const CallText& call,
                                                         const lang::Value& arguments);
// The rule's first test: a call of an HTTP client (requests.post, httpx.post, urllib.request,
// http.client). Lets a caller skip rendering the arguments of every other call.
bool is_http_client_call(const CallText& call);

}  // namespace kestrun::scanner::ast_scanner

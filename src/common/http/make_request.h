// One request without a client: no session, no default headers, no retry, no redirect
// followed, and a simpler mapping of failures than the client's (every one a NetworkError but a
// refused key).
#pragma once

#include <string>

#include "host/http.h"
#include "lang/value.h"

namespace kestrun::common::http {

// The decoded reply body, or an empty map for an empty body.
lang::Value make_request(std::string method, std::string url, lang::Value headers,
                         host::Argument json_data, host::Argument files, lang::Value timeout);

}  // namespace kestrun::common::http

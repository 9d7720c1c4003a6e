// Every reply of the cloud API becomes the caller's result or the package error it stands
// for. The one place where status codes and the service's error bodies are read.
#pragma once

#include <string_view>

#include "host/http.h"
#include "lang/value.h"

namespace kestrun::common::http {

// The decoded body for 200, 201, 202 and 204 (an empty map for an empty body or one that is
// not JSON); raises the mapped package error for every other status.
lang::Value handle_response(const host::Reply& reply);

// The reply body as the mapping reads it: the JSON value, or an empty map when the body is
// empty or not JSON.
lang::Value decoded_body(const host::HttpReply& reply);

}  // namespace kestrun::common::http

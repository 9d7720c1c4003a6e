#include "common/http/make_request.h"

#include "lang/repr.h"

namespace kestrun::common::http {

namespace {

using lang::Value;

[[noreturn]] void network_error(const std::string& message,
                                std::shared_ptr<const host::HostObject> context) {
  throw host::HostPackageError("NetworkError", message, Value::dict(), nullptr, std::move(context));
}

}  // namespace

Value make_request(std::string method, std::string url, Value headers, host::Argument json_data,
                   host::Argument files, Value timeout) {
  const Value timeout_seconds = timeout;
  try {
    host::Reply reply = host::http_transport().request(
        host::HttpCall{std::move(method), std::move(url), std::move(json_data), nullptr,
                       std::move(files), std::move(headers), std::move(timeout)});
    if (reply->status_code() == 401) {
      throw lang::PackageError("AuthenticationError", "Invalid API key or unauthorized");
    }
    reply->raise_for_status();
    return reply->content_empty() ? Value::dict() : reply->json();
  } catch (const host::HttpFailure& failure) {
    const host::HttpFailure::Kinds& kinds = failure.kinds();
    if (kinds.timeout) {
      network_error("Request timeout after " + lang::str(timeout_seconds) + "s",
                    failure.original());
    }
    if (kinds.connection) {
      network_error(std::string("Connection failed: ") + failure.what(), failure.original());
    }
    if (kinds.http_error) {
      network_error(std::string("HTTP error: ") + failure.what(), failure.original());
    }
    network_error(std::string("Request failed: ") + failure.what(), failure.original());
  }
}

}  // namespace kestrun::common::http

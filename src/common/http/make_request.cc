#include "common/http/make_request.h"

#include <string>
#include <vector>

#include "common/secrets/redaction.h"
#include "common/secrets/remembered_secrets.h"
#include "lang/repr.h"

namespace kestrun::common::http {

namespace {

using lang::Value;

// The library's error stays the context, hidden: its text and its own context may show the
// request's address or a header value.
[[noreturn]] void network_error(const std::string& message,
                                std::shared_ptr<const host::HostObject> context) {
  throw host::HostPackageError("NetworkError", message, Value::dict(), nullptr, std::move(context),
                               host::HostPackageError::Context::kHidden);
}

// The library's status check lets a redirect pass, and it comes back unfollowed: it fails the
// call as an error status does, in the library's words for one.
void raise_for_status(const host::HttpReply& reply) {
  const int64_t status = reply.status_code();
  if (status >= 300 && status < 400) {
    reply.raise_http_error(std::to_string(status) + " Redirection: " + reply.reason() +
                           " for url: " + reply.url());
  }
  reply.raise_for_status();
}

}  // namespace

Value make_request(std::string method, std::string url, Value headers, host::Argument json_data,
                   host::Argument files, Value timeout) {
  const Value timeout_seconds = timeout;
  const std::vector<std::string> secrets =
      secrets::request_secrets(url, secrets::credential_header_values(headers));
  const secrets::HeldSecrets held(secrets);
  try {
    host::Reply reply = host::http_transport().request(
        host::HttpCall{std::move(method), std::move(url), std::move(json_data), nullptr,
                       std::move(files), std::move(headers), std::move(timeout)});
    if (reply->status_code() == 401) {
      throw lang::PackageError("AuthenticationError", "Invalid API key or unauthorized");
    }
    raise_for_status(*reply);
    return reply->content_empty() ? Value::dict() : reply->json();
  } catch (const host::HttpFailure& failure) {
    const host::HttpFailure::Kinds& kinds = failure.kinds();
    if (kinds.timeout) {
      network_error("Request timeout after " + lang::str(timeout_seconds) + "s",
                    failure.original());
    }
    const std::string text = secrets::redact(failure.what(), secrets);
    if (kinds.connection) network_error("Connection failed: " + text, failure.original());
    if (kinds.http_error) network_error("HTTP error: " + text, failure.original());
    network_error("Request failed: " + text, failure.original());
  }
}

}  // namespace kestrun::common::http

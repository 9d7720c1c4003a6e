#include "common/http/http_client.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/http/reply_mapping.h"
#include "common/secrets/redaction.h"
#include "host/clock.h"
#include "lang/repr.h"

namespace kestrun::common::http {

namespace {

using lang::Value;

constexpr int64_t kDefaultRetryWait = 5;
constexpr int64_t kLongestRetryWait = 30;

// The wait before the retry: the service's hint when it is a positive number, at most 30
// seconds; 5 otherwise (a hint that is negative or not a number counts as none).
Value retry_wait(const Value& hint) {
  if (hint.is_int() && hint.as_int() > 0) {
    return hint.as_int() > kLongestRetryWait ? Value(kLongestRetryWait) : hint;
  }
  if (hint.is_float() && hint.as_float() > 0) {
    return hint.as_float() > kLongestRetryWait ? Value(kLongestRetryWait) : hint;
  }
  if (hint.is_bigint() && hint.as_bigint().decimal[0] != '-') return Value(kLongestRetryWait);
  return Value(kDefaultRetryWait);
}

// The library's time-out and connection failures as the package's errors; any other
// request error too on the first attempt. Everything else leaves unchanged. The library's
// error stays the context, hidden: its text and its own context may show a secret.
void report_transport_failure(const host::HttpFailure& failure, const Value& timeout,
                              const std::string& base_url,
                              const std::vector<std::string>& secrets, bool first_attempt) {
  const host::HttpFailure::Kinds& kinds = failure.kinds();
  std::optional<std::pair<std::string, std::string>> error;
  if (kinds.timeout) {
    error.emplace("TimeoutError", "Request timed out after " + lang::str(timeout) + " seconds");
  } else if (kinds.connection) {
    error.emplace("NetworkError", "Failed to connect to " + base_url + ": " + failure.what());
  } else if (first_attempt && kinds.request_error) {
    error.emplace("NetworkError", std::string("Request failed: ") + failure.what());
  }
  if (!error) return;
  throw host::HostPackageError(error->first, secrets::redact(error->second, secrets), Value::dict(),
                               nullptr, failure.original(),
                               host::HostPackageError::Context::kHidden);
}

class ReplyMapping : public ReplyHandler {
 public:
  Value handle(const host::Reply& reply) override { return handle_response(reply); }
  std::optional<Value> unavailable_hint(const std::exception& error) override {
    const auto* package = dynamic_cast<const host::HostPackageError*>(&error);
    if (!package || package->class_name() != "ServiceUnavailableError") return std::nullopt;
    return package->keywords().get_or("retry_after", Value());
  }
};

}  // namespace

ReplyHandler& reply_mapping() {
  static ReplyMapping mapping;  // holds nothing
  return mapping;
}

HttpClient::HttpClient(std::string_view base_url, Value api_key, Value timeout,
                       std::string user_agent)
    : api_key(std::move(api_key)), timeout(std::move(timeout)), user_agent(std::move(user_agent)) {
  size_t end = base_url.find_last_not_of('/');
  this->base_url = std::string(base_url.substr(0, end == std::string_view::npos ? 0 : end + 1));
  session = host::http_transport().open_session();
  Value headers = Value::dict();
  headers["Content-Type"] = "application/json";
  headers["User-Agent"] = this->user_agent;
  if (this->api_key) headers["Authorization"] = "Bearer " + lang::str(this->api_key);
  session->update_headers(headers);
  // From now on, not at the first request: a program may log its key or address before.
  made_with_ = secrets::HeldSecrets(secrets_of_call(headers));
}

void HttpClient::set_base_url(std::string url) {
  base_url = std::move(url);
  hold_attributes();
}

void HttpClient::set_api_key(Value key) {
  api_key = std::move(key);
  hold_attributes();
}

void HttpClient::hold_attributes() {
  holds_now_ = secrets::HeldSecrets(
      secrets::request_secrets(base_url, {api_key ? lang::str(api_key) : std::string()}));
}

std::vector<std::string> HttpClient::secrets_of_call(const Value& headers) const {
  std::vector<std::string> credentials = secrets::credential_header_values(headers);
  credentials.insert(credentials.begin(), api_key ? lang::str(api_key) : std::string());
  return secrets::request_secrets(base_url, std::move(credentials));
}

template <typename Attempt>
auto HttpClient::with_retry(const Value& call_timeout, const Value& headers,
                            ReplyHandler& replies, Attempt attempt)
    -> decltype(attempt()) {
  const std::vector<std::string> secrets = secrets_of_call(headers);
  const secrets::HeldSecrets held(secrets);
  Value wait;
  try {
    return attempt();
  } catch (const host::HttpFailure& failure) {
    report_transport_failure(failure, call_timeout, base_url, secrets, true);
    throw;
  } catch (const std::exception& error) {
    std::optional<Value> hint = replies.unavailable_hint(error);
    if (!hint) throw;
    wait = retry_wait(*hint);
  }
  host::sleep(wait);
  try {
    return attempt();
  } catch (const host::HttpFailure& failure) {
    report_transport_failure(failure, call_timeout, base_url, secrets, false);
    throw;
  }
}

Value HttpClient::request(std::string_view method, std::string_view endpoint,
                          const CallArguments& arguments, ReplyHandler& replies) {
  host::HttpCall call{std::string(method),
                      base_url + std::string(endpoint),
                      arguments.json,
                      arguments.params,
                      arguments.files,
                      session->headers(),
                      arguments.timeout ? arguments.timeout : timeout};
  if (arguments.headers) {
    for (const auto& [name, value] : arguments.headers.as_dict()) call.headers[name] = value;
  }
  // None rather than removal: the library would otherwise merge the session's JSON content
  // type back in, over the multipart one.
  if (arguments.files && arguments.files->truthy()) call.headers["Content-Type"] = Value();
  return with_retry(call.timeout, call.headers, replies,
                    [&] { return replies.handle(session->request(call)); });
}

host::Reply HttpClient::post_raw(std::string_view endpoint, host::Argument json,
                                 host::Argument params, const Value& call_timeout,
                                 ReplyHandler& replies) {
  host::HttpCall call{
      "POST",  base_url + std::string(endpoint),     std::move(json), std::move(params), nullptr,
      Value(), call_timeout ? call_timeout : timeout};
  return with_retry(call.timeout, session->headers(), replies, [&] {
    host::Reply reply = session->post(call);
    // A redirect comes back unfollowed and is no answer: the mapping fails it.
    if (reply->status_code() >= 300) replies.handle(reply);
    return reply;
  });
}

}  // namespace kestrun::common::http

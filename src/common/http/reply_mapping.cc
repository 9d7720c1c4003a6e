/*
 * Turns each cloud API reply into either its decoded body or a thrown package error.
 * handle_response decodes the body with decoded_body and takes its "detail" as the error message,
 * falling back to kUnknownError. It then picks a raise_* helper by status code. Each helper reads
 * its own body fields and builds a keyword dict. The 503 and catch-all helpers attach the reply to
 * a HostPackageError; the 401, 403, 400 and 429 paths throw a plain PackageError.
 */
#include "common/http/reply_mapping.h"

#include <cmath>
#include <optional>
#include <string>

#include "common/config/config_constants.h"
#include "lang/repr.h"

namespace kestrun::common::http {

namespace {

using lang::Value;

// A detail equal to this text is treated as absent by the 401 and 429 paths, whether the body
// omitted it or sent this exact text.
constexpr std::string_view kUnknownError = "Unknown error";

// Where a deactivated account is told to go: the account page of the service's web
// application, the one deployment setting that holds that application's address.
std::string account_page_url() { return std::string(config::kSignupUrl) + "/account"; }

// A body that decoded to a list, string or number has no keys, so every lookup on it gives the
// fallback.
Value get(const Value& data, std::string_view key, Value fallback = Value()) {
  return data.is_dict() ? data.get_or(key, std::move(fallback)) : fallback;
}

// int(value) as the interpreter converts a header value; nullopt where it raises.
std::optional<Value> to_int(const Value& value) {
  // Floats truncate toward zero (2.9 gives 2), booleans give 0 or 1, and infinity or NaN gives
  // nullopt; any other kind also gives nullopt.
  switch (value.kind()) {
    case Value::Kind::Str:
      return lang::parse_int(value.as_str());
    case Value::Kind::Int:
    case Value::Kind::BigInt:
      return value;
    case Value::Kind::Bool:
      return Value(value.as_bool() ? 1 : 0);
    case Value::Kind::Float:
      if (!std::isfinite(value.as_float())) return std::nullopt;
      return Value(static_cast<int64_t>(value.as_float()));
    default:
      return std::nullopt;
  }
}

// The "Retry-After" header as a number of seconds. nullopt: the header cannot be read as an
// integer; None: no hint (absent or 0).
std::optional<Value> retry_after_header(const host::HttpReply& reply) {
  // An absent header defaults to 0, so it becomes None rather than nullopt. "120" gives 120, while
  // text that lang::parse_int rejects gives nullopt.
  std::optional<Value> seconds = to_int(reply.header("Retry-After", Value(0)));
  if (!seconds) return std::nullopt;
  if (*seconds == Value(0)) return Value();
  return seconds;
}

// A map detail carries its own "message"; otherwise its text form is the message.
Value message_of_map_detail(const Value& error_msg) {
  // For example, {"code": 5} has no "message" key, so its text form becomes the message.
  return error_msg.get_or("message", Value(lang::str(error_msg)));
}

// lang::str turns a non-string detail, such as a list or number, into message text.
[[noreturn]] void raise(std::string class_name, const Value& message,
                        Value keywords = Value::dict()) {
  throw lang::PackageError(std::move(class_name), lang::str(message), std::move(keywords));
}

[[noreturn]] void raise_with_reply(std::string class_name, const std::string& message,
                                   Value keywords, const host::Reply& reply) {
  throw host::HostPackageError(std::move(class_name), message, std::move(keywords), reply);
}

// A dict body without "message" uses "Access forbidden". Only an "account_deactivated" error with
// a falsy message gets the fallback text that names the account page.
[[noreturn]] void raise_forbidden(const Value& data) {
  if (!data.is_dict())
    raise("AuthenticationError", "Access forbidden. Check your API key permissions.");
  Value message = data.get_or("message", "Access forbidden");
  if (get(data, "error", "") == Value("account_deactivated")) {
    if (message) raise("AccountDeactivatedError", message);
    raise("AccountDeactivatedError",
          "Your account has been deactivated. Contact support or visit " + account_page_url());
  }
  raise("AuthenticationError", message);
}

// The size error prefers "detail" over "message". Its dataset_size and max_allowed keywords are
// None when the body lacks them.
[[noreturn]] void raise_bad_request(const Value& data, const Value& error_msg) {
  if (get(data, "error", "") == Value("dataset_too_large")) {
    Value message = data.get_or("detail", data.get_or("message", "Dataset too large"));
    Value keywords = Value::dict();
    keywords["dataset_size"] = data.get_or("dataset_size", Value());
    keywords["max_allowed"] = data.get_or("max_allowed", Value());
    raise("DatasetTooLargeError", message, keywords);
  }
  raise("ValidationError", error_msg.is_dict() ? message_of_map_detail(error_msg) : error_msg);
}

// A header that reads as an integer, or is absent (None), settles the hint. The body's fields are
// read only when the header is not an integer and the body is a dict.
[[noreturn]] void raise_too_many_requests(const host::HttpReply& reply, const Value& data,
                                          const Value& error_msg) {
  std::optional<Value> header_hint = retry_after_header(reply);
  Value hint;
  if (header_hint) {
    hint = *header_hint;
  } else if (data.is_dict()) {
    Value retry_after = data.get_or("retry_after", Value());
    // A falsy retry_after, such as 0 or None, defers to retry_after_seconds.
    hint = retry_after ? retry_after : data.get_or("retry_after_seconds", Value());
  }

  // A map detail gives its own message. A truthy detail other than the fallback is used as is.
  // Otherwise the body's message is used, or the fixed quota text.
  Value message;
  if (error_msg.is_dict()) {
    message = message_of_map_detail(error_msg);
  } else if (error_msg && !(error_msg == Value(kUnknownError))) {
    message = error_msg;
  } else {
    message = get(data, "message", "Quota or rate limit exceeded");
  }

  // The two quota errors carry usage keywords but no retry_after; only RateLimitError receives the
  // hint.
  Value error_type = get(data, "error", "");
  Value keywords = Value::dict();
  if (error_type == Value("token_quota_exceeded")) {
    keywords["current_tokens"] = data.get_or("current_tokens_used", Value());
    keywords["predicted_tokens"] = data.get_or("predicted_tokens", Value());
    keywords["token_limit"] = data.get_or("token_quota_limit", Value());
    keywords["service"] = data.get_or("service", Value());
    raise("TokenQuotaExceededError", message, keywords);
  }
  if (error_type == Value("quota_exceeded")) {
    keywords["current_usage"] = data.get_or("current_usage", Value());
    keywords["quota_limit"] = data.get_or("quota_limit", Value());
    keywords["service"] = data.get_or("service", Value());
    raise("QuotaExceededError", message, keywords);
  }
  keywords["retry_after"] = hint;
  raise("RateLimitError", message, keywords);
}

[[noreturn]] void raise_unavailable(const host::Reply& reply, const Value& data,
                                    const Value& error_msg) {
  // Here an unreadable header and an absent one both become None, so either falls back to the
  // body's retry_after_seconds.
  Value hint = retry_after_header(*reply).value_or(Value());
  if (hint.is_none()) hint = get(data, "retry_after_seconds");
  Value keywords = Value::dict();
  keywords["retry_after"] = hint;
  raise_with_reply("ServiceUnavailableError",
                   "Service temporarily unavailable: " + lang::str(error_msg), keywords, reply);
}

// status_code travels as a keyword, so callers can tell a 404 from a 502 under the same class.
[[noreturn]] void raise_api_error(const std::string& prefix, const host::Reply& reply,
                                  const Value& error_msg) {
  Value keywords = Value::dict();
  keywords["status_code"] = Value(reply->status_code());
  raise_with_reply("APIError", prefix + lang::str(error_msg), keywords, reply);
}

}  // namespace

// Only a failure of kind value_error, meaning the body is not JSON, becomes an empty map; any
// other failure is rethrown.
Value decoded_body(const host::HttpReply& reply) {
  if (reply.content_empty()) return Value::dict();
  try {
    return reply.json();
  } catch (const host::HttpFailure& failure) {
    if (!failure.kinds().value_error) throw;
    return Value::dict();
  }
}

// Every raise helper is [[noreturn]], so no case falls through to the next one.
Value handle_response(const host::Reply& reply) {
  Value data = decoded_body(*reply);
  Value error_msg = get(data, "detail", Value(kUnknownError));

  const int64_t status = reply->status_code();
  switch (status) {
    case 200:
    case 201:
    case 202:
    case 204:
      // Success returns whatever decoded, including a non-dict JSON value.
      return data;
    case 401:
      if (error_msg == Value(kUnknownError))
        raise("AuthenticationError", "Invalid or expired API key");
      raise("AuthenticationError", "Invalid or expired API key: " + lang::str(error_msg));
    case 403:
      raise_forbidden(data);
    case 400:
      raise_bad_request(data, error_msg);
    case 429:
      raise_too_many_requests(*reply, data, error_msg);
    case 503:
      raise_unavailable(reply, data, error_msg);
    default:
      // For example, 502 gives "Server error: ..." and 404 gives "Request failed: ...". A 3xx
      // status also lands here as "Request failed".
      raise_api_error(status >= 500 ? "Server error: " : "Request failed: ", reply, error_msg);
  }
}

}  // namespace kestrun::common::http

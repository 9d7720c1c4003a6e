// The cloud API client: one session with the default headers of every call, endpoint paths
// joined to a base address, a time-out per call, no redirect followed, one retry after a
// service-unavailable reply, and transport failures reported as the package's errors.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/secrets/remembered_secrets.h"
#include "host/http.h"
#include "lang/value.h"

namespace kestrun::common::http {

inline constexpr int64_t kDefaultTimeout = 300;
inline constexpr std::string_view kDefaultUserAgent = "kestrun-sdk/1.0.0";

// The arguments of one call that the client hands on to the session.
struct CallArguments {
  host::Argument json;
  host::Argument params;
  host::Argument files;
  lang::Value headers;  // extra headers (a map of texts) or None
  lang::Value timeout;  // seconds; None or 0: the client's
};

// How a reply becomes the call's result: the mapping of reply_mapping.h, or a client's own
// replacement of it, whose errors may then be of its own making.
class ReplyHandler {
 public:
  virtual ~ReplyHandler() = default;
  virtual lang::Value handle(const host::Reply& reply) = 0;
  // The retry hint (None when there is none) of an error that says the service is
  // unavailable; nothing for any other error.
  virtual std::optional<lang::Value> unavailable_hint(const std::exception& error) = 0;
};

// The mapping of reply_mapping.h.
ReplyHandler& reply_mapping();

class HttpClient {
 public:
  // Opens the session and sets its default headers; every trailing "/" of base_url goes.
  HttpClient(std::string_view base_url, lang::Value api_key, lang::Value timeout,
             std::string user_agent);

  // The decoded reply body; raises the mapped package error for an error reply.
  lang::Value request(std::string_view method, std::string_view endpoint, const CallArguments& call,
                      ReplyHandler& replies = reply_mapping());
  // A POST with only the session's headers: the reply itself below status 300.
  host::Reply post_raw(std::string_view endpoint, host::Argument json, host::Argument params,
                       const lang::Value& timeout, ReplyHandler& replies = reply_mapping());
  void close() { session->close(); }
  // The attributes set after construction; their secrets are remembered at once.
  void set_base_url(std::string url);
  void set_api_key(lang::Value key);

  std::string base_url;
  lang::Value api_key;
  lang::Value timeout;
  std::string user_agent;
  std::shared_ptr<host::HttpSession> session;

 private:
  void hold_attributes();
  // What the error texts of a call with these headers must not show.
  std::vector<std::string> secrets_of_call(const lang::Value& headers) const;
  // One attempt, and the one retry when the service says it is unavailable; `headers` are the
  // call's, for the secrets its failures and the library's log lines must not show.
  template <typename Attempt>
  auto with_retry(const lang::Value& timeout, const lang::Value& headers, ReplyHandler& replies,
                  Attempt attempt)
      -> decltype(attempt());

  // The secrets of the client as it was made (its session keeps sending that key), and of the
  // key and address set since, remembered while the client lives.
  secrets::HeldSecrets made_with_;
  secrets::HeldSecrets holds_now_;
};

}  // namespace kestrun::common::http

// kestrun.common.http: the cloud API client. Converts arguments, calls the core in
// src/common/http/, converts the answers back.
#include <pybind11/pybind11.h>

#include "common/http/http_client.h"
#include "common/http/make_request.h"
#include "common/http/reply_mapping.h"
#include "host/declared_signatures.h"
#include "host/http_objects.h"
#include "host/module_init.h"
#include "host/overrides.h"
#include "host/py_value.h"

using namespace pybind11::literals;

namespace kestrun::bind {

namespace {

namespace http = common::http;
using http::HttpClient;

// _handle_response as the class defines it; set when the class is made.
const NativeMethods* own_reply_handler = nullptr;

// _handle_response through the instance, for a class or an instance that replaces it. Its
// answer goes back to the caller as the very object it returned, whatever it is, so the core
// never sees it.
class InstanceReplies : public http::ReplyHandler {
 public:
  explicit InstanceReplies(py::handle self) : self_(self) {}

  // The returned empty Value is discarded by the caller here. The real result is whatever the
  // Python method returned, kept in `answer_`.
  lang::Value handle(const host::Reply& reply) override {
    answer_ = self_.attr("_handle_response")(unwrap(reply));
    return lang::Value();
  }
  // Its own errors are the interpreter's: the retry reads the hint of the error raised.
  std::optional<lang::Value> unavailable_hint(const std::exception& error) override {
    // A Python exception raised inside the overriding method reaches C++ as `error_already_set`.
    // Any other exception is judged by the core mapping.
    const auto* raised = dynamic_cast<const py::error_already_set*>(&error);
    if (!raised) return http::reply_mapping().unavailable_hint(error);
    py::object unavailable =
        py::module_::import("kestrun.common.exceptions").attr("ServiceUnavailableError");
    // `matches` is an isinstance test, so subclasses of `ServiceUnavailableError` also lead to the
    // retry. Returning nullopt makes the core rethrow the error.
    if (!raised->matches(unavailable)) return std::nullopt;
    // A missing `retry_after` gives None. `retry_wait` then turns it into the 5-second default.
    return from_python(py::getattr(raised->value(), "retry_after", py::none()));
  }
  // The answer to the reply that ended the call.
  py::object answer() const { return answer_; }

 private:
  py::handle self_;
  py::object answer_;
};

// Converts the arguments once, up front. `from_pystr` and `from_python` may raise before the core
// is reached. `cast` raises if `self` is not an `HTTPClient`.
py::object request(py::object self, py::object method, py::object endpoint, py::object json,
                   py::object params, py::object files, py::object headers, py::object timeout) {
  HttpClient& client = self.cast<HttpClient&>();
  const http::CallArguments call{wrap_argument(json), wrap_argument(params), wrap_argument(files),
                                 from_python(headers), from_python(timeout)};
  // Fast path: the class's own `_handle_response` is in effect, so the core maps each reply
  // itself. Its decoded body is converted to a Python value.
  if (own_reply_handler->all_native(self)) {
    return to_python(client.request(from_pystr(method), from_pystr(endpoint), call));
  }
  // `replies` lives on this frame only for the call. Its `self_` handle borrows `self`, which the
  // caller keeps alive meanwhile.
  InstanceReplies replies(self);
  client.request(from_pystr(method), from_pystr(endpoint), call, replies);
  // After a retry this is the second attempt's answer, because each `handle` overwrites `answer_`.
  return replies.answer();
}

// get, post, put, patch and delete go through the instance's `request`.
void bind_verb(py::class_<HttpClient, std::shared_ptr<HttpClient>>& cls, const char* name,
               const char* method) {
  cls.def(
      name,
      [method](py::object self, py::object endpoint, py::kwargs kwargs) {
        // Dispatches through the instance's `request` attribute, so a subclass override of
        // `request` is honoured. Keyword arguments pass through unchecked.
        return self.attr("request")(method, endpoint, **kwargs);
      },
      "endpoint"_a);
}

void bind_client(py::module_& m) {
  // `dynamic_attr` lets an instance be given attributes, such as its own `_handle_response`, which
  // `all_native` then sees.
  py::class_<HttpClient, std::shared_ptr<HttpClient>> cls(m, "HTTPClient", py::dynamic_attr());
  cls.attr("DEFAULT_TIMEOUT") = http::kDefaultTimeout;
  cls.def(py::init([](py::object base_url, py::object api_key, py::object timeout,
                      py::object user_agent) {
            return std::make_shared<HttpClient>(from_pystr(base_url), from_python(api_key),
                                                from_python(timeout), from_pystr(user_agent));
          }),
          "base_url"_a, "api_key"_a = py::none(), "timeout"_a = http::kDefaultTimeout,
          "user_agent"_a = std::string(http::kDefaultUserAgent));
  // Both the `base_url` and `api_key` setters go through the client's setters, which remember the
  // new secrets at once for redaction.
  cls.def_property(
      "base_url", [](const HttpClient& c) { return to_pystr(c.base_url); },
      [](HttpClient& c, py::object value) { c.set_base_url(from_pystr(value)); });
  cls.def_property(
      "api_key", [](const HttpClient& c) { return to_python(c.api_key); },
      [](HttpClient& c, py::object value) { c.set_api_key(from_python(value)); });
  // A `timeout` of None or 0 here makes per-call timeouts fall back to nothing. Calls without
  // their own timeout use this value.
  cls.def_property(
      "timeout", [](const HttpClient& c) { return to_python(c.timeout); },
      [](HttpClient& c, py::object value) { c.timeout = from_python(value); });
  cls.def_property(
      "user_agent", [](const HttpClient& c) { return to_pystr(c.user_agent); },
      [](HttpClient& c, py::object value) { c.user_agent = from_pystr(value); });
  cls.def_property(
      "session", [](const HttpClient& c) { return unwrap(c.session); },
      [](HttpClient& c, py::object value) { c.session = wrap_session(value); });

  cls.def("request", &request, "method"_a, "endpoint"_a, "json"_a = py::none(),
          "params"_a = py::none(), "files"_a = py::none(), "headers"_a = py::none(),
          "timeout"_a = py::none());
  bind_verb(cls, "get", "GET");
  bind_verb(cls, "post", "POST");
  bind_verb(cls, "put", "PUT");
  bind_verb(cls, "patch", "PATCH");
  bind_verb(cls, "delete", "DELETE");
  cls.def(
      "post_raw",
      [](py::object self, py::object endpoint, py::object json, py::object params,
         py::object timeout) {
        HttpClient& client = self.cast<HttpClient&>();
        if (own_reply_handler->all_native(self)) {
          // Gives back the reply object itself, not a decoded body. The core has already failed a
          // reply with status 300 or above.
          return unwrap(client.post_raw(from_pystr(endpoint), wrap_argument(json),
                                        wrap_argument(params), from_python(timeout)));
        }
        InstanceReplies replies(self);
        return unwrap(client.post_raw(from_pystr(endpoint), wrap_argument(json),
                                      wrap_argument(params), from_python(timeout), replies));
      },
      "endpoint"_a, "json"_a = py::none(), "params"_a = py::none(), "timeout"_a = py::none());
  cls.def(
      "_handle_response",
      [](const HttpClient&, py::object response) {
        // The class's own mapping, used by `all_native` callers through the core and reachable
        // from subclasses through `super()`.
        return to_python(http::handle_response(wrap_reply(response)));
      },
      "response"_a);
  cls.def("close", &HttpClient::close);
  cls.def("__enter__", [](py::object self) { return self; });
  cls.def(
      "__exit__", [](py::object self, py::object, py::object, py::object) { self.attr("close")(); },
      "exc_type"_a, "exc_val"_a, "exc_tb"_a);
  // Leaked: it lives as long as the class, that is the interpreter.
  own_reply_handler = new NativeMethods(cls, {"_handle_response"});
}

}  // namespace

}  // namespace kestrun::bind

PYBIND11_MODULE(wirecall, m) {
  using namespace kestrun::bind;
  // Host services are set up first, since the bindings below convert values through them.
  init_host_services(m);
  m.attr("requests") = py::module_::import("requests");
  bind_client(m);
  define_headers_only_classes(m);
  m.def(
      "make_request",
      [](py::object method, py::object url, py::object headers, py::object json_data,
         py::object files, py::object timeout) {
        return to_python(http::make_request(from_pystr(method), from_pystr(url),
                                            from_python(headers), wrap_argument(json_data),
                                            wrap_argument(files), from_python(timeout)));
      },
      "method"_a, "url"_a, "headers"_a = py::none(), "json_data"_a = py::none(),
      "files"_a = py::none(), "timeout"_a = 30);
  kestrun::bind::declare_signatures(m);
}

// HTTP transport through the interpreter's `requests` (installed by the bindings). The core
// decides headers, retries and how replies map to errors; the transport only sends, and
// hands back the library's own objects opaquely so that callers in Python receive them.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lang/errors.h"
#include "lang/value.h"

namespace kestrun::host {

// An object of the interpreter that the core carries without looking inside (a reply, an
// error, an argument passed through to the library).
class HostObject {
 public:
  virtual ~HostObject();
  // The interpreter's object itself. Every extension module has its own copy of the binding
  // types, so the binding side reaches the object through this, never through a cast.
  virtual void* native() const = 0;
};

// A call argument handed to the library unchanged (a JSON body, a query map, files).
class HostArgument : public virtual HostObject {
 public:
  virtual bool truthy() const = 0;
};
using Argument = std::shared_ptr<const HostArgument>;  // nullptr: None

// A reply: a `requests.Response`, or any object with its attributes.
class HttpReply : public virtual HostObject {
 public:
  virtual int64_t status_code() const = 0;
  // headers.get(name, fallback), as the reply's header map answers it.
  virtual lang::Value header(std::string_view name, lang::Value fallback) const = 0;
  virtual bool content_empty() const = 0;
  // The library's JSON decoding of the body; its failures are HttpFailure.
  virtual lang::Value json() const = 0;
  // raise_for_status(); an error status is an HttpFailure of kind http_error.
  virtual void raise_for_status() const = 0;
  // The library's HTTP error with this text, for this reply, as an HttpFailure of kind
  // http_error: what raise_for_status() raises, for a status it lets pass.
  virtual void raise_http_error(const std::string& message) const = 0;
  // The reason phrase and the address as raise_for_status() writes them in its text.
  virtual std::string reason() const = 0;
  virtual std::string url() const = 0;
};
using Reply = std::shared_ptr<const HttpReply>;

// Anything the interpreter raised while sending or decoding (interruptions and exit requests
// excepted: they pass untouched). The kinds say which of the library's classes the error
// is an instance of; `original` raises the very object again.
class HttpFailure : public std::runtime_error {
 public:
  struct Kinds {
    bool timeout = false;        // requests.Timeout (connect or read)
    bool connection = false;     // requests.ConnectionError
    bool http_error = false;     // requests.HTTPError
    bool request_error = false;  // requests.RequestException
    bool value_error = false;    // ValueError (the JSON decoder's error is one)
    bool key_error = false;      // KeyError
  };

  HttpFailure(Kinds kinds, const std::string& text, std::shared_ptr<const HostObject> original)
      : std::runtime_error(text), kinds_(kinds), original_(std::move(original)) {}
  ~HttpFailure() override;  // out of line: one type identity for every module

  const Kinds& kinds() const { return kinds_; }
  const std::shared_ptr<const HostObject>& original() const { return original_; }

 private:
  Kinds kinds_;
  std::shared_ptr<const HostObject> original_;
};

// A package error that carries interpreter objects: the reply it stands for (its
// `response` keyword) and the error being handled when it was raised (its context).
class HostPackageError : public lang::PackageError {
 public:
  // A hidden context is kept but not shown in a traceback, as `raise ... from None` does: for
  // a library error whose text may hold a secret of the request.
  enum class Context { kShown, kHidden };

  HostPackageError(std::string class_name, const std::string& message, lang::Value keywords,
                   Reply response, std::shared_ptr<const HostObject> context = nullptr,
                   Context shown = Context::kShown)
      : lang::PackageError(std::move(class_name), message, std::move(keywords)),
        response_(std::move(response)),
        context_(std::move(context)),
        context_hidden_(shown == Context::kHidden) {}
  ~HostPackageError() override;

  const Reply& response() const { return response_; }
  const std::shared_ptr<const HostObject>& context() const { return context_; }
  bool context_hidden() const { return context_hidden_; }

 private:
  Reply response_;
  std::shared_ptr<const HostObject> context_;
  bool context_hidden_;
};

// One call as the library's request functions take it, all by keyword, with no redirect
// followed: a redirect would send the body and the credential headers again, to another host
// too, or turn the call into a GET whose reply reads as the answer.
struct HttpCall {
  std::string method;
  std::string url;
  Argument json;
  Argument params;
  Argument files;
  lang::Value headers;  // a map of texts, or None
  lang::Value timeout;  // seconds
};

// A `requests.Session`, owned by one client.
class HttpSession : public virtual HostObject {
 public:
  // dict(session.headers)
  virtual lang::Value headers() const = 0;
  // session.headers.update(entries)
  virtual void update_headers(const lang::Value& entries) = 0;
  // session.request(method=, url=, json=, params=, files=, headers=, timeout=,
  //                 allow_redirects=False)
  virtual Reply request(const HttpCall& call) = 0;
  // session.post(url, json=, params=, timeout=, allow_redirects=False)
  virtual Reply post(const HttpCall& call) = 0;
  virtual void close() = 0;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // A session whose requests carry no authorisation but their headers: no ~/.netrc entry, no
  // user information of the address, also on a redirect.
  virtual std::shared_ptr<HttpSession> open_session() = 0;
  // One call in a session that lives for it alone, as requests.request(method=, url=, headers=,
  // json=, files=, timeout=, allow_redirects=False) makes one, the headers the only
  // authorisation (see open_session)
  virtual Reply request(const HttpCall& call) = 0;
};

void set_http_transport(HttpTransport* transport);
// Throws RuntimeError when no transport is installed.
HttpTransport& http_transport();

}  // namespace kestrun::host

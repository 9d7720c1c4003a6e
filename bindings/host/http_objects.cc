#include "host/http_objects.h"

#include "host/plain_class.h"
#include "host/py_value.h"

namespace kestrun::bind {

namespace {

using lang::Value;
using namespace pybind11::literals;

// Where the session and its auth have their classes: a pickled session names them there.
constexpr const char* kClientModule = "kestrun.common.http";
constexpr const char* kAuthClass = "_HeadersOnlyAuth";
constexpr const char* kSessionClass = "_HeadersOnlySession";

class PyObjectHolder : public virtual host::HostObject {
 public:
  explicit PyObjectHolder(py::object object) : object_(std::move(object)) {}
  const py::object& object() const { return object_; }
  void* native() const override { return object_.ptr(); }

 private:
  py::object object_;
};

class PyOriginal : public PyObjectHolder {
 public:
  using PyObjectHolder::PyObjectHolder;
};

class PyArgument : public host::HostArgument, public PyObjectHolder {
 public:
  using PyObjectHolder::PyObjectHolder;
  bool truthy() const override { return py::bool_(object()); }
};

class PyReply : public host::HttpReply, public PyObjectHolder {
 public:
  using PyObjectHolder::PyObjectHolder;
  int64_t status_code() const override { return object().attr("status_code").cast<int64_t>(); }
  Value header(std::string_view name, Value fallback) const override {
    return from_python(object().attr("headers").attr("get")(to_pystr(name), to_python(fallback)));
  }
  bool content_empty() const override { return !py::bool_(object().attr("content")); }
  Value json() const override {
    return sorting_failures([&] { return from_python(object().attr("json")()); });
  }
  void raise_for_status() const override {
    sorting_failures([&] { object().attr("raise_for_status")(); });
  }
  void raise_http_error(const std::string& message) const override {
    sorting_failures([&] {
      py::object error = py::module_::import("requests.exceptions")
                             .attr("HTTPError")(to_pystr(message), py::arg("response") = object());
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
      throw py::error_already_set();
    });
  }
  std::string reason() const override {
    return sorting_failures([&] {
      py::object reason = object().attr("reason");
      if (py::isinstance<py::bytes>(reason)) {
        try {
          reason = reason.attr("decode")("utf-8");
        } catch (py::error_already_set& error) {
          if (!error.matches(PyExc_UnicodeDecodeError)) throw;
          reason = reason.attr("decode")("iso-8859-1");
        }
      }
      return from_pystr(py::str(reason));
    });
  }
  std::string url() const override {
    return sorting_failures([&] { return from_pystr(py::str(object().attr("url"))); });
  }
};

py::object pyobject(const std::shared_ptr<const host::HostObject>& object) {
  if (!object) return py::none();
  return py::reinterpret_borrow<py::object>(static_cast<PyObject*>(object->native()));
}

class PySession : public host::HttpSession, public PyObjectHolder {
 public:
  using PyObjectHolder::PyObjectHolder;
  Value headers() const override { return from_python(py::dict(object().attr("headers"))); }
  void update_headers(const Value& entries) override {
    object().attr("headers").attr("update")(to_python(entries));
  }
  host::Reply request(const host::HttpCall& call) override {
    return sorting_failures([&] {
      return wrap_reply(object().attr("request")(
          py::arg("method") = to_pystr(call.method), py::arg("url") = to_pystr(call.url),
          py::arg("json") = pyobject(call.json), py::arg("params") = pyobject(call.params),
          py::arg("files") = pyobject(call.files), py::arg("headers") = to_python(call.headers),
          py::arg("timeout") = to_python(call.timeout), py::arg("allow_redirects") = false));
    });
  }
  host::Reply post(const host::HttpCall& call) override {
    return sorting_failures([&] {
      return wrap_reply(object().attr("post")(
          py::arg("url") = to_pystr(call.url), py::arg("json") = pyobject(call.json),
          py::arg("params") = pyobject(call.params), py::arg("timeout") = to_python(call.timeout),
          py::arg("allow_redirects") = false));
    });
  }
  void close() override { object().attr("close")(); }
};

// The library's own redirect handling, less the ~/.netrc look-up for the new address: the
// "Authorization" header goes when the redirect leaves the host and stays otherwise.
void keep_authorization_on_host(py::handle session, py::handle prepared, py::handle response) {
  py::object headers = prepared.attr("headers");
  if (headers.contains("Authorization") &&
      py::bool_(session.attr("should_strip_auth")(response.attr("request").attr("url"),
                                                  prepared.attr("url")))) {
    headers.attr("__delitem__")("Authorization");
  }
}

// A new session of the HTTP library that sends no authorisation but what the headers of its
// requests carry: the library would put a ~/.netrc entry or the address's user information over
// a bearer key, on redirects too. Proxies and CA bundles from the environment still apply.
py::object headers_only_session() {
  py::object library_class = py::module_::import("requests").attr("Session");
  py::object own_class = py::module_::import(kClientModule).attr(kSessionClass);
  if (library_class.is(own_class.attr("__base__"))) return own_class();
  // A class put in the library's place (a test's double) still makes the session; its own
  // attributes then hold the rule, which a copy of it loses.
  py::object session = library_class();
  session.attr("auth") = headers_only_auth();
  py::weakref owner(session);
  session.attr("rebuild_auth") = py::cpp_function(
      [owner](py::object prepared, py::object response) {
        keep_authorization_on_host(owner(), prepared, response);
      },
      py::name("rebuild_auth"));
  return session;
}

// requests, looked up at each call: a Python object in a static would outlive the interpreter,
// and tests may replace the library's functions.
class PyTransport : public host::HttpTransport {
 public:
  std::shared_ptr<host::HttpSession> open_session() override {
    return wrap_session(headers_only_session());
  }
  host::Reply request(const host::HttpCall& call) override {
    return sorting_failures([&] {
      return wrap_reply(
          py::module_::import("requests")
              .attr("request")(
                  py::arg("method") = to_pystr(call.method), py::arg("url") = to_pystr(call.url),
                  py::arg("headers") = to_python(call.headers),
                  py::arg("json") = pyobject(call.json), py::arg("files") = pyobject(call.files),
                  py::arg("timeout") = to_python(call.timeout), py::arg("allow_redirects") = false,
                  py::arg("auth") = headers_only_auth()));
    });
  }
};

bool is_instance(py::handle error, const char* module, const char* name) {
  return PyObject_IsInstance(error.ptr(), py::module_::import(module).attr(name).ptr()) == 1;
}

void translate_host_errors(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const host::HttpFailure& failure) {
    PyErr_SetRaisedException(pyobject(failure.original()).release().ptr());
  } catch (const host::HostPackageError& e) {
    py::object cls = py::module_::import("kestrun.common.exceptions").attr(e.class_name().c_str());
    py::dict keywords = to_python(e.keywords());
    if (e.response()) keywords["response"] = pyobject(e.response());
    py::object instance = cls(to_pystr(e.what()), **keywords);
    if (e.context()) {
      PyException_SetContext(instance.ptr(), pyobject(e.context()).release().ptr());
      // No cause and __suppress_context__ set: what `raise ... from None` leaves.
      if (e.context_hidden()) PyException_SetCause(instance.ptr(), nullptr);
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
  }
}

}  // namespace

py::object headers_only_auth() { return py::module_::import(kClientModule).attr(kAuthClass)(); }

void define_headers_only_classes(py::module_& module) {
  const std::string module_name = py::str(module.attr("__name__"));
  // Any auth given keeps the library from reading ~/.netrc and from taking the address's user
  // information; this one leaves the request as its headers made it.
  py::object auth_class =
      make_plain_class(module_name.c_str(), kAuthClass,
                       py::make_tuple(py::module_::import("requests.auth").attr("AuthBase")),
                       "Sends no authorisation but what the request's headers carry.");
  define_method(
      auth_class, "__call__", [](py::object, py::object r) { return r; }, "r"_a);
  module.attr(kAuthClass) = auth_class;

  // Methods on the class rather than the instance: the library's copies and pickles of a
  // session keep only its attributes.
  py::object session_class = make_plain_class(
      module_name.c_str(), kSessionClass,
      py::make_tuple(py::module_::import("requests").attr("Session")),
      "A session that sends no authorisation but what the headers of its requests carry.");
  // Leaked with the class, which lives as long as the interpreter.
  define_method(session_class, "__init__", [session_class](py::object self) {
    py::module_::import("builtins").attr("super")(session_class, self).attr("__init__")();
    self.attr("auth") = headers_only_auth();
  });
  define_method(
      session_class, "rebuild_auth",
      [](py::object self, py::object prepared_request, py::object response) {
        keep_authorization_on_host(self, prepared_request, response);
      },
      "prepared_request"_a, "response"_a);
  module.attr(kSessionClass) = session_class;
}

host::Reply wrap_reply(py::object reply) { return std::make_shared<PyReply>(std::move(reply)); }

std::shared_ptr<host::HttpSession> wrap_session(py::object session) {
  return std::make_shared<PySession>(std::move(session));
}

host::Argument wrap_argument(py::object argument) {
  if (argument.is_none()) return nullptr;
  return std::make_shared<PyArgument>(std::move(argument));
}

std::shared_ptr<const host::HostObject> wrap_object(py::object object) {
  return std::make_shared<PyOriginal>(std::move(object));
}

py::object unwrap(const std::shared_ptr<const host::HostObject>& object) {
  return pyobject(object);
}

void throw_http_failure(py::error_already_set& error) {
  // Interruptions and exit requests are no failure of the call: they pass unchanged.
  if (!error.matches(PyExc_Exception)) throw;
  py::object value = error.value();
  host::HttpFailure::Kinds kinds;
  kinds.timeout = is_instance(value, "requests.exceptions", "Timeout");
  kinds.connection = is_instance(value, "requests.exceptions", "ConnectionError");
  kinds.http_error = is_instance(value, "requests.exceptions", "HTTPError");
  kinds.request_error = is_instance(value, "requests.exceptions", "RequestException");
  kinds.value_error = error.matches(PyExc_ValueError);
  kinds.key_error = error.matches(PyExc_KeyError);
  std::string text = from_pystr(py::str(value));
  auto original = std::make_shared<PyOriginal>(value);
  throw host::HttpFailure(kinds, text, std::move(original));
}

// Leaked on purpose: installed once per module, holds no Python object.
void install_http_transport() {
  static PyTransport transport;
  host::set_http_transport(&transport);
  py::register_exception_translator(&translate_host_errors);
}

}  // namespace kestrun::bind

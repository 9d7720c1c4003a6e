#include "host/http_objects.h"

#include "host/py_value.h"

namespace kestrun::bind {

namespace {

using lang::Value;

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
          py::arg("timeout") = to_python(call.timeout)));
    });
  }
  host::Reply post(const host::HttpCall& call) override {
    return sorting_failures([&] {
      return wrap_reply(object().attr("post")(
          py::arg("url") = to_pystr(call.url), py::arg("json") = pyobject(call.json),
          py::arg("params") = pyobject(call.params), py::arg("timeout") = to_python(call.timeout)));
    });
  }
  void close() override { object().attr("close")(); }
};

// requests, looked up at each call: a Python object in a static would outlive the interpreter,
// and tests may replace the library's functions.
class PyTransport : public host::HttpTransport {
 public:
  std::shared_ptr<host::HttpSession> open_session() override {
    return wrap_session(
        authorized_by_headers_only(py::module_::import("requests").attr("Session")()));
  }
  host::Reply request(const host::HttpCall& call) override {
    return sorting_failures([&] {
      return wrap_reply(py::module_::import("requests")
                            .attr("request")(py::arg("method") = to_pystr(call.method),
                                             py::arg("url") = to_pystr(call.url),
                                             py::arg("headers") = to_python(call.headers),
                                             py::arg("json") = pyobject(call.json),
                                             py::arg("files") = pyobject(call.files),
                                             py::arg("timeout") = to_python(call.timeout),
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

py::object headers_only_auth() {
  // Any auth given keeps the library from reading ~/.netrc and from taking the address's user
  // information; this one leaves the request as its headers made it.
  return py::cpp_function([](py::object request) { return request; }, py::name("headers_only"));
}

py::object authorized_by_headers_only(py::object session) {
  session.attr("auth") = headers_only_auth();
  // The library's own redirect handling, less the ~/.netrc look-up for the new address: the
  // "Authorization" header goes when the redirect leaves the host and stays otherwise.
  py::weakref owner(session);
  session.attr("rebuild_auth") = py::cpp_function(
      [owner](py::object prepared, py::object response) {
        py::object headers = prepared.attr("headers");
        if (headers.contains("Authorization") &&
            py::bool_(owner().attr("should_strip_auth")(response.attr("request").attr("url"),
                                                        prepared.attr("url")))) {
          headers.attr("__delitem__")("Authorization");
        }
      },
      py::name("rebuild_auth"));
  return session;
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

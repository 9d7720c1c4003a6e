// The extension module surveyhub (public name kestrun.scanner.scanner): ScanResult and the
// scanner service KestrunScanner. The instance's attributes and methods, and the neighbours
// the service uses, are looked up at every use.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "host/declared_signatures.h"
#include "host/host_error.h"
#include "host/http_objects.h"
#include "host/module_init.h"
#include "host/py_import.h"
#include "host/py_path.h"
#include "host/py_value.h"
#include "lang/clock.h"
#include "scanner/scanner/scan_result.h"
#include "scanner/scanner/scanner_service.h"

namespace py = pybind11;

namespace {

namespace core = kestrun::scanner::scanner;
using namespace kestrun::bind;  // the host helpers: conversions, imports, calls
using kestrun::lang::HostError;
using kestrun::lang::Value;

struct ScanResultBase {};
struct ScannerBase {};

// Imports `name` from kestrun.common on each call instead of keeping the object, so the
// project-context, dirty-state and scan-state helpers are whatever that module holds when the core
// asks for them.
py::object common_name(const char* name) {
  return kestrun::bind::import_name("kestrun.common", name);
}

// Gives the core scanner its view of one KestrunScanner instance and of this module. Each override
// does its Python work inside guarded_call, and where the core needs a step it calls back into the
// instance's own method, such as _log or _upload_files, so a subclass that replaces that method is
// honoured.
class InstanceHost : public core::ScannerHost {
 public:
  // Both handles are borrowed. Each bound method below builds an InstanceHost on its stack for one
  // call, while the caller holds self.
  InstanceHost(py::handle self, py::handle module) : self_(self), module_(module) {}

  // Reads the attribute as the instance answers it now, through properties and subclass overrides
  // included. A missing attribute is an AttributeError raised inside guarded_call.
  Value get(std::string_view attribute) override {
    return guarded_call([&] { return from_python(self_.attr(name(attribute))); });
  }
  void set(std::string_view attribute, const Value& value) override {
    guarded_call([&] { py::setattr(self_, name(attribute), to_python(value)); });
  }
  // Goes through self._log, which is bound below to core::log. Without an override, the message
  // makes a round trip back into the core; with one, the subclass receives the core's messages.
  void log(std::string_view message) override {
    guarded_call([&] { self_.attr("_log")(to_pystr(message)); });
  }
  void ensure_configured() override {
    guarded_call([&] { self_.attr("_ensure_configured")(); });
  }
  Value generate_scan_id() override {
    return guarded_call([&] { return from_python(self_.attr("_generate_scan_id")()); });
  }
  Value run_pipeline_method(const std::string& repo_path, const std::string& output_dir) override {
    return guarded_call([&] {
      return from_python(
          self_.attr("_run_local_pipeline")(to_pypath(repo_path), to_pypath(output_dir)));
    });
  }
  void write_scan_context(const std::string& output_dir, const Value& scan_id,
                          const std::string& repo_path) override {
    guarded_call([&] {
      self_.attr("_write_scan_context")(to_pypath(output_dir), to_python(scan_id),
                                        to_pypath(repo_path));
    });
  }
  Value upload_files(const Value& scan_id, const std::string& output_dir,
                     const Value& files) override {
    // The second callable picks the HostError kind when the upload raises. requests'
    // ConnectionError, looked up through this module's requests attribute at that moment, gives
    // Connection; any other Python error gives Other.
    return guarded_call(
        [&] {
          return from_python(self_.attr("_upload_files")(to_python(scan_id), to_pypath(output_dir),
                                                         to_python(files)));
        },
        [&](py::error_already_set& error) {
          // matches() also accepts subclasses, so a ConnectTimeout, which requests derives from
          // ConnectionError, counts as Connection too.
          return error.matches(module_.attr("requests").attr("exceptions").attr("ConnectionError"))
                     ? HostError::Kind::Connection
                     : HostError::Kind::Other;
        });
  }

  void capture_project_context(const std::optional<std::string>& path) override {
    guarded_call([&] {
      py::object capture = common_name("get_customer_project_context");
      // Without a path, the helper is called with no arguments, so its own default applies. A
      // given path is passed as the keyword path. project_context() reads the stored result back.
      py::object context = path ? capture(py::arg("path") = to_pystr(*path)) : capture();
      py::setattr(self_, "_project_context", context);
    });
  }
  std::optional<Value> project_context() override {
    return guarded_call([&]() -> std::optional<Value> {
      py::object context = self_.attr("_project_context");
      // None yields an empty optional. Any other object must offer to_dict(), and its result is
      // what the core gets.
      if (context.is_none()) return std::nullopt;
      return from_python(context.attr("to_dict")());
    });
  }
  void show_dirty_state_warning() override {
    guarded_call([&] { common_name("show_dirty_state_warning")("scan"); });
  }

  // Reads from the module, not the instance, so DEFAULT_BACKEND_URL or UPLOAD_TIMEOUT_SECONDS can
  // be reassigned on the module, by tests for example, and the core sees the new value.
  Value module_constant(std::string_view constant) override {
    return guarded_call([&] { return from_python(module_.attr(name(constant))); });
  }
  Value get_config(const Value& overrides) override {
    return guarded_call([&] {
      // The overrides are turned into a dict and spread as keyword arguments, so their keys must
      // be names that get_config accepts; the same holds for the two keyword calls below.
      py::dict keywords = to_python(overrides);
      return from_python(module_.attr("get_config")(**keywords));
    });
  }
  void ensure_output_dirs() override {
    guarded_call([&] { module_.attr("ensure_output_dirs")(self_.attr("_config")); });
  }
  void update_scan_state(const Value& keyword_arguments) override {
    guarded_call([&] {
      py::dict keywords = to_python(keyword_arguments);
      common_name("update_scan_state")(**keywords);
    });
  }
  Value run_local_pipeline(const Value& keyword_arguments) override {
    return guarded_call([&] {
      py::dict keywords = to_python(keyword_arguments);
      return from_python(
          py::module_::import("kestrun.scanner.pipeline").attr("run_local_pipeline")(**keywords));
    });
  }
  std::string signup_url() override {
    return guarded_call([&] {
      py::module_ config = py::module_::import("kestrun.common.config");
      return from_pystr(py::str(config.attr("KESTRUN_SIGNUP_URL")));
    });
  }
  // Sends every part in one multipart POST. It returns the status together with a callable that
  // parses the reply body only when the core asks for it. A Python error on the way becomes a
  // HostError.
  core::UploadReply post_files(const std::string& url,
                               const std::vector<std::pair<std::string, std::string>>& headers,
                               const std::vector<core::UploadPart>& parts,
                               double timeout) override {
    py::list files;
    py::dict header_map;
    // A header name given twice keeps its last value, since the names become dictionary keys.
    for (const auto& [header, value] : headers) header_map[to_pystr(header)] = to_pystr(value);
    py::object response;
    // Every opened file is closed on every path out, a failed open or request included; they are
    // held here, since the request and the files' own code may change the list of parts.
    std::vector<py::object> opened;
    auto close_all = [&opened] {
      for (const py::object& file : opened) file.attr("close")();
    };
    try {
      py::object open = py::module_::import("builtins").attr("open");
      for (const core::UploadPart& part : parts) {
        py::object file = open(to_pystr(part.path), "rb");
        // The file is recorded before its tuple is built, so close_all reaches it even if building
        // the tuple raises.
        opened.push_back(file);
        // Every part goes under the same form field, files, with its own file name and a JSON
        // content type; requests takes a list of such pairs for repeated fields.
        files.append(py::make_tuple(
            "files", py::make_tuple(to_pystr(part.file_name), file, "application/json")));
      }
      // One request whatever the reply: a redirect would send the files and the key again, or
      // turn the POST into a GET whose reply reads as an accepted upload.
      response = module_.attr("requests")
                     .attr("post")(to_pystr(url), py::arg("files") = files,
                                   py::arg("headers") = header_map, py::arg("timeout") = timeout,
                                   py::arg("auth") = kestrun::bind::headers_only_auth(),
                                   py::arg("allow_redirects") = false);
    } catch (py::error_already_set& error) {
      close_all();
      // Only Exception subclasses are converted. KeyboardInterrupt, SystemExit and other errors
      // that derive only from BaseException propagate unchanged once the files are closed.
      if (!error.matches(PyExc_Exception)) throw;
      bool connection =
          error.matches(module_.attr("requests").attr("exceptions").attr("ConnectionError"));
      throw kestrun::bind::to_host_error(
          error, connection ? HostError::Kind::Connection : HostError::Kind::Other);
    }
    close_all();
    int status = response.attr("status_code").cast<int>();
    // The lambda holds its own reference to the response, so the body can still be parsed after
    // post_files returns. A body that is not JSON raises only when the callable runs, inside
    // guarded_call.
    return {status, [response] {
              return guarded_call([&] { return from_python(response.attr("json")()); });
            }};
  }

 private:
  static py::str name(std::string_view text) { return to_pystr(text); }

  py::handle self_;
  py::handle module_;
};

// A plain class (instances keep their attributes in __dict__; subclasses work) whose methods
// are the functions below.
py::object make_class(py::module_& m, const char* name) {
  py::dict namespace_;
  namespace_["__module__"] = "kestrun.scanner.scanner";
  // Calls the three-argument form of type with object as the only base, which is the runtime
  // equivalent of a class statement.
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  py::object cls = type(name,
                        py::make_tuple(py::reinterpret_borrow<py::object>(
                            reinterpret_cast<PyObject*>(&PyBaseObject_Type))),
                        namespace_);
  m.attr(name) = cls;
  return cls;
}

// Bound like a Python function (instancemethod), not as a method of a pybind11 class; pybind11
// takes any function named __init__ for the constructor of C++ state, so that one is named
// "initialize" inside.
template <typename Function, typename... Extra>
void method(py::object& cls, const char* name, Function&& function, const Extra&... extra) {
  const char* inner_name = std::string_view(name) == "__init__" ? "initialize" : name;
  py::cpp_function wrapped(std::forward<Function>(function), py::name(inner_name), extra...);
  // A builtin function does not bind self when looked up through an instance, so it is wrapped in
  // an instancemethod, which passes the instance as the first argument. PyInstanceMethod_New
  // returns a new reference, hence reinterpret_steal.
  cls.attr(name) = py::reinterpret_steal<py::object>(PyInstanceMethod_New(wrapped.ptr()));
}

template <typename Function>
void read_only(py::object& cls, const char* name, Function&& function) {
  py::object property = py::module_::import("builtins").attr("property");
  // Reading the property calls the getter with the instance. Since there is no setter, assigning
  // raises AttributeError.
  cls.attr(name) = property(py::cpp_function(std::forward<Function>(function)));
}

std::string text_of(py::handle value) { return from_pystr(py::str(value)); }

void define_scan_result(py::module_& m) {
  py::object cls = make_class(m, "ScanResult");
  method(
      cls, "__init__",
      [](py::object self, py::object status, py::object project_name, py::object scan_id,
         py::object local_output_dir, py::object files_generated, py::object files_uploaded,
         py::object upload_response, py::object error) {
        py::setattr(self, "status", status);
        py::setattr(self, "project_name", project_name);
        py::setattr(self, "scan_id", scan_id);
        py::setattr(self, "local_output_dir", local_output_dir);
        py::setattr(self, "files_generated", files_generated);
        py::setattr(self, "files_uploaded", files_uploaded);
        py::setattr(self, "upload_response", upload_response);
        py::setattr(self, "error", error);
        // The timestamp is not a parameter: it is taken from the clock when the result is made.
        py::setattr(self, "timestamp", to_pystr(kestrun::lang::clock::now_isoformat_local()));
      },
      py::arg("self"), py::arg("status"), py::arg("project_name"), py::arg("scan_id"),
      py::arg("local_output_dir"), py::arg("files_generated"), py::arg("files_uploaded"),
      py::arg("upload_response") = py::none(), py::arg("error") = py::none());
  method(
      cls, "to_dict",
      [](py::object self) {
        py::dict out;
        // Keys follow core::kScanResultFields in order, and values are read from the instance at
        // call time, so later assignments show. A field the instance lacks raises AttributeError.
        for (std::string_view field : core::kScanResultFields) {
          py::str key = to_pystr(field);
          out[key] = self.attr(key);
        }
        return out;
      },
      py::arg("self"));
  method(
      cls, "__repr__",
      [](py::object self) {
        // Uses repr() of status and scan_id and the count of files_uploaded, so files_uploaded
        // must support len().
        return to_pystr(core::scan_result_text(text_of(py::repr(self.attr("status"))),
                                               text_of(py::repr(self.attr("scan_id"))),
                                               py::len(self.attr("files_uploaded"))));
      },
      py::arg("self"));
}

void define_scanner(py::module_& m) {
  py::object cls = make_class(m, "KestrunScanner");
  py::handle module = m;
  method(
      cls, "__init__",
      [module](py::object self, py::object project_name, py::object config, py::kwargs) {
        // Stored before construct runs, so any host call during construct that reads _config, such
        // as ensure_output_dirs, finds it.
        py::setattr(self, "_config", config);
        InstanceHost host(self, module);
        core::construct(host, from_python(project_name), from_python(config));
      },
      py::arg("self"), py::arg("project_name") = py::none(), py::arg("_config") = py::none());
  method(
      cls, "configure",
      [module](py::object self, py::object api_key, py::object project_name, py::object backend_url,
               py::object local_output_dir, py::object kestrun_intelligence, py::object environment,
               py::object debug, py::object verbose) {
        InstanceHost host(self, module);
        // Every setting except verbose is converted as a Value, so None stays None; verbose is
        // reduced to its truth value.
        core::Settings settings{from_python(api_key),
                                from_python(project_name),
                                from_python(backend_url),
                                from_python(local_output_dir),
                                from_python(kestrun_intelligence),
                                from_python(environment),
                                from_python(debug),
                                static_cast<bool>(py::bool_(verbose))};
        core::configure(host, settings);
        return self;
      },
      py::arg("self"), py::arg("api_key") = py::none(), py::arg("project_name") = py::none(),
      py::arg("backend_url") = py::none(), py::arg("local_output_dir") = py::none(),
      py::arg("kestrun_intelligence") = py::none(), py::arg("environment") = py::none(),
      py::arg("debug") = py::none(), py::arg("verbose") = false);
  method(
      cls, "_log",
      [module](py::object self, py::object message) {
        InstanceHost host(self, module);
        core::log(host, text_of(message));
      },
      py::arg("self"), py::arg("message"));
  method(
      cls, "_ensure_configured",
      [module](py::object self) {
        InstanceHost host(self, module);
        core::ensure_configured(host);
      },
      py::arg("self"));
  method(
      cls, "_generate_scan_id",
      [module](py::object self) {
        InstanceHost host(self, module);
        return to_pystr(core::generate_scan_id(host));
      },
      py::arg("self"));
  method(
      cls, "scan",
      [module](py::object self, py::object repo_path, py::object skip_upload) {
        InstanceHost host(self, module);
        // skip_upload is taken by truthiness. The core returns the result fields as one Value.
        Value fields = core::scan(host, from_pypath(repo_path), is_true(skip_upload));
        py::dict keywords = to_python(fields);
        // ScanResult is looked up on the module at each call, so a replacement there is what scan
        // returns. The field names become keyword arguments and must match ScanResult's __init__
        // parameters.
        return module.attr("ScanResult")(**keywords);
      },
      py::arg("self"), py::arg("repo_path"), py::arg("skip_upload") = false);
  method(
      cls, "_run_local_pipeline",
      [module](py::object self, py::object repo_path, py::object output_dir) {
        InstanceHost host(self, module);
        return to_python(
            core::run_local_pipeline(host, from_pypath(repo_path), from_pypath(output_dir)));
      },
      py::arg("self"), py::arg("repo_path"), py::arg("output_dir"));
  method(
      cls, "_write_scan_context",
      [module](py::object self, py::object output_dir, py::object scan_id, py::object repo_path) {
        InstanceHost host(self, module);
        core::write_scan_context(host, from_pypath(output_dir), from_python(scan_id),
                                 from_pypath(repo_path));
      },
      py::arg("self"), py::arg("output_dir"), py::arg("scan_id"), py::arg("repo_path"));
  method(
      cls, "_upload_files",
      [module](py::object self, py::object scan_id, py::object output_dir, py::object files) {
        InstanceHost host(self, module);
        return to_python(core::upload_files(host, from_python(scan_id), from_pypath(output_dir),
                                            from_python(files)));
      },
      py::arg("self"), py::arg("scan_id"), py::arg("output_dir"), py::arg("files"));
  // These views of _configured, _project_name and _backend_url are read at each access; none has a
  // setter.
  read_only(cls, "is_configured", [](py::object self) { return self.attr("_configured"); });
  read_only(cls, "project_name", [](py::object self) { return self.attr("_project_name"); });
  read_only(cls, "backend_url", [](py::object self) { return self.attr("_backend_url"); });
}

void bind_names(py::module_& m, const char* module_name, std::initializer_list<const char*> names) {
  // Copies each name once, at import, unlike common_name's lookup at every use. A later
  // reassignment in the source module is not seen here.
  for (const char* name : names) m.attr(name) = kestrun::bind::import_name(module_name, name);
}

}  // namespace

PYBIND11_MODULE(surveyhub, m) {
  kestrun::bind::init_host_services(m);
  bind_names(m, "kestrun.common",
             {"DEFAULT_BACKEND_URL", "DEFAULT_SCAN_DIR", "SCAN_UPLOAD_ENDPOINT",
              "ensure_output_dirs", "get_config"});
  bind_names(m, "kestrun.common.exceptions", {"ConfigurationError", "ScanError", "UploadError"});
  // Kept as a module attribute, because the host reaches requests.post and its ConnectionError
  // through module.requests, where they can be replaced.
  m.attr("requests") = py::module_::import("requests");
  // Seconds for connecting and for each wait on the reply; tests shorten it.
  m.attr("UPLOAD_TIMEOUT_SECONDS") = 60;
  define_scan_result(m);
  define_scanner(m);
  // Runs last, once every function and class is on the module.
  kestrun::bind::declare_signatures(m);
}

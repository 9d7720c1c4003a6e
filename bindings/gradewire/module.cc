// kestrun.eval.client: the evaluation API's client and job handle. The core in
// src/eval/client/ decides every path, body and check; this file makes the calls it names
// on the client's HTTP client and models, which live in the interpreter.
#include <pybind11/pybind11.h>

#include "eval/client/async_start.h"
#include "eval/client/endpoints.h"
#include "eval/client/job_wait.h"
#include "eval/client/project_resolution.h"
#include "eval/client/settings.h"
#include "host/declared_signatures.h"
#include "host/http_objects.h"
#include "host/module_init.h"
#include "host/py_value.h"
#include "lang/repr.h"

using namespace pybind11::literals;

namespace kestrun::bind {

namespace {

using lang::Value;
namespace core = eval::client;

// Set as the `__module__` of both built classes, so their repr and qualified names show the public
// path.
constexpr const char* kPublicModule = "kestrun.eval.client";
// Set once in module init, before any method can call `module_name`.
PyObject* client_module = nullptr;  // borrowed: the module lives as long as the process

// A name of the client module's namespace, read at call time so that callers may replace it.
py::object module_name(const char* name) {
  // Reads from this extension's own namespace at each call, so a replaced `HTTPClient`,
  // `get_config` or model class is the one used.
  return py::reinterpret_borrow<py::module_>(client_module).attr(name);
}

py::object job_status_class() {
  // Imported from the models module at each call, not from the client namespace.
  return py::module_::import("kestrun.eval.models").attr("JobStatus");
}

core::ClientView view(py::handle self) {
  // A fresh snapshot at each request of the instance's API version, project name and OpenAI key,
  // so changes to those attributes apply to the next request.
  return core::ClientView{from_python(self.attr("API_VERSION")),
                          from_python(self.attr("_project_name")),
                          from_python(self.attr("_openai_api_key"))};
}

py::object model_class(const std::string& name) {
  // JobStatus comes from the models module. Every other model name comes from this module's
  // namespace.
  return name == "JobStatus" ? job_status_class() : module_name(name.c_str());
}

// One request of the endpoint through the client's HTTP client, its reply made a model.
py::object send(py::handle self, const core::Endpoint& endpoint) {
  py::object http = self.attr("_http");
  py::str path = to_pystr(endpoint.path);
  py::object reply;
  // A raw reply posts the body as `json`, even when it is None, and returns whatever `post_raw`
  // gives, without model conversion.
  if (endpoint.shape == core::ReplyShape::RawReply) {
    return http.attr("post_raw")(path, "json"_a = to_python(endpoint.body));
  } else if (endpoint.verb == core::Verb::Get) {
    // The `params` and `json` keywords are passed only when the endpoint has a query or a body.
    // Otherwise the call carries the path alone.
    reply = endpoint.query.is_none()
                ? http.attr("get")(path)
                : http.attr("get")(path, "params"_a = to_python(endpoint.query));
  } else {
    reply = endpoint.body.is_none() ? http.attr("post")(path)
                                    : http.attr("post")(path, "json"_a = to_python(endpoint.body));
  }
  // A Model reply goes through the named class's `from_dict`. A ModelList is converted element by
  // element. Any other shape is returned as the HTTP client gave it.
  switch (endpoint.shape) {
    case core::ReplyShape::Model:
      return model_class(endpoint.model).attr("from_dict")(reply);
    case core::ReplyShape::ModelList: {
      py::object from_dict = model_class(endpoint.model).attr("from_dict");
      py::list models;
      for (py::handle element : reply) models.append(from_dict(element));
      return models;
    }
    default:
      return reply;
  }
}

core::EvaluationRequest evaluation(py::handle items, py::handle metrics, py::handle project_name,
                                   py::handle run_name, py::handle metadata,
                                   py::handle openai_api_key) {
  return core::EvaluationRequest{from_python(items),        from_python(metrics),
                                 from_python(project_name), from_python(run_name),
                                 from_python(metadata),     from_python(openai_api_key)};
}

// ---- the client ----

// Empty pybind11 bases of the two classes: a method named __init__ is only accepted on a
// class the binding library made. The state itself lives in the instance __dict__.
struct ClientState {
  // The key material from resolve_settings, kept in the C++ part of the instance for as long as
  // the client lives.
  common::secrets::HeldSecrets keys;  // remembered while the client lives
};
struct HandleState {};

template <typename State>
py::object state_class(py::module_& m, const char* name) {
  // `py::dynamic_attr` gives instances a `__dict__`, which every attribute set in `init_client`
  // and `init_handle` needs.
  return py::class_<State>(m, name, py::dynamic_attr()).def(py::init<>());
}

void init_client(py::object self, py::object api_key, py::object project_name, py::object base_url,
                 py::object timeout, py::object openai_api_key, py::object config) {
  // The base's `__init__` must run first to construct the C++ ClientState. Without it, the cast
  // below fails.
  py::type::of<ClientState>().attr("__init__")(self);
  core::ClientArguments arguments{from_python(api_key), from_python(project_name),
                                  from_python(base_url), from_python(timeout),
                                  from_python(openai_api_key)};
  // When the core finds overrides, a new config is built by the module's `get_config` with those
  // keywords, replacing the one passed in.
  std::optional<Value> overrides = core::config_overrides(arguments, from_python(config));
  if (overrides) {
    py::dict keywords = to_python(*overrides);
    config = module_name("get_config")(**keywords);
  }
  core::ClientSettings settings = core::resolve_settings(
      arguments, from_python(config), from_python(module_name("DEFAULT_BACKEND_URL")));
  self.cast<ClientState&>().keys = std::move(settings.keys);
  self.attr("_config") = config;
  self.attr("_api_key") = to_python(settings.api_key);
  self.attr("_project_name") = to_python(settings.project_name);
  self.attr("_base_url") = to_python(settings.base_url);
  // Stored exactly as given, not taken from the resolved settings.
  self.attr("_timeout") = timeout;
  self.attr("_openai_api_key") = to_python(settings.openai_api_key);
  py::dict http_keywords = to_python(settings.http_keywords);
  self.attr("_http") = module_name("HTTPClient")(**http_keywords);
  // Each client starts with an empty project-name cache, filled in by `_resolve_project_id`.
  self.attr("_project_cache") = py::dict();
}

// The ProjectDirectory the core resolves names through. It reads and replaces the client's
// `_project_cache` dict and calls the client's `list_projects`. It borrows the client and lives
// only for one `resolve_project_id` call.
class ClientProjects : public core::ProjectDirectory {
 public:
  explicit ClientProjects(py::handle client) : client_(client) {}
  std::optional<Value> cached_id(const Value& name) override {
    py::object cache = client_.attr("_project_cache");
    py::object key = to_python(name);
    if (!cache.contains(key)) return std::nullopt;
    return from_python(cache[key]);
  }
  std::vector<std::pair<Value, Value>> list_projects() override {
    std::vector<std::pair<Value, Value>> projects;
    for (py::handle project : client_.attr("list_projects")()) {
      projects.emplace_back(from_python(project.attr("name")), from_python(project.attr("id")));
    }
    return projects;
  }
  void replace_cache(const Value& cache) override {
    // The core's whole cache replaces the attribute; entries are never merged in place.
    client_.attr("_project_cache") = to_python(cache);
  }

 private:
  py::handle client_;
};

py::object resolve_project_id(py::object self, py::object project_name, py::object refresh) {
  ClientProjects projects(self);
  // `refresh` is taken through truthiness.
  return to_python(
      core::resolve_project_id(projects, from_python(project_name), py::bool_(refresh)));
}

// The project id of an administration method: the effective name, resolved.
Value project_id(py::handle self, py::handle project_name) {
  Value name = core::required_project(view(self), from_python(project_name));
  // Resolution goes through the instance's `_resolve_project_id` attribute, so an override on a
  // subclass or instance is used.
  return from_python(self.attr("_resolve_project_id")(to_python(name)));
}

py::object evaluate_async(py::object self, py::object dataset, py::object metrics,
                          py::object project_name, py::object run_name, py::object metadata,
                          py::object openai_api_key) {
  // Imported before any request is sent, so a failing models import raises before the server is
  // contacted.
  job_status_class();
  core::EvaluationRequest request =
      evaluation(dataset, metrics, project_name, run_name, metadata, openai_api_key);
  py::object raw = send(self, core::evaluate_async(view(self), request));
  host::Reply reply = wrap_reply(raw);
  Value decoded = core::decode_start_reply(*reply);
  py::object job_handle = module_name("JobHandle");
  // The core decides from the reply whether the job was accepted. An accepted job gets a handle
  // that polls later. Otherwise the reply already holds the result, and the handle is built
  // completed.
  if (core::job_accepted(*reply)) {
    core::JobStart job = core::accepted_job(decoded, request.items);
    return job_handle("client"_a = self, "job_id"_a = to_python(job.job_id),
                      "job_type"_a = "evaluation", "total_items"_a = to_python(job.total_items));
  }
  py::object result = module_name("EvaluationResult").attr("from_dict")(to_python(decoded));
  core::JobStart job = core::finished_job(decoded, request.items);
  return job_handle("client"_a = self, "job_id"_a = to_python(job.job_id),
                    "job_type"_a = "evaluation", "total_items"_a = to_python(job.total_items),
                    "_completed_result"_a = result);
}

template <typename Function, typename... Extra>
void method(py::object cls, const char* name, Function&& function, const Extra&... extra) {
  // `is_method` makes the function bind as a method on the built class, and `py::name` gives it
  // its Python name.
  cls.attr(name) = py::cpp_function(std::forward<Function>(function), py::name(name),
                                    py::is_method(cls), extra...);
}

py::object make_client_class(py::object base) {
  py::dict namespace_;
  namespace_["__module__"] = kPublicModule;
  namespace_["__qualname__"] = "KestrunEvalClient";
  namespace_["API_VERSION"] = "v2";
  // Built through `type()` with the pybind11 state class as its only base, so a method named
  // `__init__` is accepted.
  py::object cls = py::module_::import("builtins")
                       .attr("type")("KestrunEvalClient", py::make_tuple(base), namespace_);
  py::none none;

  // `timeout` defaults to 300. All other settings default to None and are resolved by the core.
  method(cls, "__init__", &init_client, "api_key"_a = none, "project_name"_a = none,
         "base_url"_a = none, "timeout"_a = 300, "openai_api_key"_a = none, "_config"_a = none);
  method(cls, "_resolve_project_id", &resolve_project_id, "project_name"_a, "refresh"_a = false);
  method(cls, "list_projects",
         [](py::object self) { return send(self, core::list_projects(view(self))); });
  method(cls, "close", [](py::object self) { self.attr("_http").attr("close")(); });
  method(cls, "__enter__", [](py::object self) { return self; });
  method(
      cls, "__exit__",
      [](py::object self, py::object, py::object, py::object) { self.attr("close")(); },
      "exc_type"_a, "exc_val"_a, "exc_tb"_a);
  method(cls, "__repr__", [](py::object self) {
    return to_pystr(
        "KestrunEvalClient(project=" + lang::repr(from_python(self.attr("_project_name"))) + ")");
  });

  // Evaluation runs.
  method(cls, "validate_auth",
         [](py::object self) { return send(self, core::validate_auth(view(self))); });
  method(
      cls, "evaluate",
      [](py::object self, py::object dataset, py::object metrics, py::object project_name,
         py::object run_name, py::object metadata, py::object openai_api_key) {
        return send(self,
                    core::evaluate(view(self), evaluation(dataset, metrics, project_name, run_name,
                                                          metadata, openai_api_key)));
      },
      "dataset"_a, "metrics"_a, "project_name"_a = none, "run_name"_a = none, "metadata"_a = none,
      "openai_api_key"_a = none);
  method(
      cls, "evaluate_trace",
      [](py::object self, py::object trace, py::object metrics, py::object project_name,
         py::object run_name, py::object metadata, py::object openai_api_key) {
        return send(
            self, core::evaluate_trace(view(self), evaluation(trace, metrics, project_name,
                                                              run_name, metadata, openai_api_key)));
      },
      "trace"_a, "metrics"_a, "project_name"_a = none, "run_name"_a = none, "metadata"_a = none,
      "openai_api_key"_a = none);
  // `get_run` and `get_run_result` are the same method under two names.
  for (const char* name : {"get_run", "get_run_result"}) {
    method(
        cls, name,
        [](py::object self, py::object run_id) {
          return send(self, core::get_run(view(self), from_python(run_id)));
        },
        "run_id"_a);
  }
  method(
      cls, "get_run_metrics",
      [](py::object self, py::object run_id) {
        return send(self, core::get_run_metrics(view(self), from_python(run_id)));
      },
      "run_id"_a);
  method(
      cls, "get_run_items",
      [](py::object self, py::object run_id, py::object page, py::object page_size) {
        return send(self, core::get_run_items(view(self), from_python(run_id), from_python(page),
                                              from_python(page_size)));
      },
      "run_id"_a, "page"_a = 1, "page_size"_a = 20);
  method(
      cls, "get_item_detail",
      [](py::object self, py::object, py::object item_id) {
        return send(self, core::get_item_detail(view(self), from_python(item_id)));
      },
      "run_id"_a, "item_id"_a);
  method(
      cls, "get_trends",
      [](py::object self, py::object project_id, py::object period, py::object metrics) {
        // `metrics=None` gives an empty Value. Otherwise the items are read through
        // from_python_items.
        const Value metric_keys = metrics.is_none() ? Value() : from_python_items(metrics);
        return send(self, core::get_trends(view(self), from_python(project_id), from_python(period),
                                           metric_keys));
      },
      "project_id"_a, "period"_a = "last_7_days", "metrics"_a = none);
  method(
      cls, "compare_runs",
      [](py::object self, py::object run_ids) {
        return send(self, core::compare_runs(view(self), from_python(run_ids)));
      },
      "run_ids"_a);

  // Project and metric administration.
  method(
      cls, "create_project",
      [](py::object self, py::object name, py::object key, py::object model_name) {
        return send(self, core::create_project(view(self), from_python(name), from_python(key),
                                               from_python(model_name)));
      },
      "name"_a, "key"_a = none, "model_name"_a = none);
  method(cls, "list_metric_templates",
         [](py::object self) { return send(self, core::list_metric_templates(view(self))); });
  method(
      cls, "list_project_metrics",
      [](py::object self, py::object project_name) {
        Value id = project_id(self, project_name);
        return send(self, core::list_project_metrics(view(self), id));
      },
      "project_name"_a = none);
  method(
      cls, "add_project_metric",
      [](py::object self, py::object metric_key, py::object display_name, py::object project_name,
         py::object template_id, py::object value_type, py::object default_weight) {
        Value id = project_id(self, project_name);
        return send(self,
                    core::add_project_metric(view(self), id, from_python(metric_key),
                                             from_python(display_name), from_python(template_id),
                                             from_python(value_type), from_python(default_weight)));
      },
      "metric_key"_a, "display_name"_a, "project_name"_a = none, "template_id"_a = none,
      "value_type"_a = "numeric", "default_weight"_a = 1.0);
  method(
      cls, "get_project_stats",
      [](py::object self, py::object project_name) {
        Value id = project_id(self, project_name);
        return send(self, core::get_project_stats(view(self), id));
      },
      "project_name"_a = none);

  // Asynchronous evaluation.
  method(cls, "evaluate_async", &evaluate_async, "dataset"_a, "metrics"_a, "project_name"_a = none,
         "run_name"_a = none, "metadata"_a = none, "openai_api_key"_a = none);
  method(
      cls, "get_job_status",
      [](py::object self, py::object job_id) {
        // Imported before the request is sent, as in `evaluate_async`.
        job_status_class();
        return send(self, core::get_job_status(view(self), from_python(job_id)));
      },
      "job_id"_a);
  method(
      cls, "cancel_job",
      [](py::object self, py::object job_id) {
        return send(self, core::cancel_job(view(self), from_python(job_id)));
      },
      "job_id"_a);
  return cls;
}

// ---- the job handle ----

bool finished(py::handle handle) { return !handle.attr("_completed_result").is_none(); }

py::object completed_status(py::handle handle) {
  // A completed status is built from the handle's stored fields, with no request.
  py::dict keywords = to_python(core::completed_status_keywords(
      from_python(handle.attr("_job_id")), from_python(handle.attr("_job_type")),
      from_python(handle.attr("_total_items"))));
  return job_status_class()(**keywords);
}

// The PendingJob that `wait_for_job` polls. Each status comes from the handle's own `status`
// method, and each status goes to `on_progress` when one was given.
class PendingHandle : public core::PendingJob {
 public:
  PendingHandle(py::handle handle, py::object on_progress)
      : handle_(handle), on_progress_(std::move(on_progress)) {}
  core::HostObject status() override { return wrap_object(handle_.attr("status")()); }
  bool is_running(const core::HostObject& status) override {
    return py::bool_(unwrap(status).attr("is_running"));
  }
  void report_progress(const core::HostObject& status) override {
    if (!on_progress_.is_none()) on_progress_(unwrap(status));
  }

 private:
  py::handle handle_;
  py::object on_progress_;
};

void init_handle(py::object self, py::object client, py::object job_id, py::object job_type,
                 py::object total_items, py::object completed_result) {
  py::type::of<HandleState>().attr("__init__")(self);
  self.attr("_client") = client;
  self.attr("_job_id") = job_id;
  self.attr("_job_type") = job_type;
  self.attr("_total_items") = total_items;
  self.attr("_completed_result") = completed_result;
  self.attr("_last_status") = py::none();
}

py::object handle_status(py::object self) {
  job_status_class();  // looked up first, whatever the handle
  // A finished handle answers from its stored fields. Otherwise the client is asked, and the
  // answer is remembered in `_last_status`.
  if (finished(self)) return completed_status(self);
  py::object status = self.attr("_client").attr("get_job_status")(self.attr("_job_id"));
  self.attr("_last_status") = status;
  return status;
}

class CallerTimeLimit : public core::TimeLimit {
 public:
  explicit CallerTimeLimit(py::object timeout) : timeout_(std::move(timeout)) {}
  bool given() const override { return is_true(timeout_); }
  bool exceeded_by(double elapsed) const override { return py::float_(elapsed) > timeout_; }
  std::string text() const override { return from_pystr(py::str(timeout_)); }

 private:
  py::object timeout_;
};

py::object handle_wait(py::object self, py::object poll_interval, py::object timeout,
                       py::object on_progress) {
  // A finished handle returns its completed status at once, without polling.
  if (finished(self)) return completed_status(self);
  PendingHandle job(self, on_progress);
  CallerTimeLimit limit(std::move(timeout));
  return unwrap(core::wait_for_job(job, from_python(poll_interval), limit));
}

py::object handle_result(py::object self) {
  if (finished(self)) return self.attr("_completed_result");
  // Waits through the handle's own `wait` with its defaults, so there is no time limit. A failed
  // status raises RuntimeError with the core's message; otherwise the run result is fetched by job
  // id.
  py::object status = self.attr("wait")();
  if (py::bool_(status.attr("is_failed"))) {
    throw lang::PyError(lang::PyErrorKind::RuntimeError,
                        core::job_failure_message(from_python(status.attr("error")),
                                                  from_python(status.attr("status"))));
  }
  return self.attr("_client").attr("get_run_result")(self.attr("_job_id"));
}

py::object make_handle_class(py::object base) {
  py::dict namespace_;
  namespace_["__module__"] = kPublicModule;
  namespace_["__qualname__"] = "JobHandle";
  py::object cls =
      py::module_::import("builtins").attr("type")("JobHandle", py::make_tuple(base), namespace_);
  py::object property = py::module_::import("builtins").attr("property");
  py::none none;

  method(cls, "__init__", &init_handle, "client"_a, "job_id"_a, "job_type"_a, "total_items"_a,
         "_completed_result"_a = none);
  // Read-only properties over the stored fields.
  cls.attr("job_id") =
      property(py::cpp_function([](py::object self) { return self.attr("_job_id"); }));
  cls.attr("job_type") =
      property(py::cpp_function([](py::object self) { return self.attr("_job_type"); }));
  method(cls, "status", &handle_status);
  method(cls, "is_running", [](py::object self) -> py::object {
    if (finished(self)) return py::bool_(false);
    return self.attr("status")().attr("is_running");
  });
  method(cls, "is_completed", [](py::object self) -> py::object {
    if (finished(self)) return py::bool_(true);
    return self.attr("status")().attr("is_completed");
  });
  method(cls, "cancel", [](py::object self) -> py::object {
    // A finished handle answers with a fixed dict and sends no cancel request.
    if (finished(self)) {
      py::dict answer;
      answer["status"] = "completed";
      answer["message"] = "Job already completed";
      return answer;
    }
    return self.attr("_client").attr("cancel_job")(self.attr("_job_id"));
  });
  method(cls, "result", &handle_result);
  method(cls, "wait", &handle_wait, "poll_interval"_a = 2.0, "timeout"_a = none,
         "on_progress"_a = none);
  method(cls, "__repr__", [](py::object self) {
    return to_pystr("JobHandle(job_id=" + lang::repr(from_python(self.attr("_job_id"))) +
                    ", type=" + lang::repr(from_python(self.attr("_job_type"))) + ")");
  });
  return cls;
}

}  // namespace

}  // namespace kestrun::bind

PYBIND11_MODULE(gradewire, m) {
  using namespace kestrun::bind;
  init_host_services(m);
  // Recorded before any class is built, so `module_name` works from the first call.
  client_module = m.ptr();

  py::module_ common = py::module_::import("kestrun.common");
  // Re-exported into this namespace, where `module_name` looks them up at call time.
  for (const char* name : {"get_config", "DEFAULT_BACKEND_URL", "HTTPClient"}) {
    m.attr(name) = common.attr(name);
  }
  py::module_ exceptions = py::module_::import("kestrun.common.exceptions");
  for (const char* name : {"APIError", "AuthenticationError", "ValidationError"}) {
    m.attr(name) = exceptions.attr(name);
  }
  py::module_ models = py::module_::import("kestrun.eval.models");
  for (const char* name :
       {"AuthInfo", "EvaluationResult", "ProjectInfo", "MetricInfo", "RunMetric", "EvalItemsPage",
        "EvalItemDetail", "EvalTrendPoint", "EvalRunComparison", "CancelResponse"}) {
    m.attr(name) = models.attr(name);
  }
  // The state classes are registered as `_ClientState` and `_HandleState` and then serve as the
  // bases of the public classes.
  m.attr("KestrunEvalClient") = make_client_class(state_class<ClientState>(m, "_ClientState"));
  m.attr("JobHandle") = make_handle_class(state_class<HandleState>(m, "_HandleState"));
  // Runs last, once both classes and all re-exported names are in place.
  kestrun::bind::declare_signatures(m);
}

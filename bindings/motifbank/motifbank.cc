// kestrun.scanner.core.pattern_loader: the detection pattern catalogue. Converts arguments,
// calls the core in src/scanner/core/pattern_loader/, converts the answers back.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "host/declared_signatures.h"
#include "host/def_function.h"
#include "host/host_error.h"
#include "host/module_init.h"
#include "host/overrides.h"
#include "host/plain_class.h"
#include "host/py_document.h"
#include "host/py_path.h"
#include "host/py_value.h"
#include "host/yaml.h"
#include "live_loader.h"
#include "records.h"
#include "scanner/core/pattern_loader/pattern_loader.h"
#include "scanner/core/pattern_loader/shared_loader.h"
#include "scanner/core/pattern_loader/specificity.h"

namespace py = pybind11;
using namespace pybind11::literals;
using kestrun::bind::from_pystr;
using kestrun::bind::kCatalogueModule;
using kestrun::bind::to_pypath;
using kestrun::bind::to_pystr;
using kestrun::bind::to_python;
using kestrun::bind::motifbank::attribute;
using kestrun::bind::motifbank::LiveLoader;
namespace catalogue = kestrun::scanner::pattern_loader;
using catalogue::PatternLoader;

namespace {

// ---- conversions ----

std::optional<std::string> optional_text(py::handle object) {
  if (object.is_none()) return std::nullopt;
  return from_pystr(object);
}

py::object optional_pystr(const std::optional<std::string>& value) {
  return value ? py::object(to_pystr(*value)) : py::object(py::none());
}

py::list pylist(const std::vector<std::string>& items) {
  py::list out;
  for (const std::string& item : items) out.append(to_pystr(item));
  return out;
}

// str, bytes or os.PathLike, as the interpreter's file functions accept them.
std::string path_text(py::handle path) {
  return from_pystr(py::module_::import("os").attr("fsdecode")(path));
}

std::optional<std::string> optional_file_text(py::handle path) {
  if (path.is_none()) return std::nullopt;
  return path_text(path);
}

std::string call_text(py::handle call_string) {
  return call_string.is_none() ? std::string() : from_pystr(call_string);
}

LiveLoader& live(py::handle self) { return self.cast<LiveLoader&>(); }

py::object answer(LiveLoader& loader, const std::optional<catalogue::LLMDetectionResult>& result) {
  if (!result) return py::none();
  return kestrun::bind::motifbank::python_result(kestrun::bind::motifbank::catalogue_module(),
                                                 *result, loader.texts());
}

// ---- the loader ----

// The loading steps and the matching helpers as the class defines them, and the class; set when
// the class is made.
const kestrun::bind::NativeMethods* own_loading = nullptr;
const kestrun::bind::NativeMethods* own_matching = nullptr;
// `match` with the helpers it calls: callers outside the class ask the core directly only while
// the loader answers all of them with the class's own. Kept apart from own_matching, which
// `match` itself checks, so that a patch calling the class's own `match` still finds its direct
// path.
const kestrun::bind::NativeMethods* own_match = nullptr;
PyObject* loader_class = nullptr;

// The loader's calls through the instance, for a class that replaces one of them. The
// instance's attributes hold the state: each call is a method of the instance, and the steps'
// own changes go straight into the attributes. A match names entries by their place in the
// registry it began with, whose entry objects `entries` holds.
class InstanceCalls : public catalogue::LoaderCalls {
 public:
  explicit InstanceCalls(py::handle self, std::vector<py::object> entries = {})
      : self_(self), entries_(std::move(entries)) {}

  void load_all_patterns() override {
    guarded([&] { self_.attr("_load_all_patterns")(); });
  }
  void load_yaml_file(std::string_view path, std::string_view source) override {
    guarded([&] { self_.attr("_load_yaml_file")(to_pypath(path), to_pystr(source)); });
  }
  void load_kestrunrc_patterns(std::string_view path) override {
    guarded([&] { self_.attr("_load_kestrunrc_patterns")(to_pypath(path)); });
  }
  void merge_patterns(const kestrun::lang::DocumentNode& data, std::string_view source,
                      std::string_view) override {
    guarded([&] { self_.attr("_merge_patterns")(to_python(data.to_value()), to_pystr(source)); });
  }
  void load_fallback_patterns() override {
    guarded([&] { self_.attr("_load_fallback_patterns")(); });
  }
  void build_alias_map() override {
    guarded([&] { self_.attr("_build_alias_map")(); });
  }
  void set_version(kestrun::lang::Value version) override {
    guarded([&] { self_.attr("_version") = to_python(version); });
  }
  void add_loaded_source(std::string label) override {
    guarded([&] { self_.attr("_loaded_sources").attr("append")(to_pystr(label)); });
  }

  bool own_specificity() const override {
    return own_matching->is_native(self_, "_calculate_specificity");
  }
  int64_t calculate_specificity(std::string_view pattern, std::string_view match_string) override {
    py::object score =
        self_.attr("_calculate_specificity")(to_pystr(pattern), to_pystr(match_string));
    return py::reinterpret_steal<py::int_>(checked(PyNumber_Index(score.ptr()))).cast<int64_t>();
  }
  std::pair<std::string, std::optional<std::string>> resolve_inheritance(
      size_t entry, std::string_view call_string) override {
    py::object answer =
        self_.attr("_resolve_inheritance")(entry_object(entry), to_pystr(call_string));
    auto [provider, wrapper] = answer.cast<std::pair<py::object, py::object>>();
    return {from_pystr(provider), optional_text(wrapper)};
  }
  std::optional<std::string> check_provider_patterns(size_t entry,
                                                     std::string_view call_string) override {
    return optional_text(
        self_.attr("_check_provider_patterns")(entry_object(entry), to_pystr(call_string)));
  }
  std::string get_tracing_support(size_t entry, std::string_view resolved_provider) override {
    return from_pystr(
        self_.attr("_get_tracing_support")(entry_object(entry), to_pystr(resolved_provider)));
  }

 private:
  // Inside the loading steps' guards an error of the instance's method is logged like one of
  // their own.
  template <typename Call>
  static void guarded(Call call) {
    kestrun::bind::guarded_call(call);
  }
  static PyObject* checked(PyObject* object) {
    if (!object) throw py::error_already_set();
    return object;
  }
  py::object entry_object(size_t entry) const { return entries_.at(entry); }

  py::handle self_;
  std::vector<py::object> entries_;
};

// The class holding the core loader. The public class derives from it in Python so that
// DEFAULT_PATTERNS_FILE is read through the instance (a subclass may name another file), and
// takes its methods and properties (make_loader_class); the state lives in the instance's
// attributes.
py::class_<LiveLoader, std::shared_ptr<LiveLoader>> bind_loader_core(py::module_& m) {
  py::class_<LiveLoader, std::shared_ptr<LiveLoader>> cls(m, "_PatternLoaderCore",
                                                          py::dynamic_attr());
  cls.def(
      py::init([](py::object project_root, py::object config_file, py::object extra_patterns,
                  py::object default_patterns_file, bool load) {
        auto texts = std::make_shared<kestrun::bind::TextMemo>();
        // A project root is used as a pathlib path, which takes text and text path objects only.
        auto core = std::make_shared<PatternLoader>(
            catalogue::LoaderOptions{
                kestrun::bind::optional_path_text(project_root), optional_file_text(config_file),
                extra_patterns.is_none() ? nullptr
                                         : kestrun::bind::py_document(extra_patterns, texts),
                path_text(default_patterns_file)},
            load);
        return std::make_shared<LiveLoader>(std::move(core), std::move(texts));
      }),
      "project_root"_a, "config_file"_a, "extra_patterns"_a, "default_patterns_file"_a, "load"_a);
  cls.def_property_readonly("version", [](py::object self) { return self.attr("_version"); });
  cls.def_property_readonly("loaded_sources",
                            [](py::object self) { return self.attr("_loaded_sources"); });

  // A step calls the others through the instance when its class replaces one of them.
  cls.def("_load_all_patterns", [](py::object self) {
    if (!own_loading->all_native(self)) {
      InstanceCalls calls(self);
      return live(self).core()->load_all_patterns(calls);
    }
    live(self).change(self, [](PatternLoader& l) { l.load_all_patterns(); });
  });
  cls.def(
      "_load_yaml_file",
      [](py::object self, py::object path, py::object source) {
        const std::string file = path_text(path), name = from_pystr(source);
        if (!own_loading->all_native(self)) {
          InstanceCalls calls(self);
          return live(self).core()->load_yaml_file(file, name, calls);
        }
        live(self).change(self, [&](PatternLoader& l) { l.load_yaml_file(file, name); });
      },
      "path"_a, "source"_a);
  cls.def(
      "_load_kestrunrc_patterns",
      [](py::object self, py::object path) {
        const std::string file = path_text(path);
        if (!own_loading->all_native(self)) {
          InstanceCalls calls(self);
          return live(self).core()->load_kestrunrc_patterns(file, calls);
        }
        live(self).change(self, [&](PatternLoader& l) { l.load_kestrunrc_patterns(file); });
      },
      "path"_a);
  cls.def(
      "_merge_patterns",
      [](py::object self, py::object data, py::object source) {
        LiveLoader& loader = live(self);
        const std::string name = from_pystr(source);
        const auto document = kestrun::bind::py_document(data, loader.shared_texts());
        loader.change(self, [&](PatternLoader& l) { l.merge_patterns(*document, name); });
      },
      "data"_a, "source"_a);
  cls.def("_load_fallback_patterns", [](py::object self) {
    if (!own_loading->all_native(self)) {
      InstanceCalls calls(self);
      return live(self).core()->load_fallback_patterns(calls);
    }
    live(self).change(self, [](PatternLoader& l) { l.load_fallback_patterns(); });
  });
  cls.def("_build_alias_map", [](py::object self) {
    live(self).change(self, [](PatternLoader& l) { l.build_alias_map(); });
  });

  cls.def(
      "match",
      [](py::object self, py::object call_string) {
        LiveLoader& loader = live(self);
        if (!own_matching->all_native(self)) {
          PatternLoader& core = loader.with_every_list(self);
          InstanceCalls calls(self, loader.entry_objects());
          size_t winner = 0;
          return answer(loader, core.match(call_text(call_string), calls, winner));
        }
        return answer(loader, loader.match(self, call_text(call_string)));
      },
      "call_string"_a);
  cls.def(
      "_calculate_specificity",
      [](py::object, py::object pattern, py::object match_string) {
        return catalogue::calculate_specificity(from_pystr(pattern), from_pystr(match_string));
      },
      "pattern"_a, "match_string"_a);
  cls.def(
      "_resolve_inheritance",
      [](py::object self, py::object entry, py::object) {
        LiveLoader& loader = live(self);
        auto [provider, wrapper] =
            loader.with_registry(self).resolve_inheritance(*loader.core_entry(entry));
        return py::make_tuple(to_pystr(provider), optional_pystr(wrapper));
      },
      "provider_pattern"_a, "call_string"_a);
  cls.def(
      "_check_provider_patterns",
      [](py::object self, py::object entry, py::object call_string) {
        LiveLoader& loader = live(self);
        return optional_pystr(loader.core()->check_provider_patterns(*loader.core_entry(entry),
                                                                     from_pystr(call_string)));
      },
      "provider_pattern"_a, "call_string"_a);
  cls.def(
      "_get_tracing_support",
      [](py::object self, py::object entry, py::object resolved_provider) {
        LiveLoader& loader = live(self);
        return to_pystr(loader.with_registry(self).get_tracing_support(
            *loader.core_entry(entry), from_pystr(resolved_provider)));
      },
      "provider_pattern"_a, "resolved_provider"_a);

  cls.def(
      "get_provider",
      [](py::object self, py::object name) -> py::object {
        LiveLoader& loader = live(self);
        const auto found = loader.with_all_state(self).get_provider(from_pystr(name));
        return found ? loader.python_entry(*found) : py::none();
      },
      "name"_a);
  cls.def(
      "list_providers",
      [](py::object self, py::object category) {
        return pylist(
            live(self).with_registry(self).list_providers(optional_text(category).value_or("")));
      },
      "category"_a = py::none());
  cls.def("get_tracing_supported_providers", [](py::object self) {
    return pylist(live(self).with_registry(self).get_tracing_supported_providers());
  });
  cls.def("get_stats",
          [](py::object self) { return to_python(live(self).with_all_state(self).get_stats()); });
  return cls;
}

void init_loader(py::object self, py::object project_root, py::object config_file,
                 py::object extra_patterns) {
  // A class that replaces a loading step loads through the instance, once the fields are set.
  const bool own_steps = own_loading->all_native(self);
  py::type::of<LiveLoader>().attr("__init__")(self, project_root, config_file, extra_patterns,
                                              self.attr("DEFAULT_PATTERNS_FILE"), own_steps);
  LiveLoader& loader = live(self);
  const PatternLoader& core = *loader.core();
  self.attr("project_root") =
      core.project_root_given() ? project_root : to_pypath(core.project_root());
  self.attr("config_file") = config_file;
  self.attr("extra_patterns") = core.extra_patterns_given() ? extra_patterns : py::dict();
  loader.publish_all(self);
  if (!own_steps) self.attr("_load_all_patterns")();
}

py::object make_loader_class(const py::class_<LiveLoader, std::shared_ptr<LiveLoader>>& base) {
  py::object package_file = py::module_::import("kestrun.scanner.core").attr("__file__");
  py::dict body;
  body["DEFAULT_PATTERNS_FILE"] =
      to_pypath(catalogue::default_patterns_file_for(path_text(package_file)));
  py::object cls = kestrun::bind::make_plain_class(kCatalogueModule, "PatternLoader",
                                                   py::make_tuple(base), nullptr, body);
  // The public class holds the methods, as one written in Python would: they go by its name.
  py::dict members = base.attr("__dict__").attr("copy")();
  for (auto [key, member] : members) {
    const std::string name = from_pystr(key);
    if (name.starts_with("__") || name == "_pybind11_conduit_v1_") continue;
    py::setattr(cls, key, member);
    py::delattr(base, key);
  }
  cls.attr("__init__") = py::cpp_function(
      &init_loader, py::name("__init__"), py::is_method(cls), "project_root"_a = py::none(),
      "config_file"_a = py::none(), "extra_patterns"_a = py::none());
  // Leaked: they live as long as the class, that is the interpreter.
  own_loading = new kestrun::bind::NativeMethods(
      cls, {"_load_all_patterns", "_load_yaml_file", "_load_kestrunrc_patterns", "_merge_patterns",
            "_load_fallback_patterns", "_build_alias_map"});
  std::vector<std::string> helpers = {"_calculate_specificity", "_resolve_inheritance",
                                      "_check_provider_patterns", "_get_tracing_support"};
  own_matching = new kestrun::bind::NativeMethods(cls, helpers);
  helpers.push_back("match");
  own_match = new kestrun::bind::NativeMethods(cls, helpers);
  loader_class = cls.ptr();
  return cls;
}

// The core of a loader object, or null for an object of the caller's own (a stand-in).
LiveLoader* live_of(py::handle loader) {
  return py::isinstance(loader, py::type::of<LiveLoader>()) ? &live(loader) : nullptr;
}

// The core when it may be asked in place of the loader's `match`, or null when that or a helper
// it calls is replaced: by a subclass, a patch of the class, an attribute of the instance, or in
// place (the def's code or the function it calls), which leaves the class's attributes as they
// were.
LiveLoader* askable(LiveLoader* core, py::handle loader) {
  return core && own_match->all_native(loader) ? core : nullptr;
}

// The scanner asks for the shared loader once per call it sees. While the module's own
// get_pattern_loader is in place and its `_default_loader` is set, that function returns the
// attribute as it is, so an unchanged loader object of an unchanged type is answered from
// here without the round trip through the interpreter.
class SharedLoaderLookup {
 public:
  explicit SharedLoaderLookup(py::handle module)
      : module_(module),
        getter_name_(PyUnicode_InternFromString("get_pattern_loader")),
        loader_name_(PyUnicode_InternFromString("_default_loader")),
        original_getter_(py::reinterpret_borrow<py::object>(
            kestrun::bind::native_behind(module.attr(getter_name_)))) {}

  std::shared_ptr<PatternLoader> operator()() {
    auto [ours, loader] = resolve();
    return current(ours, loader);
  }

  // What get_pattern_loader() returns, with the loader the core may ask directly (null when
  // it is not one of ours, or its matching is replaced).
  std::pair<LiveLoader*, py::object> resolve() {
    py::object getter = module_.attr(getter_name_);
    // The module's function object calls the same native function as the one defined here.
    const bool original = kestrun::bind::native_behind(getter).is(original_getter_);
    if (original) {
      py::object loader = module_.attr(loader_name_);
      if (loader.ptr() == cached_loader_.ptr() && Py_TYPE(loader.ptr()) == cached_type_) {
        return {askable(cached_live_, loader), loader};
      }
    }
    py::object loader = getter();
    LiveLoader* core = live_of(loader);
    if (original) {
      cached_type_ = Py_TYPE(loader.ptr());
      cached_loader_ = loader;
      cached_live_ = core;
    }
    return {askable(core, loader), loader};
  }

 private:
  // The core asks the loader directly, so every list it may read is confirmed first.
  static std::shared_ptr<PatternLoader> current(LiveLoader* ours, py::handle loader) {
    if (!ours) return nullptr;
    ours->with_every_list(loader);
    return ours->core();
  }

  py::handle module_;
  PyObject* getter_name_;
  PyObject* loader_name_;
  py::object original_getter_;
  py::object cached_loader_;
  PyTypeObject* cached_type_ = nullptr;
  LiveLoader* cached_live_ = nullptr;  // held by cached_loader_
};

}  // namespace

PYBIND11_MODULE(motifbank, m) {
  kestrun::bind::init_host_services(m);
  py::handle module = m;  // lives as long as the interpreter

  kestrun::bind::motifbank::bind_records(m);
  m.attr("PatternLoader") = make_loader_class(bind_loader_core(m));

  m.attr("YAML_AVAILABLE") = py::bool_(kestrun::host::yaml_available());
  m.attr("logger") =
      py::module_::import("logging").attr("getLogger")(std::string(catalogue::kLoggerName));
  m.attr("_default_loader") = py::none();

  // The module attributes are read at call time, so callers may replace or reset them.
  m.def(
      "get_pattern_loader",
      [module](py::object project_root, py::object reload) {
        if (attribute(module, "_default_loader").is_none() || py::bool_(reload)) {
          module.attr("_default_loader") =
              attribute(module, "PatternLoader")("project_root"_a = project_root);
        }
        return attribute(module, "_default_loader");
      },
      "project_root"_a = py::none(), "reload"_a = false,
      "The process-wide PatternLoader, built on the first call and again when reload is "
      "true.");
  // Leaked: it holds Python objects, which must not be released after finalization.
  auto* shared_loader = new SharedLoaderLookup(module);
  m.def(
      "match_llm_pattern",
      [shared_loader](py::object call_string) -> py::object {
        auto [ours, loader] = shared_loader->resolve();
        if (ours) {
          return answer(*ours, ours->match(loader, call_text(call_string)));
        }
        return loader.attr("match")(call_string);
      },
      "call_string"_a);
  catalogue::install_module_hooks({
      [module] { return py::bool_(module.attr("YAML_AVAILABLE")).cast<bool>(); },
      [shared_loader] { return (*shared_loader)(); },
  });
  kestrun::bind::declare_signatures(m);
}

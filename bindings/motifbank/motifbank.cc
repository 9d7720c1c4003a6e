// kestrun.scanner.core.pattern_loader: the detection pattern catalogue. Converts arguments,
// calls the core in src/scanner/core/pattern_loader/, converts the answers back.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <unordered_map>

#include "host/module_init.h"
#include "host/py_document.h"
#include "host/py_value.h"
#include "host/yaml.h"
#include "scanner/core/pattern_loader/pattern_loader.h"
#include "scanner/core/pattern_loader/shared_loader.h"
#include "scanner/core/pattern_loader/specificity.h"

namespace py = pybind11;
using namespace pybind11::literals;
using kestrun::bind::from_pystr;
using kestrun::bind::to_pystr;
using kestrun::bind::to_python;
namespace catalogue = kestrun::scanner::pattern_loader;
namespace lang = kestrun::lang;
using catalogue::LLMDetectionResult;
using catalogue::PatternLoader;
using catalogue::ProviderPattern;

namespace {

constexpr const char* kPublicModule = "kestrun.scanner.core.pattern_loader";

// ---- conversions ----

py::handle checked_text(py::handle object) {
  if (!PyUnicode_Check(object.ptr())) {
    throw py::type_error(std::string("expected str, not ") + Py_TYPE(object.ptr())->tp_name);
  }
  return object;
}

std::string text(py::handle object) { return from_pystr(checked_text(object)); }

std::optional<std::string> optional_text(py::handle object) {
  if (object.is_none()) return std::nullopt;
  return text(object);
}

py::object optional_pystr(const std::optional<std::string>& value) {
  return value ? py::object(to_pystr(*value)) : py::object(py::none());
}

std::vector<lang::SharedText> texts(py::handle object) {
  std::vector<lang::SharedText> out;
  if (object.is_none()) return out;
  if (!PyList_Check(object.ptr()) && !PyTuple_Check(object.ptr())) {
    throw py::type_error(std::string("expected a list of str, not ") +
                         Py_TYPE(object.ptr())->tp_name);
  }
  kestrun::bind::TextMemo memo;
  for (py::handle item : object) out.push_back(memo.text(checked_text(item)));
  return out;
}

// A text shared many times becomes one str shared as often.
class PyTexts {
 public:
  py::str operator()(const lang::SharedText& text) {
    auto [found, added] = made_.try_emplace(text.identity());
    if (added) found->second = to_pystr(text.str());
    return found->second;
  }

 private:
  std::unordered_map<const void*, py::str> made_;
};

py::list pylist(const std::vector<lang::SharedText>& items) {
  PyTexts made;
  py::list out(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), made(items[i]).release().ptr());
  }
  return out;
}

py::list pylist(const std::vector<std::string>& items) {
  py::list out;
  for (const std::string& item : items) out.append(to_pystr(item));
  return out;
}

using Fragments = std::vector<std::pair<lang::SharedText, lang::SharedText>>;

Fragments fragments(py::handle object) {
  Fragments out;
  if (object.is_none()) return out;
  if (!PyDict_Check(object.ptr())) {
    throw py::type_error(std::string("expected a dict of str to str, not ") +
                         Py_TYPE(object.ptr())->tp_name);
  }
  kestrun::bind::TextMemo memo;
  for (auto [fragment, provider] : py::reinterpret_borrow<py::dict>(object)) {
    out.emplace_back(memo.text(checked_text(fragment)), memo.text(checked_text(provider)));
  }
  return out;
}

py::dict pydict(const Fragments& pairs) {
  PyTexts made;
  py::dict out;
  for (const auto& [key, value] : pairs) out[made(key)] = made(value);
  return out;
}

// str, bytes or os.PathLike, as the interpreter's file functions accept them.
std::string path_text(py::handle path) {
  return from_pystr(py::module_::import("os").attr("fsdecode")(path));
}

std::optional<std::string> optional_path_text(py::handle path) {
  if (path.is_none()) return std::nullopt;
  return path_text(path);
}

// A project root is used as a pathlib path, which takes text and text path objects only.
std::optional<std::string> optional_root_text(py::handle path) {
  if (path.is_none()) return std::nullopt;
  py::object text = py::module_::import("os").attr("fspath")(path);
  if (!PyUnicode_Check(text.ptr())) {
    throw py::type_error(
        std::string("argument should be a str or an os.PathLike object where __fspath__ "
                    "returns a str, not '") +
        Py_TYPE(text.ptr())->tp_name + "'");
  }
  return from_pystr(text);
}

py::object pathlib_path(std::string_view path) {
  return py::module_::import("pathlib").attr("Path")(to_pystr(path));
}

py::object not_implemented() { return py::reinterpret_borrow<py::object>(Py_NotImplemented); }

// Dataclass equality: records of the same class with equal fields.
template <typename Record>
py::object record_equal(py::object self, py::object other) {
  if (!py::type::handle_of(other).is(py::type::handle_of(self))) return not_implemented();
  return py::bool_(self.cast<const Record&>() == other.cast<const Record&>());
}

// ---- record fields ----

template <typename Record, typename Class>
void text_field(Class& cls, const char* name, std::string Record::* member, bool marks_edit) {
  cls.def_property(
      name, [member](const Record& r) { return to_pystr(r.*member); },
      [member, marks_edit](Record& r, py::object value) {
        r.*member = text(value);
        if (marks_edit) catalogue::note_entry_edited();
      });
}

template <typename Record, typename Class>
void shared_text_field(Class& cls, const char* name, lang::SharedText Record::* member) {
  cls.def_property(
      name, [member](const Record& r) { return to_pystr((r.*member).str()); },
      [member](Record& r, py::object value) {
        r.*member = text(value);
        catalogue::note_entry_edited();
      });
}

template <typename Record, typename Class>
void text_list_field(Class& cls, const char* name, std::vector<lang::SharedText> Record::* member,
                     bool marks_edit) {
  cls.def_property(
      name, [member](const Record& r) { return pylist(r.*member); },
      [member, marks_edit](Record& r, py::object value) {
        r.*member = texts(value);
        if (marks_edit) catalogue::note_entry_edited();
      });
}

void bind_provider_pattern(py::module_& m) {
  py::class_<ProviderPattern, std::shared_ptr<ProviderPattern>> cls(m, "ProviderPattern");
  cls.def(py::init([](py::object name, py::object patterns, py::object category,
                      py::object tracing_support, py::object aliases, py::object inherits,
                      py::object provider_patterns) {
            auto entry = std::make_shared<ProviderPattern>();
            entry->name = text(name);
            entry->patterns = texts(patterns);
            entry->category = text(category);
            entry->tracing_support = text(tracing_support);
            entry->aliases = texts(aliases);
            entry->inherits = texts(inherits);
            entry->provider_patterns = fragments(provider_patterns);
            return entry;
          }),
          "name"_a, "patterns"_a, "category"_a, "tracing_support"_a = "manual",
          "aliases"_a = py::none(), "inherits"_a = py::none(), "provider_patterns"_a = py::none());
  text_field(cls, "name", &ProviderPattern::name, true);
  text_list_field(cls, "patterns", &ProviderPattern::patterns, true);
  text_field(cls, "category", &ProviderPattern::category, true);
  shared_text_field(cls, "tracing_support", &ProviderPattern::tracing_support);
  text_list_field(cls, "aliases", &ProviderPattern::aliases, true);
  text_list_field(cls, "inherits", &ProviderPattern::inherits, true);
  cls.def_property(
      "provider_patterns", [](const ProviderPattern& p) { return pydict(p.provider_patterns); },
      [](ProviderPattern& p, py::object value) {
        p.provider_patterns = fragments(value);
        catalogue::note_entry_edited();
      });
  cls.def("__eq__", &record_equal<ProviderPattern>);
  cls.def("__repr__", [](const ProviderPattern& p) { return to_pystr(catalogue::repr(p)); });
  cls.attr("__hash__") = py::none();
}

void bind_detection_result(py::module_& m) {
  py::class_<LLMDetectionResult> cls(m, "LLMDetectionResult");
  cls.def(py::init([](py::object provider, py::object wrapper, py::object pattern_matched,
                      py::object call_string, int64_t specificity, py::object category,
                      py::object tracing_support, py::object inherits_from, py::object aliases) {
            return LLMDetectionResult{
                text(provider), optional_text(wrapper), text(pattern_matched), text(call_string),
                specificity,    text(category),         text(tracing_support), texts(inherits_from),
                texts(aliases)};
          }),
          "provider"_a, "wrapper"_a = py::none(), "pattern_matched"_a = "", "call_string"_a = "",
          "specificity"_a = 0, "category"_a = "unknown", "tracing_support"_a = "manual",
          "inherits_from"_a = py::none(), "aliases"_a = py::none());
  text_field(cls, "provider", &LLMDetectionResult::provider, false);
  cls.def_property(
      "wrapper", [](const LLMDetectionResult& r) { return optional_pystr(r.wrapper); },
      [](LLMDetectionResult& r, py::object value) { r.wrapper = optional_text(value); });
  text_field(cls, "pattern_matched", &LLMDetectionResult::pattern_matched, false);
  text_field(cls, "call_string", &LLMDetectionResult::call_string, false);
  cls.def_readwrite("specificity", &LLMDetectionResult::specificity);
  text_field(cls, "category", &LLMDetectionResult::category, false);
  text_field(cls, "tracing_support", &LLMDetectionResult::tracing_support, false);
  text_list_field(cls, "inherits_from", &LLMDetectionResult::inherits_from, false);
  text_list_field(cls, "aliases", &LLMDetectionResult::aliases, false);
  cls.def_property_readonly("tracing_hint", [](const LLMDetectionResult& r) {
    return to_pystr(catalogue::tracing_hint(r));
  });
  cls.def("__str__", [](const LLMDetectionResult& r) { return to_pystr(catalogue::text_form(r)); });
  cls.def("__eq__", &record_equal<LLMDetectionResult>);
  cls.def("__repr__", [](const LLMDetectionResult& r) { return to_pystr(catalogue::repr(r)); });
  cls.attr("__hash__") = py::none();
}

// ---- the loader ----

py::object answer(const std::optional<LLMDetectionResult>& result) {
  return result ? py::cast(*result) : py::object(py::none());
}

py::dict registry(const PatternLoader& loader) {
  py::dict out;
  for (const auto& entry : loader.entries()) out[to_pystr(entry->name)] = py::cast(entry);
  return out;
}

// The class holding the core loader. The public class derives from it in Python so that
// DEFAULT_PATTERNS_FILE is read through the instance (a subclass may name another file).
py::class_<PatternLoader, std::shared_ptr<PatternLoader>> bind_loader_core(py::module_& m) {
  py::class_<PatternLoader, std::shared_ptr<PatternLoader>> cls(m, "_PatternLoaderCore",
                                                                py::dynamic_attr());
  cls.def(py::init([](py::object project_root, py::object config_file, py::object extra_patterns,
                      py::object default_patterns_file) {
            return std::make_shared<PatternLoader>(catalogue::LoaderOptions{
                optional_root_text(project_root), optional_path_text(config_file),
                extra_patterns.is_none() ? nullptr : kestrun::bind::py_document(extra_patterns),
                path_text(default_patterns_file)});
          }),
          "project_root"_a, "config_file"_a, "extra_patterns"_a, "default_patterns_file"_a);
  cls.def_property_readonly("_patterns", &registry);
  cls.def_property_readonly("_alias_map",
                            [](const PatternLoader& l) { return to_python(l.alias_map()); });
  cls.def_property_readonly("_version",
                            [](const PatternLoader& l) { return to_python(l.version()); });
  cls.def_property_readonly("version",
                            [](const PatternLoader& l) { return to_python(l.version()); });
  cls.def_property_readonly("_loaded_sources",
                            [](const PatternLoader& l) { return pylist(l.loaded_sources()); });
  cls.def_property_readonly("loaded_sources",
                            [](const PatternLoader& l) { return pylist(l.loaded_sources()); });

  cls.def("_load_all_patterns", &PatternLoader::load_all_patterns);
  cls.def(
      "_load_yaml_file",
      [](PatternLoader& l, py::object path, py::object source) {
        l.load_yaml_file(path_text(path), text(source));
      },
      "path"_a, "source"_a);
  cls.def(
      "_load_kestrunrc_patterns",
      [](PatternLoader& l, py::object path) { l.load_kestrunrc_patterns(path_text(path)); },
      "path"_a);
  cls.def(
      "_merge_patterns",
      [](PatternLoader& l, py::object data, py::object source) {
        l.merge_patterns(*kestrun::bind::py_document(data), text(source));
      },
      "data"_a, "source"_a);
  cls.def("_load_fallback_patterns", &PatternLoader::load_fallback_patterns);
  cls.def("_build_alias_map", &PatternLoader::build_alias_map);

  cls.def(
      "match",
      [](const PatternLoader& l, py::object call_string) {
        return answer(l.match(call_string.is_none() ? std::string() : text(call_string)));
      },
      "call_string"_a);
  cls.def(
      "_calculate_specificity",
      [](const PatternLoader&, py::object pattern, py::object match_string) {
        return catalogue::calculate_specificity(text(pattern), text(match_string));
      },
      "pattern"_a, "match_string"_a);
  cls.def(
      "_resolve_inheritance",
      [](const PatternLoader& l, const ProviderPattern& entry, py::object) {
        auto [provider, wrapper] = l.resolve_inheritance(entry);
        return py::make_tuple(to_pystr(provider), optional_pystr(wrapper));
      },
      "provider_pattern"_a, "call_string"_a);
  cls.def(
      "_check_provider_patterns",
      [](const PatternLoader& l, const ProviderPattern& entry, py::object call_string) {
        return optional_pystr(l.check_provider_patterns(entry, text(call_string)));
      },
      "provider_pattern"_a, "call_string"_a);
  cls.def(
      "_get_tracing_support",
      [](const PatternLoader& l, const ProviderPattern& entry, py::object resolved_provider) {
        return to_pystr(l.get_tracing_support(entry, text(resolved_provider)));
      },
      "provider_pattern"_a, "resolved_provider"_a);

  cls.def(
      "get_provider",
      [](const PatternLoader& l, py::object name) { return l.get_provider(text(name)); }, "name"_a);
  cls.def(
      "list_providers",
      [](const PatternLoader& l, py::object category) {
        return pylist(l.list_providers(optional_text(category).value_or("")));
      },
      "category"_a = py::none());
  cls.def("get_tracing_supported_providers",
          [](const PatternLoader& l) { return pylist(l.get_tracing_supported_providers()); });
  cls.def("get_stats", [](const PatternLoader& l) { return to_python(l.get_stats()); });
  return cls;
}

void init_loader(py::object self, py::object project_root, py::object config_file,
                 py::object extra_patterns) {
  py::type::of<PatternLoader>().attr("__init__")(self, project_root, config_file, extra_patterns,
                                                 self.attr("DEFAULT_PATTERNS_FILE"));
  const auto& loader = self.cast<const PatternLoader&>();
  self.attr("project_root") =
      loader.project_root_given() ? project_root : pathlib_path(loader.project_root());
  self.attr("config_file") = config_file;
  self.attr("extra_patterns") = loader.extra_patterns_given() ? extra_patterns : py::dict();
}

py::object make_loader_class(
    const py::class_<PatternLoader, std::shared_ptr<PatternLoader>>& base) {
  py::object package_file = py::module_::import("kestrun.scanner.core").attr("__file__");
  py::dict namespace_;
  namespace_["__module__"] = kPublicModule;
  namespace_["__qualname__"] = "PatternLoader";
  namespace_["DEFAULT_PATTERNS_FILE"] =
      pathlib_path(catalogue::default_patterns_file_for(path_text(package_file)));
  py::object cls = py::module_::import("builtins")
                       .attr("type")("PatternLoader", py::make_tuple(base), namespace_);
  cls.attr("__init__") = py::cpp_function(
      &init_loader, py::name("__init__"), py::is_method(cls), "project_root"_a = py::none(),
      "config_file"_a = py::none(), "extra_patterns"_a = py::none());
  return cls;
}

// The shared loader as the core can ask it, or null when the caller put an object of their
// own there (a stand-in, or a subclass with a `match` of its own).
std::shared_ptr<PatternLoader> core_loader(py::handle loader) {
  py::object core_class = py::type::of<PatternLoader>();
  if (!py::isinstance(loader, core_class) ||
      !py::type::handle_of(loader).attr("match").is(core_class.attr("match"))) {
    return nullptr;
  }
  return loader.cast<std::shared_ptr<PatternLoader>>();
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
        match_name_(PyUnicode_InternFromString("match")),
        original_getter_(module.attr(getter_name_)) {}

  std::shared_ptr<PatternLoader> operator()() {
    py::object getter = module_.attr(getter_name_);
    if (getter.is(original_getter_)) {
      py::object loader = module_.attr(loader_name_);
      if (loader.ptr() == cached_loader_.ptr() && Py_TYPE(loader.ptr()) == cached_type_ &&
          cached_match_.is(
              py::handle(reinterpret_cast<PyObject*>(cached_type_)).attr(match_name_))) {
        return cached_core_;
      }
    }
    py::object loader = getter();
    std::shared_ptr<PatternLoader> core = core_loader(loader);
    if (getter.is(original_getter_)) {
      cached_type_ = Py_TYPE(loader.ptr());
      cached_match_ = py::handle(reinterpret_cast<PyObject*>(cached_type_)).attr(match_name_);
      cached_loader_ = std::move(loader);
      cached_core_ = core;
    }
    return core;
  }

 private:
  py::handle module_;
  PyObject* getter_name_;
  PyObject* loader_name_;
  PyObject* match_name_;
  py::object original_getter_;
  py::object cached_loader_;
  PyTypeObject* cached_type_ = nullptr;
  py::object cached_match_;
  std::shared_ptr<PatternLoader> cached_core_;
};

}  // namespace

PYBIND11_MODULE(motifbank, m) {
  kestrun::bind::init_host_services();
  py::handle module = m;  // lives as long as the interpreter

  bind_provider_pattern(m);
  bind_detection_result(m);
  m.attr("PatternLoader") = make_loader_class(bind_loader_core(m));

  m.attr("YAML_AVAILABLE") = py::bool_(kestrun::host::yaml_available());
  m.attr("logger") =
      py::module_::import("logging").attr("getLogger")(std::string(catalogue::kLoggerName));
  m.attr("_default_loader") = py::none();

  // The module attributes are read at call time, so callers may replace or reset them.
  m.def(
      "get_pattern_loader",
      [module](py::object project_root, py::object reload) {
        if (module.attr("_default_loader").is_none() || py::bool_(reload)) {
          module.attr("_default_loader") =
              module.attr("PatternLoader")("project_root"_a = project_root);
        }
        return module.attr("_default_loader");
      },
      "project_root"_a = py::none(), "reload"_a = false,
      "The process-wide PatternLoader, built on the first call and again when reload is "
      "true.");
  m.def(
      "match_llm_pattern",
      [module](py::object call_string) -> py::object {
        py::object loader = module.attr("get_pattern_loader")();
        if (auto core = core_loader(loader)) {
          return answer(core->match(call_string.is_none() ? std::string() : text(call_string)));
        }
        return loader.attr("match")(call_string);
      },
      "call_string"_a);
  catalogue::install_module_hooks({
      [module] { return py::bool_(module.attr("YAML_AVAILABLE")).cast<bool>(); },
      // Leaked: it holds Python objects, which must not be released after finalization.
      [lookup = new SharedLoaderLookup(module)] { return (*lookup)(); },
  });

  for (const char* name : {"ProviderPattern", "LLMDetectionResult"}) {
    m.attr(name).attr("__module__") = kPublicModule;
  }
}

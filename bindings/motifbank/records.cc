/*
 * Builds the ProviderPattern and LLMDetectionResult record classes as slotted dataclasses, finds
 * where each slot sits in an instance, and converts between these records and the core's entries
 * and results. Any event on a watched dict, and any field assignment or deletion on a
 * ProviderPattern, moves g_registry_epoch. A mirror can compare that counter to tell whether
 * anything announced a change. bind_records has to run before the other functions here: it sets
 * the module, adds the dict watcher and makes both classes. python_result fills slots directly
 * only while the module's LLMDetectionResult is still the class made here.
 */
#include "records.h"

#include <string_view>
#include <unordered_map>

#include "host/py_detection_result.h"
#include "host/py_value.h"

namespace kestrun::bind::motifbank {

namespace {

// Our own LLMDetectionResult class and where its instances keep each field; leaked on
// purpose, like the ProviderPattern class, since a Python object must not be released after
// the interpreter finalizes.
PyTypeObject* g_result_class = nullptr;

// The id PyDict_AddWatcher returned; it stays -1 until bind_records adds the watcher.
int g_dict_watcher = -1;

// Every kind of event on every watched dict only moves the epoch; the dict, key and value are
// ignored, and returning 0 reports success to the interpreter.
int note_dict_event(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
  ++g_registry_epoch;
  return 0;
}

// Field assignments and deletions of a ProviderPattern also move the epoch.
void watch_fields(py::object cls) {
  // The epoch moves before the assignment is tried, so a failing assignment also counts as a
  // change; at worst that makes a mirror check again.
  cls.attr("__setattr__") = py::cpp_function(
      [](py::handle self, py::handle name, py::handle value) {
        ++g_registry_epoch;
        if (PyObject_GenericSetAttr(self.ptr(), name.ptr(), value.ptr()) < 0) {
          throw py::error_already_set();
        }
      },
      py::name("__setattr__"), py::is_method(cls));
  cls.attr("__delattr__") = py::cpp_function(
      [](py::handle self, py::handle name) {
        ++g_registry_epoch;
        // A null value makes PyObject_GenericSetAttr delete the attribute.
        if (PyObject_GenericSetAttr(self.ptr(), name.ptr(), nullptr) < 0) {
          throw py::error_already_set();
        }
      },
      py::name("__delattr__"), py::is_method(cls));
}
// Byte offsets of the nine LLMDetectionResult slots, in field order.
std::array<Py_ssize_t, 9> g_result_offsets{};

// The class's own slots, in field order.
template <size_t N>
void slot_offsets(PyTypeObject* cls, std::array<Py_ssize_t, N>& offsets) {
  // With slots=True, __slots__ lists the fields in declaration order. Each name's member
  // descriptor in the class dict gives its slot's offset. A count mismatch or a replaced
  // descriptor throws instead of recording a wrong offset.
  py::tuple names =
      py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(cls)).attr("__slots__");
  if (names.size() != N) throw std::runtime_error("a record class lost its slots");
  for (size_t i = 0; i < N; ++i) {
    PyObject* slot = PyDict_GetItemWithError(cls->tp_dict, names[i].ptr());
    if (!slot || !Py_IS_TYPE(slot, &PyMemberDescr_Type)) {
      throw std::runtime_error("a record class lost its slots");
    }
    offsets[i] = reinterpret_cast<PyMemberDescrObject*>(slot)->d_member->offset;
  }
}

std::vector<lang::SharedText> texts(py::handle object, TextMemo& memo) {
  std::vector<lang::SharedText> out;
  // None gives an empty list. Only a list or tuple is accepted, and each item is turned into
  // shared text through the memo.
  if (object.is_none()) return out;
  if (!PyList_Check(object.ptr()) && !PyTuple_Check(object.ptr())) {
    throw py::type_error(std::string("expected a list of str, not ") +
                         Py_TYPE(object.ptr())->tp_name);
  }
  for (py::handle item : object) out.push_back(memo.text(item));
  return out;
}

std::vector<std::pair<lang::SharedText, lang::SharedText>> fragments(py::handle object,
                                                                     TextMemo& memo) {
  std::vector<std::pair<lang::SharedText, lang::SharedText>> out;
  // None gives no pairs. Only a real dict is accepted, and its pairs are read in the dict's
  // iteration order.
  if (object.is_none()) return out;
  if (!PyDict_Check(object.ptr())) {
    throw py::type_error(std::string("expected a dict of str to str, not ") +
                         Py_TYPE(object.ptr())->tp_name);
  }
  for (auto [fragment, provider] : py::reinterpret_borrow<py::dict>(object)) {
    out.emplace_back(memo.text(fragment), memo.text(provider));
  }
  return out;
}

py::object generic_list_of(py::handle item_type) {
  // list[item_type], a generic alias used only as a field annotation.
  return py::module_::import("builtins").attr("list")[item_type];
}

py::object make_dataclass(py::module_& m, const char* name, const py::list& specs) {
  // slots=True is what gives instances the fixed slot offsets that slot_offsets reads and
  // python_result writes.
  py::object cls = py::module_::import("dataclasses")
                       .attr("make_dataclass")(name, specs, py::arg("module") = kCatalogueModule,
                                               py::arg("slots") = true);
  m.attr(name) = cls;
  return cls;
}

void bind_provider_pattern(py::module_& m) {
  py::object field = py::module_::import("dataclasses").attr("field");
  py::object str = py::type::of(py::str());
  py::object list = py::module_::import("builtins").attr("list");
  py::object dict = py::module_::import("builtins").attr("dict");
  py::list specs;
  specs.append(py::make_tuple("name", str));
  specs.append(py::make_tuple("patterns", generic_list_of(str)));
  specs.append(py::make_tuple("category", str));
  // A missing tracing_support defaults to "manual". The list and dict fields get a fresh object
  // per instance through default_factory.
  specs.append(py::make_tuple("tracing_support", str, field(py::arg("default") = "manual")));
  for (const char* name : {"aliases", "inherits"}) {
    specs.append(
        py::make_tuple(name, generic_list_of(str), field(py::arg("default_factory") = list)));
  }
  specs.append(py::make_tuple("provider_patterns", dict[py::make_tuple(str, str)],
                              field(py::arg("default_factory") = dict)));
  py::object cls = make_dataclass(m, "ProviderPattern", specs);
  // The extra reference keeps the class alive behind the raw pointer for the rest of the process.
  g_pattern_class = reinterpret_cast<PyTypeObject*>(cls.inc_ref().ptr());
  slot_offsets(g_pattern_class, g_pattern_offsets);
  // This runs only after the offsets are read, since it replaces attribute setting on the class.
  watch_fields(cls);
}

// What the text form and the tracing hint read of a result.
catalogue::LLMDetectionResult described(py::handle self) {
  catalogue::LLMDetectionResult result;
  // Each field goes through str(), so a non-str value still yields text. A None wrapper leaves the
  // result's wrapper unset.
  result.provider = from_pystr(py::str(self.attr("provider")));
  py::object wrapper = self.attr("wrapper");
  if (!wrapper.is_none()) result.wrapper = from_pystr(py::str(wrapper));
  result.tracing_support = from_pystr(py::str(self.attr("tracing_support")));
  return result;
}

void bind_detection_result(py::module_& m) {
  py::object field = py::module_::import("dataclasses").attr("field");
  py::object str = py::type::of(py::str());
  py::object list = py::module_::import("builtins").attr("list");
  py::object optional_text = py::module_::import("typing").attr("Optional")[str];
  py::list specs;
  specs.append(py::make_tuple("provider", str));
  specs.append(py::make_tuple("wrapper", optional_text, field(py::arg("default") = py::none())));
  for (const char* name : {"pattern_matched", "call_string"}) {
    specs.append(py::make_tuple(name, str, field(py::arg("default") = "")));
  }
  specs.append(
      py::make_tuple("specificity", py::type::of(py::int_()), field(py::arg("default") = 0)));
  specs.append(py::make_tuple("category", str, field(py::arg("default") = "unknown")));
  specs.append(py::make_tuple("tracing_support", str, field(py::arg("default") = "manual")));
  for (const char* name : {"inherits_from", "aliases"}) {
    specs.append(
        py::make_tuple(name, generic_list_of(str), field(py::arg("default_factory") = list)));
  }
  py::object cls = make_dataclass(m, "LLMDetectionResult", specs);
  g_result_class = reinterpret_cast<PyTypeObject*>(cls.inc_ref().ptr());
  slot_offsets(g_result_class, g_result_offsets);
  // __str__ and tracing_hint both come from the core and read only provider, wrapper and
  // tracing_support.
  cls.attr("__str__") = py::cpp_function(
      [](py::handle self) { return to_pystr(catalogue::text_form(described(self))); },
      py::name("__str__"), py::is_method(cls));
  cls.attr("tracing_hint") =
      py::module_::import("builtins").attr("property")(py::cpp_function([](py::handle self) {
        return to_pystr(catalogue::tracing_hint(described(self)));
      }));
}

PyObject* g_module = nullptr;

}  // namespace

// Names are never released: a Python object must not outlive the interpreter in a static.
py::object attribute(py::handle object, const char* name) {
  // The map is keyed by a view of `name`, so the name must stay valid for the whole process, as a
  // string literal does. Each distinct name is interned once.
  static std::unordered_map<std::string_view, PyObject*> interned;
  PyObject*& key = interned[name];
  if (!key) key = PyUnicode_InternFromString(name);
  PyObject* value = PyObject_GetAttr(object.ptr(), key);
  if (!value) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(value);
}

py::handle catalogue_module() { return g_module; }

uint64_t g_registry_epoch = 0;

void watch_dict(PyObject* dict) {
  if (PyDict_Watch(g_dict_watcher, dict) < 0) throw py::error_already_set();
}

void bind_records(py::module_& m) {
  g_module = m.ptr();
  // The watcher has to exist before watch_dict is first called with its id.
  g_dict_watcher = PyDict_AddWatcher(&note_dict_event);
  if (g_dict_watcher < 0) throw py::error_already_set();
  bind_provider_pattern(m);
  bind_detection_result(m);
}

PyTypeObject* g_pattern_class = nullptr;
std::array<Py_ssize_t, 7> g_pattern_offsets{};

py::object python_result(py::handle module, const catalogue::LLMDetectionResult& result,
                         TextMemo& texts) {
  py::object result_class = attribute(module, "LLMDetectionResult");
  // If Python code replaced the module's LLMDetectionResult, the generic conversion runs instead,
  // so the answer has the replacement's type.
  if (result_class.ptr() != reinterpret_cast<PyObject*>(g_result_class)) {
    return detection_result_to_python(result, texts);
  }
  // The order must match __slots__: provider, wrapper, pattern_matched, call_string, specificity,
  // category, tracing_support, inherits_from, aliases.
  const py::object fields[] = {to_pystr(result.provider),
                               result.wrapper ? py::object(to_pystr(*result.wrapper)) : py::none(),
                               to_pystr(result.pattern_matched),
                               to_pystr(result.call_string),
                               py::int_(result.specificity),
                               to_pystr(result.category),
                               to_pystr(result.tracing_support),
                               texts.strs(result.inherits_from),
                               texts.strs(result.aliases)};
  // tp_alloc returns an instance with empty slots and runs no __init__. Each slot then takes a new
  // reference from inc_ref, and the array's own references are dropped on return.
  PyObject* made = g_result_class->tp_alloc(g_result_class, 0);
  if (!made) throw py::error_already_set();
  for (size_t i = 0; i < std::size(fields); ++i) {
    *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(made) + g_result_offsets[i]) =
        fields[i].inc_ref().ptr();
  }
  return py::reinterpret_steal<py::object>(made);
}

PatternFields fields_of(py::handle entry) {
  PatternFields fields;
  // Fields are read by attribute name, so any object carrying these attributes converts, whatever
  // its class.
  for (size_t i = 0; i < kPatternFieldCount; ++i) fields[i] = entry.attr(kPatternFields[i]);
  return fields;
}

std::shared_ptr<catalogue::ProviderPattern> core_entry(const PatternFields& fields,
                                                       TextMemo& memo) {
  auto out = std::make_shared<catalogue::ProviderPattern>();
  out->name = from_pystr(fields[kNameField]);
  out->patterns = texts(fields[kPatternsField], memo);
  out->category = from_pystr(fields[kCategoryField]);
  // Name and category become plain strings, while tracing_support and the lists stay memoised
  // shared text.
  out->tracing_support = memo.text(fields[kTracingField]);
  out->aliases = texts(fields[kAliasesField], memo);
  out->inherits = texts(fields[kInheritsField], memo);
  out->provider_patterns = fragments(fields[kFragmentsField], memo);
  return out;
}

std::shared_ptr<catalogue::ProviderPattern> core_entry(py::handle entry, TextMemo& memo) {
  return core_entry(fields_of(entry), memo);
}

py::object python_entry(py::handle module, const catalogue::ProviderPattern& entry,
                        TextMemo& memo) {
  py::dict fragments;
  for (const auto& [fragment, provider] : entry.provider_patterns) {
    // If the core holds one fragment twice, the later provider overwrites the earlier one in the
    // dict.
    fragments[memo.str(fragment)] = memo.str(provider);
  }
  // The class is looked up on the module at call time, so a replaced ProviderPattern is used.
  // Arguments follow the declared field order.
  return module.attr("ProviderPattern")(to_pystr(entry.name), memo.strs(entry.patterns),
                                        to_pystr(entry.category), memo.str(entry.tracing_support),
                                        memo.strs(entry.aliases), memo.strs(entry.inherits),
                                        fragments);
}

}  // namespace kestrun::bind::motifbank

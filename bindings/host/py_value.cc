#include "host/py_value.h"

#include <optional>
#include <unordered_map>
#include <vector>

#include "host/interrupt.h"
#include "lang/errors.h"
#include "lang/int_text.h"
#include "lang/json.h"
#include "lang/repr.h"

namespace kestrun::bind {

using lang::Value;

py::str to_pystr(std::string_view text) {
  PyObject* s =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

namespace {

// The UTF-8 of a str object, which the caller has checked to be one.
std::string str_utf8(PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data) return std::string(data, static_cast<size_t>(size));
  PyErr_Clear();  // lone surrogates: the fast path refuses them
  PyObject* bytes = PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass");
  if (!bytes) throw py::error_already_set();
  std::string out(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
  Py_DECREF(bytes);
  return out;
}

}  // namespace

std::string from_pystr(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) {
    throw lang::PyError(lang::PyErrorKind::TypeError,
                        std::string("expected str, not ") + Py_TYPE(text.ptr())->tp_name);
  }
  return str_utf8(text.ptr());
}

// The core's paths are text, as pathlib's are: a bytes path is refused with pathlib's words.
std::string from_pypath(py::handle path) {
  PyObject* fspath = PyOS_FSPath(path.ptr());
  if (!fspath) throw py::error_already_set();
  const py::object text = py::reinterpret_steal<py::object>(fspath);
  if (!PyUnicode_Check(fspath)) {
    throw lang::PyError(lang::PyErrorKind::TypeError,
                        std::string("argument should be a str or an os.PathLike object where "
                                    "__fspath__ returns a str, not '") +
                            Py_TYPE(fspath)->tp_name + "'");
  }
  return str_utf8(fspath);
}

namespace {

// Conversion recurses once per nesting level: past the interpreter's own limit for nested
// values it raises RecursionError rather than exhausting the C++ stack.
class NestingGuard {
 public:
  explicit NestingGuard(size_t& depth) : depth_(depth) {
    if (++depth_ > lang::kMaxNestingDepth) {
      --depth_;
      throw lang::PyError(lang::PyErrorKind::RecursionError,
                          "maximum recursion depth exceeded while converting a nested value");
    }
  }
  ~NestingGuard() { --depth_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  size_t& depth_;
};

// Large values take long to convert: now and then Ctrl-C and the interpreter's other threads get
// their turn.
void poll_now_and_then(size_t& converted) {
  constexpr size_t kValuesPerPoll = 1024;
  if (++converted % kValuesPerPoll == 0) host::poll_interrupt();
}

// Big ints cross in hexadecimal, which has no digit limit, unlike the interpreter's decimal text.
py::object big_int_object(const lang::BigInt& number) {
  const std::string hex = lang::hex_from_decimal(number.decimal);
  PyObject* made = PyLong_FromString(hex.c_str(), nullptr, 16);
  if (!made) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

lang::BigInt big_int_of(PyObject* number) {
  PyObject* hex = PyNumber_ToBase(number, 16);
  if (!hex) throw py::error_already_set();
  const std::string hex_text = py::reinterpret_steal<py::str>(hex).cast<std::string>();
  return lang::BigInt{lang::decimal_from_hex(hex_text)};
}

// A dict key that is a number or None crosses the core, whose keys are text, as text that no
// str gives (a 0xFF byte is never UTF-8): the byte, a letter for the kind, the value.
constexpr char kKeyMark = '\xFF';

std::optional<std::string> scalar_key_text(PyObject* key) {
  if (key == Py_None) return std::string{kKeyMark, 'N'};
  if (PyBool_Check(key)) return std::string{kKeyMark, key == Py_True ? 'T' : 'F'};
  if (PyLong_Check(key)) {
    PyObject* hex = PyNumber_ToBase(key, 16);
    if (!hex) throw py::error_already_set();
    return std::string{kKeyMark, 'i'} + py::reinterpret_steal<py::str>(hex).cast<std::string>();
  }
  if (PyFloat_Check(key)) {
    return std::string{kKeyMark, 'f'} + lang::repr_float(PyFloat_AS_DOUBLE(key));
  }
  return std::nullopt;
}

py::object key_from_text(const std::string& key) {
  if (key.size() < 2 || key[0] != kKeyMark) return to_pystr(key);
  const std::string value = key.substr(2);
  PyObject* made = nullptr;
  switch (key[1]) {
    case 'N':
      return py::none();
    case 'T':
      return py::bool_(true);
    case 'F':
      return py::bool_(false);
    case 'i':
      made = PyLong_FromString(value.c_str(), nullptr, 0);
      break;
    default:
      made = PyFloat_FromString(to_pystr(value).ptr());
  }
  if (!made) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

class ToPython {
 public:
  ToPython() = default;
  // Containers found in `known` come back as the objects it maps them to.
  explicit ToPython(std::unordered_map<const void*, py::object> known) : memo_(std::move(known)) {}

  py::object convert(const Value& v) {
    NestingGuard guard(depth_);
    poll_now_and_then(converted_);
    switch (v.kind()) {
      case Value::Kind::None:
        return py::none();
      case Value::Kind::Bool:
        return py::bool_(v.as_bool());
      case Value::Kind::Int:
        return py::int_(v.as_int());
      case Value::Kind::BigInt:
        return big_int_object(v.as_bigint());
      case Value::Kind::Float:
        return py::float_(v.as_float());
      case Value::Kind::Str:
        return to_pystr(v.as_str());
      case Value::Kind::List: {
        if (auto seen = memo_.find(v.identity()); seen != memo_.end()) return seen->second;
        // Known before its items are made, which may hold it again.
        py::list out;
        memo_.emplace(v.identity(), out);
        append_all(out, v.as_list());
        return out;
      }
      case Value::Kind::Tuple: {
        if (auto seen = memo_.find(v.identity()); seen != memo_.end()) return seen->second;
        const lang::List& items = v.as_tuple();
        std::vector<py::object> made;
        made.reserve(items.size());
        for (const Value& item : items) made.push_back(convert(item));
        // Filled with no Python code running, so no one meets an empty slot.
        py::tuple out(made.size());
        for (size_t i = 0; i < made.size(); ++i) {
          PyTuple_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), made[i].release().ptr());
        }
        memo_.emplace(v.identity(), out);
        return out;
      }
      case Value::Kind::Dict: {
        if (auto seen = memo_.find(v.identity()); seen != memo_.end()) return seen->second;
        const lang::Dict& entries = v.as_dict();
        PyObject* made = _PyDict_NewPresized(static_cast<Py_ssize_t>(entries.size()));
        if (!made) throw py::error_already_set();
        py::dict out = py::reinterpret_steal<py::dict>(made);
        memo_.emplace(v.identity(), out);
        for (const auto& entry : entries) {
          py::object value = convert(entry.value);
          if (PyDict_SetItem(out.ptr(), key_object(entry.key), value.ptr()) < 0) {
            throw py::error_already_set();
          }
        }
        return out;
      }
    }
    return py::none();
  }

  // Making an item may let another thread run, which may reach a list under construction
  // through the collector (gc.get_objects): the list grows item by item and never holds an
  // empty slot.
  void append_all(const py::list& out, const lang::List& items) {
    for (const Value& item : items) {
      if (PyList_Append(out.ptr(), convert(item).ptr()) < 0) throw py::error_already_set();
    }
  }

  // The objects made or known so far, for a later conversion that must share them.
  std::unordered_map<const void*, py::object> take_known() { return std::move(memo_); }

  // A large conversion holds many objects: they are let go a slice at a time.
  void let_go() {
    for (auto& made : memo_) {
      made.second = py::object();
      poll_now_and_then(converted_);
    }
    host::drop_released(memo_);
  }

 private:
  // Records repeat the same few keys many times: each becomes one interned str, hashed once.
  PyObject* key_object(const std::string& key) {
    auto [at, added] = keys_.try_emplace(key);
    if (added) {
      PyObject* object = key_from_text(key).release().ptr();
      if (PyUnicode_CheckExact(object)) PyUnicode_InternInPlace(&object);
      at->second = py::reinterpret_steal<py::object>(object);
    }
    return at->second.ptr();
  }

  std::unordered_map<const void*, py::object> memo_;
  std::unordered_map<std::string, py::object> keys_;
  size_t depth_ = 0;
  size_t converted_ = 0;
};

class FromPython {
 public:
  explicit FromPython(bool json_keys) : json_keys_(json_keys) {}
  // Containers met before (source -> core value) are not converted again.
  FromPython(bool json_keys, std::unordered_map<PyObject*, Value> known)
      : json_keys_(json_keys), memo_(std::move(known)) {}

  Value convert(py::handle o) {
    NestingGuard guard(depth_);
    // Another thread may change the caller's containers while a poll lets it run: what is being
    // read stays alive until it is converted.
    const py::object held = py::reinterpret_borrow<py::object>(o);
    poll_now_and_then(converted_);
    PyObject* p = o.ptr();
    if (p == Py_None) return Value();
    if (PyBool_Check(p)) return Value(p == Py_True);
    if (PyLong_Check(p)) {
      int overflow = 0;
      long long n = PyLong_AsLongLongAndOverflow(p, &overflow);
      if (overflow == 0) {
        if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
        return Value(static_cast<int64_t>(n));
      }
      return Value(big_int_of(p));
    }
    if (PyFloat_Check(p)) return Value(PyFloat_AS_DOUBLE(p));
    if (PyUnicode_Check(p)) return Value(from_pystr(o));
    if (auto seen = memo_.find(p); seen != memo_.end()) return seen->second;
    if (PyList_Check(p)) {
      Value out = Value::list();
      remember(p, out);
      lang::List& items = out.as_list();
      Py_ssize_t n = PyList_GET_SIZE(p);
      items.reserve(static_cast<size_t>(n));
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(p); ++i) {
        items.push_back(convert(PyList_GET_ITEM(p, i)));
      }
      return out;
    }
    if (PyTuple_Check(p)) {
      lang::List items;
      Py_ssize_t n = PyTuple_GET_SIZE(p);
      items.reserve(static_cast<size_t>(n));
      for (Py_ssize_t i = 0; i < n; ++i) items.push_back(convert(PyTuple_GET_ITEM(p, i)));
      Value out = Value::tuple(std::move(items));
      remember(p, out);
      return out;
    }
    if (PyDict_Check(p)) {
      Value out = Value::dict();
      remember(p, out);
      lang::Dict& d = out.as_dict();
      PyObject* key;
      PyObject* value;
      Py_ssize_t pos = 0;
      while (PyDict_Next(p, &pos, &key, &value)) {
        std::string name = key_text(key);
        d.set(std::move(name), convert(value));
      }
      return out;
    }
    // json.dumps takes dicts only; code that looks keys up takes any Mapping.
    if (!json_keys_ && is_mapping(p)) return mapping_snapshot(p);
    if (json_keys_) {
      throw lang::PyError(lang::PyErrorKind::TypeError,
                          "Object of type " + type_name(p) + " is not JSON serializable");
    }
    throw py::type_error("cannot convert object of type " + type_name(p));
  }

 private:
  static std::string type_name(PyObject* p) { return Py_TYPE(p)->tp_name; }

  // The memo is keyed by address: a container met stays alive, so no new one takes its place.
  void remember(PyObject* container, const Value& made) {
    memo_.emplace(container, made);
    alive_.push_back(py::reinterpret_borrow<py::object>(container));
  }

  static bool is_mapping(PyObject* p) {
    // Leaked on purpose: a static Python object would be released after finalization.
    static PyObject* const mapping_abc =
        py::object(py::module_::import("collections.abc").attr("Mapping")).release().ptr();
    const int found = PyObject_IsInstance(p, mapping_abc);
    if (found < 0) throw py::error_already_set();
    return found == 1;
  }

  // A Mapping that is not a dict is read through its keys and lookups, as code that looks keys
  // up in it sees them. It is not written back: a Mapping need not be mutable.
  Value mapping_snapshot(PyObject* p) {
    Value out = Value::dict();
    lang::Dict& d = out.as_dict();
    const py::object keys = py::reinterpret_steal<py::object>(PyMapping_Keys(p));
    if (!keys) throw py::error_already_set();
    for (py::handle key : keys) {
      const py::object value = py::reinterpret_steal<py::object>(PyObject_GetItem(p, key.ptr()));
      if (!value) throw py::error_already_set();
      d.set(key_text(key.ptr()), convert(value));
    }
    return out;
  }

  // json.dumps writes int, float, bool and None keys as their JSON texts.
  std::string key_text(PyObject* key) const {
    if (PyUnicode_Check(key)) return from_pystr(key);
    if (json_keys_) {
      if (key == Py_True) return "true";
      if (key == Py_False) return "false";
      if (key == Py_None) return "null";
      if (PyLong_Check(key)) return py::str(key).cast<std::string>();
      if (PyFloat_Check(key)) return lang::json_dumps(Value(PyFloat_AS_DOUBLE(key)));
      throw lang::PyError(lang::PyErrorKind::TypeError,
                          "keys must be str, int, float, bool or None, not " + type_name(key));
    }
    if (std::optional<std::string> text = scalar_key_text(key)) return *std::move(text);
    throw py::type_error("keys must be str, not " + type_name(key));
  }

  bool json_keys_;
  size_t depth_ = 0;
  size_t converted_ = 0;
  std::vector<py::object> alive_;

 public:
  // Every Python container met, with the core value made of it.
  const std::unordered_map<PyObject*, Value>& containers() const { return memo_; }
  // The containers this conversion made a core value of, not those it was given as known.
  const std::vector<py::object>& made_from() const { return alive_; }
  std::unordered_map<PyObject*, Value> take_containers() { return std::move(memo_); }

  // A large conversion met many containers: they are let go a slice at a time.
  void let_go() {
    host::drop_released(memo_);
    for (py::object& container : alive_) {
      container = py::object();
      poll_now_and_then(converted_);
    }
  }

 private:
  std::unordered_map<PyObject*, Value> memo_;
};

// Whether the caller's object already holds what a scalar value says.
bool holds_scalar(PyObject* object, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::None:
      return object == Py_None;
    case Value::Kind::Bool:
      return object == (value.as_bool() ? Py_True : Py_False);
    case Value::Kind::Int: {
      if (!PyLong_CheckExact(object)) return false;
      int overflow = 0;
      const long long n = PyLong_AsLongLongAndOverflow(object, &overflow);
      return overflow == 0 && n == value.as_int();
    }
    case Value::Kind::Float:
      return PyFloat_CheckExact(object) && PyFloat_AS_DOUBLE(object) == value.as_float();
    case Value::Kind::Str: {
      if (!PyUnicode_CheckExact(object)) return false;
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(object, &size);
      if (!data) {
        PyErr_Clear();  // lone surrogates: set again, which changes nothing visible
        return false;
      }
      return std::string_view(data, static_cast<size_t>(size)) == value.as_str();
    }
    default:
      return false;  // big ints: set again
  }
}

bool holds(ToPython& converter, PyObject* current, const Value& value) {
  if (value.is_list() || value.is_dict() || value.is_tuple()) {
    return current == converter.convert(value).ptr();
  }
  return holds_scalar(current, value);
}

void write_back_dict(ToPython& converter, PyObject* original, const lang::Dict& entries) {
  // Keys kept in order with new ones at the end are set one by one; any other change of the
  // order rebuilds the dict.
  bool same_order = PyDict_GET_SIZE(original) <= static_cast<Py_ssize_t>(entries.size());
  PyObject* key;
  PyObject* item;
  Py_ssize_t pos = 0;
  auto entry = entries.begin();
  while (same_order && PyDict_Next(original, &pos, &key, &item)) {
    const std::optional<std::string> scalar = scalar_key_text(key);
    same_order = (scalar ? *scalar : from_pystr(key)) == entry->key;
    ++entry;
  }
  if (!same_order) PyDict_Clear(original);
  for (const lang::Dict::Entry& e : entries) {
    py::object name = key_from_text(e.key);
    PyObject* current = PyDict_GetItemWithError(original, name.ptr());
    if (!current && PyErr_Occurred()) throw py::error_already_set();
    if (current && holds(converter, current, e.value)) continue;
    if (PyDict_SetItem(original, name.ptr(), converter.convert(e.value).ptr()) < 0) {
      throw py::error_already_set();
    }
  }
}

void write_back_list(ToPython& converter, PyObject* original, const lang::List& items) {
  bool unchanged = PyList_GET_SIZE(original) == static_cast<Py_ssize_t>(items.size());
  for (size_t i = 0; unchanged && i < items.size(); ++i) {
    // A conversion polls, and another thread may shorten the list meanwhile.
    const auto index = static_cast<Py_ssize_t>(i);
    unchanged = index < PyList_GET_SIZE(original) &&
                holds(converter, PyList_GET_ITEM(original, index), items[i]);
  }
  if (unchanged) return;
  py::list replacement;
  converter.append_all(replacement, items);
  if (PyList_SetSlice(original, 0, PyList_GET_SIZE(original), replacement.ptr()) < 0) {
    throw py::error_already_set();
  }
}

}  // namespace

py::object to_python(const Value& value) {
  ToPython converter;
  py::object converted = converter.convert(value);
  converter.let_go();
  return converted;
}

py::object to_python(Value&& value) {
  py::object converted = to_python(value);
  host::drop_released(value);
  return converted;
}

Value from_python(py::handle object) {
  FromPython converter(false);
  Value value = converter.convert(object);
  converter.let_go();
  return value;
}

Value from_python_for_json(py::handle object) {
  FromPython converter(true);
  Value value = converter.convert(object);
  converter.let_go();
  return value;
}

py::list iterated_items(py::handle object) {
  PyObject* items = PySequence_List(object.ptr());
  if (!items) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(items);
}

std::vector<py::object> held_items(py::handle object) {
  const py::list items = PyList_CheckExact(object.ptr()) ? py::reinterpret_borrow<py::list>(object)
                                                         : iterated_items(object);
  // Copied before any Python code runs.
  std::vector<py::object> held;
  held.reserve(items.size());
  for (py::handle item : items) held.push_back(py::reinterpret_borrow<py::object>(item));
  return held;
}

Value from_python_items(py::handle object) {
  if (PyList_Check(object.ptr())) return from_python(object);
  return from_python(iterated_items(object));
}

// One memo for every object of the call, so an object reached twice is one core container.
Value RoundTrip::from_python(py::handle object) {
  FromPython conversion(false, std::move(sources_));
  Value value = conversion.convert(object);
  // Only the containers met now are new: a call that takes many small answers stays linear.
  for (const py::object& source : conversion.made_from()) {
    originals_.try_emplace(conversion.containers().at(source.ptr()).identity(), source);
  }
  sources_ = conversion.take_containers();
  return value;
}

Value from_python_sized_items(py::handle object) {
  if (PyObject_Size(object.ptr()) < 0) throw py::error_already_set();
  return from_python_items(object);
}

Value RoundTrip::from_python_items(py::handle object) {
  if (PyList_Check(object.ptr())) return from_python(object);
  py::list items = iterated_items(object);
  Value made = from_python(items);
  // The list is ours alone: on the way back the caller's own object stands for it.
  sources_.erase(items.ptr());
  originals_.insert_or_assign(made.identity(), py::reinterpret_borrow<py::object>(object));
  return made;
}

lang::Walks from_python_walks(py::handle object) {
  return {from_python_items(object), PyIter_Check(object.ptr()) != 0};
}

lang::Walks RoundTrip::from_python_walks(py::handle object) {
  return {from_python_items(object), PyIter_Check(object.ptr()) != 0};
}

void RoundTrip::write_back() {
  ToPython converter(std::move(originals_));
  for (const auto& [source, made] : sources_) {
    if (made.is_dict()) write_back_dict(converter, source, made.as_dict());
    if (made.is_list()) write_back_list(converter, source, made.as_list());
  }
  originals_ = converter.take_known();
}

// The objects made here are remembered, so a later write-back hands out the same ones.
py::object RoundTrip::to_python(const Value& value) {
  ToPython converter(std::move(originals_));
  py::object converted = converter.convert(value);
  originals_ = converter.take_known();
  return converted;
}

bool is_true(py::handle value) {
  const int truth = PyObject_IsTrue(value.ptr());
  if (truth < 0) throw py::error_already_set();
  return truth != 0;
}

}  // namespace kestrun::bind

// Converts an interpreter syntax tree into the core's arena, iteratively (no depth limit).
// Speed matters (every file of a project goes through here): each node's instance dict is
// read in `_fields` order with keys matched by pointer to the interned field names, type
// objects map to kinds through a cache, identifiers are stored once per distinct object.
// What Python code put in a node field is kept as it is (a node, a list or tuple, or a value
// that is no node), so that the walks pass over what the interpreter's pass over and reads
// raise where its reads would.
// A number field read through its `__index__` runs Python code, which may change the tree
// under conversion: what the conversion still reads is held by its own references.
// A tree built by hand may share nodes: each occurrence converts, as every walk meets each,
// within a budget, so that nesting shared lists cannot cost exponential memory; a node inside
// itself raises the RecursionError that descending into it would. Only a node that more than
// one place holds can be met twice, so the others (all of a parsed tree) cost no look-up.
#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/py_value.h"
#include "host/syntax_tree.h"

namespace kestrun::bind {

namespace {

using syntax::FieldType;
using syntax::Kind;

constexpr std::array<const char*, 4> kPositionNames = {"lineno", "col_offset", "end_lineno",
                                                       "end_col_offset"};
// lineno and col_offset have no default: a node built without them lacks them, while the end
// position's attributes read None from the node classes.
constexpr size_t kOwnPositions = 2;

// Interned names and type objects, leaked on purpose: they must outlive every static
// destructor (the interpreter is gone by then).
struct AstTypes {
  std::unordered_map<PyTypeObject*, Kind> kinds;
  std::array<std::vector<PyObject*>, syntax::kKindCount> field_names;
  std::array<PyObject*, 4> position_names;
};

const AstTypes& ast_types() {
  static const AstTypes* const types = [] {
    auto* out = new AstTypes();
    py::module_ ast = py::module_::import("ast");
    for (int i = 0; i < syntax::kKindCount; ++i) {
      auto kind = static_cast<Kind>(i);
      const syntax::KindInfo& info = syntax::info(kind);
      PyObject* type = py::object(ast.attr(std::string(info.name).c_str())).release().ptr();
      out->kinds.emplace(reinterpret_cast<PyTypeObject*>(type), kind);
      for (const syntax::FieldInfo& field : info.fields) {
        out->field_names[i].push_back(PyUnicode_InternFromString(std::string(field.name).c_str()));
      }
    }
    for (size_t i = 0; i < kPositionNames.size(); ++i) {
      out->position_names[i] = PyUnicode_InternFromString(kPositionNames[i]);
    }
    return out;
  }();
  return *types;
}

[[noreturn]] void type_error(const std::string& message) { throw py::type_error(message); }

[[noreturn]] void raise(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  throw py::error_already_set();
}

// Occurrences a conversion may make per distinct node, beyond a floor that small trees
// sharing a subtree a few times never reach.
constexpr size_t kOccurrencesPerNode = 16;
constexpr size_t kOccurrenceFloor = size_t{1} << 16;

// Subclasses of the node classes convert as their node class; anything else is no node.
std::optional<Kind> kind_of(const AstTypes& types, PyObject* value) {
  for (PyTypeObject* type = Py_TYPE(value); type; type = type->tp_base) {
    auto found = types.kinds.find(type);
    if (found != types.kinds.end()) return found->second;
  }
  return std::nullopt;
}

// Positions and int fields are C ints to the interpreter as well: compiling a tree that holds
// a larger one raises this same OverflowError.
int32_t to_c_int(PyObject* value) {
  int n = PyLong_AsInt(value);
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  return n;
}

syntax::Constant to_constant(PyObject* value) {
  using syntax::Constant;
  if (value == Py_None) return Constant();
  if (PyBool_Check(value)) return Constant::boolean(value == Py_True);
  if (PyLong_Check(value)) {
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow == 0) {
      if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
      return Constant::integer(n);
    }
    // hex() has no length limit; the decimal form is made only if a rule asks for it.
    PyObject* hex_text = PyNumber_ToBase(value, 16);
    if (!hex_text) throw py::error_already_set();
    return Constant::big_integer(py::reinterpret_steal<py::str>(hex_text).cast<std::string>());
  }
  if (PyFloat_Check(value)) return Constant::floating(PyFloat_AS_DOUBLE(value));
  if (PyComplex_Check(value)) {
    return Constant::complex(PyComplex_RealAsDouble(value), PyComplex_ImagAsDouble(value));
  }
  if (PyUnicode_Check(value)) return Constant::string(from_pystr(value));
  if (PyBytes_Check(value)) {
    return Constant::bytes(
        std::string(PyBytes_AS_STRING(value), static_cast<size_t>(PyBytes_GET_SIZE(value))));
  }
  if (value == Py_Ellipsis) return Constant::ellipsis();
  type_error(std::string("unsupported constant of type ") + Py_TYPE(value)->tp_name);
}

// `Given`: the tree is what Python code passed to a method, which may hold anything (a root
// that is no node included) and is marked irregular where it holds what the parser never
// gives; other trees come from the parser (or are refused at a root that is no node).
template <bool Given>
class Converter {
 public:
  explicit Converter(NodeIndex* index) : types_(ast_types()), index_(index) {}

  syntax::Tree convert(PyObject* root) {
    std::optional<Kind> kind = kind_of(types_, root);
    if (!kind) {
      if (!Given) type_error(std::string("expected an ast node, got ") + Py_TYPE(root)->tp_name);
      builder_.set_root(add_value(root, false));
      return finish();
    }
    add(root, *kind, true);
    while (!pending_.empty()) {
      Pending next = std::move(pending_.back());
      pending_.pop_back();
      // Depth first: the shared nodes left on the path above this depth are its ancestors.
      while (!path_.empty() && path_.back().depth >= next.depth) leave_path();
      if (next.on_path) {
        *next.on_path = true;
        path_.push_back({next.node, next.on_path, next.depth});
      }
      depth_ = next.depth + 1;
      in_repeat_ = next.in_repeat;
      fill(next.node.ptr(), next.index, next.kind);
    }
    return finish();
  }

 private:
  syntax::Tree finish() {
    if (irregular_) builder_.set_irregular();
    return builder_.finish();
  }

  void mark_irregular() {
    if constexpr (Given) irregular_ = true;
  }

  // A node whose fields are still to be read, with the kind it was given (its class may be
  // reassigned before then).
  struct Pending {
    py::object node;
    int32_t index;
    Kind kind;
    size_t depth;
    bool* on_path;   // a shared node's flag in `shared_`, else null
    bool in_repeat;  // met before, itself or an ancestor: its nodes are no new ones
  };
  // A shared node that is an ancestor of the node being filled, held so that no other node
  // takes its address meanwhile.
  struct Ancestor {
    py::object node;
    bool* on_path;
    size_t depth;
  };

  // The node gets its index now and its fields when it leaves the pending stack. `shared`:
  // what holds the node (its field's list, its parent's dict) is held in more than one place.
  int32_t add(PyObject* node, Kind kind, bool shared) {
    if (syntax::is_singleton(kind)) return builder_.add(kind);  // nothing to fill
    bool* on_path = nullptr;
    bool in_repeat = in_repeat_;
    if (shared || Py_REFCNT(node) > 1) {
      auto [entry, first_time] = shared_.try_emplace(node, false);
      if (entry->second) {
        raise(PyExc_RecursionError,
              "maximum recursion depth exceeded: an ast node contains itself");
      }
      on_path = &entry->second;
      in_repeat = in_repeat || !first_time;
    }
    ++occurrences_;
    if (!in_repeat) ++new_nodes_;
    if (occurrences_ > kOccurrenceFloor + kOccurrencesPerNode * new_nodes_) {
      raise(PyExc_MemoryError, "ast tree too large: its shared nodes repeat too often to expand");
    }
    int32_t index = builder_.add(kind);
    pending_.push_back(
        {py::reinterpret_borrow<py::object>(node), index, kind, depth_, on_path, in_repeat});
    if (index_) index_->emplace(node, index);
    return index;
  }

  void leave_path() {
    *path_.back().on_path = false;
    path_.pop_back();
  }

  // A node, None, or a value that is no node, which the walks pass over as the
  // interpreter's do and whose attribute reads name its type.
  int32_t add_value(PyObject* value, bool shared) {
    if (value == nullptr || value == Py_None) return -1;
    std::optional<Kind> kind = kind_of(types_, value);
    if (!kind) {
      mark_irregular();
      return builder_.foreign(Py_TYPE(value)->tp_name);
    }
    return add(value, *kind, shared);
  }

  int32_t identifier(PyObject* value) {
    if (value == nullptr || value == Py_None) return -1;
    if (!PyUnicode_Check(value)) {
      type_error(std::string("expected str, got ") + Py_TYPE(value)->tp_name);
    }
    auto [at, inserted] = identifiers_.try_emplace(value, -1);
    if (inserted) {
      at->second = builder_.add_string(from_pystr(value));
      // Its address stays its own while it is a key here.
      identifier_objects_.push_back(py::reinterpret_borrow<py::object>(value));
    }
    return at->second;
  }

  // The elements of a list or tuple.
  static std::pair<PyObject* const*, size_t> elements_of(PyObject* value) {
    if (PyList_Check(value)) {
      return {reinterpret_cast<PyListObject*>(value)->ob_item,
              static_cast<size_t>(PyList_GET_SIZE(value))};
    }
    return {&PyTuple_GET_ITEM(value, 0), static_cast<size_t>(PyTuple_GET_SIZE(value))};
  }

  // The names of a list of identifiers.
  static std::pair<PyObject* const*, size_t> items(PyObject* value) {
    if (value == nullptr || value == Py_None) return {nullptr, 0};
    if (PyList_Check(value) || PyTuple_Check(value)) return elements_of(value);
    type_error(std::string("expected a list, got ") + Py_TYPE(value)->tp_name);
  }

  void fill(PyObject* node, int32_t index, Kind kind) {
    const syntax::KindInfo& info = syntax::info(kind);
    const std::vector<PyObject*>& names = types_.field_names[static_cast<size_t>(kind)];
    size_t field_count = info.fields.size();
    size_t total = field_count + (info.has_position ? types_.position_names.size() : 0);

    PyObject** dict_slot = _PyObject_GetDictPtr(node);
    // Held: a field's `__index__` may replace the node's dict.
    const py::object held_dict =
        py::reinterpret_borrow<py::object>(dict_slot ? *dict_slot : nullptr);
    PyObject* dict = held_dict.ptr();
    // Held by the node and by `held_dict`; more means another node may hold it too.
    const bool shared_dict = dict && Py_REFCNT(dict) > 2;
    Py_ssize_t cursor = 0;
    bool in_order = dict != nullptr;
    syntax::Position position;
    std::array<int32_t*, 4> position_fields = {&position.lineno, &position.col_offset,
                                               &position.end_lineno, &position.end_col_offset};
    uint8_t gaps = 0;

    for (size_t i = 0; i < total; ++i) {
      PyObject* name = i < field_count ? names[i] : types_.position_names[i - field_count];
      PyObject* value = nullptr;
      if (in_order) {
        PyObject* key;
        PyObject* item;
        if (PyDict_Next(dict, &cursor, &key, &item) && key == name) {
          value = item;
        } else {
          in_order = false;
        }
      }
      if (!in_order && dict) {
        value = PyDict_GetItemWithError(dict, name);
        if (!value && PyErr_Occurred()) throw py::error_already_set();
      }
      if (i >= field_count) {
        const size_t at = i - field_count;
        if (value && value != Py_None) {
          *position_fields[at] = to_c_int(value);
        } else if (value || at >= kOwnPositions) {
          gaps |= syntax::TreeArena::kNonePosition << at;
        } else {
          gaps |= 1 << at;
        }
        continue;
      }
      set_field(index, kind, i, info.fields[i], value, shared_dict);
    }
    if (info.has_position) builder_.set_position(index, position, gaps);
  }

  // The lists that hold None where the parser leaves a place empty: a dict's `**` entries, the
  // keyword-only parameters without a default.
  static bool holds_empty_places(Kind kind, std::string_view field) {
    return (kind == Kind::Dict && field == "keys") ||
           (kind == Kind::arguments && field == "kw_defaults");
  }

  // Whatever the parser never gives marks the tree as built or changed by Python code.
  void set_field(int32_t index, Kind kind, size_t field, const syntax::FieldInfo& info,
                 PyObject* value, bool shared_dict) {
    const FieldType type = info.type;
    // A node built or changed by Python code may lack a field; the core raises the
    // AttributeError of reading it only where it reads it.
    if (!value && is_required(type)) {
      mark_irregular();
      builder_.set_missing(index, field);
      return;
    }
    switch (type) {
      case FieldType::Node:
      case FieldType::OptNode:
      case FieldType::NodeList: {
        // Whatever the field's type, a list or tuple is held as one (only a list is walked),
        // anything else as one value.
        if (!value || !(PyList_Check(value) || PyTuple_Check(value))) {
          const int32_t child = add_value(value, shared_dict);
          if (child == -1 && type != FieldType::OptNode) mark_irregular();
          builder_.set_node(index, field, child);
          return;
        }
        if (type != FieldType::NodeList || PyTuple_Check(value)) mark_irregular();
        auto [elements, count] = elements_of(value);
        const bool shared = shared_dict || Py_REFCNT(value) > 1;
        size_t first = builder_.set_list(index, field, count, PyTuple_Check(value));
        for (size_t k = 0; k < count; ++k) {
          if (elements[k] == Py_None && !holds_empty_places(kind, info.name)) mark_irregular();
          builder_.set_item(first + k, add_value(elements[k], shared));
        }
        return;
      }
      case FieldType::Str:
      case FieldType::OptStr: {
        const int32_t string = identifier(value);
        if (string == -1 && type == FieldType::Str) mark_irregular();
        builder_.set_str(index, field, string);
        return;
      }
      case FieldType::StrList: {
        auto [elements, count] = items(value);
        size_t first = builder_.set_list(index, field, count);
        for (size_t k = 0; k < count; ++k) {
          if (elements[k] == Py_None) mark_irregular();
          builder_.set_item(first + k, identifier(elements[k]));
        }
        return;
      }
      case FieldType::Int:
      case FieldType::OptInt:
        if (value && value != Py_None) {
          builder_.set_int(index, field, to_c_int(value));
        } else if (type == FieldType::Int) {
          mark_irregular();
        }
        return;
      case FieldType::Constant:
        builder_.set_constant(index, field, to_constant(value));
        return;
    }
  }

  // Optional fields read as None when absent (their class holds that default); ints have no
  // room for a marker and read so too.
  static bool is_required(FieldType type) {
    return type == FieldType::Node || type == FieldType::NodeList || type == FieldType::Str ||
           type == FieldType::StrList || type == FieldType::Constant;
  }

  const AstTypes& types_;
  NodeIndex* index_;
  syntax::TreeBuilder builder_;
  std::vector<Pending> pending_;
  // The shared nodes met, by address, and whether each is an ancestor of the node being filled.
  // Values keep their address while the map grows.
  std::unordered_map<PyObject*, bool> shared_;
  std::vector<Ancestor> path_;
  size_t depth_ = 0;  // of the children the node being filled adds
  bool in_repeat_ = false;
  bool irregular_ = false;
  size_t occurrences_ = 0;
  size_t new_nodes_ = 0;
  std::unordered_map<PyObject*, int32_t> identifiers_;
  std::vector<py::object> identifier_objects_;
};

}  // namespace

syntax::Tree from_python_node(py::handle node, NodeIndex* index) {
  return Converter<false>(index).convert(node.ptr());
}

syntax::Tree from_python_value(py::handle value) {
  return Converter<true>(nullptr).convert(value.ptr());
}

}  // namespace kestrun::bind

#include "instance_walk.h"

#include <algorithm>
#include <string_view>

#include "host/collector_pause.h"
#include "host/def_function.h"
#include "host/overrides.h"
#include "host/py_value.h"

namespace kestrun::bind::treelens {

namespace {

// The walks under way on this thread, innermost last.
struct WalkEntry {
  PyObject* self;
  const NodeIndex* index;
  const syntax::Tree* tree;
};
thread_local std::vector<WalkEntry> walks;

// Whether `keep` holds for every name of the classes in `type`'s order; stops at the first
// that it does not hold for.
template <typename Keep>
bool every_name(PyTypeObject* type, Keep&& keep) {
  PyObject* mro = type->tp_mro;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    PyObject* name;
    PyObject* value;
    Py_ssize_t cursor = 0;
    // tp_dict is null for a builtin type (object), whose dict is the interpreter's.
    py::object dict = py::reinterpret_steal<py::object>(
        PyType_GetDict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))));
    while (PyDict_Next(dict.ptr(), &cursor, &name, &value)) {
      if (!keep(name)) return false;
    }
  }
  return true;
}

// Every method `cls` defines, its constructor included.
std::vector<std::string> class_methods(py::handle cls) {
  std::vector<std::string> names = own_methods(cls);
  names.push_back("__init__");
  return names;
}

}  // namespace

OwnVisitors::OwnVisitors(py::handle cls, const std::vector<std::string>& extra)
    : extra_(extra), class_methods_(cls, class_methods(cls)) {
  // Every visitor the class answers, whichever class in its order has it: NodeVisitor's own
  // too, which a caller may patch as well.
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  every_name(type, [&](PyObject* name) {
    if (dispatched(name) && !recorded(name)) {
      // Leaked: the class and its methods live as long as the interpreter.
      methods_.emplace_back(Py_NewRef(name),
                            Py_NewRef(native_behind(_PyType_Lookup(type, name)).ptr()));
    }
    return true;
  });
}

bool OwnVisitors::dispatched(PyObject* name) const {
  const char* text = PyUnicode_AsUTF8(name);
  if (!text) {
    PyErr_Clear();
    return false;
  }
  const std::string_view view(text);
  return view == "visit" || view == "generic_visit" || view.starts_with("visit_") ||
         std::find(extra_.begin(), extra_.end(), view) != extra_.end();
}

bool OwnVisitors::own(py::handle self) const {
  if (!own_class(Py_TYPE(self.ptr()))) return false;
  // NodeVisitor.visit finds a visitor that the instance holds itself first.
  const py::object attributes = instance_dict(self);
  if (!attributes) return true;
  PyObject* key;
  PyObject* value;
  Py_ssize_t cursor = 0;
  while (PyDict_Next(attributes.ptr(), &cursor, &key, &value)) {
    if (PyUnicode_Check(key) && dispatched(key)) return false;
  }
  return true;
}

bool OwnVisitors::own_class(PyTypeObject* type) const {
  auto known = answers_.find(type);
  bool answer;
  if (known != answers_.end() && type->tp_version_tag &&
      known->second.first == type->tp_version_tag) {
    answer = known->second.second;
  } else {
    answer = adds_no_visitor(type);
    if (PyUnstable_Type_AssignVersionTag(type)) answers_[type] = {type->tp_version_tag, answer};
  }
  // A method replaced in place (its code, or the function its `def` calls) leaves the version
  // tags as they were: the class's methods are looked at on every call.
  return answer && std::all_of(methods_.begin(), methods_.end(), [&](const auto& method) {
           return native_behind(_PyType_Lookup(type, method.first)).ptr() == method.second;
         });
}

bool OwnVisitors::untouched(PyTypeObject* type) const {
  return own_class(type) && class_methods_.all_native(type);
}

const PyObject* OwnVisitors::recorded(PyObject* name) const {
  auto found = std::find_if(methods_.begin(), methods_.end(), [&](const auto& method) {
    return PyUnicode_Compare(method.first, name) == 0;
  });
  return found == methods_.end() ? nullptr : found->second;
}

bool OwnVisitors::adds_no_visitor(PyTypeObject* type) const {
  // An attribute hook of the class may answer any visitor name with something else.
  if (type->tp_getattro != PyObject_GenericGetAttr) return false;
  // A visitor of any class in the order, also one after NodeVisitor (a mixin's) or one a caller
  // put on NodeVisitor, is the one NodeVisitor.visit finds unless an earlier class hides it.
  return every_name(type, [&](PyObject* name) {
    return !PyUnicode_Check(name) || !dispatched(name) || recorded(name);
  });
}

InstanceWalk::InstanceWalk(py::handle self, const std::string& file_path, const std::string& source)
    : self_(self) {
  py::object parse = py::module_::import("ast").attr("parse");
  {
    CollectorPause pause;
    tree_ = parse(to_pystr(source), to_pystr(file_path));
  }
  syntax::Tree converted = from_python_node(tree_, &index_);
  parsed_ = std::make_shared<scanner::ast_scanner::ParsedSource>(
      scanner::ast_scanner::ParsedSource{file_path, source, std::move(converted)});
}

InstanceWalk::~InstanceWalk() = default;

void InstanceWalk::walk() {
  walks.push_back({self_.ptr(), &index_, &parsed_->tree});
  try {
    self_.attr("visit")(tree_);
  } catch (...) {
    walks.pop_back();
    throw;
  }
  walks.pop_back();
}

syntax::Node InstanceWalk::converted(py::handle self, py::handle node, syntax::Tree& own) {
  for (auto walk = walks.rbegin(); walk != walks.rend(); ++walk) {
    if (walk->self != self.ptr()) continue;
    auto found = walk->index->find(node.ptr());
    if (found == walk->index->end()) continue;
    // A visitor that rebuilt part of the tree may have put a new node at a freed address.
    syntax::Node at = walk->tree->at(found->second);
    if (at.kind_name() == _PyType_Name(Py_TYPE(node.ptr()))) return at;
  }
  own = from_python_value(node);
  return own.root();
}

const RefusedOverrides& refuse_helper_overrides(py::handle cls,
                                                const std::vector<std::string>& reached) {
  std::vector<std::string> helpers;
  for (const std::string& name : own_methods(cls)) {
    if (!name.starts_with("visit_") &&
        std::find(reached.begin(), reached.end(), name) == reached.end()) {
      helpers.push_back(name);
    }
  }
  return refuse_overrides(cls, helpers);
}

}  // namespace kestrun::bind::treelens

/*
 * TextMemo maps a Python str's address to its SharedText, and a SharedText's identity to that text
 * and the str object, so either direction returns the same object each time. PyNode wraps one held
 * Python object and a shared memo. Every child node it creates gets the same memo, so a str
 * appearing anywhere in the tree is read once.
 */
#include "host/py_document.h"

#include "host/host_error.h"
#include "host/py_value.h"

namespace kestrun::bind {

lang::SharedText TextMemo::text(py::handle str) {
  // Looked up by address; entries hold their str, so the address cannot belong to another object.
  if (const auto known = texts_.find(str.ptr()); known != texts_.end()) return known->second;
  lang::SharedText text(from_pystr(str));
  texts_.emplace(str.ptr(), text);
  // Holding the caller's str here keeps its address from being reused while the memo lives.
  strs_.emplace(text.identity(), std::make_pair(text, py::reinterpret_borrow<py::object>(str)));
  return text;
}

py::object TextMemo::str(const lang::SharedText& text) {
  if (const auto known = strs_.find(text.identity()); known != strs_.end()) {
    return known->second.second;
  }
  // Recorded both ways, so a later text() of this new str returns the same SharedText.
  py::object made = to_pystr(text.str());
  texts_.emplace(made.ptr(), text);
  strs_.emplace(text.identity(), std::make_pair(text, made));
  return made;
}

py::list TextMemo::strs(const std::vector<lang::SharedText>& texts) {
  py::list out(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    // PyList_SET_ITEM steals the reference that release hands over; every slot is filled before
    // the list is returned.
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), str(texts[i]).release().ptr());
  }
  return out;
}

namespace {

// Errors of the interpreter met while reading (a key whose comparison raises, no memory)
// reach the core as HostError.
class PyNode : public lang::DocumentNode {
 public:
  PyNode(py::handle object, std::shared_ptr<TextMemo> memo)
      : object_(py::reinterpret_borrow<py::object>(object)), memo_(std::move(memo)) {}

  Kind kind() const override {
    PyObject* p = object_.ptr();
    if (p == Py_None) return Kind::None;
    // Subclasses count as their base kind. A Mapping that is not a dict is Other.
    if (PyUnicode_Check(p)) return Kind::Text;
    if (PyList_Check(p) || PyTuple_Check(p)) return Kind::List;
    if (PyDict_Check(p)) return Kind::Mapping;
    return Kind::Other;
  }

  std::string type_name() const override { return Py_TYPE(object_.ptr())->tp_name; }

  bool truthy() const override {
    return guarded_call([&] { return is_true(object_); });
  }

  lang::SharedText text() const override {
    return guarded_call([&] { return memo_->text(object_); });
  }

  std::vector<Ptr> items() const override {
    return guarded_call([&] {
      // What a for loop visits, each item held from the moment it is handed out: a subclass's
      // own iteration may make objects that nothing else holds.
      std::vector<Ptr> out;
      // Iteration goes through the Python protocol, so a subclass's own __iter__ runs.
      for (py::handle item : object_) out.push_back(std::make_unique<PyNode>(item, memo_));
      return out;
    });
  }

  Ptr get(std::string_view key) const override {
    return guarded_call([&]() -> Ptr {
      // The key str is a temporary. The value is borrowed from the dict and taken by the new node
      // before any other Python code runs.
      PyObject* found = PyDict_GetItemWithError(object_.ptr(), to_pystr(key).ptr());
      if (!found) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return nullptr;
      }
      return std::make_unique<PyNode>(found, memo_);
    });
  }

  std::vector<std::pair<Ptr, Ptr>> entries() const override {
    return guarded_call([&] {
      std::vector<std::pair<Ptr, Ptr>> out;
      PyObject* key;
      PyObject* value;
      Py_ssize_t position = 0;
      // PyDict_Next reads the dict's own storage, so a subclass's items() override is not called.
      while (PyDict_Next(object_.ptr(), &position, &key, &value)) {
        out.emplace_back(std::make_unique<PyNode>(key, memo_),
                         std::make_unique<PyNode>(value, memo_));
      }
      return out;
    });
  }

  lang::Value to_value() const override {
    return guarded_call([&] {
      try {
        // The whole subtree is converted in one pass.
        return from_python(object_);
      } catch (const py::builtin_exception& error) {  // a value with no core form
        throw lang::PyError(lang::PyErrorKind::TypeError, error.what());
      }
    });
  }

 private:
  py::object object_;
  std::shared_ptr<TextMemo> memo_;
};

}  // namespace

lang::DocumentNode::Ptr py_document(py::handle object, std::shared_ptr<TextMemo> memo) {
  // The default memo is new for each call, so two documents share texts only when the caller
  // passes the same memo.
  return std::make_unique<PyNode>(object, std::move(memo));
}

}  // namespace kestrun::bind

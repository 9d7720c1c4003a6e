// A Python object tree (a YAML document, a caller's map) as the core reads documents: part by
// part, with one SharedText per Python str object however often the tree refers to it.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <unordered_map>

#include "lang/document_node.h"
#include "lang/shared_text.h"

namespace kestrun::bind {

namespace py = pybind11;

// The texts made from Python str objects, by object; they keep their objects alive, so an
// address is never reused while it is known here. Hidden like pybind11's own types.
class __attribute__((visibility("hidden"))) TextMemo {
 public:
  lang::SharedText text(py::handle str);

 private:
  std::unordered_map<PyObject*, std::pair<py::object, lang::SharedText>> texts_;
};

lang::DocumentNode::Ptr py_document(py::handle object,
                                    std::shared_ptr<TextMemo> memo = std::make_shared<TextMemo>());

}  // namespace kestrun::bind

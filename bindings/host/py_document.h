// A Python object tree (a YAML document, a caller's map) as the core reads documents: part by
// part, with one SharedText per Python str object however often the tree refers to it.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lang/document_node.h"
#include "lang/shared_text.h"

namespace kestrun::bind {

namespace py = pybind11;

// Texts and the Python str objects they were made from, or made into: one SharedText per str
// object, one str object per SharedText. Both are kept alive, so an address is never reused
// while it is known here. Hidden like pybind11's own types.
class __attribute__((visibility("hidden"))) TextMemo {
 public:
  lang::SharedText text(py::handle str);
  py::object str(const lang::SharedText& text);
  py::list strs(const std::vector<lang::SharedText>& texts);

 private:
  std::unordered_map<PyObject*, lang::SharedText> texts_;
  std::unordered_map<const void*, std::pair<lang::SharedText, py::object>> strs_;
};

lang::DocumentNode::Ptr py_document(py::handle object,
                                    std::shared_ptr<TextMemo> memo = std::make_shared<TextMemo>());

}  // namespace kestrun::bind

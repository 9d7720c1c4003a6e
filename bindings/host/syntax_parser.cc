// `ast.parse` behind the core's parser interface. The cyclic collector is paused while the
// interpreter's tree lives (it would otherwise rescan a heap that only grows), and the
// parser's failures become ParseError carrying the original exception object.
#include <pybind11/pybind11.h>

#include <memory>

#include "host/collector_pause.h"
#include "host/py_value.h"
#include "host/syntax_tree.h"
#include "syntax/parser.h"

namespace kestrun::bind {

namespace {

using syntax::ParseError;

class PythonException : public syntax::HostException {
 public:
  explicit PythonException(PyObject* exception) : exception_(exception) {}  // steals
  ~PythonException() override { Py_XDECREF(exception_); }
  void restore() const override { PyErr_SetRaisedException(Py_NewRef(exception_)); }
  PyObject* object() const { return exception_; }

 private:
  PyObject* exception_;
};

// The pending exception as a ParseError when it is one of the parser's three outcomes;
// anything else stays pending and leaves as the interpreter's own error.
[[noreturn]] void throw_parse_failure() {
  auto original = std::make_shared<PythonException>(PyErr_GetRaisedException());
  PyObject* exception = original->object();
  ParseError::Kind kind;
  if (PyErr_GivenExceptionMatches(exception, PyExc_SyntaxError)) {
    kind = ParseError::Kind::Syntax;
  } else if (PyErr_GivenExceptionMatches(exception, PyExc_RecursionError)) {
    kind = ParseError::Kind::Recursion;
  } else if (PyErr_GivenExceptionMatches(exception, PyExc_MemoryError)) {
    kind = ParseError::Kind::Memory;
  } else {
    original->restore();
    throw py::error_already_set();
  }
  throw ParseError(kind, from_pystr(py::str(exception)), std::move(original));
}

class PythonParser : public syntax::Parser {
 public:
  syntax::Tree parse(std::string_view source, std::string_view filename) override {
    // Looked up per call: a Python object in a static would outlive the interpreter.
    py::object ast_parse = py::module_::import("ast").attr("parse");
    py::str source_text = to_pystr(source);
    py::str file_name = to_pystr(filename);
    CollectorPause pause;
    PyObject* tree =
        PyObject_CallFunctionObjArgs(ast_parse.ptr(), source_text.ptr(), file_name.ptr(), nullptr);
    if (!tree) throw_parse_failure();
    // Converted and released before the collector resumes: resumed earlier, its next young
    // collection would walk the whole fresh tree.
    return from_python_node(py::reinterpret_steal<py::object>(tree));
  }
};

PyObject* builtin_class(ParseError::Kind kind) {
  switch (kind) {
    case ParseError::Kind::Syntax:
      return PyExc_SyntaxError;
    case ParseError::Kind::Recursion:
      return PyExc_RecursionError;
    case ParseError::Kind::Memory:
      return PyExc_MemoryError;
  }
  return PyExc_SyntaxError;
}

void translate_parse_error(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ParseError& e) {
    if (e.original()) {
      e.original()->restore();
    } else {
      PyErr_SetObject(builtin_class(e.kind()), to_pystr(e.what()).ptr());
    }
  }
}

}  // namespace

void install_python_parser() {
  static PythonParser parser;  // holds no Python object
  syntax::set_parser(&parser);
  py::register_exception_translator(&translate_parse_error);
}

}  // namespace kestrun::bind

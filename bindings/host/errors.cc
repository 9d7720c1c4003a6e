// Core errors become the interpreter's exception classes or the package's error classes.
#include "lang/errors.h"

#include <pybind11/pybind11.h>

#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <typeinfo>
#include <variant>

#include "host/host_error.h"
#include "host/py_value.h"

namespace kestrun::bind {

namespace {

PyObject* builtin_class(lang::PyErrorKind kind) {
  switch (kind) {
    case lang::PyErrorKind::Exception:
      return PyExc_Exception;
    case lang::PyErrorKind::ValueError:
      return PyExc_ValueError;
    case lang::PyErrorKind::KeyError:
      return PyExc_KeyError;
    case lang::PyErrorKind::TypeError:
      return PyExc_TypeError;
    case lang::PyErrorKind::IndexError:
      return PyExc_IndexError;
    case lang::PyErrorKind::AttributeError:
      return PyExc_AttributeError;
    case lang::PyErrorKind::RuntimeError:
      return PyExc_RuntimeError;
    case lang::PyErrorKind::RecursionError:
      return PyExc_RecursionError;
    case lang::PyErrorKind::MemoryError:
      return PyExc_MemoryError;
    case lang::PyErrorKind::NotImplementedError:
      return PyExc_NotImplementedError;
    case lang::PyErrorKind::UnicodeError:
      return PyExc_UnicodeError;
    case lang::PyErrorKind::OSError:
      return PyExc_OSError;
    case lang::PyErrorKind::FileNotFoundError:
      return PyExc_FileNotFoundError;
  }
  return PyExc_Exception;
}

void raise_instance(const py::object& instance) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
}

void raise_codec_error(const lang::UnicodeCodecError& e) {
  const py::object object =
      e.decoding() ? py::object(py::bytes(e.object())) : py::object(to_pystr(e.object()));
  const py::handle cls = e.decoding() ? PyExc_UnicodeDecodeError : PyExc_UnicodeEncodeError;
  raise_instance(py::reinterpret_borrow<py::object>(cls)(e.encoding(), object, e.start(), e.end(),
                                                        e.reason()));
}

// What the standard library or pybind11 says about its own failures (a range check, a cast)
// means nothing to the caller: it is kept out of the error.
void raise_internal_error() { PyErr_SetString(PyExc_RuntimeError, "internal error in kestrun"); }

template <typename Exception>
bool is_exactly(const std::exception& error) {
  return typeid(error) == typeid(Exception);
}

void translate(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const lang::UnicodeCodecError& e) {
    raise_codec_error(e);
  } catch (const lang::PyError& e) {
    PyErr_SetObject(builtin_class(e.kind()), to_pystr(e.message()).ptr());
  } catch (const lang::OsError& e) {
    // OSError(errno, strerror, filename) chooses FileNotFoundError and the rest itself.
    py::object instance = py::reinterpret_borrow<py::object>(PyExc_OSError)(
        e.error_number(), to_pystr(e.strerror_text()), to_pystr(e.filename()));
    raise_instance(instance);
  } catch (const lang::JsonDecodeError& e) {
    py::object cls = py::module_::import("json").attr("JSONDecodeError");
    raise_instance(cls(to_pystr(e.msg()), to_pystr(e.doc()), e.pos()));
  } catch (const lang::SystemExit& e) {
    PyErr_SetObject(PyExc_SystemExit, to_python(e.code()).ptr());
  } catch (const lang::HostError& e) {
    // Nothing in the core handled it: the interpreter's own error goes on as it was.
    try {
      e.rethrow_original();
    } catch (py::error_already_set& original) {
      original.restore();
    }
  } catch (const lang::PackageError& e) {
    py::object cls = py::module_::import("kestrun.common.exceptions").attr(e.class_name().c_str());
    py::dict keywords = to_python(e.keywords());
    raise_instance(cls(to_pystr(e.message()), **keywords));
  } catch (const std::bad_alloc&) {
    // The interpreter's own MemoryError, without the C++ library's text.
    PyErr_NoMemory();
  } catch (const py::cast_error&) {
    raise_internal_error();
  } catch (const std::logic_error&) {
    raise_internal_error();
  } catch (const std::bad_variant_access&) {
    raise_internal_error();
  } catch (const std::bad_optional_access&) {
    raise_internal_error();
  } catch (const std::bad_function_call&) {
    raise_internal_error();
  } catch (const std::bad_cast&) {
    raise_internal_error();
  } catch (const std::system_error&) {
    raise_internal_error();
  } catch (const std::runtime_error& e) {
    // Failures of our own derive from runtime_error and are translated elsewhere.
    if (!is_exactly<std::runtime_error>(e) && !is_exactly<std::range_error>(e) &&
        !is_exactly<std::overflow_error>(e) && !is_exactly<std::underflow_error>(e)) {
      throw;
    }
    raise_internal_error();
  }
}

}  // namespace

void register_error_translator() { py::register_exception_translator(&translate); }

py::object exception_object(std::exception_ptr error) {
  // Only ordinary errors come here, and translate maps every one of them.
  translate(error);
  return py::reinterpret_steal<py::object>(PyErr_GetRaisedException());
}

}  // namespace kestrun::bind

#include "chainrun/digest_call.h"

#include <memory>
#include <utility>

#include "host/host_error.h"
#include "host/py_value.h"
#include "scanner/pipeline/digest_library.h"

namespace kestrun::bind {

namespace {

constexpr const char* kTokenVariable = "GITHUB_TOKEN";

// The library's `_should_exclude`, with the compiled set kept while the set stays the same.
py::cpp_function compiled_once(const py::module_& utilities) {
  py::object relative_or_none = utilities.attr("_relative_or_none");
  py::object path_spec = py::module_::import("pathspec").attr("PathSpec");
  auto compiled = std::make_shared<std::pair<py::object, py::object>>();  // the set, its spec
  return py::cpp_function([relative_or_none, path_spec, compiled](
                              py::handle path, py::handle base, py::handle patterns) {
    py::object relative = relative_or_none(path, base);
    if (relative.is_none()) return py::object(py::bool_(true));
    py::object key = py::reinterpret_steal<py::object>(PyFrozenSet_New(patterns.ptr()));
    if (!key) throw py::error_already_set();
    if (!compiled->first || !compiled->first.equal(key)) {
      compiled->second = path_spec.attr("from_lines")("gitwildmatch", patterns);
      compiled->first = std::move(key);
    }
    return compiled->second.attr("match_file")(py::str(relative));
  });
}

class CallScope {
 public:
  CallScope() : environment_(py::module_::import("os").attr("environ")) {
    token_ = environment_.attr("pop")(kTokenVariable, py::none());
    try {
      ingestion_ = py::module_::import("gitingest.ingestion");
      exclusion_test_ = ingestion_.attr("_should_exclude");
      ingestion_.attr("_should_exclude") =
          compiled_once(py::module_::import("gitingest.utils.ingestion_utils"));
    } catch (...) {
      restore();
      throw;
    }
  }

  void restore() {
    if (!token_.is_none()) environment_[kTokenVariable] = token_;
    if (exclusion_test_) ingestion_.attr("_should_exclude") = exclusion_test_;
  }

 private:
  py::object environment_;
  py::object token_;
  py::object ingestion_;
  py::object exclusion_test_;
};

}  // namespace

py::object call_for_local_folder(const std::function<py::object()>& call) {
  CallScope scope;
  try {
    py::object result = call();
    scope.restore();
    return result;
  } catch (py::error_already_set& error) {
    scope.restore();
    if (!error.matches(PyExc_OSError)) throw;
    py::object filename = error.value().attr("filename");
    if (!py::isinstance<py::str>(filename) &&
        !py::isinstance(filename, py::module_::import("os").attr("PathLike"))) {
      throw;
    }
    std::string path = from_pypath(filename);
    throw scanner::pipeline::DigestPathError(to_host_error(error), std::move(path));
  } catch (...) {
    scope.restore();
    throw;
  }
}

}  // namespace kestrun::bind

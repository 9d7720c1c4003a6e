#include "chainrun/digest_call.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host_error.h"
#include "host/py_value.h"
#include "lang/text.h"
#include "scanner/pipeline/digest_library.h"

namespace kestrun::bind {

namespace {

constexpr const char* kTokenVariable = "GITHUB_TOKEN";

// pathspec's one named group, in the expression of every pattern; one expression may hold it
// once only.
constexpr const char* kDirectoryMark = "(?P<ps_d>/)";

// What the library's exclusion test asks of a compiled pattern set: does any pattern leave the
// path out. A set without negations answers it with one expression of all its patterns (each
// pattern alone is a call per pattern and entry); a set with them, or one whose expression does
// not compile, through the set itself.
py::object set_test(const py::object& spec) {
  std::vector<std::string> alternatives;
  for (py::handle pattern : spec.attr("patterns")) {
    py::object include = pattern.attr("include");
    if (include.is_none()) continue;
    if (!is_true(include)) return spec.attr("match_file");
    const std::string expression = from_pystr(pattern.attr("regex").attr("pattern"));
    alternatives.push_back("(?:" + lang::text::replace(expression, kDirectoryMark, "/") + ")");
  }
  if (alternatives.empty()) return py::cpp_function([](py::handle) { return false; });
  const std::string joined = lang::text::join(alternatives, "|");
  py::object search;
  try {
    search = py::module_::import("re").attr("compile")(to_pystr(joined)).attr("search");
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return spec.attr("match_file");
  }
  py::object normalize = py::module_::import("pathspec.util").attr("normalize_file");
  return py::cpp_function(
      [search, normalize](py::handle path) { return !search(normalize(path)).is_none(); });
}

// The pattern set compiled last: the set object the library passed, its size then, its content
// and its test.
struct CompiledSet {
  py::object given;
  Py_ssize_t size = -1;
  py::object content;
  py::object test;
};

// The library's `_should_exclude`: an entry at one of the `left_out` paths is left out by that
// path alone, so that no other name can match it; any other is tested against the set the
// library passes (its defaults), compiled once while it stays the same. The library passes one
// set object for the whole walk; its content is compared only when another object or size
// comes, so that each entry costs no copy of the set.
py::cpp_function exact_then_compiled(const py::module_& utilities, const py::frozenset& left_out) {
  py::object relative_or_none = utilities.attr("_relative_or_none");
  py::object path_spec = py::module_::import("pathspec").attr("PathSpec");
  auto compiled = std::make_shared<CompiledSet>();
  return py::cpp_function([relative_or_none, path_spec, left_out, compiled](
                              py::handle path, py::handle base, py::handle patterns) {
    py::object relative = relative_or_none(path, base);
    if (relative.is_none()) return true;
    py::str text(relative);
    if (left_out.contains(text)) return true;
    const Py_ssize_t size = PyObject_Size(patterns.ptr());
    if (size < 0) throw py::error_already_set();
    if (!patterns.is(compiled->given) || size != compiled->size) {
      py::object content = py::reinterpret_steal<py::object>(PyFrozenSet_New(patterns.ptr()));
      if (!content) throw py::error_already_set();
      if (!compiled->content || !compiled->content.equal(content)) {
        compiled->test = set_test(path_spec.attr("from_lines")("gitwildmatch", patterns));
        compiled->content = std::move(content);
      }
      compiled->given = py::reinterpret_borrow<py::object>(patterns);
      compiled->size = size;
    }
    return is_true(compiled->test(text));
  });
}

class CallScope {
 public:
  explicit CallScope(const py::frozenset& left_out)
      : environment_(py::module_::import("os").attr("environ")) {
    token_ = environment_.attr("pop")(kTokenVariable, py::none());
    try {
      ingestion_ = py::module_::import("gitingest.ingestion");
      exclusion_test_ = ingestion_.attr("_should_exclude");
      ingestion_.attr("_should_exclude") =
          exact_then_compiled(py::module_::import("gitingest.utils.ingestion_utils"), left_out);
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

py::object call_for_local_folder(const py::frozenset& left_out,
                                 const std::function<py::object()>& call) {
  CallScope scope(left_out);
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

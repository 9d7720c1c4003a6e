// The fingerprint and the customer project id.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/project_context/fingerprint.h"
#include "common/project_context/project_id.h"
#include "host/py_path.h"
#include "host/py_value.h"

namespace kestrun::bind::originmark {

namespace {

namespace pc = common::project_context;

// None maps to nullopt; anything else goes through from_pystr.
std::optional<std::string> optional_text(const py::handle& text) {
  if (text.is_none()) return std::nullopt;
  return from_pystr(text);
}

// Depths beyond 64 bits walk as deep as the largest one.
int64_t depth_limit(const py::handle& number) {
  int overflow = 0;
  // The call returns -1 both for a real -1 and on error, so PyErr_Occurred tells the two apart.
  // Out of range sets overflow instead: 2**70 gives overflow 1 and INT64_MAX, while -(2**70) gives
  // overflow -1 and INT64_MIN.
  const long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0) return overflow > 0 ? INT64_MAX : INT64_MIN;
  return value;
}

}  // namespace

void bind_identity(py::module_& m) {
  // The core's patterns become a frozenset, so duplicates collapse and order is lost.
  py::list patterns;
  for (std::string_view pattern : pc::kFingerprintIgnorePatterns)
    patterns.append(to_pystr(pattern));
  m.attr("FINGERPRINT_IGNORE_PATTERNS") = py::frozenset(patterns);

  m.def(
      "_should_include_in_fingerprint",
      [](const py::handle&, const py::handle& name) {
        return pc::should_include_in_fingerprint(from_pystr(name));
      },
      py::arg("path"), py::arg("name"));
  m.def(
      "_get_repo_fingerprint",
      [](const py::handle& repo_path, const py::handle& max_depth) {
        return to_pystr(pc::repo_fingerprint(from_pypath(repo_path), depth_limit(max_depth)));
      },
      py::arg("repo_path"), py::arg("max_depth") = 3);
  m.def(
      "_normalize_remote_url",
      [](const py::handle& url) { return to_pystr(pc::normalize_remote_url(from_pystr(url))); },
      py::arg("url"));
  m.def(
      "_generate_customer_project_id",
      [](const py::handle& remote_url, const py::handle& fingerprint,
         const py::handle& project_root) {
        return to_pystr(pc::generate_customer_project_id(optional_text(remote_url),
                                                         optional_text(fingerprint),
                                                         optional_path_text(project_root)));
      },
      py::arg("remote_url") = py::none(), py::arg("fingerprint") = py::none(),
      py::arg("project_root") = py::none());
}

}  // namespace kestrun::bind::originmark

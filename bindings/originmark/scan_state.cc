// The local scan state file.
#include "common/project_context/scan_state.h"

#include <pybind11/pybind11.h>

#include "host/py_path.h"
#include "host/py_value.h"

namespace kestrun::bind::originmark {

namespace {

namespace pc = common::project_context;

py::object latest_scan_id(const py::handle& project_root) {
  return to_python(pc::latest_scan_id(from_pypath(project_root)));
}

// The ScanRecord's fields are scan_version_id, commit_sha, repo_path and git_root, in that order.
// The first two are converted as JSON-ready values and the paths as optional path text, then the
// record is written under project_root.
void update_scan_state(const py::handle& project_root, const py::handle& scan_version_id,
                       const py::handle& commit_sha, const py::handle& repo_path,
                       const py::handle& git_root) {
  pc::ScanRecord scan{from_python_for_json(scan_version_id), from_python_for_json(commit_sha),
                      optional_path_text(repo_path), optional_path_text(git_root)};
  pc::update_scan_state(from_pypath(project_root), scan);
}

}  // namespace

void bind_scan_state(py::module_& m) {
  // Both constants come from the core's state constants as str, not Path.
  m.attr("KESTRUN_STATE_DIR") = to_pystr(pc::kStateDir);
  m.attr("KESTRUN_STATE_FILE") = to_pystr(pc::kStateFile);
  m.def(
      "_get_state_dir",
      [](const py::handle& project_root) {
        // Returns a path object built from the core's text, not a str.
        return to_pypath(pc::state_dir(from_pypath(project_root)));
      },
      py::arg("project_root"));
  m.def(
      "_get_state_file_path",
      [](const py::handle& project_root) {
        return to_pypath(pc::state_file_path(from_pypath(project_root)));
      },
      py::arg("project_root"));
  m.def(
      "read_kestrun_state",
      [](const py::handle& project_root) {
        return to_python(pc::read_state(from_pypath(project_root)));
      },
      py::arg("project_root"));
  m.def(
      "write_kestrun_state",
      [](const py::handle& project_root, const py::handle& state) {
        // The state is converted as a JSON-ready value before the core writes it.
        pc::write_state(from_pypath(project_root), from_python_for_json(state));
      },
      py::arg("project_root"), py::arg("state"));
  m.def("update_scan_state", &update_scan_state, py::arg("project_root"),
        py::arg("scan_version_id"), py::arg("commit_sha") = py::none(),
        py::arg("repo_path") = py::none(), py::arg("git_root") = py::none());
  // The same function is bound under both names, so get_latest_scan_id and
  // get_latest_scan_version_id always give the same answer.
  m.def("get_latest_scan_id", &latest_scan_id, py::arg("project_root"));
  m.def("get_latest_scan_version_id", &latest_scan_id, py::arg("project_root"));
}

}  // namespace kestrun::bind::originmark

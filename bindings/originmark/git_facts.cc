// The git lookups. Every lookup runs git through the module's `_run_git_command`.
#include "common/project_context/git_facts.h"

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "host/py_path.h"
#include "host/py_value.h"
#include "module_name.h"

namespace kestrun::bind::originmark {

namespace {

namespace pc = common::project_context;

// An absent answer becomes None; a present one becomes a str.
py::object optional_pystr(const std::optional<std::string>& text) {
  return text ? py::object(to_pystr(*text)) : py::object(py::none());
}

// Converts each argument with from_pystr and calls the core runner directly, not through the
// module attribute.
py::object run_git_command(const py::handle& args, const py::handle& cwd) {
  std::vector<std::string> arguments;
  for (py::handle argument : args) arguments.push_back(from_pystr(argument));
  return optional_pystr(pc::run_git_command(arguments, optional_working_directory(cwd)));
}

// Installed as the core's git runner, so core lookups call the module's current _run_git_command.
// A None result means no output (nullopt), and any other result passes through str().
std::optional<std::string> run_through_module(const std::vector<std::string>& args,
                                              const pc::Directory& cwd) {
  py::list arguments;
  for (const std::string& argument : args) arguments.append(to_pystr(argument));
  py::object directory = cwd ? py::object(to_pystr(*cwd)) : py::object(py::none());
  py::object output = module_attribute("_run_git_command")(arguments, directory);
  if (output.is_none()) return std::nullopt;
  return from_pystr(py::str(output));
}

// Binds a lookup taking an optional path. A bool answer becomes a Python bool, and an optional
// string becomes a str or None.
template <typename Answer>
void def_lookup(py::module_& m, const char* name, Answer (*lookup)(const pc::Directory&)) {
  m.def(
      name,
      [lookup](const py::handle& path) {
        const Answer answer = lookup(optional_working_directory(path));
        if constexpr (std::is_same_v<Answer, bool>) {
          return py::object(py::bool_(answer));
        } else {
          return optional_pystr(answer);
        }
      },
      py::arg("path") = py::none());
}

}  // namespace

void bind_git_facts(py::module_& m) {
  // The runner is installed when the module binds, before any lookup below can be called.
  pc::set_git_runner(&run_through_module);
  m.def("_run_git_command", &run_git_command, py::arg("args"), py::arg("cwd") = py::none());
  def_lookup(m, "_is_git_repo", &pc::is_git_repo);
  def_lookup(m, "_get_git_root", &pc::git_root);
  def_lookup(m, "_get_commit_sha", &pc::commit_sha);
  def_lookup(m, "_get_branch_name", &pc::branch_name);
  def_lookup(m, "_get_remote_url", &pc::remote_url);
  def_lookup(m, "_is_dirty", &pc::is_dirty);
  m.def(
      "_get_git_context",
      [](const py::handle& path) {
        return to_python(pc::git_context(optional_working_directory(path)));
      },
      py::arg("path") = py::none());
}

}  // namespace kestrun::bind::originmark

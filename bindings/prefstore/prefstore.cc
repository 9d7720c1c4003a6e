// kestrun.common.config: the configuration map, the configuration file and the output
// directories. Converts arguments, calls the core in src/common/config/, converts back.
#include <pybind11/pybind11.h>

#include <string>

#include "common/config/config_constants.h"
#include "common/config/config_file.h"
#include "common/config/config_map.h"
#include "host/declared_signatures.h"
#include "host/module_init.h"
#include "host/py_path.h"
#include "host/py_value.h"

namespace kestrun::bind {

namespace {

namespace config = common::config;

// An absent path becomes None; a present one becomes a path object.
py::object optional_pypath(const std::optional<std::string>& text) {
  return text ? to_pypath(*text) : py::object(py::none());
}

// Each keyword argument becomes a name/value override, kept in the order the call passed them,
// alongside the optional config file path.
py::object get_config(const py::handle& config_file, const py::kwargs& overrides) {
  config::Overrides values;
  for (auto [name, value] : overrides) values.emplace_back(from_pystr(name), from_python(value));
  return to_python(config::get_config(optional_path_text(config_file), values));
}

py::object load_config_file(const py::handle& config_path) {
  return to_python(config::load_config_file(optional_path_text(config_path)));
}

void ensure_output_dirs(const py::handle& map) {
  // With no map given, the core's default configuration is used.
  config::ensure_output_dirs(map.is_none() ? config::get_config() : from_python(map));
}

// A None map means the current configuration, and a None path means config_path(). The bool is the
// core's answer about the write.
bool save_config(const py::handle& map, const py::handle& path) {
  const lang::Value document = map.is_none() ? config::get_config() : from_python_for_json(map);
  return config::save_config(document, path.is_none() ? config::config_path() : from_pypath(path));
}

}  // namespace

}  // namespace kestrun::bind

PYBIND11_MODULE(prefstore, m) {
  using namespace kestrun::bind;
  init_host_services(m);

  m.attr("CONFIG_FILE") = to_pystr(config::kConfigFile);
  m.attr("DEFAULT_BACKEND_URL") = to_pystr(config::kDefaultBackendUrl);
  m.attr("TRACE_UPLOAD_ENDPOINT") = to_pystr(config::kTraceUploadEndpoint);
  m.attr("SCAN_UPLOAD_ENDPOINT") = to_pystr(config::kScanUploadEndpoint);
  m.attr("KESTRUN_CLOUD_API") = to_pystr(config::kCloudApi);
  // Both cloud URLs are the API base joined directly with a path suffix, with no separator added
  // here.
  m.attr("KESTRUN_CLOUD_TRACES_API") =
      to_pystr(std::string(config::kCloudApi) + std::string(config::kCloudTracesPath));
  m.attr("KESTRUN_CLOUD_SCANS_API") =
      to_pystr(std::string(config::kCloudApi) + std::string(config::kCloudScansPath));
  m.attr("KESTRUN_SIGNUP_URL") = to_pystr(config::kSignupUrl);
  m.attr("DEFAULT_TRACE_DIR") = to_pystr(config::kDefaultTraceDir);
  m.attr("DEFAULT_SCAN_DIR") = to_pystr(config::kDefaultScanDir);

  m.def("get_config_path", [] { return to_pypath(config::config_path()); });
  m.def(
      "find_config_file",
      [](const py::handle& start_path) {
        return optional_pypath(config::find_config_file(optional_path_text(start_path)));
      },
      py::arg("start_path") = py::none());
  m.def("load_config_file", &load_config_file, py::arg("config_path") = py::none());
  m.def("get_config", &get_config, py::arg("config_file") = py::none());
  m.def("ensure_output_dirs", &ensure_output_dirs, py::arg("config") = py::none());
  m.def(
      "should_upload",
      [](const py::handle& map) { return to_python(config::should_upload(from_python(map))); },
      py::arg("config"));
  m.def("get_intelligence_message", [] { return to_pystr(config::intelligence_message()); });
  m.def("save_config", &save_config, py::arg("config") = py::none(), py::arg("path") = py::none());

  // __all__ omits the KESTRUN_CLOUD_* and KESTRUN_SIGNUP_URL constants, so a star import skips
  // them though they stay module attributes.
  py::list exported;
  for (const char* name :
       {"CONFIG_FILE", "DEFAULT_BACKEND_URL", "TRACE_UPLOAD_ENDPOINT", "SCAN_UPLOAD_ENDPOINT",
        "DEFAULT_TRACE_DIR", "DEFAULT_SCAN_DIR", "get_config_path", "find_config_file",
        "load_config_file", "get_config", "ensure_output_dirs", "should_upload",
        "get_intelligence_message", "save_config"}) {
    exported.append(name);
  }
  m.attr("__all__") = exported;
  // pybind11 calls every `**` parameter "kwargs".
  static const kestrun::bind::DeclaredTypes overrides[] = {
      {"get_config", {"", ""}, "", "overrides"}};
  // The table's one entry is for get_config, so its declared signature can name the ** parameter
  // overrides.
  kestrun::bind::declare_signatures(m, overrides);
}

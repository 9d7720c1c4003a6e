// What the scanner service asks of the object it serves and of its neighbours. The instance's
// attributes and methods are looked up at every use, so a caller that sets an attribute or
// replaces a method changes what the service does; the neighbours (configuration, project
// context, state file, pipeline, HTTP library) are looked up when they are used.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/errors.h"
#include "lang/value.h"

namespace kestrun::scanner::scanner {

using lang::HostError;

struct UploadPart {
  std::string file_name;
  std::string path;
};

struct UploadReply {
  int status = 0;
  // The body parsed as JSON, read only for status 200 (a parse error raises HostError).
  std::function<lang::Value()> json;
};

class ScannerHost {
 public:
  virtual ~ScannerHost() = default;

  // The instance's attributes (plain values) and methods.
  virtual lang::Value get(std::string_view attribute) = 0;
  virtual void set(std::string_view attribute, const lang::Value& value) = 0;
  virtual void log(std::string_view message) = 0;
  virtual void ensure_configured() = 0;
  virtual lang::Value generate_scan_id() = 0;
  virtual lang::Value run_pipeline_method(const std::string& repo_path,
                                          const std::string& output_dir) = 0;
  virtual void write_scan_context(const std::string& output_dir, const lang::Value& scan_id,
                                  const std::string& repo_path) = 0;
  virtual lang::Value upload_files(const lang::Value& scan_id, const std::string& output_dir,
                                   const lang::Value& files) = 0;

  // The project context: captured into `_project_context`; its map form (nullopt when None).
  virtual void capture_project_context(const std::optional<std::string>& path) = 0;
  virtual std::optional<lang::Value> project_context() = 0;
  virtual void show_dirty_state_warning() = 0;

  // Neighbours.
  virtual lang::Value module_constant(std::string_view name) = 0;
  virtual lang::Value get_config(const lang::Value& overrides) = 0;
  virtual void ensure_output_dirs() = 0;  // with the instance's own _config object
  virtual void update_scan_state(const lang::Value& keyword_arguments) = 0;
  virtual lang::Value run_local_pipeline(const lang::Value& keyword_arguments) = 0;
  virtual std::string signup_url() = 0;
  virtual UploadReply post_files(const std::string& url,
                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                 const std::vector<UploadPart>& parts, double timeout) = 0;
};

}  // namespace kestrun::scanner::scanner

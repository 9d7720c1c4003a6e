// The "scan" sub-command: its arguments, and the handlers cmd_scan and run_scan, which gather the
// settings, drive one scan through the scanner service and report it with emoji lines.
#pragma once

#include <exception>

#include "host/arg_parser.h"
#include "lang/value.h"

namespace kestrun::scanner::commands {

// What the handlers ask of the scanner service and the configuration file.
class CommandHost {
 public:
  virtual ~CommandHost() = default;
  virtual lang::Value load_config_file() = 0;
  // KestrunScanner() with no arguments, then its configure(**keyword_arguments).
  virtual void create_scanner(const lang::Value& configure_arguments) = 0;
  // scan(path, skip_upload=...): the result's status, error, scan_id, local_output_dir and the
  // number of files_uploaded.
  virtual lang::Value scan(const lang::Value& path, bool skip_upload) = 0;
  virtual lang::Value scanner_backend_url() = 0;
  // The traceback of the error as the interpreter sees it, on standard error.
  virtual void print_traceback(std::exception_ptr error) = 0;
};

// Sub-command help and its seven arguments, in order (the first is the positional path).
host::CommandLineSpec scan_command_spec();

// `options` holds path, api_key, project, backend_url, output_dir, skip_upload, verbose.
int cmd_scan(CommandHost& host, const lang::Value& options);
// `options` may lack path and verbose; `config` is a map of the configuration's shape.
int run_scan(CommandHost& host, const lang::Value& options, const lang::Value& config);

}  // namespace kestrun::scanner::commands

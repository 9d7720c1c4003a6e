// The "scan" sub-command: its arguments, and the handlers cmd_scan and run_scan, which gather the
// settings, drive one scan through the scanner service and report it with emoji lines.
#pragma once

#include <exception>
#include <initializer_list>

#include "host/arg_parser.h"
#include "lang/value.h"

namespace kestrun::scanner::commands {

// What the handlers ask of the scanner service and the configuration file.
class CommandHost {
 public:
  virtual ~CommandHost() = default;
  // The handler's options (the named attributes that are present) and, for run_scan, the named
  // keys of the caller's configuration map that it holds; read inside the handler's guard,
  // where a value without a core form is an error the handler reports. A set path is a path's
  // text.
  virtual lang::Value read_options(std::initializer_list<const char*> names) = 0;
  virtual lang::Value read_config(std::initializer_list<const char*> keys) = 0;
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

int cmd_scan(CommandHost& host);
// Its options may lack path and verbose.
int run_scan(CommandHost& host);

}  // namespace kestrun::scanner::commands

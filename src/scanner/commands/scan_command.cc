/*
 * Implements the two scan handlers, which differ in where their settings come from. cmd_scan takes
 * command-line options and falls back to the loaded config file. run_scan reads a config map and
 * defaults the path to ".". Both then create the scanner with one argument dict from
 * configure_arguments, run one scan through CommandHost and print emoji status lines. Each handler
 * body runs inside guarded, which turns an ordinary error into a printed message and status 1.
 */
#include "scanner/commands/scan_command.h"

#include <string>

#include "common/config/config_constants.h"
#include "common/secrets/redaction.h"
#include "host/console.h"
#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "lang/path.h"
#include "lang/repr.h"
#include "lang/text.h"

namespace kestrun::scanner::commands {

namespace {

using lang::Value;
using lang::dynamic::get;

// Defaults passed to get for keys that may be absent.
const Value kTrue(true);
const Value kFalse(false);

// `a or b`: the first value that tests true, else the last.
Value first_set(std::initializer_list<Value> values) {
  // Starts as None, so an empty list yields None. Each value replaces the one before: {None, "",
  // "x"} gives "x", and {None, ""} gives "".
  Value chosen;
  for (const Value& value : values) {
    chosen = value;
    if (chosen) break;
  }
  return chosen;
}

Value folder_name(const Value& path) {
  // Resolves first, so a relative path such as "." yields the name of the folder it resolves to.
  return lang::path::name(lang::path::resolve(lang::str(path)));
}

void print(std::string_view prefix, const Value& value) {
  std::string line(prefix);
  line += lang::str(value);
  host::print_out(line);
}

// Interruptions and exit requests pass; every ordinary error ends the handler with status 1.
// `traceback` is read when an error arrives: the body may set it.
template <typename Body>
int guarded(CommandHost& host, const bool& traceback, Body body) {
  try {
    return body();
  } catch (const std::exception& error) {
    // Non-ordinary exceptions are rethrown unchanged, so interruptions and exit requests reach the
    // caller.
    if (!lang::is_ordinary_error(error)) throw;
    const auto* host_error = dynamic_cast<const lang::HostError*>(&error);
    // Only a HostError carries a kind; any other ordinary exception is treated as Other.
    const auto kind = host_error ? host_error->kind() : lang::HostError::Kind::Other;
    if (kind == lang::HostError::Kind::Configuration) {
      print("❌ Configuration error: ", lang::error_text(error));
    } else if (kind == lang::HostError::Kind::Scan) {
      print("❌ Scan error: ", lang::error_text(error));
    } else {
      print("❌ Unexpected error: ", lang::error_text(error));
      // Only the unexpected case can print a traceback, and only when the flag is true at the
      // moment the error arrives.
      if (traceback) host.print_traceback(std::current_exception());
    }
  }
  // Reached only after a caught error; a normal body returns directly.
  return 1;
}

Value configure_arguments(const Value& api_key, const Value& project, const Value& backend_url,
                          const Value& output_dir, const Value& verbose) {
  Value arguments = Value::dict();
  // The keys are the keyword names of the scanner's configure call, so project is sent as
  // project_name and output_dir as local_output_dir.
  arguments["api_key"] = api_key;
  arguments["project_name"] = project;
  arguments["backend_url"] = backend_url;
  arguments["local_output_dir"] = output_dir;
  arguments["verbose"] = verbose;
  return arguments;
}

// The report's first lines; true when the scan failed (already reported).
bool report_failure(const Value& result) {
  // Any status other than the text "error", including a missing status, counts as success.
  if (!(get(result, "status") == Value("error"))) return false;
  print("❌ Scan error: ", get(result, "error"));
  return true;
}

void report_completion(const Value& result) {
  print("✅ Scan completed: ", get(result, "scan_id"));
  print("   Output directory: ", get(result, "local_output_dir"));
}

}  // namespace

host::CommandLineSpec scan_command_spec() {
  return {
      .description = "Run AST context scan",
      .options =
          {
              {.flags = {"path"}, .help = "Path to repository to scan", .default_value = Value()},
              {.flags = {"--api-key"},
               .help = "API key for authentication",
               .default_value = Value()},
              {.flags = {"--project"}, .help = "Project name", .default_value = Value()},
              {.flags = {"--backend-url"}, .help = "Backend URL", .default_value = Value()},
              {.flags = {"--output-dir"},
               .help = "Local output directory",
               .default_value = Value()},
              {.flags = {"--skip-upload"},
               .help = "Skip upload to backend",
               .default_value = false,
               .is_flag = true},
              {.flags = {"-v", "--verbose"},
               .help = "Verbose output",
               .default_value = false,
               .is_flag = true},
          },
  };
}

int cmd_scan(CommandHost& host) {
  // Stays false, so unexpected errors in this handler print only their message.
  const bool traceback = false;
  return guarded(host, traceback, [&] {
    Value options = host.read_options(
        {"path", "api_key", "project", "backend_url", "output_dir", "skip_upload", "verbose"});
    Value file = host.load_config_file();
    Value path = get(options, "path");
    // A command-line value wins; the file's value is used only when the option is unset or tests
    // false.
    Value api_key = first_set({get(options, "api_key"), get(file, "api_key")});
    Value project = first_set({get(options, "project"), get(file, "project_name")});
    // A project that is still unset falls back to the name of the scanned folder.
    if (!project) project = folder_name(path);
    Value backend_url = first_set({get(options, "backend_url"), get(file, "backend_url")});
    Value output_dir = first_set({get(options, "output_dir"), get(file, "scan_output_dir")});
    bool skip_upload = static_cast<bool>(get(options, "skip_upload"));
    // A missing key is fatal only when uploading; --skip-upload lets a local scan go ahead without
    // one.
    if (!api_key && !skip_upload) {
      host::print_out("❌ API key required. Use --api-key or configure with 'kestrun init'");
      return 1;
    }
    host.create_scanner(
        configure_arguments(api_key, project, backend_url, output_dir, get(options, "verbose")));
    print("🔍 Scanning ", lang::str(path) + "...");
    Value result = host.scan(path, skip_upload);
    if (report_failure(result)) return 1;
    report_completion(result);
    if (!skip_upload) {
      print("   Files uploaded: ", get(result, "files_uploaded"));
      // The key as the scanner sends it: the user may have typed it into the address too.
      print("   Status URL: ",
            common::secrets::shown_address(lang::str(host.scanner_backend_url()) + "/scans/" +
                                               lang::str(get(result, "scan_id")) + "/status",
                                           {lang::text::strip(lang::str(api_key))}));
    }
    return 0;
  });
}

int run_scan(CommandHost& host) {
  bool traceback = false;
  return guarded(host, traceback, [&] {
    Value verbose = get(host.read_options({"verbose"}), "verbose", kFalse);
    // Set before anything else can fail, so a later unexpected error prints its traceback when
    // verbose is on.
    traceback = static_cast<bool>(verbose);
    // A missing or empty path option means the current directory.
    Value path = first_set({get(host.read_options({"path"}), "path"), "."});
    Value config = host.read_config(
        {"api_key", "project_name", "backend_url", "scan_dir", "kestrun_intelligence"});
    Value api_key = get(config, "api_key");
    Value project = get(config, "project_name");
    if (!project) project = folder_name(path);
    Value backend_url = get(config, "backend_url");
    // Falls back to the default scan directory when scan_dir is unset or empty.
    Value output_dir =
        first_set({get(config, "scan_dir"), std::string(common::config::kDefaultScanDir)});
    // Upload is skipped when kestrun_intelligence tests false or there is no API key; an absent
    // setting counts as enabled.
    bool skip_upload = !get(config, "kestrun_intelligence", kTrue) || !api_key;
    host.create_scanner(configure_arguments(api_key, project, backend_url, output_dir, verbose));
    print("🔍 Scanning ", lang::str(path) + "...");
    Value result = host.scan(path, skip_upload);
    // A blank line separates whatever the scan printed from the report.
    host::print_out("");
    if (report_failure(result)) return 1;
    report_completion(result);
    Value uploaded = get(result, "files_uploaded");
    // Printed only when the count tests true, so a scan with zero uploads leaves the line out.
    if (uploaded) print("   Files uploaded: ", uploaded);
    return 0;
  });
}

}  // namespace kestrun::scanner::commands

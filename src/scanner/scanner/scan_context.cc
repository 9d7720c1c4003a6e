// _write_scan_context: scan_context.json and the project's state file, each step guarded.
#include <string>

#include "lang/clock.h"
#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "lang/json.h"
#include "lang/path.h"
#include "lang/repr.h"
#include "scanner/pipeline/local_pipeline.h"
#include "scanner/scanner/output_directory.h"
#include "scanner/scanner/scanner_service.h"

namespace kestrun::scanner::scanner {

namespace {

using lang::Value;

// The merger's scan version id, or None when context.json is missing, unreadable or has none.
Value read_scan_version_id(ScannerHost& host, const std::string& output_dir) {
  std::string context_path = lang::path::join(output_dir, pipeline::kMergedFile);
  // A missing context.json is not an error: it yields None and writes no log line.
  if (!lang::path::exists(context_path)) return Value();
  try {
    Value document = lang::json_loads(lang::path::read_file(context_path));
    // A JSON value that is not an object raises the AttributeError text a .get call on it would
    // give.
    if (!document.is_dict()) {
      throw lang::PyError(
          lang::PyErrorKind::AttributeError,
          std::string("'") + lang::type_name(document) + "' object has no attribute 'get'");
    }
    Value id = document.get_or("scan_version_id", Value());
    // Only a truthy id is logged, but whatever get_or found is returned.
    if (id) host.log("Found scan_version_id in context.json: " + lang::str(id));
    return id;
  } catch (const HostError& error) {
    error.rethrow_original();
  } catch (const std::exception& error) {
    if (!lang::is_ordinary_error(error)) throw;
    host.log(std::string("Warning: Could not read context.json: ") + lang::error_text(error));
    return Value();
  }
}

void write_document(ScannerHost& host, const std::string& output_dir, const Value& scan_id,
                    const Value& context, const Value& scan_version_id) {
  Value project_context = context;
  // scan_version_id is set in the project context, as None when context.json had none, before it
  // goes into the document.
  project_context["scan_version_id"] = scan_version_id;
  Value document = Value::dict();
  document["scan_id"] = scan_id;
  // "Z" is appended to mark the timestamp as UTC.
  document["scan_timestamp"] = lang::clock::utcnow_isoformat() + "Z";
  document["project_name"] = host.get("_project_name");
  document["environment"] = host.get("_environment");
  document["project_context"] = project_context;
  std::string path = lang::path::join(output_dir, kScanContextFile);
  try {
    lang::JsonOptions options;
    options.indent = 2;
    lang::json_write_file(path, document, options);
    host.log("Written scan context to " + path);
  } catch (const HostError& error) {
    error.rethrow_original();
  } catch (const std::exception& error) {
    if (!lang::is_ordinary_error(error)) throw;
    host.log(std::string("Warning: Could not write scan context: ") + lang::error_text(error));
  }
}

}  // namespace

void write_scan_context(ScannerHost& host, const std::string& output_dir, const Value& scan_id,
                        const std::string& repo_path) {
  Value scan_version_id = read_scan_version_id(host, output_dir);
  std::optional<Value> context = host.project_context();
  // scan_context.json is written only when the host has a project context; the state file below is
  // updated either way.
  if (context) write_document(host, output_dir, scan_id, *context, scan_version_id);

  // The state file records the merger's id when it is truthy, otherwise the scan's own id: with no
  // context.json, state_version is scan_id.
  Value state_version = scan_version_id ? scan_version_id : scan_id;
  try {
    Value arguments = Value::dict();
    arguments["project_root"] = repo_path;
    arguments["scan_version_id"] = state_version;
    arguments["commit_sha"] = context ? context->get_or("commit_sha", Value()) : Value();
    arguments["repo_path"] = repo_path;
    // git_root is the context's project_root only when the context says it is a git repository;
    // otherwise it is None.
    arguments["git_root"] = context && context->get_or("is_git_repo", false)
                                ? context->get_or("project_root", Value())
                                : Value();
    host.update_scan_state(arguments);
    host.log("Updated .kestrun/state.json with scan_version_id: " + lang::str(state_version));
  } catch (const HostError& error) {
    host.log("Warning: Could not update state file: " + error.shown());
  }
}

}  // namespace kestrun::scanner::scanner

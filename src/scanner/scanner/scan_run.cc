// scan and _run_local_pipeline: the one place where a scan's outcome is decided.
#include <string>
#include <vector>

#include "common/config/config_constants.h"
#include "common/project_context/scan_output_folders.h"
#include "common/secrets/redaction.h"
#include "host/console.h"
#include "lang/errors.h"
#include "lang/path.h"
#include "lang/repr.h"
#include "lang/text.h"
#include "lang/utf8.h"
#include "scanner/scanner/output_directory.h"
#include "scanner/scanner/scanner_service.h"

namespace kestrun::scanner::scanner {

namespace {

using lang::Value;

// The exact text upload_files raises for a 401 or 403 reply; scan compares the raw error text to
// it to decide whether to print the API-key hint.
constexpr std::string_view kKeyRefused = "API key invalid or missing";

// Builds the keyword map of one ScanResult, holding every name in kScanResultFields except
// timestamp. project_name is read from the instance when the outcome is made, not when the scan
// began.
Value outcome(ScannerHost& host, std::string_view status, const Value& scan_id,
              const std::string& output_dir, Value files_generated, Value files_uploaded,
              Value upload_response = Value(), Value error = Value()) {
  Value fields = Value::dict();
  fields["status"] = std::string(status);
  fields["project_name"] = host.get("_project_name");
  fields["scan_id"] = scan_id;
  fields["local_output_dir"] = output_dir;
  fields["files_generated"] = std::move(files_generated);
  fields["files_uploaded"] = std::move(files_uploaded);
  fields["upload_response"] = std::move(upload_response);
  fields["error"] = std::move(error);
  return fields;
}

// Logs the captured context, if there is one. A falsy commit or branch is left out, while the
// customer project ID is logged whatever its value.
void log_context(ScannerHost& host) {
  std::optional<Value> context = host.project_context();
  if (!context) return;
  host.log("Customer Project ID: " + lang::str(context->get_or("customer_project_id", Value())));
  Value commit = context->get_or("commit_sha", Value());
  // The commit is cut to its first 8 characters, so a full hash shows as its short prefix.
  if (commit) host.log("Commit: " + lang::utf8::slice(lang::str(commit), 0, 8));
  Value branch = context->get_or("branch", Value());
  if (branch) host.log("Branch: " + lang::str(branch));
}

// The folders this scan writes, which its dirty test leaves out: the scan's output directory
// and the trace directory, unless that is the working directory itself, where kestrun's files
// cannot be told from the user's.
std::vector<std::string> output_folders(ScannerHost& host) {
  std::vector<std::string> folders{output_directory(lang::str(host.get("_local_output_dir")))};
  const Value config = host.get("_config");
  // trace_dir is read only when _config is a dict; any other config, or a None value, falls back
  // to the default trace directory.
  const Value trace_dir = config.is_dict() ? config.get_or("trace_dir", Value()) : Value();
  const std::string traces = lang::path::normalize(
      trace_dir.is_none() ? std::string(common::config::kDefaultTraceDir) : lang::str(trace_dir));
  // A trace directory that normalizes to "." is not listed, and the list then holds only the
  // output directory.
  if (traces != ".") folders.push_back(traces);
  return folders;
}

void capture_context(ScannerHost& host, const std::string& repository) {
  const common::project_context::ScanOutputFolders own_folders(output_folders(host));
  try {
    host.capture_project_context(repository);
    host.log("Captured project context from: " + repository);
  } catch (const HostError& error) {
    host.log("Warning: Could not capture project context: " + error.shown());
    host.set("_project_context", Value());
  }
}

bool contains(const Value& list, std::string_view name) {
  for (const Value& item : list.as_list()) {
    if (item.is_str() && item.as_str() == name) return true;
  }
  return false;
}

// A failed upload is never silent: quiet services print it in the command's error form.
void report_upload_failure(ScannerHost& host, const std::string& line) {
  // Verbose runs route the line through log, which adds the [KestrunSDK] prefix.
  if (host.get("_verbose")) {
    host.log(line);
  } else {
    host::print_out("❌ " + line);
  }
}

// The library's text may quote the address, credentials, key and all.
std::string shown_error(ScannerHost& host, const std::string& text) {
  // Redacts the secrets that request_secrets derives from the backend URL and the upload key
  // before the text is shown.
  return common::secrets::redact(
      text, common::secrets::request_secrets(lang::str(host.get("_backend_url")),
                                             {upload_key(host)}));
}

}  // namespace

Value scan(ScannerHost& host, std::string_view repo_path, bool skip_upload) {
  // Fails with ConfigurationError before the path is checked or anything is written.
  host.ensure_configured();
  std::string repository = lang::path::resolve(repo_path);
  if (!lang::path::exists(repository)) {
    throw lang::PackageError("ScanError", "Repository path does not exist: " + repository);
  }
  Value scan_id = host.generate_scan_id();
  host.log("Starting scan: " + lang::str(scan_id));
  host.log("Repository: " + repository);
  // Context is captured again from the repository, replacing whatever construction captured; a
  // failure here does not stop the scan.
  capture_context(host, repository);
  log_context(host);

  std::string output_dir =
      fresh_output_directory(lang::str(host.get("_local_output_dir")), repository);
  host.log("Output directory: " + output_dir);

  Value files;
  // A pipeline failure does not propagate: it becomes an "error" outcome with both file lists
  // empty and no upload attempted.
  try {
    files = host.run_pipeline_method(repository, output_dir);
  } catch (const HostError& error) {
    return outcome(host, "error", scan_id, output_dir, Value::list(), Value::list(), Value(),
                   "Local scan failed: " + error.shown());
  }
  host.log("Local scan completed. Files generated: " + std::to_string(files.as_list().size()));
  // The context file is added to the list only if it was written and is not already named, so it
  // is uploaded with the rest but never twice.
  host.write_scan_context(output_dir, scan_id, repository);
  if (lang::path::exists(lang::path::join(output_dir, kScanContextFile)) &&
      !contains(files, kScanContextFile)) {
    files.append(std::string(kScanContextFile));
  }

  // Either a falsy kestrun_intelligence or a true skip_upload keeps the scan local; files_uploaded
  // is then an empty list.
  if (!host.get("_kestrun_intelligence") || skip_upload) {
    host.log("Skipping upload (kestrun_intelligence=False or skip_upload=True)");
    return outcome(host, "completed_local", scan_id, output_dir, files, Value::list());
  }
  try {
    Value reply = host.upload_files(scan_id, output_dir, files);
    host.log("Upload completed. Files uploaded: " + std::to_string(files.as_list().size()));
    // On success the same list serves as both files_generated and files_uploaded.
    return outcome(host, "uploaded", scan_id, output_dir, files, files, reply);
  } catch (const HostError& error) {
    // A connection failure gets a fixed message; any other failure shows its redacted text.
    if (error.kind() == HostError::Kind::Connection) {
      report_upload_failure(host, "Backend not available - scan saved locally");
    } else {
      // The unredacted text is kept only for the hint test below and is never printed.
      std::string text = error.what();
      report_upload_failure(host, "Upload failed: " + shown_error(host, error.shown()));
      if (text == kKeyRefused || lang::text::contains(text, "401") ||
          lang::text::contains(text, "403")) {
        host::print_out("");
        host::print_out("   💡 Get AI-powered insights for your scans!");
        host::print_out("      Configure your API key at: " + host.signup_url());
      }
    }
  }
  // Every failed upload ends here, as a local completion rather than an error.
  return outcome(host, "completed_local", scan_id, output_dir, files, Value::list());
}

// Runs the pipeline with keyword arguments and keeps only outputs that are non-empty strings
// naming existing paths, as base names in the map's order. For example, {report: "/o/report.json",
// sbom: None} gives ["report.json"].
Value run_local_pipeline(ScannerHost& host, const std::string& repo_path,
                         const std::string& output_dir) {
  host.log("Running local pipeline...");
  Value arguments = Value::dict();
  arguments["repo_path"] = repo_path;
  arguments["output_dir"] = output_dir;
  arguments["verbose"] = static_cast<bool>(host.get("_verbose"));
  Value outputs = host.run_local_pipeline(arguments);
  Value files = Value::list();
  for (const auto& entry : outputs.as_dict()) {
    const Value& path = entry.value;
    if (!path.is_str() || path.as_str().empty() || !lang::path::exists(path.as_str())) continue;
    files.append(lang::path::name(path.as_str()));
  }
  return files;
}

}  // namespace kestrun::scanner::scanner

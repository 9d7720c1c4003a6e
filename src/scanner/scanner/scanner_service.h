// The scanner service KestrunScanner: set-up, configuration, diagnostics, the scan, its context
// file and the upload. Every function works on the instance through ScannerHost.
#pragma once

#include <string>
#include <string_view>

#include "lang/value.h"
#include "scanner/scanner/scanner_host.h"

namespace kestrun::scanner::scanner {

// The constructor: `given_config` is the caller's _config (kept as it is when truthy).
void construct(ScannerHost& host, const lang::Value& project_name, const lang::Value& given_config);

struct Settings {
  lang::Value api_key, project_name, backend_url, local_output_dir, kestrun_intelligence,
      environment, debug;
  bool verbose = false;
};
void configure(ScannerHost& host, const Settings& settings);

// "[KestrunSDK] message" when the instance is verbose.
void log(ScannerHost& host, std::string_view message);
void ensure_configured(ScannerHost& host);
std::string generate_scan_id(ScannerHost& host);

// The scan's outcome as the ScanResult's keyword arguments (one map, so that an uploaded scan's
// two file lists are one list).
lang::Value scan(ScannerHost& host, std::string_view repo_path, bool skip_upload);
lang::Value run_local_pipeline(ScannerHost& host, const std::string& repo_path,
                               const std::string& output_dir);
void write_scan_context(ScannerHost& host, const std::string& output_dir,
                        const lang::Value& scan_id, const std::string& repo_path);
lang::Value upload_files(ScannerHost& host, const lang::Value& scan_id,
                         const std::string& output_dir, const lang::Value& files);
// The key an upload is authorised with: the user's own, else the deployment's fallback.
std::string upload_key(ScannerHost& host);

}  // namespace kestrun::scanner::scanner

// _upload_files: one multipart POST of the scan files, with no retry and no redirect followed.
#include <cstdlib>
#include <string>
#include <vector>

#include "common/secrets/redaction.h"
#include "common/secrets/remembered_secrets.h"
#include "lang/errors.h"
#include "lang/path.h"
#include "lang/repr.h"
#include "lang/url_quote.h"
#include "scanner/scanner/scanner_service.h"

namespace kestrun::scanner::scanner {

namespace {

using lang::Value;

// The deployment's fallback key for uploads made without one of the user's own.
constexpr const char* kFallbackKeySetting = "KESTRUN_SCAN_UPLOAD_KEY";

[[noreturn]] void upload_error(const std::string& text) {
  throw lang::PackageError("UploadError", text);
}

// The project name as one path segment: it can never change where the request goes (the HTTP
// library would drop "." and ".." segments, and "/" or "?" would start another part).
std::string project_segment(const std::string& name) {
  if (name.empty() || name == "." || name == "..") {
    upload_error("Upload failed: invalid project name " + lang::repr_str(name));
  }
  return lang::url_quote(name, "");
}

void add_header(std::vector<std::pair<std::string, std::string>>& headers, std::string name,
                std::string value) {
  if (value.find_first_of("\r\n") != std::string::npos) {
    upload_error("Upload failed: header " + name + " holds a line break");
  }
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace

std::string upload_key(ScannerHost& host) {
  Value api_key = host.get("_api_key");
  if (api_key) return lang::str(api_key);
  const char* fallback = std::getenv(kFallbackKeySetting);
  return fallback ? fallback : "";
}

Value upload_files(ScannerHost& host, const Value& scan_id, const std::string& output_dir,
                   const Value& files) {
  const lang::List& names = files.as_list();
  host.log("Uploading " + std::to_string(names.size()) + " files to backend...");
  std::string url = lang::str(host.get("_backend_url")) +
                    lang::str(host.module_constant("SCAN_UPLOAD_ENDPOINT")) + "/" +
                    project_segment(lang::str(host.get("_project_name")));
  std::vector<UploadPart> parts;
  for (const Value& name : names) {
    std::string file_name = lang::str(name);
    std::string path = lang::path::join(output_dir, file_name);
    if (lang::path::exists(path)) parts.push_back({file_name, path});
  }
  std::vector<std::pair<std::string, std::string>> headers;
  std::string key = upload_key(host);
  if (!key.empty()) add_header(headers, "Authorization", "Bearer " + key);
  add_header(headers, "X-Scan-ID", lang::str(scan_id));
  const std::vector<std::string> secrets = common::secrets::request_secrets(url, {key});
  const common::secrets::HeldSecrets held(secrets);
  host.log("POST " + common::secrets::redact(url, secrets));

  Value timeout = host.module_constant("UPLOAD_TIMEOUT_SECONDS");
  UploadReply reply = host.post_files(url, headers, parts,
                                      timeout.is_int() ? timeout.as_int() : timeout.as_float());
  if (reply.status == 200) return reply.json();
  if (reply.status == 401 || reply.status == 403) upload_error("API key invalid or missing");
  upload_error("Upload failed: " + std::to_string(reply.status));
}

}  // namespace kestrun::scanner::scanner

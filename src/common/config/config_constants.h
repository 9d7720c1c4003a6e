// The configuration module's constants: the configuration file's name, the cloud service's
// addresses and paths, and the default output directories.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrun::common::config {

inline constexpr std::string_view kConfigFile = ".kestrunrc";
// A configuration file holds a few settings and perhaps custom patterns: kilobytes (the whole
// built-in catalogue is 11 KB as JSON). A larger one is refused before it is read: its size may
// be holes that reading would fill with memory, and each parsed copy of a scan takes up to a
// hundred times its text.
inline constexpr size_t kMaxConfigFileSize = size_t{1} << 20;
// Deployment settings: HTTPS base addresses (scheme and host, no path, no trailing "/"). The
// defaults name no real host, so nothing is sent anywhere until a deployment sets them or the
// configuration gives `backend_url`.
inline constexpr std::string_view kDefaultBackendUrl = "https://api.kestrun.invalid";
inline constexpr std::string_view kCloudApi = "https://api.kestrun.invalid";
inline constexpr std::string_view kSignupUrl = "https://app.kestrun.invalid";

inline constexpr std::string_view kTraceUploadEndpoint = "/api/v1/traces/upload";
inline constexpr std::string_view kScanUploadEndpoint = "/api/v1/scans/upload";
inline constexpr std::string_view kCloudTracesPath = "/api/v1/traces";
inline constexpr std::string_view kCloudScansPath = "/api/v1/scans";

inline constexpr std::string_view kDefaultTraceDir = "kestrun_output/traces";
inline constexpr std::string_view kDefaultScanDir = "kestrun_output/scans";

}  // namespace kestrun::common::config

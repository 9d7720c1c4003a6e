// ScanResult: the outcome of one scan, held as given; its map and text forms.
#pragma once

#include <string>
#include <string_view>

namespace kestrun::scanner::scanner {

inline constexpr std::string_view kScanResultFields[] = {
    "status",         "project_name",    "scan_id", "local_output_dir", "files_generated",
    "files_uploaded", "upload_response", "error",   "timestamp"};

// ScanResult(status='uploaded', scan_id='demo_20250131_140509', files_uploaded=3), from the
// printable forms of status and scan id.
std::string scan_result_text(std::string_view status_repr, std::string_view scan_id_repr,
                             size_t files_uploaded);

}  // namespace kestrun::scanner::scanner

/*
 * Builds a ScanResult's display text from parts already formatted, e.g. "ScanResult(status='ok',
 * scan_id='s1', files_uploaded=3)".
 */
#include "scanner/scanner/scan_result.h"

namespace kestrun::scanner::scanner {

std::string scan_result_text(std::string_view status_repr, std::string_view scan_id_repr,
                             size_t files_uploaded) {
  std::string text = "ScanResult(status=";
  text += status_repr;
  text += ", scan_id=";
  text += scan_id_repr;
  text += ", files_uploaded=" + std::to_string(files_uploaded) + ")";
  return text;
}

}  // namespace kestrun::scanner::scanner

// The metadata pass: copies of a file's detection records, each with the facts its family
// extractor finds about the call (model and prompt, retriever, validator or tool facts).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "lang/value.h"
#include "scanner/core/ast_scanner/scanner.h"

namespace kestrun::scanner::ast_scanner {

// The metadata of each record in input order (nullopt where nothing was found), or nullopt
// when the source does not parse (logged). The source is parsed with `file_path` as the file
// name, unless `scanned` (the scanner's last parse, may be null) holds that very text.
std::optional<std::vector<std::optional<lang::Value>>> find_metadata(
    std::string_view file_path, const lang::Value& detections, const lang::Value& args_data,
    std::string_view source_code, const ParsedSource* scanned = nullptr);

// A copy of the record (its values shared) carrying the metadata when there is some.
lang::Value with_metadata(const lang::Value& record, const std::optional<lang::Value>& metadata);

// The whole pass: one copy per record, or `detections` itself when the source does not parse.
// The records given are never changed.
lang::Value extract_metadata(std::string_view file_path, const lang::Value& detections,
                             const lang::Value& args_data, std::string_view source_code,
                             const ParsedSource* scanned = nullptr);

}  // namespace kestrun::scanner::ast_scanner

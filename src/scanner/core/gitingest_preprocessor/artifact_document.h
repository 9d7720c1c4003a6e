// The artifact document of a whole digest ("external_metadata") and the stage entry that
// writes it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lang/value.h"

namespace kestrun::scanner::gitingest_preprocessor {

// Artifacts of every non-blank file of a parsed digest (path -> text), in digest order.
lang::Value extract_digest_artifacts(const lang::Value& digest);

// The eight counts over the final artifacts; `total_files` counts blank files too.
lang::Value summarize_artifacts(size_t total_files, const lang::Value& artifacts);

// stage, source, summary, artifacts.
lang::Value build_external_metadata_document(std::string_view source, const lang::Value& digest);

// JSON with an indent of two, non-ASCII kept; any failure prints "Error writing output
// file: ..." and ends the process with status 1. The second form makes the data inside that
// guard, so a caller's value with no JSON form fails the same way.
void write_output_json(std::string_view output_path, const lang::Value& data);
void write_output_json(std::string_view output_path, const std::function<lang::Value()>& data);

// Reads the digest at input_path, writes the document to output_path and returns it.
std::string run_preprocessor(std::string_view input_path, std::string_view output_path);

}  // namespace kestrun::scanner::gitingest_preprocessor

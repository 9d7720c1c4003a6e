/*
 * Builds the external_metadata document for a whole parsed digest, which maps each file path to
 * its text, and writes it out as JSON. Each non-blank file's artifacts are appended in digest
 * order, and summarize_artifacts then counts distinct paths per artifact type over that list.
 * run_preprocessor fixes the order: check the input exists, parse it, build the document, release
 * the digest, write the JSON, then release the document. Both loops poll for interrupts once per
 * item.
 */
#include "scanner/core/gitingest_preprocessor/artifact_document.h"

#include <exception>
#include <string>
#include <unordered_set>

#include "host/console.h"
#include "host/interrupt.h"
#include "lang/errors.h"
#include "lang/json.h"
#include "lang/path.h"
#include "lang/text.h"
#include "scanner/core/gitingest_preprocessor/artifact_builder.h"
#include "scanner/core/gitingest_preprocessor/digest_parser.h"
#include "scanner/core/gitingest_preprocessor/primitives.h"

namespace kestrun::scanner::gitingest_preprocessor {

namespace {

using lang::Value;

// Empty text is tested explicitly, as well as text made only of white space.
bool is_blank(std::string_view text) { return text.empty() || lang::text::isspace(text); }

}  // namespace

Value extract_digest_artifacts(const Value& digest) {
  Value artifacts = Value::list();
  lang::List& items = artifacts.as_list();
  for (const lang::Dict::Entry& file : digest.as_dict()) {
    host::poll_interrupt();
    const std::string& content = file.value.as_str();
    // Blank files yield no artifacts but still count in total_files.
    if (is_blank(content)) continue;
    Value found = extract_artifacts_from_content(file.key, content);
    for (Value& artifact : found.as_list()) items.push_back(std::move(artifact));
  }
  return artifacts;
}

// Counts are of distinct paths, except prompt_blocks, which counts records. dependency_file and
// dependency_extraction records feed one count.
Value summarize_artifacts(size_t total_files, const Value& artifacts) {
  std::unordered_set<std::string> prompt_files, config_files, schema_files, dependency_files,
      compliance_files, paths_with_artifacts;
  int64_t prompt_blocks = 0;
  for (const Value& artifact : artifacts.as_list()) {
    host::poll_interrupt();
    const std::string& path = artifact.get("path")->as_str();
    const std::string& type = artifact.get("type")->as_str();
    paths_with_artifacts.insert(path);
    if (type == "prompt_block") {
      prompt_files.insert(path);
      ++prompt_blocks;
    } else if (type == "config_file") {
      config_files.insert(path);
    } else if (type == "schema_file") {
      schema_files.insert(path);
    } else if (type == "dependency_file" || type == "dependency_extraction") {
      dependency_files.insert(path);
    } else if (type == "compliance_file") {
      compliance_files.insert(path);
    }
  }
  Value summary = Value::dict();
  summary["total_files"] = total_files;
  summary["prompt_files"] = prompt_files.size();
  summary["config_files"] = config_files.size();
  summary["schema_files"] = schema_files.size();
  summary["dependency_files"] = dependency_files.size();
  summary["compliance_files"] = compliance_files.size();
  summary["prompt_blocks"] = prompt_blocks;
  // With 10 files of which 4 paths have artifacts, other_files is 6. Blank files therefore land in
  // other_files.
  summary["other_files"] =
      static_cast<int64_t>(total_files) - static_cast<int64_t>(paths_with_artifacts.size());
  return summary;
}

Value build_external_metadata_document(std::string_view source, const Value& digest) {
  Value artifacts = extract_digest_artifacts(digest);
  Value document = Value::dict();
  document["stage"] = "external_metadata";
  document["source"] = source;
  // The summary is taken before the artifacts are moved into the document.
  document["summary"] = summarize_artifacts(digest.as_dict().size(), artifacts);
  document["artifacts"] = std::move(artifacts);
  return document;
}

void write_output_json(std::string_view output_path, const Value& data) {
  // Wrapping the value in a callable routes both forms through the one error path.
  write_output_json(output_path, [&data] { return data; });
}

void write_output_json(std::string_view output_path, const std::function<Value()>& data) {
  try {
    lang::JsonOptions options;
    options.indent = 2;
    options.ensure_ascii = false;
    lang::json_write_file(std::string(output_path), data(), options);
  } catch (const std::exception& error) {
    // Only errors that is_ordinary_error accepts become the message and exit status 1. All others
    // propagate unchanged.
    if (!lang::is_ordinary_error(error)) throw;
    host::print_out(std::string("Error writing output file: ") + lang::error_text(error));
    throw lang::SystemExit(1);
  }
  debug_print(std::string("[GITINGEST] Output written to: ") + std::string(output_path));
}

std::string run_preprocessor(std::string_view input_path, std::string_view output_path) {
  if (!lang::path::exists(input_path)) {
    throw lang::PyError(lang::PyErrorKind::FileNotFoundError,
                        "Input file does not exist: " + std::string(input_path));
  }
  Value digest = parse_gitingest_output(input_path);
  Value document = build_external_metadata_document(input_path, digest);
  // The digest is released before the write, so only the document is held while the JSON is
  // produced.
  host::drop_released(digest);
  write_output_json(output_path, document);
  host::drop_released(document);
  return std::string(output_path);
}

}  // namespace kestrun::scanner::gitingest_preprocessor

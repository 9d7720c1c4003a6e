/*
 * Builds the preprocessor's option spec and drives one run: parse the options, read the digest
 * into {path: text}, build the artifact document from it, write that as JSON, then maybe print
 * counts taken from the document. The steps must run in this order because each consumes the
 * result of the one before. The digest is handed to host::drop_released only after the document
 * has been built from it. The summary prints only when the "summary" option is truthy and
 * `debug_mode` also answers true.
 */
#include "scanner/core/gitingest_preprocessor/command_line.h"

#include <string>

#include "host/interrupt.h"
#include "lang/value.h"
#include "scanner/core/gitingest_preprocessor/artifact_document.h"
#include "scanner/core/gitingest_preprocessor/digest_parser.h"
#include "scanner/core/gitingest_preprocessor/primitives.h"

namespace kestrun::scanner::gitingest_preprocessor {

namespace {

using lang::Value;

// The rule of 70 '=' characters that frames the banner and the summary.
const std::string kRule(70, '=');

// Joins the text around an integer count, e.g. ("Processed ", 12, " files") gives "Processed 12
// files".
std::string count_line(std::string_view before, const Value& count, std::string_view after) {
  return std::string(before) + std::to_string(count.as_int()) + std::string(after);
}

// Expects a "summary" dict holding every count key, and an "artifacts" list. The total is the
// length of that list rather than a stored count.
void print_summary(const Value& document) {
  const Value& summary = *document.get("summary");
  debug_print("\n" + kRule);
  debug_print("EXTRACTION SUMMARY");
  debug_print(kRule);
  debug_print(count_line("Processed ", *summary.get("total_files"), " files"));
  debug_print("Extracted " + std::to_string(document.get("artifacts")->as_list().size()) +
              " total artifacts:");
  debug_print(count_line("   - ", *summary.get("prompt_blocks"), " prompt blocks"));
  debug_print(count_line("   - ", *summary.get("config_files"), " config files"));
  debug_print(count_line("   - ", *summary.get("schema_files"), " schema files"));
  debug_print(count_line("   - ", *summary.get("dependency_files"), " dependency files"));
  debug_print(count_line("   - ", *summary.get("compliance_files"), " compliance files"));
  debug_print(kRule);
}

}  // namespace

host::CommandLineSpec preprocessor_command_line() {
  return {
      .description = "Extract comprehensive metadata from Gitingest TXT files",
      .options =
          {
              {.flags = {"--input", "-i"},
               .help = "Path to Gitingest TXT file (default: gitingest_output.txt)",
               .default_value = "gitingest_output.txt"},
              {.flags = {"--output", "-o"},
               .help = "Output JSON file path (default: external_metadata.json)",
               .default_value = "external_metadata.json"},
              // A flag whose default is already on: the summary is always requested.
              {.flags = {"--summary"},
               .help = "Print summary after processing (default: enabled)",
               .default_value = true,
               .is_flag = true},
          },
  };
}

void run_command_line(const std::function<bool()>& debug_mode) {
  Value options = host::parse_command_line(preprocessor_command_line());
  const std::string& input = options.get("input")->as_str();
  const std::string& output = options.get("output")->as_str();

  debug_print("[GITINGEST] Gitingest Preprocessor - Complete External Metadata Extractor");
  debug_print(kRule);
  Value digest = parse_gitingest_output(input);
  Value document = build_external_metadata_document(input, digest);
  host::drop_released(digest);
  write_output_json(output, document);
  // Short-circuit: `debug_mode` is not called at all when the summary option is off.
  if (*options.get("summary") && debug_mode()) print_summary(document);
  host::drop_released(document);
}

}  // namespace kestrun::scanner::gitingest_preprocessor

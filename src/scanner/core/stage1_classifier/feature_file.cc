/*
 * Runs the stage-one classifier over a merged JSON document and writes the resulting feature list
 * as indented JSON. classify_document wraps classify_all_features so that an empty result becomes
 * a one-record placeholder list. run_classifier serves callers that give both paths and lets every
 * error propagate. run_command_line derives the output path from its argument, turns ordinary load
 * and save failures into a message and SystemExit(1), and echoes the JSON on standard output.
 */
#include "scanner/core/stage1_classifier/feature_file.h"

#include <exception>

#include "host/console.h"
#include "host/interrupt.h"
#include "lang/errors.h"
#include "lang/json.h"
#include "lang/path.h"
#include "lang/value.h"
#include "scanner/core/stage1_classifier/feature_grouping.h"

namespace kestrun::scanner::stage1_classifier {

namespace {

using lang::Value;

// Stands for an input without features, so that the file is never an empty list.
Value no_features_placeholder() {
  // Carries the same four has_ flags as a real record plus an error entry, but no
  // repo_relative_path or class_context, which only grouped records get.
  Value record = Value::dict();
  lang::Dict& entries = record.as_dict();
  entries.set("error", "No features found in input");
  entries.set("feature_id", "none");
  entries.set("feature_kind", "generic_llm_feature");
  entries.set("has_retrieval", false);
  entries.set("has_tools", false);
  entries.set("has_llm_judge", false);
  entries.set("has_loop", false);
  entries.set("source_nodes", Value::list());
  return Value::list({record});
}

Value classify_document(const Value& merged_data) {
  Value features = classify_all_features(merged_data);
  return features.as_list().empty() ? no_features_placeholder() : features;
}

// Two-space indent, plain ASCII, no line break at the end.
std::string feature_file_text(const Value& features) {
  lang::JsonOptions options;
  options.indent = 2;
  return lang::json_dumps(features, options);
}

}  // namespace

std::string run_classifier(std::string_view context_path, std::string_view output_path) {
  // Checked before loading, so a missing file raises FileNotFoundError with this message instead
  // of whatever the loader would raise.
  if (!lang::path::exists(context_path)) {
    throw lang::PyError(lang::PyErrorKind::FileNotFoundError,
                        "Context file does not exist: " + std::string(context_path));
  }
  Value merged_data = lang::json_load_file(std::string(context_path));
  Value features = classify_document(merged_data);
  lang::path::write_file(output_path, feature_file_text(features));
  host::drop_released(features, merged_data);
  return std::string(output_path);
}

void run_command_line(const std::vector<std::string>& argv) {
  if (argv.size() < 2) {
    host::print_err("Usage: python stage1_classifier <merged_json_path>");
    throw lang::SystemExit(1);
  }
  const std::string input_path = lang::path::normalize(argv[1]);
  Value merged_data;
  try {
    // Only load failures are caught here; an error raised later while classifying propagates
    // without a printed message.
    merged_data = lang::json_load_file(input_path);
  } catch (const std::exception& error) {
    // Errors that lang::is_ordinary_error rejects are rethrown unchanged, so only ordinary ones
    // become an exit code.
    if (!lang::is_ordinary_error(error)) throw;
    host::print_err("Error loading " + input_path + ": " + lang::error_text(error));
    throw lang::SystemExit(1);
  }

  Value features = classify_document(merged_data);
  const std::string output_path =
      lang::path::normalize(lang::path::join(lang::path::parent(input_path), "feature.json"));
  const std::string text = feature_file_text(features);
  try {
    lang::path::write_file(output_path, text);
    host::print_err("✓ Saved " + std::to_string(features.as_list().size()) +
                    " classification(s) to " + output_path);
  } catch (const std::exception& error) {
    if (!lang::is_ordinary_error(error)) throw;
    host::print_err("Error saving to " + output_path + ": " + lang::error_text(error));
    throw lang::SystemExit(1);
  }
  // Printed only after the save succeeded; a failed save exits before anything reaches standard
  // output.
  host::print_out(text);
  host::drop_released(features, merged_data);
}

}  // namespace kestrun::scanner::stage1_classifier

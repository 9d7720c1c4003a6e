/*
 * Scans an AST JSON-lines file for prompt texts and writes them, one per distinct hash, to a
 * customer-prompts JSON document in the output directory. collect_prompts feeds each parsed line
 * to collect_record, which passes detection records and the prompt_definitions of global_metadata
 * records to a PromptCollector. Lines that fail to parse are dropped without a message.
 * extract_customer_prompts wraps the collected list with a count, the source path and a local
 * timestamp, and reports ordinary failures by logging and returning no path.
 */
#include "scanner/pipeline/customer_prompts.h"

#include <exception>
#include <string>
#include <unordered_set>

#include "lang/clock.h"
#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "lang/json.h"
#include "lang/json_lines.h"
#include "lang/path.h"
#include "lang/repr.h"
#include "lang/value.h"
#include "scanner/pipeline/progress_log.h"

namespace kestrun::scanner::pipeline {

namespace {

using lang::Value;
using lang::dynamic::get;

// Defaults for a missing line or is_fstring entry in each prompt record.
const Value kZero(0);
const Value kFalse(false);

bool equals_text(const Value& value, std::string_view text) {
  return value.is_str() && value.as_str() == text;
}

// The prompts collected so far, one per distinct hash, first occurrence kept.
class PromptCollector {
 public:
  void add_detection(const Value& record) {
    add(get(record, "raw_hash", lang::dynamic::empty_text()),
        get(record, "raw_text", lang::dynamic::empty_text()), [&] {
          return prompt_record(get(record, "raw_hash", lang::dynamic::empty_text()), record,
                               "template_normalized_hash",
                               get(record, "variable_name", lang::dynamic::empty_text()),
                               get(record, "function", lang::dynamic::empty_text()));
        });
  }

  void add_definition(const Value& entry) {
    add(get(entry, "hash", lang::dynamic::empty_text()),
        get(entry, "raw_text", lang::dynamic::empty_text()), [&] {
          return prompt_record(
              get(entry, "hash", lang::dynamic::empty_text()), entry, "template_normalized_hash",
              get(entry, "name", lang::dynamic::empty_text()),
              enclosing_name(get(entry, "qualified_name", lang::dynamic::empty_text())));
        });
  }

  Value& prompts() { return prompts_; }

 private:
  template <typename Build>
  void add(const Value& hash, const Value& text, Build build) {
    // A missing or empty hash or text records nothing and does not mark the hash as seen.
    if (!hash || !text) return;
    // A hash already seen is dropped before build runs, so a record is built only for the first
    // occurrence; detections and definitions share one seen set.
    if (!seen_.insert(lang::dynamic::hash_key(hash)).second) return;
    prompts_.append(build());
  }

  static Value prompt_record(Value hash, const Value& source, std::string_view template_key,
                             Value name, Value function) {
    Value out = Value::dict();
    out["hash"] = std::move(hash);
    out["normalized_hash"] = get(source, "normalized_hash", lang::dynamic::empty_text());
    out["template_hash"] = get(source, template_key, lang::dynamic::empty_text());
    out["text"] = get(source, "raw_text", lang::dynamic::empty_text());
    out["normalized"] = get(source, "normalized_text", lang::dynamic::empty_text());
    out["name"] = std::move(name);
    out["file"] = get(source, "file", lang::dynamic::empty_text());
    out["line"] = get(source, "line", kZero);
    out["function"] = std::move(function);
    out["is_fstring"] = get(source, "is_fstring", kFalse);
    return out;
  }

  // The part of a qualified name before its last ".", empty without one.
  static Value enclosing_name(const Value& qualified_name) {
    if (!lang::dynamic::contains(qualified_name, ".")) return "";
    const std::string& name = lang::dynamic::text(qualified_name, "rsplit");
    return name.substr(0, name.rfind('.'));
  }

  Value prompts_ = Value::list();
  std::unordered_set<std::string> seen_;
};

void collect_record(const Value& record, PromptCollector& collector) {
  if (equals_text(get(record, "stage"), "detection") &&
      equals_text(get(record, "call_type"), "prompt.definition")) {
    collector.add_detection(record);
  } else if (equals_text(get(record, "stage"), "global_metadata") &&
             record.as_dict().contains("prompt_definitions")) {
    // Dereferenced only after the key was confirmed, so the pointer is not null.
    lang::dynamic::for_each(*record.get("prompt_definitions"),
                            [&collector](const Value& entry) { collector.add_definition(entry); });
  }
}

// A line that opens an object is an object or not JSON, and is ignored either way unless it
// spells one of the two texts a collected record holds; without a \u escape it can spell them
// only literally.
bool cannot_hold_prompts(std::string_view line) {
  constexpr auto npos = std::string_view::npos;
  // Lines starting with anything other than { are always parsed.
  return line.front() == '{' && line.find("\\u") == npos &&
         line.find("prompt.definition") == npos && line.find("global_metadata") == npos;
}

Value collect_prompts(std::string_view ast_file) {
  PromptCollector collector;
  lang::for_each_json_line(
      ast_file, [&collector](size_t, Value record) { collect_record(record, collector); },
      [](size_t, const lang::JsonDecodeError&) {}, cannot_hold_prompts);
  return collector.prompts();
}

}  // namespace

std::optional<std::string> extract_customer_prompts(std::string_view ast_file,
                                                    std::string_view output_dir, bool verbose) {
  progress("Extracting customer prompts from AST output...", verbose);
  std::string output_path =
      lang::path::normalize(lang::path::join(output_dir, kCustomerPromptsFile));
  try {
    Value prompts = collect_prompts(ast_file);
    size_t count = prompts.as_list().size();
    Value document = Value::dict();
    document["version"] = "1.0";
    document["count"] = count;
    document["prompts"] = prompts;
    document["source"] = std::string(ast_file);
    document["timestamp"] = lang::clock::now_isoformat_local();
    lang::JsonOptions options;
    options.indent = 2;
    // ensure_ascii is off, so non-ASCII prompt text is written as UTF-8 characters rather than
    // escapes.
    options.ensure_ascii = false;
    // A prompt written as a Python escape can hold a lone surrogate, which UTF-8 cannot.
    options.escape_lone_surrogates = true;
    lang::json_write_file(output_path, document, options);
    progress("Customer prompts extracted: " + output_path + " (" + std::to_string(count) +
                 " unique prompts)",
             verbose);
    return output_path;
  } catch (const std::exception& error) {
    // Errors that lang::is_ordinary_error rejects are rethrown; the rest are logged and turned
    // into std::nullopt, so callers must handle a missing path.
    if (!lang::is_ordinary_error(error)) throw;
    log(std::string("Error extracting customer prompts: ") + lang::error_text(error), verbose,
        false);
    return std::nullopt;
  }
}

}  // namespace kestrun::scanner::pipeline

/*
 * Parses the analyser's arguments against a fixed spec and turns the stage flags into a
 * GlobalSwitches plan. It then runs either the per-file stages or one global multi-file scan
 * through the DriverServices it is given. In file mode, run_file_stages gathers records stage by
 * stage and the services' ModuleNames formats or writes them. In global mode, the global_scan
 * result goes through render_global, which logs a summary and picks the rendering by emit mode and
 * format. Both paths print to stdout when no output path is set, and run_command_line always
 * leaves by throwing lang::SystemExit.
 */
#include "scanner/core/ast_scanner/driver/command_line.h"

#include <map>
#include <vector>

#include "host/arg_parser.h"
#include "host/console.h"
#include "lang/errors.h"
#include "lang/json.h"
#include "lang/path.h"
#include "lang/repr.h"
#include "lang/text.h"
#include "scanner/core/ast_scanner/driver/renderings.h"
#include "scanner/core/ast_scanner/logger.h"

namespace kestrun::scanner::ast_scanner {

namespace {

constexpr const char* kEpilog = R"(
Examples:
  # Scan a single file
  python ast_scanner myfile.py
  
  # Scan a directory recursively
  python ast_scanner ./src
  
  # Output to file with pretty formatting
  python ast_scanner ./src --output report.txt --format pretty
  
  # Enable verbose logging
  python ast_scanner ./src --verbose
        )";

// Builds one spec entry; with no default given, the option's default is an empty lang::Value, and
// an empty choices list leaves its value unrestricted.
host::CommandLineOption option(std::vector<std::string> flags, std::string help,
                               lang::Value default_value = lang::Value(),
                               std::vector<std::string> choices = {}) {
  host::CommandLineOption out;
  out.flags = std::move(flags);
  out.help = std::move(help);
  out.default_value = std::move(default_value);
  out.choices = std::move(choices);
  return out;
}

// Flags default to false, so is_set reads an unused flag as off; a non-empty dest renames the key
// the parsed value is stored under, which is why --global is read back as "global_mode".
host::CommandLineOption flag(std::vector<std::string> flags, std::string help,
                             std::string dest = {}) {
  host::CommandLineOption out = option(std::move(flags), std::move(help), false);
  out.is_flag = true;
  out.dest = std::move(dest);
  return out;
}

host::CommandLineSpec command_line_spec() {
  host::CommandLineSpec spec;
  spec.description = "Deterministic AST Scanner for LLM Feature Detection";
  spec.epilog = kEpilog;
  spec.raw_description = true;
  // The choices lists limit what --format and --global-emit accept, with jsonl and all as their
  // defaults.
  spec.options = {
      option({"path"}, "Path to Python file or directory to scan"),
      option({"--output", "-o"}, "Output file path (default: stdout)"),
      option({"--format", "-f"}, "Output format (default: jsonl)", "jsonl",
             {"json", "jsonl", "pretty"}),
      flag({"--verbose", "-v"}, "Enable verbose debug logging"),
      flag({"--signatures"},
           "Extract feature signatures (functions/classes/methods). Overrides --context; outputs "
           "signatures + detections"),
      flag({"--detections"}, "Extract LLM/tool detections (enabled by default)"),
      flag({"--context"},
           "Extract context-enriched signatures with semantic role classification (enabled by "
           "default)"),
      flag({"--workflow"}, "Detect workflow patterns (requires detections + context)"),
      flag({"--callgraph"},
           "Build call graph from detections and workflows (requires all prior stages)"),
      flag({"--metadata"},
           "Extract semantic metadata (prompts, hyperparams, index info) from detections"),
      flag({"--global"},
           "Multi-file mode: scan entire project, resolve cross-file imports, and build unified "
           "global graph",
           "global_mode"),
      option({"--global-emit"},
             "Global mode output: all (enabled file-level + global stages), global-only (only "
             "global stages), file-only (only enabled file-level stages), or legacy (backward "
             "compatible dict format). File-level stages respect --detections, --context, "
             "--workflow, --callgraph, --metadata flags.",
             "all", {"all", "global-only", "file-only", "legacy"}),
  };
  return spec;
}

// A key that is absent and a key holding a falsy value both read as unset.
bool is_set(const lang::Value& options, std::string_view key) {
  const lang::Value* value = options.get(key);
  return value && static_cast<bool>(*value);
}

// The first of --metadata, --callgraph, --workflow, --signatures decides.
GlobalSwitches stage_plan(const lang::Value& options) {
  GlobalSwitches plan;  // the default row: everything but signatures
  // Each brace list assigns GlobalSwitches' members in declaration order, so the rows must keep
  // that order; when none of these four flags is set, the default row stays.
  if (is_set(options, "metadata")) {
    plan = {false, false, true, false, false, true};
  } else if (is_set(options, "callgraph")) {
    plan = {false, true, true, true, true, false};
  } else if (is_set(options, "workflow")) {
    plan = {false, true, true, true, false, false};
  } else if (is_set(options, "signatures")) {
    plan = {true, false, true, false, false, false};
  }
  return plan;
}

// Records that are not maps, or that lack "stage", are tallied under "unknown", so every record is
// counted somewhere.
std::string stage_of(const lang::Value& record) {
  const lang::Value* stage = record.is_dict() ? record.get("stage") : nullptr;
  return stage ? lang::str(*stage) : "unknown";
}

// Stage counts come out sorted by stage name because counts is a std::map; only the first 10
// records are listed, and their File and Count lines appear only for map records holding those
// keys. Example: 25 records give "Total records: 25" and entries [1] to [10].
std::string global_report(const lang::Value& records, const std::string& emit_mode,
                          const std::map<std::string, size_t>& counts) {
  std::vector<std::string> out;
  out.push_back("Total records: " + std::to_string(records.as_list().size()) + "\n");
  out.push_back("Emit mode: " + emit_mode + "\n");
  out.push_back("\nStage counts:");
  for (const auto& [stage, count] : counts) {
    out.push_back("  " + stage + ": " + std::to_string(count));
  }
  out.push_back("\n\nFirst 10 records:");
  size_t number = 0;
  for (const lang::Value& record : records.as_list()) {
    if (number == 10) break;
    out.push_back("\n[" + std::to_string(++number) + "] Stage: " + stage_of(record));
    if (const lang::Value* file = record.is_dict() ? record.get("file") : nullptr) {
      out.push_back("    File: " + lang::str(*file));
    }
    if (const lang::Value* count = record.is_dict() ? record.get("count") : nullptr) {
      out.push_back("    Count: " + lang::str(*count));
    }
  }
  return lang::text::join(out, "\n");
}

// Prints 0 both when the summary is not a map and when the key is missing.
std::string summary_count(const lang::Value& summary, std::string_view key) {
  return lang::str(summary.is_dict() ? summary.get_or(key, int64_t{0}) : lang::Value(0));
}

// In legacy mode, scanned is one map with a "summary" entry and jsonl emits it as a single
// unindented JSON line; in every other mode, scanned is a list of records and jsonl emits one line
// per record. json indents by 2 in both.
Rendered render_global(const lang::Value& scanned, const std::string& emit_mode,
                       const std::string& format, ModuleNames& names) {
  lang::JsonOptions indented;
  indented.indent = 2;
  const host::Logger& log = module_logger();
  log.info("Global analysis complete:");
  if (emit_mode == "legacy") {
    const lang::Value summary = scanned.get_or("summary", lang::Value::dict());
    log.info("  Files: " + summary_count(summary, "file_count"));
    log.info("  Nodes: " + summary_count(summary, "node_count"));
    log.info("  Edges: " + summary_count(summary, "edge_count"));
    log.info("  Cross-file edges: " + summary_count(summary, "cross_file_edges"));
    log.info("  Symbols indexed: " + summary_count(summary, "symbol_count"));
    if (format == "json") return {lang::json_dumps(scanned, indented)};
    if (format == "pretty") return names.format_global_graph_pretty(scanned);
    return {lang::json_dumps(scanned)};
  }
  std::map<std::string, size_t> counts;
  for (const lang::Value& record : scanned.as_list()) ++counts[stage_of(record)];
  log.info("  Total records: " + std::to_string(scanned.as_list().size()));
  log.info("  Emit mode: " + emit_mode);
  for (const auto& [stage, count] : counts) {
    log.info("    " + stage + ": " + std::to_string(count));
  }
  if (format == "json") return {lang::json_dumps(scanned, indented)};
  if (format == "pretty") return {global_report(scanned, emit_mode, counts)};
  return {json_lines(scanned)};
}

// Stages run in a fixed order: context, then signatures, then detections, which run whatever the
// plan says; workflow and call-graph records come after because those helpers receive the records
// gathered so far.
lang::Value run_file_stages(const std::string& path, const GlobalSwitches& plan,
                            ModuleNames& names) {
  const host::Logger& log = module_logger();
  lang::Value results = lang::Value::list();
  auto append_all = [&](const lang::Value& records) {
    for (const lang::Value& record : records.as_list()) results.append(record);
  };
  if (plan.context) {
    log.info("Extracting context-enriched signatures from: " + path);
    lang::Value contexts = stage_contexts(path, names);
    append_all(contexts);
    log.info("Context extraction complete. Total enriched signatures: " +
             std::to_string(contexts.as_list().size()));
  }
  if (plan.signatures) {
    log.info("Extracting feature signatures from: " + path);
    lang::Value signatures = stage_signatures(path, names);
    append_all(signatures);
    log.info("Signature extraction complete. Total signatures: " +
             std::to_string(signatures.as_list().size()));
  }
  log.info("Starting detection scan of: " + path);
  lang::Value detections = stage_detections(path, names);
  append_all(detections);
  log.info("Detection scan complete. Total detections: " +
           std::to_string(detections.as_list().size()));
  if (plan.workflow) append_workflows(results, names);
  if (plan.callgraph) append_call_graph(results, names);
  // Metadata replaces rather than adds: every record whose stage is "detection" is dropped and the
  // enriched records are appended at the end, other records keeping their order. Example:
  // [context, detection, detection, workflow] plus two enriched records becomes [context,
  // workflow, enriched, enriched].
  if (plan.metadata) {
    log.info("Extracting semantic metadata...");
    lang::Value enriched = stage_metadata(path, names);
    lang::Value kept = lang::Value::list();
    for (const lang::Value& record : results.as_list()) {
      if (stage_of(record) != "detection") kept.append(record);
    }
    size_t with_metadata = 0;
    for (const lang::Value& record : enriched.as_list()) {
      const lang::Value* metadata = record.is_dict() ? record.get("metadata") : nullptr;
      // Counts only enriched records whose "metadata" is present and truthy; every enriched record
      // is kept either way.
      if (metadata && static_cast<bool>(*metadata)) ++with_metadata;
      kept.append(record);
    }
    results = kept;
    log.info("Metadata extraction complete. Enriched " + std::to_string(with_metadata) +
             " detections out of " + std::to_string(enriched.as_list().size()) + " total");
  }
  return results;
}

}  // namespace

void run_command_line(const DriverServices& services) {
  const lang::Value options = host::parse_command_line(command_line_spec());
  // enable_debug_logging is a callable that may be empty; --verbose only takes effect when the
  // services supply it, and it runs before any stage logs.
  if (is_set(options, "verbose") && services.enable_debug_logging) {
    services.enable_debug_logging();
  }
  const GlobalSwitches plan = stage_plan(options);
  const std::string path = lang::str(options.get_or("path", ""));
  const std::string format = lang::str(options.get_or("format", "jsonl"));
  const lang::Value output_value = options.get_or("output", lang::Value());
  // A non-string output, such as the empty default, and an empty string both mean print to stdout.
  const std::string output = output_value.is_str() ? output_value.as_str() : std::string();
  if (!lang::path::exists(path)) {
    module_logger().error("Path does not exist: " + path);
    throw lang::SystemExit(lang::Value(1));
  }
  if (is_set(options, "global_mode")) {
    const std::string emit_mode = lang::str(options.get_or("global_emit", "all"));
    module_logger().info("Starting global multi-file analysis of: " + path);
    // The global scan gets the path in path_text_form and the same stage plan; emit_mode decides
    // the shape of what comes back (see render_global).
    const lang::Value scanned = services.global_scan(path_text_form(path), plan, emit_mode);
    const Rendered rendered = render_global(scanned, emit_mode, format, *services.names);
    if (output.empty()) {
      host::print_out(rendered.text);
    } else {
      write_rendered(output, rendered);
      module_logger().info("Global results written to: " + output);
    }
  } else {
    const lang::Value results = run_file_stages(path, plan, *services.names);
    if (output.empty()) {
      host::print_out(services.names->format_output(results, format).text);
    } else {
      services.names->write_output(output, results, format);
      module_logger().info("Results written to: " + output);
    }
  }
  // Success is also signalled by exception, so code after a call to run_command_line never runs;
  // errors thrown by the stages propagate instead of reaching this line.
  throw lang::SystemExit(lang::Value(0));
}

}  // namespace kestrun::scanner::ast_scanner

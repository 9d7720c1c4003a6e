/*
 * Runs the merger stage. The AST nodes and the Gitingest JSON are loaded, merged with both source
 * paths, and written as two-space indented, ASCII-escaped JSON. run_merger is the pipeline entry:
 * it checks that both inputs exist and returns the output path. run_command_line takes its paths
 * from parsed options, skips the existence checks, and prints progress plus the counts under the
 * document's "stats". Both end by passing the document, Gitingest data and nodes to
 * host::drop_released.
 */
#include "scanner/core/merger/entry.h"

#include "host/console.h"
#include "host/interrupt.h"
#include "lang/errors.h"
#include "lang/json.h"
#include "lang/path.h"
#include "scanner/core/merger/artifact_ids.h"
#include "scanner/core/merger/merge.h"
#include "scanner/core/merger/node_loading.h"
#include "scanner/core/merger/record_reads.h"

namespace kestrun::scanner::merger {

using lang::Value;

namespace {

// Checked before any loading, so a missing input fails before work is done.
void require_input(std::string_view path, std::string_view what) {
  if (lang::path::exists(path)) return;
  throw lang::PyError(lang::PyErrorKind::FileNotFoundError,
                      std::string(what) + " does not exist: " + std::string(path));
}

// Stats counts are read as integers; a non-integer value fails here.
std::string count_text(const Value& value) { return std::to_string(value.as_int()); }

}  // namespace

void write_merged_document(std::string_view output_path, const Value& document) {
  lang::JsonOptions options;
  options.indent = 2;
  options.ensure_ascii = true;
  lang::json_write_file(std::string(output_path), document, options);
}

std::string run_merger(std::string_view ast_path, std::string_view git_path,
                       std::string_view output_path) {
  require_input(ast_path, "AST file");
  require_input(git_path, "Gitingest file");
  Value nodes = load_ast_nodes(ast_path);
  Value git_data = lang::json_load_file(std::string(git_path));
  // The Gitingest document goes to merge as loaded, without load_git_artifacts.
  Value document = merge(nodes, git_data, ast_path, git_path);
  write_merged_document(output_path, document);
  host::drop_released(document, git_data, nodes);
  return std::string(output_path);
}

host::CommandLineSpec merger_command_line() {
  // --ast and --git are required with null defaults; --out is optional and falls back to
  // "merged.json".
  return {
      .description = "Merge AST and Gitingest scans into unified metadata with reconciled links.",
      .options =
          {
              {.flags = {"--ast"},
               .help = "Path to AST scan JSONL file",
               .default_value = lang::Value(),
               .is_flag = false,
               .required = true},
              {.flags = {"--git"},
               .help = "Path to Gitingest scan JSON file",
               .default_value = lang::Value(),
               .is_flag = false,
               .required = true},
              {.flags = {"--out"},
               .help = "Output path for merged JSON (default: merged.json)",
               .default_value = "merged.json"},
          },
  };
}

void run_command_line() {
  const Value options = host::parse_command_line(merger_command_line());
  // These references point into options, which lives to the end of the function.
  const std::string& ast_path = options.get("ast")->as_str();
  const std::string& git_path = options.get("git")->as_str();
  const std::string& out_path = options.get("out")->as_str();

  host::print_out("Loading AST nodes from " + ast_path + "...");
  // Unlike run_merger, there is no require_input check, so a missing file surfaces from the loader
  // itself.
  Value nodes = load_ast_nodes(ast_path);
  host::print_out("  Loaded " + std::to_string(nodes.as_list().size()) + " AST nodes");

  host::print_out("Loading Gitingest data from " + git_path + "...");
  Value git_data = lang::json_load_file(std::string(git_path));
  // Counted as read, before merge collapses duplicate prompt blocks.
  const size_t artifact_count =
      items_of(get(git_data, "artifacts", lang::dynamic::empty_list())).size();
  host::print_out("  Loaded " + std::to_string(artifact_count) + " artifacts");

  host::print_out("Merging and reconciling...");
  Value document = merge(nodes, git_data, ast_path, git_path);

  host::print_out("Writing merged output to " + out_path + "...");
  write_merged_document(out_path, document);

  // The counts come from the merged document's "stats", not from the earlier loads.
  const Value& stats = *document.get("stats");
  host::print_out("");
  host::print_out("Merge complete!");
  host::print_out("  AST nodes: " + count_text(*stats.get("ast_nodes")));
  host::print_out("  Gitingest artifacts: " + count_text(*stats.get("gitingest_artifacts")));
  host::print_out("  Links total: " + count_text(*stats.get("links_total")));
  host::print_out("    Hard links: " + count_text(*stats.get("links_hard")));
  host::print_out("    Soft links: " + count_text(*stats.get("links_soft")));
  host::drop_released(document, git_data, nodes);
}

}  // namespace kestrun::scanner::merger

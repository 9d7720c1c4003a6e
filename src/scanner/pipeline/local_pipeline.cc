/*
 * Runs the local scan's stages through a PipelineHost. run_local_pipeline resolves the repository,
 * creates the output directory and then calls six steps by name through host.call_step, passing
 * the paths earlier steps returned into later ones. The four runners call the module's stage
 * functions with keyword arguments through call_stage. Each runner writes a fixed file name inside
 * the output directory and returns that path. Progress lines are printed only in verbose mode.
 */
#include "scanner/pipeline/local_pipeline.h"

#include <optional>
#include <vector>

#include "host/console.h"
#include "lang/errors.h"
#include "lang/path.h"
#include "lang/repr.h"
#include "scanner/pipeline/progress_log.h"

namespace kestrun::scanner::pipeline {

namespace {

using lang::Value;

// The path a runner passes to its stage and returns: the stage's fixed file name inside
// output_dir, joined and then normalized.
std::string output_file(std::string_view output_dir, std::string_view name) {
  return lang::path::normalize(lang::path::join(output_dir, name));
}

// The runners' shared shape: first line, the stage by keyword, second line.
std::string run_outside_stage(PipelineHost& host, std::string_view first_line,
                              std::string_view stage, Value keyword_arguments,
                              std::string_view second_line, const std::string& output_path,
                              bool verbose) {
  progress(first_line, verbose);
  // output_path is added after the caller's own arguments, and this same string is what the runner
  // returns.
  keyword_arguments["output_path"] = output_path;
  host.call_stage(stage, keyword_arguments);
  progress(std::string(second_line) + output_path, verbose);
  return output_path;
}

// The preprocessor's exit text: the line it printed before asking to end the process.
std::string exit_text(const std::string& printed_line, const lang::SystemExit& exit) {
  // A line the preprocessor printed wins over its exit code; a string code is taken as the message
  // itself, and any other code is shown through lang::str after a fixed prefix.
  if (!printed_line.empty()) return printed_line;
  if (exit.code().is_str()) return exit.code().as_str();
  return "Gitingest preprocessor exited with status " + lang::str(exit.code());
}

std::string step(PipelineHost& host, std::string_view name, std::vector<std::string> paths,
                 bool verbose) {
  // Apart from extract_customer_prompts, every step must yield a path: nullopt becomes a TypeError
  // naming the step, which ends the whole run.
  std::optional<std::string> path = host.call_step(name, paths, verbose);
  if (!path) {
    throw lang::PyError(lang::PyErrorKind::TypeError,
                        std::string(name) + " returned None instead of a path");
  }
  return *path;
}

}  // namespace

std::string run_ast_scanner(PipelineHost& host, std::string_view repo_path,
                            std::string_view output_dir, bool verbose) {
  // Unlike the other runners, this one builds its arguments without run_outside_stage, adding
  // global_mode, global_emit "all", jsonl output and verbose, but keeps the same order: start
  // line, stage call, completion line with the path.
  Value arguments = Value::dict();
  arguments["repo_path"] = std::string(repo_path);
  progress("Running AST scanner...", verbose);
  std::string output_path = output_file(output_dir, kAstOutputFile);
  arguments["output_path"] = output_path;
  arguments["global_mode"] = true;
  arguments["global_emit"] = "all";
  arguments["output_format"] = "jsonl";
  arguments["verbose"] = verbose;
  host.call_stage("run_ast_analysis", arguments);
  progress("AST scan completed: " + output_path, verbose);
  return output_path;
}

std::string run_gitingest_preprocessor(PipelineHost& host, std::string_view gitingest_file,
                                       std::string_view output_dir, bool verbose) {
  Value arguments = Value::dict();
  arguments["input_path"] = std::string(gitingest_file);
  // Created before the stage runs so that the last line the preprocessor prints is at hand if it
  // asks to exit.
  host::StdoutLastLine printed;
  try {
    return run_outside_stage(
        host, "Running gitingest preprocessor...", "run_preprocessor", arguments,
        "Gitingest preprocessing completed: ", output_file(output_dir, kArtifactFile), verbose);
  } catch (const lang::SystemExit& exit) {
    // Only SystemExit is turned into ScanError; any other exception from the stage passes through
    // unchanged.
    throw lang::PackageError("ScanError", exit_text(printed.line(), exit));
  }
}

std::string run_merger(PipelineHost& host, std::string_view ast_file,
                       std::string_view gitingest_file, std::string_view output_dir, bool verbose) {
  Value arguments = Value::dict();
  arguments["ast_path"] = std::string(ast_file);
  arguments["git_path"] = std::string(gitingest_file);
  return run_outside_stage(host, "Running merger...", "run_merge_analysis", arguments,
                           "Merge completed: ", output_file(output_dir, kMergedFile), verbose);
}

std::string run_stage1_classifier(PipelineHost& host, std::string_view context_file,
                                  std::string_view output_dir, bool verbose) {
  Value arguments = Value::dict();
  arguments["context_path"] = std::string(context_file);
  return run_outside_stage(host, "Running Stage 1: Feature Classifier...", "run_classifier",
                           arguments, "Stage 1 completed: ", output_file(output_dir, kFeatureFile),
                           verbose);
}

Value run_local_pipeline(PipelineHost& host, std::string_view repo_path,
                         std::string_view output_dir, bool verbose) {
  // The output directory is created before the existence check, so it exists even when the
  // ValueError below is raised.
  std::string repository = lang::path::resolve(repo_path);
  lang::path::make_dirs(output_dir);
  if (!lang::path::exists(repository)) {
    throw lang::PyError(lang::PyErrorKind::ValueError,
                        "Repository path does not exist: " + repository);
  }
  progress("Running local pipeline on: " + repository, verbose);

  // All six keys are present from the start with None; only customer_prompts can still be None on
  // return, since every other step either yields a path or throws.
  Value outputs = Value::dict();
  for (const char* key : {"ast_output", "customer_prompts", "gitingest_output",
                          "gitingest_metadata", "context", "feature"}) {
    outputs[key] = Value();
  }
  std::string out(output_dir);
  std::string ast = step(host, "run_ast_scanner", {repository, out}, verbose);
  outputs["ast_output"] = ast;
  // The one optional step: no path leaves customer_prompts None and the run goes on.
  if (std::optional<std::string> prompts =
          host.call_step("extract_customer_prompts", {ast, out}, verbose)) {
    outputs["customer_prompts"] = *prompts;
  }
  std::string digest = step(host, "run_gitingest", {repository, out}, verbose);
  outputs["gitingest_output"] = digest;
  // The order is fixed by the data: the preprocessor reads the digest, the merger reads the AST
  // output and the preprocessor's metadata, and the classifier reads the merged context.
  std::string metadata = step(host, "run_gitingest_preprocessor", {digest, out}, verbose);
  outputs["gitingest_metadata"] = metadata;
  std::string context = step(host, "run_merger", {ast, metadata, out}, verbose);
  outputs["context"] = context;
  outputs["feature"] = step(host, "run_stage1_classifier", {context, out}, verbose);
  progress("Local pipeline completed. Output: " + out, verbose);
  return outputs;
}

}  // namespace kestrun::scanner::pipeline

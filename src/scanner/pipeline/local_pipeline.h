// The local scan pipeline: six stages, one after the other, into one output directory.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "lang/value.h"
#include "scanner/pipeline/customer_prompts.h"
#include "scanner/pipeline/digest_step.h"
#include "scanner/pipeline/pipeline_host.h"

namespace kestrun::scanner::pipeline {

inline constexpr std::string_view kAstOutputFile = "ast_output.jsonl";
inline constexpr std::string_view kArtifactFile = "gitingest_metadata.json";
inline constexpr std::string_view kMergedFile = "context.json";
inline constexpr std::string_view kFeatureFile = "feature.json";
// Every file a run writes into its output directory, in stage order.
inline constexpr std::array kStageFiles{kAstOutputFile, kCustomerPromptsFile, kDigestFile,
                                        kArtifactFile,  kMergedFile,          kFeatureFile};

// The four runners of the stages that live in other modules; each returns its file's path.
std::string run_ast_scanner(PipelineHost& host, std::string_view repo_path,
                            std::string_view output_dir, bool verbose = false);
// An exit request of the preprocessor becomes ScanError with the line it printed last, so a
// library caller's process goes on and a scan reports it as a failure.
std::string run_gitingest_preprocessor(PipelineHost& host, std::string_view gitingest_file,
                                       std::string_view output_dir, bool verbose = false);
std::string run_merger(PipelineHost& host, std::string_view ast_file,
                       std::string_view gitingest_file, std::string_view output_dir,
                       bool verbose = false);
std::string run_stage1_classifier(PipelineHost& host, std::string_view context_file,
                                  std::string_view output_dir, bool verbose = false);

// The six paths by stage name (customer_prompts None when that extraction failed). A missing
// repository raises ValueError after the output directory was created; any stage's error
// ends the run unchanged.
lang::Value run_local_pipeline(PipelineHost& host, std::string_view repo_path,
                               std::string_view output_dir, bool verbose = false);

}  // namespace kestrun::scanner::pipeline

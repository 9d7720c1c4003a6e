// The seven flags of one feature, inferred from its nodes and links, and the kind they give.
#pragma once

#include <string>

#include "lang/value.h"
#include "lang/walks.h"

namespace kestrun::scanner::stage1_classifier {

// has_retrieval, has_tools, has_llm_judge, has_loop, has_agent, has_task, has_crew, in that
// order. Nodes and links are read as the merged document holds them; a field of the wrong
// kind raises the interpreter's AttributeError or TypeError.
lang::Value infer_flags_from_nodes(const lang::Walks& feature_nodes, const lang::Value& links);

// The same flags where the links are already judged: `judged_by_links` sets has_llm_judge.
lang::Value infer_flags(const lang::Walks& feature_nodes, bool judged_by_links);

// Whether a link's gitingest_artifact_id names an evaluator or a judge.
bool link_names_judge(const lang::Value& link);

// The first rule that holds, from "multi_agent_orchestration" down to "generic_llm_feature".
// Absent agent, task and crew entries count as false; any other entry a rule reaches raises
// KeyError when absent.
std::string determine_feature_kind(const lang::Value& flags);

}  // namespace kestrun::scanner::stage1_classifier

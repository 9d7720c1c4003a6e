// The record of one classified feature.
#pragma once

#include "lang/value.h"
#include "lang/walks.h"

namespace kestrun::scanner::stage1_classifier {

// feature_id, feature_kind, has_retrieval, has_tools, has_llm_judge, has_loop, source_nodes.
// Nodes that the grouping pulled into the group (`pulled_helper_count` > 0) make it use tools.
lang::Value classify_feature(const lang::Walks& feature_nodes, const lang::Value& links,
                             const lang::Value& pulled_helper_count = 0);

// The same record from flags already inferred from a walk over the nodes (they are changed in
// place); `source_nodes` comes from the next walk.
lang::Value feature_record(const lang::Walks& feature_nodes, lang::Value flags,
                           const lang::Value& pulled_helper_count);

// The node's own id in `source_nodes` and link matching: its node_id when the key exists
// (null included), else its qualified_name, else null.
lang::Value node_identity(const lang::Value& node);

}  // namespace kestrun::scanner::stage1_classifier

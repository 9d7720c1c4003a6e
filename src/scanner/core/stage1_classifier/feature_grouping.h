// Splitting a merged document's nodes into features (one per file and class) and classifying
// each with the links of its nodes.
#pragma once

#include "lang/value.h"

namespace kestrun::scanner::stage1_classifier {

// The pair (file, class): repo_relative_path, else file_path, else "UNKNOWN"; class_context,
// else "GLOBAL" (a file's module level).
lang::Value feature_key_from_node(const lang::Value& node);

// One FeatureRecord per group, in the order the groups first appear, after helper-like
// module-level nodes were pulled into their file's only class and member nodes moved to the
// class their `function` names. An empty list when the document has no nodes.
lang::Value classify_all_features(const lang::Value& merged_data);

}  // namespace kestrun::scanner::stage1_classifier

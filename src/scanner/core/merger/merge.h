// The merge of source-analysis nodes and the artifact document into the merged document.
#pragma once

#include <string>

#include "lang/value.h"
#include "lang/walks.h"

namespace kestrun::scanner::merger {

// "<UTC isoformat>_<8 hex digits of a random UUID>".
std::string new_scan_version_id();

// Gives the document's artifacts ids and collapses duplicate prompt blocks (both in the
// caller's document, kept even when a later step fails), links every node, validates the
// links and returns the document; it holds the caller's node list and artifact document
// themselves.
// The links are validated against a second walk over the nodes.
lang::Value merge(const lang::Walks& ast_nodes, const lang::Value& gitingest_data,
                  const lang::Value& ast_source, const lang::Value& gitingest_source);

}  // namespace kestrun::scanner::merger

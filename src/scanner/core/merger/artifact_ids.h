// Artifact ids: "git:" path ":" type "#" and the artifact's symbol, or its position in the
// list when it names none. Ids are stable across runs and need not be unique.
#pragma once

#include <string>

#include "lang/value.h"

namespace kestrun::scanner::merger {

// The id of the artifact at `position`.
std::string artifact_id_for(const lang::Value& artifact, size_t position);

// Stores an id on every artifact of the list that has no "artifact_id" key, as its last key;
// positions count every element, those that keep their id included.
void assign_artifact_ids(const lang::Value& artifacts);

// The artifact list of an artifact file (a document with "artifacts", or a bare list) with
// ids assigned in place; ValueError for any other shape.
lang::Value load_git_artifacts(std::string_view gitingest_path);

}  // namespace kestrun::scanner::merger

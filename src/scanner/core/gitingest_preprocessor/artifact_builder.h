// The artifacts of one digest file: its findings wrapped in records that carry names and
// hashes only, never the file's text.
#pragma once

#include <string_view>

#include "lang/value.h"

namespace kestrun::scanner::gitingest_preprocessor {

// A list of ArtifactRecord dicts: the prompt blocks first, then the file's other record;
// denylisted and repeated prompt blocks are left out.
lang::Value extract_artifacts_from_content(std::string_view file_path, std::string_view content);

}  // namespace kestrun::scanner::gitingest_preprocessor

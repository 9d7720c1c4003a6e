// Reads a repository digest back into the text of each file it holds.
#pragma once

#include <string_view>

#include "lang/value.h"

namespace kestrun::scanner::gitingest_preprocessor {

// An insertion-ordered {path: text}. A missing or unreadable digest prints its error line and
// raises SystemExit(1).
lang::Value parse_gitingest_output(std::string_view txt_path);

}  // namespace kestrun::scanner::gitingest_preprocessor

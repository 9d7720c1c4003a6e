// Removes prompt blocks that stand for the same text in the same place of one file.
#pragma once

#include <vector>

#include "lang/value.h"

namespace kestrun::scanner::gitingest_preprocessor {

// Positions of the records that stay, in input order. Blocks fall together when path, identity
// (qualified variable, else context and variable name, else the detector's label) and
// normalised-text hash agree; the first block stays, or the first triple-quoted one.
std::vector<size_t> surviving_prompt_blocks(const lang::List& records);

// The staying records themselves (the same values, not copies).
lang::List dedupe_prompt_blocks(const lang::List& records);

}  // namespace kestrun::scanner::gitingest_preprocessor

// Set and dict membership with the interpreter's meaning: two hashable values share a key
// exactly when Python's == holds between them (True, 1 and 1.0 are one key; "1" is another).
#pragma once

#include <string>

#include "lang/value.h"

namespace kestrun::lang {

// Lists and dicts raise TypeError ("unhashable type: 'list'"), as set.add would.
std::string hash_key(const Value& value);

}  // namespace kestrun::lang

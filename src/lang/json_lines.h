// JSON Lines read the way `for line in open(path, encoding="utf-8")` with `line.strip()` and
// json.loads reads them; the stages that consume the source analysis's output share it.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "lang/errors.h"
#include "lang/value.h"

namespace kestrun::lang {

// Text-mode lines ("\n", "\r\n" and a lone "\r" each end one), numbered from 1, blank lines
// included in the count but not passed on. `record` gets each line that parses, `invalid`
// each that does not. Bytes that are not UTF-8 raise UnicodeDecodeError once the lines read
// before them are passed on; OsError when unreadable; other reader errors (RecursionError)
// pass through. A stripped line that `unread` answers true for is passed over without parsing:
// for a caller that can tell from the text alone that whatever the line holds would be ignored.
void for_each_json_line(std::string_view path, const std::function<void(size_t, Value)>& record,
                        const std::function<void(size_t, const JsonDecodeError&)>& invalid,
                        const std::function<bool(std::string_view)>& unread = {});

}  // namespace kestrun::lang

// The repr of a dataclass-like record: "Name(field=repr, ...)" in field order.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/shared_text.h"
#include "lang/value.h"

namespace kestrun::scanner::pattern_loader {

std::string record_repr(std::string_view class_name,
                        const std::vector<std::pair<std::string_view, lang::Value>>& fields);

lang::Value text_list(const std::vector<lang::SharedText>& items);

}  // namespace kestrun::scanner::pattern_loader

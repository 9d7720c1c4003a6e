// The gates every link list passes before a merged document is built.
#pragma once

#include "lang/value.h"

namespace kestrun::scanner::merger {

// ValueError at the first link, in list order, that names an unknown node or artifact,
// repeats a node-artifact pair, or is hard without symbol, function, section or hash
// evidence.
void validate_links(const lang::Value& links, const lang::Value& ast_nodes,
                    const lang::Value& artifacts);

}  // namespace kestrun::scanner::merger

// The annotation texts the source-analysis module declares for its functions and methods.
#pragma once

#include <span>

#include "host/declared_signatures.h"

namespace kestrun::bind::treelens {

extern const std::span<const DeclaredTypes> kDeclaredTypes;

}  // namespace kestrun::bind::treelens

// Docstrings as the interpreter's `ast.get_docstring` reads them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "syntax/node.h"

namespace kestrun::syntax {

// The docstring of a module, class or function (the leading string-constant expression of
// its body), cleaned with `cleandoc` when `clean`; none when the body does not start with
// one. Other kinds raise TypeError, as the interpreter does.
std::optional<std::string> get_docstring(Node node, bool clean = true);

// Python 3.13's `inspect.cleandoc`: tabs expanded, the common indentation of the lines
// after the first removed, blank lines dropped at both ends.
std::string cleandoc(std::string_view doc);

}  // namespace kestrun::syntax

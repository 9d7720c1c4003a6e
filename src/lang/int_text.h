// Decimal text of ints too big for 64 bits, which cross from the interpreter in hexadecimal:
// hex() has no length limit, while str() stops at 4300 digits.
#pragma once

#include <string>
#include <string_view>

namespace kestrun::lang {

// str(int(hex_text, 16)) for a text such as "-0x1f" (hex() of an int); raises ValueError with
// the interpreter's text beyond its limit of 4300 decimal digits, as str() would.
std::string decimal_from_hex(std::string_view hex_text);

}  // namespace kestrun::lang

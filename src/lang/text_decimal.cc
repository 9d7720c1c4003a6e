#include <unicode/uchar.h>

#include "lang/text.h"

namespace kestrun::lang::text {

int decimal_value(char32_t c) {
  auto code_point = static_cast<UChar32>(c);
  return u_charType(code_point) == U_DECIMAL_DIGIT_NUMBER ? u_charDigitValue(code_point) : -1;
}

}  // namespace kestrun::lang::text

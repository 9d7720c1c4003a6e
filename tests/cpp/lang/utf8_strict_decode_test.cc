#include <gtest/gtest.h>

#include "lang/utf8.h"

namespace kestrun::lang::utf8 {
namespace {

// Expected texts are what python3.13 prints for bytes.decode("utf-8").
TEST(StrictDecodeError, MatchesTheInterpretersMessages) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"plain \xc3\xa9\xf0\x9f\x98\x80", std::nullopt},
      {"\xff", "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
      {"ab\xc0\x80", "'utf-8' codec can't decode byte 0xc0 in position 2: invalid start byte"},
      {"\xe4\xb8x", "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte"},
      {"\xe4\xb8", "'utf-8' codec can't decode bytes in position 0-1: unexpected end of data"},
      {"\xe4x", "'utf-8' codec can't decode byte 0xe4 in position 0: invalid continuation byte"},
      {"\xed\xa0\x80",
       "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation "
       "byte"},  // an encoded surrogate
      {"ab\xf0\x9f\x98",
       "'utf-8' codec can't decode bytes in position 2-4: unexpected end of "
       "data"},
      {"\xf4\x90\x80\x80",
       "'utf-8' codec can't decode byte 0xf4 in position 0: invalid "
       "continuation byte"},
      {"\xe0\x80\x80",
       "'utf-8' codec can't decode byte 0xe0 in position 0: invalid "
       "continuation byte"},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(strict_decode_error(bytes), expected) << bytes;
  }
}

}  // namespace
}  // namespace kestrun::lang::utf8

#include <gtest/gtest.h>

#include "lang/errors.h"
#include "lang/utf8.h"

namespace kestrun::lang::utf8 {
namespace {

std::optional<std::string> decode_error_text(std::string_view bytes) {
  const std::optional<DecodeFailure> failure = strict_decode_error(bytes);
  if (!failure) return std::nullopt;
  EXPECT_EQ(failure->input_begin, 0u);
  EXPECT_EQ(failure->input_end, bytes.size());
  return UnicodeDecodeError(bytes, *failure).what();
}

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
    EXPECT_EQ(decode_error_text(bytes), expected) << bytes;
  }
}

struct LineReadingCase {
  std::string bytes;
  size_t input_begin, input_end, start, end;
  std::string reason;
};

// Expected values are those of the UnicodeDecodeError that `for line in open(path)` raises in
// python3.13: the file is decoded in reads of 8192 bytes.
TEST(LineReadingDecodeError, CountsFromTheReadThatFails) {
  const std::string read(8192, 'a');
  const LineReadingCase cases[] = {
      {"ab\xff", 0, 3, 2, 3, "invalid start byte"},
      {read + "ab\xff", 8192, 8195, 2, 3, "invalid start byte"},
      // A sequence cut by the end of a read is decoded with the next one.
      {read.substr(1) + "\xe4\xb8x", 8191, 8194, 0, 2, "invalid continuation byte"},
      {read.substr(2) + "\xe4\xb8\xadx\xff", 8190, 8195, 4, 5, "invalid start byte"},
      // A surrogate's first two bytes at the end of a read wait for the next one.
      {read.substr(2) + "\xed\xa0\x80", 8190, 8193, 0, 1, "invalid continuation byte"},
      {read.substr(1) + "\xed\xa0", 8191, 8193, 0, 1, "invalid continuation byte"},
      // What is still incomplete at the end of the file fails on its own.
      {"ab\xe4\xb8", 2, 4, 0, 2, "unexpected end of data"},
      {read + "\xe4", 8192, 8193, 0, 1, "unexpected end of data"},
  };
  for (const LineReadingCase& c : cases) {
    const std::optional<DecodeFailure> failure = line_reading_decode_error(c.bytes);
    ASSERT_TRUE(failure) << c.bytes.size();
    EXPECT_EQ(failure->input_begin, c.input_begin) << c.bytes.size();
    EXPECT_EQ(failure->input_end, c.input_end) << c.bytes.size();
    EXPECT_EQ(failure->start, c.start) << c.bytes.size();
    EXPECT_EQ(failure->end, c.end) << c.bytes.size();
    EXPECT_EQ(std::string(failure->reason), c.reason) << c.bytes.size();
  }
  EXPECT_FALSE(line_reading_decode_error(read.substr(1) + "\xe4\xb8\xad" + read));
}

}  // namespace
}  // namespace kestrun::lang::utf8

#include "lang/json_lines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "lang/json.h"
#include "scratch_directory.h"

namespace kestrun::lang {
namespace {

struct Seen {
  std::vector<std::string> records;  // "<line>:<json>"
  std::vector<std::string> invalid;  // "<line>:<error>"
};

// A file of `content` in a fresh directory, removed with it.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& content) {
    std::ofstream(path(), std::ios::binary) << content;
  }
  std::string path() const { return directory_.path() + "/records.jsonl"; }

 private:
  ScratchDirectory directory_;
};

Seen read_lines(const std::string& content) {
  const ScratchFile file(content);
  Seen seen;
  for_each_json_line(
      file.path(),
      [&seen](size_t line, Value record) {
        seen.records.push_back(std::to_string(line) + ":" + json_dumps(record));
      },
      [&seen](size_t line, const JsonDecodeError& error) {
        seen.invalid.push_back(std::to_string(line) + ":" + error.what());
      });
  return seen;
}

// Line ends and white space as a text-mode file and str.strip() give them.
TEST(JsonLines, TextModeLinesStrippedAndNumbered) {
  const Seen seen =
      read_lines("{\"a\": 1}\r\n\n  [2] \t\r\x0b{\"b\": 3}\x1c\rnot json\n\n{\"c\": 4}");
  EXPECT_EQ(seen.records,
            (std::vector<std::string>{"1:{\"a\": 1}", "3:[2]", "4:{\"b\": 3}", "7:{\"c\": 4}"}));
  EXPECT_EQ(seen.invalid,
            (std::vector<std::string>{"5:Expecting value: line 1 column 1 (char 0)"}));
}

struct DecodeFailureCase {
  std::string content;
  std::vector<std::string> passed_on;
  std::string message;
};

// As `for line in open(path)` reads them (expected values from python3.13): the lines ended in
// the reads (8192 bytes each) before the one that fails are passed on first; the error counts
// from the failing read.
TEST(JsonLines, NotUtf8RaisesTheDecoderErrorAfterTheLinesReadBeforeIt) {
  const std::string in_byte_0 = "'utf-8' codec can't decode byte 0xff in position 0: ";
  const DecodeFailureCase cases[] = {
      {"{\"a\": 1}\n\xff\n", {},
       "'utf-8' codec can't decode byte 0xff in position 9: invalid start byte"},
      {"{\"a\": 1}\n[2" + std::string(8181, ' ') + "]\n\xff", {"1:{\"a\": 1}"},
       "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"},
      {"{\"a\": 1}" + std::string(8183, ' ') + "\n\xff", {"1:{\"a\": 1}"},
       in_byte_0 + "invalid start byte"},
      // A "\r" that ends the decoded text may start a "\r\n": its line is not ended yet.
      {"{\"a\": 1}" + std::string(8183, ' ') + "\r\xff", {}, in_byte_0 + "invalid start byte"},
  };
  for (const DecodeFailureCase& c : cases) {
    const ScratchFile file(c.content);
    std::vector<std::string> records;
    try {
      for_each_json_line(
          file.path(),
          [&records](size_t line, Value record) {
            records.push_back(std::to_string(line) + ":" + json_dumps(record));
          },
          [](size_t, const JsonDecodeError&) {});
      ADD_FAILURE() << "expected UnicodeDecodeError";
    } catch (const UnicodeDecodeError& error) {
      EXPECT_EQ(records, c.passed_on) << c.message;
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace kestrun::lang

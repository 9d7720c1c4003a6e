/*
 * Tests read_ignore_lines, which turns the bytes of an ignore file, plus the folder that file sits
 * in, into numbered patterns and a list of line numbers it could not decode. Each case flattens
 * the result into (number, pattern) pairs with lines_of and compares them with an expected list.
 * The first test traces how line text is rewritten and prefixed with the folder. The second covers
 * bytes that are not valid UTF-8 and files that start with a UTF-16 byte-order mark.
 */
#include "scanner/pipeline/ignore_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kestrun::scanner::pipeline {
namespace {

using Lines = std::vector<std::pair<size_t, std::string>>;

// Keeps only the number and pattern of each found line, in the order read_ignore_lines gave them,
// so a whole result compares in one EXPECT_EQ.
Lines lines_of(const IgnoreFileLines& found) {
  Lines lines;
  for (const IgnoreLine& line : found.lines) lines.emplace_back(line.number, line.pattern);
  return lines;
}

// The expected patterns are what the digest library's own reader gives for the same bytes.
TEST(ReadIgnoreLines, FollowsTheLibraryRulesForEachLine) {
  struct Case {
    std::string folder;
    std::string bytes;
    Lines expected;
  };
  for (const Case& c : {
           Case{"",
                "# c\n\n*.log\r\n!keep.log\r/build/\n  spaced  \n!/x\n//y//z/\n./a/./b\n!\n/\n"
                "\xEF\xBB\xBF"
                "bom",
                {{3, "*.log"},
                 {4, "!keep.log"},
                 {5, "build"},
                 {6, "spaced"},
                 {7, "!x"},
                 {8, "y/z"},
                 {9, "a/b"},
                 {10, "!."},
                 {11, "."},
                 {12,
                  "\xEF\xBB\xBF"
                  "bom"}}},
           Case{"sub/deep",
                "*.py\n!b.txt\n/anchored\n../up\n.\n",
                {{1, "sub/deep/*.py"},
                 {2, "!sub/deep/b.txt"},
                 {3, "sub/deep/anchored"},
                 {4, "sub/deep/../up"},
                 {5, "sub/deep"}}},
       }) {
    const IgnoreFileLines found = read_ignore_lines(c.folder, c.bytes);
    EXPECT_EQ(lines_of(found), c.expected) << c.bytes;
    // Every case here is valid UTF-8, so no line may be listed as undecodable.
    EXPECT_TRUE(found.undecodable.empty());
  }
}

TEST(ReadIgnoreLines, SkipsLinesThatAreNotTextAndReadsUtf16) {
  struct Case {
    const char* name;
    std::string bytes;
    Lines expected;
    std::vector<size_t> undecodable;
  };
  using namespace std::string_literals;
  for (const Case& c : {
           Case{"latin-1 comment and line",
                "# G\xE9n\xE9r\xE9\n*.tmp\nbad\xFF.py\n\xC3\xA9t\xC3\xA9/\n",
                {{2, "*.tmp"}, {4, "\xC3\xA9t\xC3\xA9"}},
                {1, 3}},
           Case{"encoded surrogate", "\xED\xB2\x80x\nok\n", {{2, "ok"}}, {1}},
           Case{"utf-16 little-endian",
                "\xFF\xFE*\0.\0t\0m\0p\0\r\0\n\0!\0k\0"s,
                {{1, "*.tmp"}, {2, "!k"}},
                {}},
           Case{"utf-16 big-endian with a pair",
                "\xFE\xFF\0a\xD8\x3D\xDE\x00\0\n\0b"s,
                {{1, "a\xF0\x9F\x98\x80"}, {2, "b"}},
                {}},
           Case{"utf-16 lone surrogate and odd end", "\xFF\xFE\x00\xDC\n\0x\0y"s, {}, {1, 2}},
       }) {
    // With an empty folder, patterns carry no prefix.
    const IgnoreFileLines found = read_ignore_lines("", c.bytes);
    EXPECT_EQ(lines_of(found), c.expected) << c.name;
    EXPECT_EQ(found.undecodable, c.undecodable) << c.name;
  }
}

}  // namespace
}  // namespace kestrun::scanner::pipeline

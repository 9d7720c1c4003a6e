// The code around a block of text, judged by indentation alone: the enclosing function and class of
// a position, and the variable a block is assigned to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrun::scanner::gitingest_preprocessor {

// Answers find_function_context for many positions of one text; lines are indexed once, and only
// as far down as a position asked about needs.
class FunctionContextFinder {
 public:
  explicit FunctionContextFinder(std::string_view content) : content_(content) {}

  // "Class.function", "function", "Class" or "__main__" for a code-point position.
  std::string at_code_point(int64_t position);
  // The same for a byte offset that starts a code point.
  std::string at_byte(size_t offset);

 private:
  struct Line {
    size_t byte_start;
    size_t indentation;  // leading white-space characters
    bool blank;
    bool comment;                 // stripped text begins with "#"
    bool ends_block;              // at low enough indentation this line ends a function above it
    std::string_view def_name;    // empty when the line defines no function
    std::string_view class_name;  // empty when the line defines no class
  };

  // Indexes lines until one starts at or after `offset` or the text ends.
  void index_lines_through(size_t offset);
  std::string for_block_line(size_t index);

  std::string_view content_;
  std::vector<Line> lines_;
  size_t unindexed_ = 0;  // where the first line not yet indexed starts
  bool indexed_all_ = false;
  std::vector<size_t> code_point_starts_;  // per line, made on the first code-point question
  std::unordered_map<size_t, std::string> answers_;  // by block line
};

std::string find_function_context(std::string_view content, int64_t block_start_pos);

// Answers find_variable_for_block for many blocks of one text in one pass over it: every
// block's probe is looked for at once, so the work is linear in the text and the probes.
class BlockVariableFinder {
 public:
  BlockVariableFinder(std::string_view content, const std::vector<std::string_view>& blocks);

  // The answer for the block at `index` of those given.
  const std::optional<std::string>& for_block(size_t index) const { return answers_[index]; }

 private:
  std::string_view line(size_t index) const;
  std::optional<std::string> assigned_name(size_t index) const;

  std::string_view content_;
  std::vector<size_t> line_starts_;
  std::vector<std::optional<std::string>> answers_;
};

// The column-0 constant or prompt-template variable found a few lines around the block's first
// line, or nullopt.
std::optional<std::string> find_variable_for_block(std::string_view content,
                                                   std::string_view block_content);

}  // namespace kestrun::scanner::gitingest_preprocessor

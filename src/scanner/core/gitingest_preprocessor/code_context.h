// The code around a block of text, judged by indentation alone: the enclosing function and class of
// a position, and the variable a block is assigned to.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::scanner::gitingest_preprocessor {

// Answers find_function_context for many positions of one text. Lines are indexed once, from the
// top and only as far down as a position asked about needs; indexing a line works out its answer
// from what the lines above left open, so no question rescans the lines above its block.
class FunctionContextFinder {
 public:
  explicit FunctionContextFinder(std::string_view content) : content_(content) {}

  // "Class.function", "function", "Class" or "__main__" for a code-point position.
  std::string at_code_point(int64_t position);
  // The same for a byte offset that starts a code point.
  std::string at_byte(size_t offset);

 private:
  static constexpr size_t kNoLine = static_cast<size_t>(-1);

  struct Line {
    size_t byte_start;
    std::string_view def_name;    // empty when the line defines no function
    std::string_view class_name;  // empty when the line defines no class
    // For a block on this line: the topmost qualifying `def` and `class` lines above.
    size_t function_line;
    size_t class_line;
  };
  // A `def` or `class` line: its indentation and index.
  struct Definition {
    size_t indentation;
    size_t line;
  };

  // Indexes lines until one starts at or after `offset` or the text ends.
  void index_lines_through(size_t offset);
  size_t class_line_for(size_t block_indentation) const;
  void pass_line(size_t index, size_t indentation, bool closes_functions, bool blank);
  std::string for_block_line(size_t index) const;

  std::string_view content_;
  std::vector<Line> lines_;
  size_t unindexed_ = 0;  // where the first line not yet indexed starts
  bool indexed_all_ = false;
  std::vector<size_t> code_point_starts_;  // per line, made on the first code-point question

  // `def` lines that no line below them has closed yet, indentations rising.
  std::vector<Definition> open_functions_;
  // `class` lines each less indented than every one above it: the topmost with at most a given
  // indentation is found by binary search.
  std::vector<Definition> shallowest_classes_;
  struct ShallowestOnTop {
    bool operator()(const Definition& a, const Definition& b) const {
      return a.indentation > b.indentation;
    }
  };
  // `class` lines not yet followed by a line indented 4 or more deeper.
  std::priority_queue<Definition, std::vector<Definition>, ShallowestOnTop> unfilled_classes_;
  // `class` lines that have been followed by such a line, by indentation; only those above
  // every less indented one are kept (line numbers fall as indentations rise).
  std::map<size_t, size_t> filled_classes_;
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

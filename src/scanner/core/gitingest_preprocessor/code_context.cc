#include "scanner/core/gitingest_preprocessor/code_context.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_map>

#include "lang/key_automaton.h"
#include "lang/regex.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::scanner::gitingest_preprocessor {

namespace {

struct LineSpan {
  size_t start;
  size_t end;  // before the line feed
};

std::vector<LineSpan> split_lines(std::string_view content) {
  std::vector<LineSpan> spans;
  size_t start = 0;
  while (true) {
    size_t feed = content.find('\n', start);
    if (feed == std::string_view::npos) {
      spans.push_back({start, content.size()});
      return spans;
    }
    spans.push_back({start, feed});
    start = feed + 1;
  }
}

// A line cut around its leading and trailing white space, as strip() would.
struct LineShape {
  size_t indentation;  // leading white-space characters
  std::string_view stripped;
};

LineShape shape_of(std::string_view line) {
  size_t indentation = 0;
  size_t begin = 0;
  while (begin < line.size()) {
    const auto first = static_cast<unsigned char>(line[begin]);
    if (first < 0x80) {  // the common case, without decoding
      if (!lang::text::is_space(first)) break;
      ++begin;
    } else {
      size_t next = begin;
      if (!lang::text::is_space(lang::utf8::next(line, next))) break;
      begin = next;
    }
    ++indentation;
  }
  size_t end = line.size();
  while (end > begin) {
    const auto last = static_cast<unsigned char>(line[end - 1]);
    if (last < 0x80 && !lang::text::is_space(last)) break;  // the common case again
    size_t before = end;
    if (!lang::text::is_space(lang::utf8::previous(line, before))) break;
    end = before;
  }
  return {indentation, line.substr(begin, end - begin)};
}

// Only lines that begin with one of these words can match the keyword patterns, which are
// then run on them alone.
bool begins_with_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.starts_with(word)) return true;
  }
  return false;
}

std::optional<std::string_view> captured_group(const lang::Regex& pattern, std::string_view line) {
  std::optional<lang::Match> match = pattern.match(line);
  if (!match) return std::nullopt;
  return match->group(1);
}

std::optional<std::string> captured_name(const lang::Regex& pattern, std::string_view line) {
  std::optional<std::string_view> name = captured_group(pattern, line);
  if (!name) return std::nullopt;
  return std::string(*name);
}

}  // namespace

void FunctionContextFinder::index_lines_through(size_t offset) {
  static const lang::Regex kDef(R"(\s*def\s+([a-zA-Z_][a-zA-Z0-9_]*))");
  static const lang::Regex kClass(R"(\s*class\s+([a-zA-Z_][a-zA-Z0-9_]*))");
  static const lang::Regex kBlockKeyword(R"(\s*def\s+|\s*class\s+|\s*if\s+|\s*for\s+|\s*while\s+)");
  while (!indexed_all_ && (lines_.empty() || lines_.back().byte_start < offset)) {
    size_t start = unindexed_;
    size_t feed = content_.find('\n', start);
    indexed_all_ = feed == std::string_view::npos;
    size_t end = indexed_all_ ? content_.size() : feed;
    unindexed_ = end + 1;
    std::string_view text = content_.substr(start, end - start);
    auto [indentation, stripped] = shape_of(text);
    bool ends_block = indentation == 0 || stripped.ends_with(":") ||
                      (begins_with_any(stripped, {"def", "class", "if", "for", "while"}) &&
                       kBlockKeyword.match(text).has_value());
    std::string_view def_name;
    std::string_view class_name;
    if (stripped.starts_with("def")) {
      def_name = captured_group(kDef, text).value_or("");
    } else if (stripped.starts_with("class")) {
      class_name = captured_group(kClass, text).value_or("");
    }
    // A block on this line is judged by the lines above it alone.
    size_t function_line =
        !open_functions_.empty() && open_functions_.front().indentation + 4 <= indentation
            ? open_functions_.front().line
            : kNoLine;
    lines_.push_back({start, def_name, class_name, function_line, class_line_for(indentation)});
    pass_line(lines_.size() - 1, indentation, ends_block && !stripped.starts_with("#"),
              stripped.empty());
  }
}

// The topmost `class` line above that is less indented than the block and whose body the block
// or some line in between reaches (indented 4 or more deeper than the `class` line).
size_t FunctionContextFinder::class_line_for(size_t block_indentation) const {
  size_t line = kNoLine;
  if (block_indentation >= 4) {
    auto reached = std::partition_point(
        shallowest_classes_.begin(), shallowest_classes_.end(),
        [&](const Definition& c) { return c.indentation > block_indentation - 4; });
    if (reached != shallowest_classes_.end()) line = reached->line;
  }
  auto deeper = filled_classes_.lower_bound(block_indentation);
  if (deeper != filled_classes_.begin()) line = std::min(line, std::prev(deeper)->second);
  return line;
}

// What a line leaves for the blocks below it: it closes the open functions at its indentation or
// deeper, fills the bodies of classes 4 or more less indented, and opens its own definition.
void FunctionContextFinder::pass_line(size_t index, size_t indentation, bool closes_functions,
                                      bool blank) {
  if (blank) return;
  while (!unfilled_classes_.empty() && unfilled_classes_.top().indentation + 4 <= indentation) {
    const Definition filled = unfilled_classes_.top();
    unfilled_classes_.pop();
    auto above = filled_classes_.upper_bound(filled.indentation);
    if (above != filled_classes_.begin() && std::prev(above)->second <= filled.line) continue;
    while (above != filled_classes_.end() && above->second >= filled.line) {
      above = filled_classes_.erase(above);
    }
    filled_classes_[filled.indentation] = filled.line;
  }
  if (closes_functions) {
    while (!open_functions_.empty() && open_functions_.back().indentation >= indentation) {
      open_functions_.pop_back();
    }
  }
  const Line& line = lines_[index];
  if (!line.def_name.empty()) open_functions_.push_back({indentation, index});
  if (!line.class_name.empty()) {
    if (shallowest_classes_.empty() || shallowest_classes_.back().indentation > indentation) {
      shallowest_classes_.push_back({indentation, index});
    }
    unfilled_classes_.push({indentation, index});
  }
}

std::string FunctionContextFinder::at_code_point(int64_t position) {
  index_lines_through(content_.size() + 1);
  if (code_point_starts_.empty()) {
    size_t code_points = 0;
    for (size_t k = 0; k < lines_.size(); ++k) {
      code_point_starts_.push_back(code_points);
      size_t end = k + 1 < lines_.size() ? lines_[k + 1].byte_start : content_.size() + 1;
      code_points += lang::utf8::length(
                         content_.substr(lines_[k].byte_start, end - 1 - lines_[k].byte_start)) +
                     1;
    }
  }
  auto block_line = std::lower_bound(
      code_point_starts_.begin(), code_point_starts_.end(), position,
      [](size_t start, int64_t value) { return static_cast<int64_t>(start) < value; });
  return block_line == code_point_starts_.end()
             ? "__main__"
             : for_block_line(block_line - code_point_starts_.begin());
}

std::string FunctionContextFinder::at_byte(size_t offset) {
  index_lines_through(offset);
  auto block_line =
      std::lower_bound(lines_.begin(), lines_.end(), offset,
                       [](const Line& line, size_t value) { return line.byte_start < value; });
  return block_line == lines_.end() ? "__main__" : for_block_line(block_line - lines_.begin());
}

std::string FunctionContextFinder::for_block_line(size_t index) const {
  const Line& block = lines_[index];
  std::string_view function_name =
      block.function_line == kNoLine ? "" : lines_[block.function_line].def_name;
  std::string_view class_name =
      block.class_line == kNoLine ? "" : lines_[block.class_line].class_name;
  if (!class_name.empty() && !function_name.empty()) {
    return std::string(class_name) + "." + std::string(function_name);
  }
  if (!function_name.empty()) return std::string(function_name);
  if (!class_name.empty()) return std::string(class_name);
  return "__main__";
}

std::string find_function_context(std::string_view content, int64_t block_start_pos) {
  return FunctionContextFinder(content).at_code_point(block_start_pos);
}

std::string_view BlockVariableFinder::line(size_t index) const {
  size_t end = index + 1 < line_starts_.size() ? line_starts_[index + 1] - 1 : content_.size();
  return content_.substr(line_starts_[index], end - line_starts_[index]);
}

std::optional<std::string> BlockVariableFinder::assigned_name(size_t index) const {
  static const lang::Regex kConstant(R"(^([A-Z][A-Z0-9_]{2,})\s*=)");
  static const lang::Regex kTemplate(R"(^(\w+)\s*=\s*(?:ChatPromptTemplate|PromptTemplate))");
  std::string_view text = line(index);
  // Cheap tests first: the constant starts the line, the template is named in it.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    if (std::optional<std::string> name = captured_name(kConstant, text)) return name;
  }
  if (text.find("PromptTemplate") == std::string_view::npos) return std::nullopt;
  return captured_name(kTemplate, text);
}

// A block's probe is the start of its first line. The probe holds no line feed, so each
// occurrence lies on one line L, and the search tests lines L-9 to L of the occurrences in
// text order, each line once: the answer is the first assigned line within nine lines above
// (or on) the first occurrence that has one there. An empty probe occurs on every line.
BlockVariableFinder::BlockVariableFinder(std::string_view content,
                                         const std::vector<std::string_view>& blocks)
    : content_(content), answers_(blocks.size()) {
  if (blocks.empty()) return;
  for (LineSpan span : split_lines(content)) line_starts_.push_back(span.start);
  // first_named[k]: the first line at or after k that assigns a name (line count when none).
  std::vector<size_t> first_named(line_starts_.size() + 1, line_starts_.size());
  std::unordered_map<size_t, std::string> names;
  for (size_t k = line_starts_.size(); k-- > 0;) {
    first_named[k] = first_named[k + 1];
    if (std::optional<std::string> name = assigned_name(k)) {
      names.emplace(k, std::move(*name));
      first_named[k] = k;
    }
  }
  if (names.empty()) return;

  std::unordered_map<std::string, uint32_t> probe_ids;
  std::vector<std::vector<size_t>> blocks_of_probe;
  std::vector<size_t> probe_lengths;
  lang::KeyAutomaton probes;
  for (size_t b = 0; b < blocks.size(); ++b) {
    std::string probe = lang::text::strip(blocks[b]);
    probe = probe.substr(0, std::min(probe.find('\n'), probe.size()));
    probe = lang::utf8::slice(probe, 0, 60);
    if (probe.empty()) {
      if (first_named[0] < line_starts_.size()) answers_[b] = names.at(first_named[0]);
      continue;
    }
    const auto [id, added] = probe_ids.emplace(probe, blocks_of_probe.size());
    if (added) {
      probes.add(probe, id->second);
      blocks_of_probe.emplace_back();
      probe_lengths.push_back(probe.size());
    }
    blocks_of_probe[id->second].push_back(b);
  }
  probes.finish();
  std::vector<bool> resolved(blocks_of_probe.size(), false);
  probes.each_occurrence(content_, [&](uint32_t probe, size_t end) {
    if (resolved[probe]) return;
    const size_t start = end - probe_lengths[probe];
    const size_t line_index = std::upper_bound(line_starts_.begin(), line_starts_.end(), start) -
                              line_starts_.begin() - 1;
    const size_t named = first_named[line_index >= 9 ? line_index - 9 : 0];
    if (named > line_index) return;
    resolved[probe] = true;
    for (size_t b : blocks_of_probe[probe]) answers_[b] = names.at(named);
  });
}

std::optional<std::string> find_variable_for_block(std::string_view content,
                                                   std::string_view block_content) {
  return BlockVariableFinder(content, {block_content}).for_block(0);
}

}  // namespace kestrun::scanner::gitingest_preprocessor

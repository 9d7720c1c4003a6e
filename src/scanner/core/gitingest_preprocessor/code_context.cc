#include "scanner/core/gitingest_preprocessor/code_context.h"

#include <algorithm>
#include <limits>

#include "lang/regex.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::scanner::gitingest_preprocessor {

namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();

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

size_t leading_space_count(std::string_view line) {
  size_t count = 0;
  for (size_t i = 0; i < line.size();) {
    if (!lang::text::is_space(lang::utf8::next(line, i))) break;
    ++count;
  }
  return count;
}

std::optional<std::string> captured_name(const lang::Regex& pattern, std::string_view line) {
  std::optional<lang::Match> match = pattern.match(line);
  if (!match) return std::nullopt;
  return std::string(match->group(1));
}

}  // namespace

FunctionContextFinder::FunctionContextFinder(std::string_view content) {
  static const lang::Regex kDef(R"(\s*def\s+([a-zA-Z_][a-zA-Z0-9_]*))");
  static const lang::Regex kClass(R"(\s*class\s+([a-zA-Z_][a-zA-Z0-9_]*))");
  static const lang::Regex kBlockKeyword(R"(\s*def\s+|\s*class\s+|\s*if\s+|\s*for\s+|\s*while\s+)");
  size_t code_points = 0;
  for (LineSpan span : split_lines(content)) {
    std::string_view text = content.substr(span.start, span.end - span.start);
    std::string stripped = lang::text::strip(text);
    Line line;
    line.byte_start = span.start;
    line.code_point_start = code_points;
    line.indentation = leading_space_count(text);
    line.blank = stripped.empty();
    line.comment = stripped.starts_with("#");
    line.ends_block =
        line.indentation == 0 || kBlockKeyword.match(text).has_value() || stripped.ends_with(":");
    if (!line.blank) {
      line.def_name = captured_name(kDef, text);
      if (!line.def_name) line.class_name = captured_name(kClass, text);
    }
    lines_.push_back(std::move(line));
    code_points += lang::utf8::length(text) + 1;
  }
}

std::string FunctionContextFinder::at_code_point(int64_t position) {
  auto block_line =
      std::lower_bound(lines_.begin(), lines_.end(), position, [](const Line& line, int64_t value) {
        return static_cast<int64_t>(line.code_point_start) < value;
      });
  return block_line == lines_.end() ? "__main__" : for_block_line(block_line - lines_.begin());
}

std::string FunctionContextFinder::at_byte(size_t offset) {
  auto block_line =
      std::lower_bound(lines_.begin(), lines_.end(), offset,
                       [](const Line& line, size_t value) { return line.byte_start < value; });
  return block_line == lines_.end() ? "__main__" : for_block_line(block_line - lines_.begin());
}

std::string FunctionContextFinder::for_block_line(size_t index) {
  if (auto known = answers_.find(index); known != answers_.end()) return known->second;
  size_t block_indentation = lines_[index].indentation;
  std::optional<std::string> function_name;
  std::optional<std::string> class_name;
  // Over the lines already passed (strictly between the examined line and the block line): the
  // smallest indentation of a line that would end a function, and the largest of any.
  size_t lowest_ending = kNone;
  size_t deepest = 0;
  for (size_t k = index; k-- > 0;) {
    const Line& line = lines_[k];
    if (line.blank) continue;
    if (line.indentation < block_indentation) {
      size_t body = line.indentation + 4;
      if (line.def_name && block_indentation >= body && lowest_ending > line.indentation) {
        function_name = line.def_name;
      }
      if (line.class_name && (deepest >= body || block_indentation >= body)) {
        class_name = line.class_name;
      }
    }
    if (!line.comment && line.ends_block) lowest_ending = std::min(lowest_ending, line.indentation);
    deepest = std::max(deepest, line.indentation);
  }
  std::string answer;
  if (class_name && function_name) {
    answer = *class_name + "." + *function_name;
  } else if (function_name) {
    answer = *function_name;
  } else if (class_name) {
    answer = *class_name;
  } else {
    answer = "__main__";
  }
  answers_.emplace(index, answer);
  return answer;
}

std::string find_function_context(std::string_view content, int64_t block_start_pos) {
  return FunctionContextFinder(content).at_code_point(block_start_pos);
}

std::optional<std::string> find_variable_for_block(std::string_view content,
                                                   std::string_view block_content) {
  static const lang::Regex kConstant(R"(^([A-Z][A-Z0-9_]{2,})\s*=)");
  static const lang::Regex kTemplate(R"(^(\w+)\s*=\s*(?:ChatPromptTemplate|PromptTemplate))");
  std::string probe = lang::text::strip(block_content);
  probe = probe.substr(0, std::min(probe.find('\n'), probe.size()));
  probe = lang::utf8::slice(probe, 0, 60);

  std::vector<LineSpan> lines = split_lines(content);
  auto assigned_name = [&](size_t k) -> std::optional<std::string> {
    std::string_view line = content.substr(lines[k].start, lines[k].end - lines[k].start);
    // Cheap tests first: the constant starts the line, the template is named in it.
    if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z') {
      if (std::optional<std::string> name = captured_name(kConstant, line)) return name;
    }
    if (line.find("PromptTemplate") == std::string_view::npos) return std::nullopt;
    return captured_name(kTemplate, line);
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t last = std::min(i + 4, lines.size() - 1);
    std::string_view window = content.substr(lines[i].start, lines[last].end - lines[i].start);
    if (window.find(probe) == std::string_view::npos) continue;
    for (size_t k = i >= 5 ? i - 5 : 0; k <= i; ++k) {
      if (std::optional<std::string> name = assigned_name(k)) return name;
    }
  }
  return std::nullopt;
}

}  // namespace kestrun::scanner::gitingest_preprocessor

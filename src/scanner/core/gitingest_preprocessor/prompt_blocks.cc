/*
 * Collects prompt-like blocks from one file by running detectors in a fixed order: markers and
 * role tags for every file, then, for .py paths, triple-quoted strings, f-strings, template
 * constructor calls and piped strings. A shared set of already taken texts lets earlier detectors
 * win, so an identical text found later is dropped. Each block becomes a dict record, and for
 * Python its enclosing function is looked up through one FunctionContextFinder built on first
 * need. The list is de-duplicated at the end.
 */
#include "scanner/core/gitingest_preprocessor/prompt_blocks.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lang/regex.h"
#include "lang/text.h"
#include "lang/utf8.h"
#include "scanner/core/gitingest_preprocessor/code_context.h"
#include "scanner/core/gitingest_preprocessor/linear_patterns.h"
#include "scanner/core/gitingest_preprocessor/primitives.h"
#include "scanner/core/gitingest_preprocessor/prompt_dedupe.h"

namespace kestrun::scanner::gitingest_preprocessor {

namespace {

// Minimum code-point lengths: the first applies to stripped marker, tag, template and piped texts;
// the second to unstripped triple-quoted text.
constexpr size_t kMinMarkerLength = 20;
constexpr size_t kMinTripleQuotedLength = 50;

// Matched as substrings of the lower-cased text, so "context:" needs its colon.
constexpr std::array<std::string_view, 13> kInstructionKeywords = {
    "you are", "assistant", "evaluate", "analyze",   "grade",    "instruction",       "provide",
    "explain", "answer",    "question", "rewritten", "context:", "original question",
};

// With dot-all, each lazy group spans lines up to the next line that starts "###" or an upper-case
// word with a colon, or up to the end of the text.
constexpr std::pair<const char*, const char*> kMarkerPatterns[] = {
    {R"(###\s*(.*?)(?=\n###|\Z))", "markdown_header"},
    {R"(PROMPT:\s*(.*?)(?=\n[A-Z]+:|\Z))", "prompt_marker"},
    {R"(INSTRUCTION:\s*(.*?)(?=\n[A-Z]+:|\Z))", "instruction_marker"},
    {R"(SYSTEM:\s*(.*?)(?=\n[A-Z]+:|\Z))", "system_marker"},
    {R"(USER:\s*(.*?)(?=\n[A-Z]+:|\Z))", "user_marker"},
    {R"(ASSISTANT:\s*(.*?)(?=\n[A-Z]+:|\Z))", "assistant_marker"},
};

struct RoleTag {
  const char* opening;
  const char* closing;
  const char* label;
};

constexpr RoleTag kRoleTags[] = {
    {"<system>", "</system>", "xml_system"},
    {"<user>", "</user>", "xml_user"},
    {"<assistant>", "</assistant>", "xml_assistant"},
};

struct LabelledPattern {
  lang::Regex pattern;
  const char* label;
};

// Holds views of the caller's content and path, so both must outlive the collector.
class PromptBlockCollector {
 public:
  PromptBlockCollector(std::string_view content, std::string_view file_path)
      : content_(content),
        subject_(content),
        path_(file_path),
        python_(file_path.ends_with(".py")) {}

  void detect_markers() {
    static const std::vector<LabelledPattern> kMarkers = [] {
      constexpr int kFlags = lang::kDotAll | lang::kMultiline;
      std::vector<LabelledPattern> markers;
      for (const auto& [pattern, label] : kMarkerPatterns) {
        markers.push_back({lang::Regex(pattern, kFlags), label});
      }
      return markers;
    }();
    // The heading pattern comes first and applies to Markdown files only.
    for (size_t k = path_.ends_with(".md") ? 0 : 1; k < kMarkers.size(); ++k) {
      kMarkers[k].pattern.for_each_match(subject_, [&](const lang::Match& match) {
        // Each pattern scans the whole text, so one passage can match several markers; only the
        // first to take a text keeps it. The position is the start of the whole match, not of the
        // group.
        take_if_long(lang::text::strip(match.group(1)), kMarkers[k].label, match.start());
      });
    }
  }

  void detect_role_tags() {
    struct CompiledTag {
      lang::Regex opening;
      lang::Regex closing;
      const char* label;
    };
    static const std::vector<CompiledTag> kTags = [] {
      std::vector<CompiledTag> tags;
      for (const RoleTag& tag : kRoleTags) {
        tags.push_back({lang::Regex(tag.opening, lang::kIgnoreCase),
                        lang::Regex(tag.closing, lang::kIgnoreCase), tag.label});
      }
      return tags;
    }();
    for (const CompiledTag& tag : kTags) {
      find_tagged_texts(subject_, tag.opening, tag.closing, [&](const PatternMatch& match) {
        // The position recorded is that of the opening tag.
        take_if_long(lang::text::strip(slice(match.text)), tag.label, match.whole.start);
      });
    }
  }

  void detect_triple_quoted() {
    static const lang::Regex kTripleQuoted(R"(["']{3}(.*?)["']{3})", lang::kDotAll);
    kTripleQuoted.for_each_match(subject_, [&](const lang::Match& match) {
      std::string_view text = match.group(1);
      // The length is counted on the raw group before any stripping; the text must also contain a
      // line feed and an instruction keyword.
      if (lang::utf8::length(text) < kMinTripleQuotedLength) return;
      if (text.find('\n') == std::string::npos || !reads_like_instruction(text)) return;
      std::string block(text);
      // The unstripped text is both the taken key and the stored content.
      if (taken(block)) return;
      add(std::move(block), "triple_quoted_string", match.start(), std::nullopt);
    });
  }

  void detect_fstrings() {
    find_fstring_assignments(content_, [&](const PatternMatch& match) {
      std::string raw(slice(match.text));
      // The raw text and the text with each two-character "\n" turned into a line feed are both
      // checked, so "Hi\nthere" is skipped when either form is already taken. No minimum length
      // applies here.
      if (raw.empty() || taken(raw)) return;
      std::string text = lang::text::replace(raw, "\\n", "\n");
      if (text.empty() || taken(text)) return;
      add(std::move(text), "single_line_fstring", match.whole.start,
          std::string(slice(match.name)));
    });
  }

  void detect_template_constructors() {
    find_template_constructor_calls(content_, [&](const PatternMatch& match) {
      take_if_long(lang::text::strip(slice(match.text)), "quoted_string", match.whole.start);
    });
  }

  void detect_piped_strings() {
    find_piped_model_assignments(content_, [&](const PatternMatch& match) {
      take_if_long(lang::text::strip(slice(match.text)), "quoted_string", match.whole.start);
    });
  }

  bool python() const { return python_; }
  lang::List& blocks() { return blocks_; }

 private:
  static bool reads_like_instruction(std::string_view text) {
    std::string lowered = lang::text::lower(text);
    return std::any_of(
        kInstructionKeywords.begin(), kInstructionKeywords.end(),
        [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
  }

  std::string_view slice(Span span) const {
    return content_.substr(span.start, span.end - span.start);
  }

  bool taken(const std::string& text) const { return taken_.contains(text); }

  // The taken check uses the stripped text, which is also what gets stored.
  void take_if_long(std::string text, const char* label, size_t match_start) {
    if (lang::utf8::length(text) < kMinMarkerLength || taken(text)) return;
    add(std::move(text), label, match_start, std::nullopt);
  }

  void add(std::string text, const char* label, size_t match_start,
           std::optional<std::string> variable_name) {
    // Claimed before the record is built, so later detectors skip this exact text.
    taken_.insert(text);
    lang::Value block = lang::Value::dict();
    block["path"] = path_;
    block["type"] = "prompt_block";
    block["content"] = std::move(text);
    block["detected_pattern"] = label;
    block["function_context"] =
        python_ ? lang::Value(function_context(match_start)) : lang::Value();
    if (variable_name) block["variable_name"] = std::move(*variable_name);
    blocks_.push_back(std::move(block));
  }

  std::string function_context(size_t match_start) {
    // The finder is built over content_ on the first Python block only.
    if (!contexts_) contexts_.emplace(content_);
    return contexts_->at_byte(match_start);
  }

  std::string_view content_;
  lang::RegexSubject subject_;
  std::string_view path_;
  bool python_;
  std::unordered_set<std::string> taken_;
  lang::List blocks_;
  std::optional<FunctionContextFinder> contexts_;
};

}  // namespace

lang::List extract_prompt_blocks(std::string_view content, std::string_view file_path) {
  PromptBlockCollector collector(content, file_path);
  // Call order matters: the taken set makes earlier detectors claim a text first.
  collector.detect_markers();
  collector.detect_role_tags();
  if (collector.python()) {
    collector.detect_triple_quoted();
    collector.detect_fstrings();
    collector.detect_template_constructors();
    collector.detect_piped_strings();
  }
  size_t before = collector.blocks().size();
  lang::List blocks = dedupe_prompt_blocks(collector.blocks());
  // Only a change in count is printed.
  if (blocks.size() != before) {
    debug_print("[DEBUG extract_prompt_blocks] Pre-dedup: " + std::to_string(before) +
                ", Post-dedup: " + std::to_string(blocks.size()));
  }
  return blocks;
}

}  // namespace kestrun::scanner::gitingest_preprocessor

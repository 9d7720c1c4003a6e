/*
 * Re-hashes each prompt constant from its source file as read again from disk, then links
 * call-graph nodes to prompts named near their source line. One FileReader caches each file's
 * text, parse, name assignments and any failure for the whole pass. Indexing writes three hashes
 * into each constant-table entry and collects PromptDefinitions in first-seen order. Linking tries
 * those definitions in that order for each node with a linkable role, and the summary then gets
 * the definition and link counts.
 */
#include "scanner/core/ast_scanner/global/prompt_linking.h"

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "lang/int_arithmetic.h"
#include "lang/path.h"
#include "lang/repr.h"
#include "lang/text.h"
#include "scanner/core/ast_scanner/detection/prompt_hashes.h"
#include "scanner/core/ast_scanner/global/analysis_host.h"
#include "scanner/core/ast_scanner/global/prompt_reading.h"
#include "scanner/core/ast_scanner/logger.h"
#include "scanner/core/ast_scanner/source_reading.h"
#include "scanner/core/prompt_text.h"
#include "syntax/parser.h"
#include "syntax/walk.h"

namespace kestrun::scanner::ast_scanner::global {

namespace {

using syntax::Kind;
using syntax::Node;

// Bounds of the window around a node's line: kWindowBefore is subtracted for the slice start and
// kWindowAfter added for its end, so a window holds at most 40 lines.
constexpr int64_t kWindowBefore = 20;
constexpr int64_t kWindowAfter = 20;

// What linking copies into a node's metadata for one prompt; the template-normalized hash is kept
// only in the constant table.
struct PromptDefinition {
  std::string file;
  std::string raw_hash;
  std::string normalized_hash;
};

// Prompt constants by bare name, in order of first indexing; indexing again replaces the
// values in place.
class PromptDefinitions {
 public:
  // index_ maps a name to its slot in order_, so a repeated name keeps its first position: setting
  // A, B, then A again leaves the order A, B, with A holding its new values.
  void set(const std::string& name, PromptDefinition definition) {
    auto [found, inserted] = index_.try_emplace(name, order_.size());
    if (inserted) {
      order_.push_back({name, std::move(definition)});
    } else {
      order_[found->second].second = std::move(definition);
    }
  }
  bool contains(const std::string& name) const { return index_.contains(name); }
  size_t size() const { return order_.size(); }
  const std::vector<std::pair<std::string, PromptDefinition>>& entries() const { return order_; }

 private:
  std::vector<std::pair<std::string, PromptDefinition>> order_;
  std::unordered_map<std::string, size_t> index_;
};

struct PromptHashes {
  std::string raw;
  std::string normalized;
  std::string template_normalized;
};

// Normalizing lowercases, strips, collapses white space and drops trailing ".!?;," characters, so
// "  Be Helpful!  " hashes as "be helpful". The template hash is taken from the original text
// after replace_brace_placeholders, not from the normalized text.
PromptHashes prompt_hashes(std::string_view content) {
  const std::string normalized = lang::text::rstrip(
      collapse_white_space(lang::text::strip(lang::text::lower(content))), ".!?;,");
  return {short_hash(content), short_hash(normalized),
          short_hash(replace_brace_placeholders(content))};
}

// Only upper-case names containing PROMPT or TEMPLATE count as prompts: "SYSTEM_PROMPT" qualifies,
// while "system_prompt" and "SystemPrompt" do not.
bool names_prompt(std::string_view name) {
  return lang::text::isupper(name) &&
         (lang::text::contains(name, "PROMPT") || lang::text::contains(name, "TEMPLATE"));
}

// A missing key gives the fallback, but a present non-text value throws TypeError rather than
// being converted.
std::string text_or(const lang::Value& record, std::string_view key, std::string fallback) {
  const lang::Value* value = record.get(key);
  if (value == nullptr) return fallback;
  if (!value->is_str()) {
    throw lang::PyError(lang::PyErrorKind::TypeError, "expected text for \"" + std::string(key) +
                                                          "\", not " + lang::type_name(*value));
  }
  return value->as_str();
}

// One file as prompt linking reads it from disk again: its text, its lines, and the plain
// assignments of each name in walk order. Read once per linking pass; a failure is kept and
// reported for every constant or node that needs the file.
struct ReadFile {
  std::string text;
  std::optional<syntax::Tree> tree;
  // Filled only by FileReader::parsed(): each Assign node is listed once per plain Name target, in
  // breadth-first order, so `A = A = x` lists the same node twice in a row.
  std::unordered_map<std::string, std::vector<Node>> assignments;
  std::vector<std::string> lines;
  // Memo of whether the raw text contains a name, filled lazily by FileReader::mentions().
  std::unordered_map<std::string, bool> mentions;
};

// Caches files under root_ for one linking pass, so indexing and linking read and parse each file
// at most once. A read or parse failure is remembered and rethrown on later calls instead of being
// retried.
class FileReader {
 public:
  explicit FileReader(std::string root) : root_(std::move(root)) {}

  // Throws the reading error again for every caller of a file that failed.
  const ReadFile& text_of(const std::string& file) {
    // operator[] creates the entry on first use; references to unordered_map elements stay valid
    // as other files are added, so entry can be held across the read.
    Entry& entry = entries_[file];
    if (!entry.read && !entry.error) {
      guarded(
          [&] {
            auto read = std::make_unique<ReadFile>();
            read->text = read_source_text(lang::path::join(root_, file));
            read->lines = lang::text::split(read->text, "\n");
            entry.read = std::move(read);
          },
          [&](const std::string& error) { entry.error = error; });
    }
    if (entry.error) throw lang::PyError(lang::PyErrorKind::Exception, *entry.error);
    return *entry.read;
  }

  // The file parsed, with its plain assignments indexed by target name.
  const ReadFile& parsed(const std::string& file) {
    const ReadFile& read = text_of(file);
    Entry& entry = entries_[file];
    if (entry.parse_error) throw lang::PyError(lang::PyErrorKind::Exception, *entry.parse_error);
    // The tree is built only on the first parsed() call for a file, and text_of() alone never
    // parses; filled is the same ReadFile as read, reached non-const through the entry.
    if (!read.tree) {
      ReadFile& filled = *entry.read;
      guarded([&] { filled.tree.emplace(syntax::parse(filled.text)); },
              [&](const std::string& error) { entry.parse_error = error; });
      if (entry.parse_error) throw lang::PyError(lang::PyErrorKind::Exception, *entry.parse_error);
      for (Node node : syntax::walk_breadth_first(filled.tree->root())) {
        if (!node.is(Kind::Assign)) continue;
        for (Node target : node.list("targets")) {
          if (!target.is(Kind::Name)) continue;
          filled.assignments[std::string(target.text("id"))].push_back(node);
        }
      }
    }
    return read;
  }

  bool mentions(const std::string& file, const std::string& name) {
    // Precondition: text_of() has already succeeded for file, because read is dereferenced without
    // a check; link_node calls text_of() before this.
    ReadFile& read = *entries_[file].read;
    auto [found, inserted] = read.mentions.try_emplace(name, false);
    if (inserted) found->second = lang::text::contains(read.text, name);
    return found->second;
  }

 private:
  struct Entry {
    std::unique_ptr<ReadFile> read;
    std::optional<std::string> error;
    std::optional<std::string> parse_error;
  };
  std::string root_;
  std::unordered_map<std::string, Entry> entries_;
};

// An assignment counts for the first of its targets that names the constant; one with the
// name only in a later target counts as well, once.
void index_prompt_constant(FileReader& files, const std::string& name, const std::string& file,
                           lang::Dict& entry, PromptDefinitions& definitions) {
  const ReadFile& read = files.parsed(file);
  const auto found = read.assignments.find(name);
  if (found == read.assignments.end()) return;
  const Node* previous = nullptr;
  for (const Node& assignment : found->second) {
    // Skips the second copy of a node indexed under two targets with the same name, so each
    // assignment is hashed once.
    if (previous && *previous == assignment) continue;
    previous = &assignment;
    const std::string content = extract_prompt_content(assignment.field("value"), read.text);
    // Each assignment with content overwrites the definition and the entry's three hashes, so the
    // last one in walk order is what remains; an assignment with no readable text leaves earlier
    // values in place.
    if (content.empty()) continue;
    PromptHashes hashes = prompt_hashes(content);
    definitions.set(name, {file, hashes.raw, hashes.normalized});
    entry.set("value_hash", hashes.raw);
    entry.set("value_hash_normalized", hashes.normalized);
    entry.set("value_hash_template_normalized", hashes.template_normalized);
    module_logger().lazy(host::LogLevel::Debug,
                         [&] { return "Indexed prompt: " + name + " in " + file; });
  }
}

PromptDefinitions index_prompt_constants(AnalyzerState& state, FileReader& files) {
  PromptDefinitions definitions;
  // The constant table's iteration order becomes the order in which prompts are tried during
  // linking.
  for (const auto& [qualified_name, constant] : state.constant_table.as_dict()) {
    const std::string name = text_or(constant, "name", "");
    if (!names_prompt(name)) continue;
    const std::string file = text_or(constant, "file", "");
    // A failure for one constant is logged at debug level, and indexing goes on with the next
    // constant.
    guarded([&] { index_prompt_constant(files, name, file, constant.as_dict(), definitions); },
            [&](const std::string& error) {
              module_logger().lazy(host::LogLevel::Debug, [&] {
                return "Error extracting prompt " + name + " from " + file + ": " + error;
              });
            });
  }
  return definitions;
}

// Only nodes with one of these seven roles are linked; any other role, or a missing role, is
// skipped.
bool is_linkable_role(std::string_view role) {
  return role == "workflow" || role == "agent" || role == "validator" || role == "function" ||
         role == "llm" || role == "tool" || role == "retriever";
}

// lines[max(0, line - 20):min(len(lines), line + 20)]: with 1-based numbers the lines
// line-19 .. line+20, as far as they exist.
std::string window_around(const std::vector<std::string>& lines, const lang::Value& node_line) {
  const size_t first = lang::clamped_position(
      lang::subtract_ints(node_line, lang::Value(kWindowBefore)), lines.size());
  const size_t end = lang::slice_position(
      lang::subtract_ints(node_line, lang::Value(-kWindowAfter)), lines.size());
  std::string context;
  for (size_t i = first; i < end; ++i) {
    if (i > first) context.push_back('\n');
    context += lines[i];
  }
  return context;
}

// The node's "line" (0 when absent), refused as `line - 20` and the slice by it would refuse it.
lang::Value line_of(const lang::Value& node) {
  const lang::Value* line = node.get("line");
  if (line == nullptr) return lang::Value(0);
  if (line->is_float()) {
    throw lang::PyError(lang::PyErrorKind::TypeError,
                        "slice indices must be integers or None or have an __index__ method");
  }
  if (!lang::is_int_like(*line)) {
    lang::dynamic::raise_unsupported_subtraction(*line, lang::Value(kWindowBefore));
  }
  return *line;
}

void set_prompt_metadata(const lang::Value& node, const std::string& name,
                         const PromptDefinition& definition, const std::string& role) {
  // A missing "metadata" becomes an empty dict; an existing dict is reused, so keys other than the
  // five prompt keys are kept.
  lang::Dict& fields = node.as_dict();
  if (!fields.contains("metadata")) fields.set("metadata", lang::Value::dict());
  const lang::Value& metadata = *fields.find("metadata");
  if (!metadata.is_dict()) {
    throw lang::PyError(
        lang::PyErrorKind::TypeError,
        std::string("'") + lang::type_name(metadata) + "' object does not support item assignment");
  }
  lang::Dict& prompt = metadata.as_dict();
  prompt.set("prompt_reference", name);
  prompt.set("prompt_file", definition.file);
  prompt.set("prompt_hash", definition.raw_hash);
  prompt.set("prompt_hash_normalized", definition.normalized_hash);
  prompt.set("prompt_role", role);
}

// The first prompt, in indexing order, that the node's file may use and that its window
// mentions.
bool link_node(const AnalyzerState& state, FileReader& files, const lang::Value& node,
               const std::string& node_file, const PromptDefinitions& definitions) {
  const ReadFile& read = files.text_of(node_file);
  // Built at the first candidate prompt, so a bad "line" fails no earlier than that.
  std::optional<std::string> window;
  for (const auto& [prompt_name, definition] : definitions.entries()) {
    // A prompt is a candidate only if the node's file imports it or the file text mentions its
    // name anywhere; the import map is checked first, so the text scan runs only for names that
    // are not imported.
    if (!state.import_map.contains(node_file, prompt_name) &&
        !files.mentions(node_file, prompt_name)) {
      continue;
    }
    if (!window) window = window_around(read.lines, line_of(node));
    const std::string& context = *window;
    // A candidate must also appear in the window around the node, tested as a plain substring.
    if (!lang::text::contains(context, prompt_name)) continue;
    const std::string role = detect_prompt_role(context, prompt_name);
    set_prompt_metadata(node, prompt_name, definition, role);
    module_logger().lazy(host::LogLevel::Debug, [&] {
      return "Linked " + lang::str(node.get_or("name", "unknown")) + " to prompt " + prompt_name +
             " (role: " + role + ")";
    });
    // The first matching prompt wins, so a node gets at most one prompt reference.
    return true;
  }
  return false;
}

size_t link_nodes(const AnalyzerState& state, FileReader& files, const lang::Value& merged_graph,
                  const PromptDefinitions& definitions) {
  size_t linked = 0;
  const lang::Value* nodes = merged_graph.get("nodes");
  if (nodes == nullptr) return 0;
  for (const lang::Value& node : nodes->as_list()) {
    if (!is_linkable_role(text_or(node, "role", ""))) continue;
    const std::string node_file = text_or(node, "file", "");
    if (node_file.empty()) continue;
    // A node whose file cannot be read, or whose line is not an integer, is logged at debug level
    // and not counted; linking goes on with the next node.
    guarded(
        [&] {
          if (link_node(state, files, node, node_file, definitions)) ++linked;
        },
        [&](const std::string& error) {
          module_logger().lazy(host::LogLevel::Debug, [&] {
            return "Error linking prompts for node " + lang::str(node.get_or("name", "unknown")) +
                   ": " + error;
          });
        });
  }
  return linked;
}

// With 3 indexed constants plus detections for SYSTEM_PROMPT (indexed) and EXTRA_PROMPT (not
// indexed), the total is 4. Detections are counted per file, so the same unindexed name found in
// two files adds 2.
size_t count_prompt_definitions(const AnalyzerState& state, const PromptDefinitions& definitions) {
  size_t total = definitions.size();
  for (const lang::Value& result : state.file_results.as_list()) {
    const lang::Value* detections = result.get("detections");
    if (detections == nullptr) continue;
    for (const lang::Value& detection : detections->as_list()) {
      const lang::Value* call_type = detection.get("call_type");
      if (call_type == nullptr || !(*call_type == lang::Value("prompt.definition"))) continue;
      if (!definitions.contains(text_or(detection, "variable_name", ""))) ++total;
    }
  }
  return total;
}

}  // namespace

lang::Value link_and_hash_prompts(AnalyzerState& state, const lang::Value& merged_graph) {
  // A single reader serves both passes, so a file read to hash its constants is not read again to
  // window its nodes.
  FileReader files(state.root_path);
  // Indexing must come first because linking only tries prompts that have a definition; counting
  // comes last so it can separate indexed names from the rest.
  const PromptDefinitions definitions = index_prompt_constants(state, files);
  const size_t linked = link_nodes(state, files, merged_graph, definitions);
  const size_t total = count_prompt_definitions(state, definitions);
  const lang::Value* summary = merged_graph.get("summary");
  // Throws KeyError when the graph has no "summary"; metadata already written onto nodes stays in
  // place.
  if (summary == nullptr) throw lang::PyError(lang::PyErrorKind::KeyError, "'summary'");
  summary->as_dict().set("prompt_definitions", total);
  summary->as_dict().set("prompt_links", linked);
  module_logger().info("Prompt linking complete: " + std::to_string(total) + " definitions, " +
                       std::to_string(linked) + " links created");
  return merged_graph;
}

}  // namespace kestrun::scanner::ast_scanner::global

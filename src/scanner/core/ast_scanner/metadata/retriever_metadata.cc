/*
 * Builds the metadata of a retrieval call. The index name and result count come from the call's
 * own keyword arguments, while the embedding model and the vector-store schema come from the nodes
 * that start on the call's line and from the source around it. retriever_line_facts gathers the
 * line-level facts once, and extract_retriever_metadata merges them in through set_line_facts
 * after the call's own keys, so every record on one line can share one facts value. A schema is
 * first sought as a dict literal on the line; only when that yields no hash is a schema variable
 * sought in the nearby lines.
 */
#include "scanner/core/ast_scanner/metadata/retriever_metadata.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "lang/repr.h"
#include "lang/text.h"
#include "lang/utf8.h"
#include "scanner/core/ast_scanner/detection/prompt_hashes.h"
#include "scanner/core/ast_scanner/metadata/assignment_search.h"
#include "scanner/core/ast_scanner/metadata/compact_render.h"
#include "scanner/core/ast_scanner/metadata/keyword_values.h"
#include "scanner/core/ast_scanner/metadata/line_facts.h"

namespace kestrun::scanner::ast_scanner {

namespace {

using syntax::Kind;
using syntax::Node;

// A dict qualifies when its lower-cased, space-joined keys contain any of these words as a
// substring, so a key such as "Vector_Dim" matches through "vector".
constexpr std::array<std::string_view, 6> kSchemaWords = {"field",  "column",    "dimension",
                                                          "vector", "embedding", "metadata"};
// Both capitalisations are listed because the search below is passed false as its third argument,
// unlike the validator pass, which uses lower-case words with true.
constexpr std::array<std::string_view, 2> kSchemaVariableWords = {"schema", "Schema"};
// A dict with more constant keys than this is skipped whole rather than truncated.
constexpr size_t kMaxSchemaFields = 20;
// Measured in code points; a longer rendering still records schema_fields but gets no hash, which
// lets the assignment search run afterwards.
constexpr size_t kMaxSchemaRendering = 999;
// Used both before and after the line, so the window covers line - 10 up to but excluding line +
// 10, clipped to the file.
constexpr int64_t kSchemaWindowLines = 10;
// The fingerprint text is 50 code points before the variable's first mention in the window and 500
// after it.
constexpr size_t kSnippetBefore = 50;
constexpr size_t kSnippetAfter = 500;

// The last constant "embedding_model" keyword of the calls starting on the line.
std::optional<std::string> embedding_model(std::span<const Node> line_nodes) {
  // Overwritten on every match, so when several calls on the line pass a copyable model, the last
  // one wins.
  std::optional<std::string> model;
  for (Node node : line_nodes) {
    if (!node.is(Kind::Call)) continue;
    for (Node keyword : node.list("keywords")) {
      Node value = keyword.field("value");
      // A keyword with no arg, as in **kwargs, never equals the name and is skipped, as is a model
      // given by a variable or expression.
      if (keyword.str("arg") != "embedding_model" || !value.is(Kind::Constant)) continue;
      std::string text = value.constant().str();
      // A model that fails is_copyable is dropped, and an earlier copyable one is kept.
      if (is_copyable(text)) model = std::move(text);
    }
  }
  return model;
}

// Only constant keys are kept, in source order: {"id": 1, name: 2} yields ["id"].
std::vector<std::string> constant_keys(Node dict) {
  std::vector<std::string> names;
  for (Node key : dict.list("keys")) {
    if (key.is(Kind::Constant)) names.push_back(key.constant().str());
  }
  return names;
}

bool names_a_schema(const std::vector<std::string>& fields) {
  // Joining before searching means a word is matched anywhere inside a key: ["id", "Embedding"]
  // becomes "id embedding", which contains "embedding".
  std::string joined = lang::text::lower(lang::text::join(fields, " "));
  return std::any_of(kSchemaWords.begin(), kSchemaWords.end(),
                     [&](std::string_view word) { return joined.find(word) != joined.npos; });
}

// The first dict literal on the line whose keys look like schema fields.
void read_schema_dict(lang::Dict& out, std::span<const Node> line_nodes) {
  for (Node node : line_nodes) {
    // An empty dict is rejected before its keys are collected.
    if (!node.is(Kind::Dict) || node.list("keys").empty()) continue;
    std::vector<std::string> fields = constant_keys(node);
    // Fields can still be empty when every key is non-constant.
    if (fields.empty() || fields.size() > kMaxSchemaFields || !names_a_schema(fields)) continue;
    lang::Value names = lang::Value::list();
    for (std::string& field : fields) names.append(std::move(field));
    // schema_fields is written even when no hash follows, so the assignment fallback may add a
    // hash and schema_variable beside fields from a different source.
    out.set("schema_fields", names);
    std::string rendering = dict_to_string(node);
    if (!rendering.empty() && lang::utf8::length(rendering) <= kMaxSchemaRendering) {
      out.set("vectorstore_schema_hash", short_hash(rendering));
    }
    // Only the first qualifying dict on the line is read.
    return;
  }
}

// A schema variable assigned a literal near the line, fingerprinted by the text around it.
void read_schema_assignment(lang::Dict& out, int64_t line, const SourceLines& source) {
  std::string_view window = source.window(line, kSchemaWindowLines, kSchemaWindowLines);
  std::optional<std::string_view> name =
      find_assigned_name(window, kSchemaVariableWords, false, AssignedValue::Bracketed);
  // No matching assignment within the window leaves the output unchanged.
  if (!name) return;
  // front() relies on the found name occurring in the window; its first mention may be earlier
  // than the assignment itself.
  size_t first = lang::text::find_all(window, *name).front();
  out.set("vectorstore_schema_hash",
          short_hash(code_point_span(window, first, kSnippetBefore, kSnippetAfter)));
  out.set("schema_variable", *name);
}

}  // namespace

// Computed once per line and handed to every retriever record on that line through the
// two-argument extract_retriever_metadata.
lang::Value retriever_line_facts(int64_t line, std::span<const Node> line_nodes,
                                 const SourceLines& source) {
  lang::Value facts = lang::Value::dict();
  if (auto model = embedding_model(line_nodes)) facts.as_dict().set("embedding_model", *model);
  lang::Value schema = extract_vectorstore_schema(line, line_nodes, source);
  // Schema keys are copied after the embedding model, so they follow it in the facts dict.
  for (const auto& entry : schema.as_dict()) facts.as_dict().set(entry.key, entry.value);
  return facts;
}

lang::Value extract_retriever_metadata(const lang::Value& arg_data, const lang::Value& line_facts) {
  lang::Value out = lang::Value::dict();
  lang::Dict& metadata = out.as_dict();
  const lang::Dict& kwargs = keyword_args_of(arg_data);
  if (const lang::Value* index = kwargs.find("index")) {
    // The value is turned into text and its quotes stripped, and it is kept only if is_copyable
    // accepts it.
    std::string name = strip_quotes(lang::str(*index));
    if (is_copyable(name)) metadata.set("index_name", name);
  }
  if (const lang::Value* top_k = kwargs.find("similarity_top_k")) {
    // A value that to_int cannot convert leaves the key out.
    if (auto count = to_int(*top_k)) metadata.set("similarity_top_k", *count);
  }
  // Line facts go in after the call's own keys.
  set_line_facts(metadata, line_facts.as_dict());
  return out;
}

// Recomputes the line facts on every call; callers handling several records on one line can use
// retriever_line_facts once instead.
lang::Value extract_retriever_metadata(int64_t line, std::span<const Node> line_nodes,
                                       const lang::Value& arg_data, const SourceLines& source) {
  return extract_retriever_metadata(arg_data, retriever_line_facts(line, line_nodes, source));
}

lang::Value extract_vectorstore_schema(int64_t line, std::span<const Node> line_nodes,
                                       const SourceLines& source) {
  lang::Value out = lang::Value::dict();
  read_schema_dict(out.as_dict(), line_nodes);
  // The dict search sets the hash only when it succeeds, so this test decides whether the
  // assignment search runs.
  if (!out.as_dict().contains("vectorstore_schema_hash")) {
    read_schema_assignment(out.as_dict(), line, source);
  }
  return out;
}

}  // namespace kestrun::scanner::ast_scanner

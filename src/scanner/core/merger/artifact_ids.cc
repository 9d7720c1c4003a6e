/*
 * Derives artifact ids from path, type and symbol hints, and stores them on artifacts that lack
 * one. load_git_artifacts reads the JSON file, picks the artifact list from either accepted shape
 * and assigns ids in place before returning it.
 */
#include "scanner/core/merger/artifact_ids.h"

#include "host/interrupt.h"
#include "lang/errors.h"
#include "lang/json.h"
#include "lang/repr.h"
#include "scanner/core/merger/record_reads.h"

namespace kestrun::scanner::merger {

using lang::Value;

namespace {

// Prefers the last dotted part of qualified_var over the first of variable_names. For example,
// "prompts.SYSTEM" gives "SYSTEM". With neither present it returns null.
Value symbol_of(const Value& hints) {
  const Value qualified = get(hints, "qualified_var");
  // A qualified name ending in "." names no symbol and still hides variable_names.
  if (qualified) return Value(last_dotted_part(qualified));
  const Value names = get(hints, "variable_names");
  return names ? first_item(names) : Value();
}

}  // namespace

std::string artifact_id_for(const Value& artifact, size_t position) {
  const std::string number = std::to_string(position);
  // A missing path names the position, so the artifact at position 3 gets path "unknown_3".
  const Value unknown_path("unknown_" + number), unknown_type("unknown");
  const Value path = get(artifact, "path", unknown_path);
  const Value type = get(artifact, "type", unknown_type);
  const Value symbol = symbol_of(get(artifact, "symbol_hints", lang::dynamic::empty_dict()));
  // For example, path "a/b.py", type "prompt_block" and symbol "SYSTEM" give
  // "git:a/b.py:prompt_block#SYSTEM". Without a symbol, position 3 gives
  // "git:a/b.py:prompt_block#3".
  return "git:" + lang::str(path) + ":" + lang::str(type) + "#" +
         (symbol ? lang::str(symbol) : number);
}

void assign_artifact_ids(const Value& artifacts) {
  size_t position = 0;
  for (const Value& artifact : items_of(artifacts)) {
    host::poll_interrupt();
    if (!artifact.is_dict()) get(artifact, "artifact_id");  // fails as artifact.get would
    if (!has(artifact, "artifact_id")) {
      artifact.as_dict().set("artifact_id", artifact_id_for(artifact, position));
    }
    ++position;
  }
}

Value load_git_artifacts(std::string_view gitingest_path) {
  const Value document = lang::json_load_file(std::string(gitingest_path));
  Value artifacts;
  // A dict without "artifacts" falls through to the ValueError, like any scalar document.
  if (document.is_dict() && has(document, "artifacts")) {
    artifacts = get(document, "artifacts");
  } else if (document.is_list()) {
    artifacts = document;
  } else {
    throw lang::PyError(lang::PyErrorKind::ValueError,
                        "Unexpected Gitingest format: expected dict with 'artifacts' or list");
  }
  assign_artifact_ids(artifacts);
  return artifacts;
}

}  // namespace kestrun::scanner::merger

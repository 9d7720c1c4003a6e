/*
 * Builds the dict record for one feature from its inferred flags: pulled-in nodes force has_tools,
 * the kind comes from determine_feature_kind, and source_nodes lists each node's identity from a
 * later walk over the nodes. classify_feature infers flags from the links itself, while the
 * grouping passes flags it already inferred straight to feature_record.
 */
#include "scanner/core/stage1_classifier/feature_record.h"

#include <string>

#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "scanner/core/stage1_classifier/feature_flags.h"

namespace kestrun::scanner::stage1_classifier {

namespace {

using lang::Value;

// `count > 0` for any number; other values fail the comparison as the interpreter does.
bool is_positive(const Value& count) {
  switch (count.kind()) {
    case Value::Kind::Bool:
      return count.as_bool();
    case Value::Kind::Int:
      return count.as_int() > 0;
    case Value::Kind::BigInt:
      // A BigInt counts as positive unless its decimal text starts with a minus sign.
      return count.as_bigint().decimal[0] != '-';
    case Value::Kind::Float:
      return count.as_float() > 0;
    default:
      throw lang::PyError(lang::PyErrorKind::TypeError,
                          std::string("'>' not supported between instances of '") +
                              lang::type_name(count) + "' and 'int'");
  }
}

}  // namespace

Value node_identity(const Value& node) {
  // A presence test rather than a truth test, so a node_id key holding null is returned as null
  // instead of falling back.
  if (lang::dynamic::contains(node, "node_id")) return lang::dynamic::get(node, "node_id");
  return lang::dynamic::get(node, "qualified_name");
}

Value classify_feature(const lang::Walks& feature_nodes, const Value& links,
                       const Value& pulled_helper_count) {
  return feature_record(feature_nodes, infer_flags_from_nodes(feature_nodes, links),
                        pulled_helper_count);
}

Value feature_record(const lang::Walks& feature_nodes, Value flags,
                     const Value& pulled_helper_count) {
  // Set before the kind is chosen, so a group with two pulled helpers and no retrieval becomes
  // tool_agent unless the multi-agent rule holds.
  if (is_positive(pulled_helper_count)) flags.as_dict().set("has_tools", true);
  const std::string kind = determine_feature_kind(flags);

  Value source_nodes = Value::list();
  lang::dynamic::for_each(feature_nodes.later(), [&source_nodes](const Value& node) {
    source_nodes.append(node_identity(node));
  });

  Value record = Value::dict();
  lang::Dict& entries = record.as_dict();
  entries.set("feature_id", source_nodes.as_list().empty() ? Value("unknown_feature")
                                                           : source_nodes.as_list()[0]);
  entries.set("feature_kind", kind);
  // Only four flags reach the record; has_agent, has_task and has_crew shape the kind and are then
  // dropped.
  for (const char* flag : {"has_retrieval", "has_tools", "has_llm_judge", "has_loop"}) {
    entries.set(flag, *flags.get(flag));
  }
  entries.set("source_nodes", source_nodes);
  return record;
}

}  // namespace kestrun::scanner::stage1_classifier

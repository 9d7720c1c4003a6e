// The semantic role of a definition ("validator", "state", "workflow", "tool", "agent",
// "retriever" or "other"): sixteen ordered rules over the record and its file's text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/value.h"

namespace kestrun::scanner::ast_scanner {

// Infers the roles of the definitions of one file. What the rules search the whole text for
// is worked out once, on first need, so a file costs its size once plus a little per record.
class RoleInference {
 public:
  // `source` must outlive the inference.
  explicit RoleInference(std::string_view source);
  ~RoleInference();

  // The role of a context record under construction. A record without "name" or
  // "symbol_kind", or whose name is not text, raises the interpreter's error for it.
  std::string infer(const lang::Value& record);

 private:
  struct FileFacts;

  bool validation_call_in_file();
  bool graph_building_in_file();
  bool retriever_call_in_file();
  // Whether one of the agent body patterns matches within the definition line and the 100
  // lines after it.
  bool agent_body_in_window(int64_t line);

  std::string_view source_;
  std::unique_ptr<FileFacts> facts_;
};

}  // namespace kestrun::scanner::ast_scanner

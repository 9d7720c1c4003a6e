#include "scanner/core/ast_scanner/detection/ui_handlers.h"

#include "lang/utf8.h"
#include "scanner/core/ast_scanner/detection/call_names.h"
#include "scanner/core/ast_scanner/detection/dotted_name.h"
#include "scanner/core/ast_scanner/detection/tables.h"

namespace kestrun::scanner::ast_scanner {

namespace {

constexpr int64_t kCaptionLength = 30;

// The caption's first characters, spaces as "_" and quote characters dropped.
std::string caption_label(const std::string& caption) {
  std::string label;
  for (char c : lang::utf8::slice(caption, 0, kCaptionLength)) {
    if (c == '"' || c == '\'') continue;
    label.push_back(c == ' ' ? '_' : c);
  }
  return label;
}

}  // namespace

// Only a bare call as the condition counts; the object the widget is called on is not looked at.
std::optional<std::string> detect_streamlit_handler(syntax::Node if_statement) {
  syntax::Node test = if_statement.field("test");
  if (!test.is(syntax::Kind::Call)) return std::nullopt;
  std::optional<std::string> name = get_call_name(test);
  if (!name || name->empty()) return std::nullopt;
  const std::string method(last_component(*name));
  if (!contains_name(kStreamlitEventPatterns, method)) return std::nullopt;
  std::optional<std::string> caption = extract_first_string_arg(test);
  if (!caption || caption->empty()) return method + ":handler";
  return method + ":" + caption_label(*caption);
}

}  // namespace kestrun::scanner::ast_scanner

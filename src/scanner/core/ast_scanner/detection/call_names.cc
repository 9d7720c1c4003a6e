#include "scanner/core/ast_scanner/detection/call_names.h"

#include <string_view>
#include <vector>

#include "lang/dynamic_access.h"

namespace kestrun::scanner::ast_scanner {

namespace {

using syntax::Kind;
using syntax::Node;

// A name as the tree holds it: text, or None where Python code put None.
using NamePart = std::optional<std::string_view>;

struct AttributeChain {
  std::vector<NamePart> attributes;  // innermost (last written) first
  Node root;
};

AttributeChain walk_chain(Node node) {
  AttributeChain chain;
  while (node.is(Kind::Attribute)) {
    chain.attributes.push_back(node.str("attr"));
    node = node.field("value");
  }
  chain.root = node;
  return chain;
}

// ".".join of the root (when given) and the attributes in written order; a part that is None
// raises the join's TypeError.
std::string join_chain(std::optional<NamePart> root, const std::vector<NamePart>& attributes) {
  std::string text;
  size_t index = 0;
  auto append = [&](NamePart part) {
    if (!part) lang::dynamic::raise_join_item(index, "NoneType");
    if (index++ > 0) text.push_back('.');
    text.append(*part);
  };
  if (root) append(*root);
  for (auto it = attributes.rbegin(); it != attributes.rend(); ++it) append(*it);
  return text;
}

// The chain's text, with the root's identifier first only when the root is a name.
std::string chain_text(const AttributeChain& chain) {
  if (chain.root.is(Kind::Name)) return join_chain(chain.root.str("id"), chain.attributes);
  return join_chain(std::nullopt, chain.attributes);
}

}  // namespace

std::optional<std::string> get_call_name(Node call) {
  Node func = call.field("func");
  if (func.is(Kind::Name)) return std::optional<std::string>(func.str("id"));
  if (!func.is(Kind::Attribute)) return std::nullopt;
  return chain_text(walk_chain(func));
}

std::optional<std::string> extract_first_string_arg(Node call) {
  syntax::NodeList args = call.list("args");
  if (args.empty() || !args.front().is_str_constant()) return std::nullopt;
  return args.front().constant().text();
}

std::string get_full_attribute_name(Node node) {
  if (!node.is(Kind::Name) && !node.is(Kind::Attribute)) return "";
  return chain_text(walk_chain(node));
}

std::optional<CallInfo> extract_call_info(Node call, const lang::Dict& imports) {
  AttributeChain chain = walk_chain(call.field("func"));
  if (!chain.root.is(Kind::Name)) return std::nullopt;
  NamePart root = chain.root.str("id");
  const lang::Value* origin = root ? imports.find(*root) : nullptr;
  if (origin != nullptr && origin->is_str()) root = origin->as_str();
  std::string full_call = join_chain(root, chain.attributes);
  std::string callee =
      chain.attributes.empty() ? full_call : std::string(*chain.attributes.front());
  return CallInfo{std::move(full_call), std::move(callee)};
}

}  // namespace kestrun::scanner::ast_scanner

#include "scanner/core/ast_scanner/detection/call_names.h"

#include <string_view>
#include <vector>

namespace kestrun::scanner::ast_scanner {

namespace {

using syntax::Kind;
using syntax::Node;

struct AttributeChain {
  std::vector<std::string_view> attributes;  // innermost (last written) first
  Node root;
};

AttributeChain walk_chain(Node node) {
  AttributeChain chain;
  while (node.is(Kind::Attribute)) {
    chain.attributes.push_back(node.text("attr"));
    node = node.field("value");
  }
  chain.root = node;
  return chain;
}

// ".".join of the root and the attributes in written order.
std::string join_chain(std::string_view root, const std::vector<std::string_view>& attributes) {
  std::string text(root);
  for (auto it = attributes.rbegin(); it != attributes.rend(); ++it) {
    text.push_back('.');
    text.append(*it);
  }
  return text;
}

// The chain's text, with the root's identifier first only when the root is a name.
std::string chain_text(const AttributeChain& chain) {
  if (chain.root.is(Kind::Name)) return join_chain(chain.root.as_name(), chain.attributes);
  if (chain.attributes.empty()) return "";
  std::vector<std::string_view> rest(chain.attributes.begin(), chain.attributes.end() - 1);
  return join_chain(chain.attributes.back(), rest);
}

}  // namespace

std::optional<std::string> get_call_name(Node call) {
  Node func = call.field("func");
  if (func.is(Kind::Name)) return std::string(func.as_name());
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
  std::string_view root = chain.root.as_name();
  const lang::Value* origin = imports.find(root);
  std::string full_call =
      join_chain(origin != nullptr && origin->is_str() ? std::string_view(origin->as_str()) : root,
                 chain.attributes);
  std::string callee = chain.attributes.empty() ? full_call : std::string(chain.attributes.front());
  return CallInfo{std::move(full_call), std::move(callee)};
}

}  // namespace kestrun::scanner::ast_scanner

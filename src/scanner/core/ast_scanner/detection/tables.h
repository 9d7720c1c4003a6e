// The fixed name tables of the call rules, in the orders the rules try them. The binding
// publishes the same tables as module attributes.
#pragma once

#include <array>
#include <initializer_list>
#include <span>
#include <string_view>

namespace kestrun::scanner::ast_scanner {

using Names = std::span<const std::string_view>;

struct ProviderFragments {
  std::string_view provider;
  Names fragments;
};

// Provider name -> call-name fragments, in table order.
extern const std::span<const ProviderFragments> kLlmPatterns;
// The order in which the built-in provider table is tried.
extern const Names kProviderPriority;

extern const Names kLlmConfigMethods;        // a set
extern const Names kStreamlitEventPatterns;  // a set
extern const Names kToolDecoratorPatterns;
extern const Names kToolConstructorPatterns;
extern const Names kToolRegistrationPatterns;
extern const Names kToolInvocationMethods;
extern const Names kAgentConstructorPatterns;
extern const Names kTaskConstructorPatterns;
extern const Names kCrewConstructorPatterns;
extern const Names kMultiAgentOrchestrationMethods;
extern const Names kAgentInvocationMethods;
extern const Names kValidationPatterns;

bool contains_name(Names names, std::string_view name);

}  // namespace kestrun::scanner::ast_scanner

/*
 * Holds the fixed name tables of the call rules as constexpr arrays and publishes them as spans.
 * Callers therefore see only Names views over storage that lives for the whole program. The
 * provider table maps each provider to its call-name fragments, and kProviderPriority lists the
 * same eight providers in the order they are tried. contains_name is the shared membership test,
 * and it uses exact equality.
 */
#include "scanner/core/ast_scanner/detection/tables.h"

#include <algorithm>

namespace kestrun::scanner::ast_scanner {

namespace {

// Rows mix dotted module paths with bare class names such as "Completion".
constexpr std::string_view kOpenAi[] = {"openai.ChatCompletion", "openai.Completion",
                                        "openai.Embedding",      "openai.chat.completions",
                                        "ChatCompletion",        "Completion"};
constexpr std::string_view kAnthropic[] = {"anthropic.Anthropic", "anthropic.messages",
                                           "Anthropic"};
constexpr std::string_view kVertexAi[] = {"vertexai.generative_models", "vertexai.preview",
                                          "GenerativeModel"};
constexpr std::string_view kLangchain[] = {"langchain.llms",       "langchain.chat_models",
                                           "langchain.embeddings", "ChatOpenAI",
                                           "OpenAIEmbeddings",     "ChatAnthropic"};
constexpr std::string_view kLlamaIndex[] = {"llama_index.llms", "llama_index.embeddings",
                                            "llama_index"};
constexpr std::string_view kGoogle[] = {"GoogleGenerativeAI", "google.generativeai"};
constexpr std::string_view kAgno[] = {"agno.models",        "agno.agent",
                                      "agno.Agent",         "agno.models.openai",
                                      "agno.models.ollama", "agno.models.anthropic",
                                      "agno.models.google", "OpenAIChat",
                                      "OllamaChat",         "Ollama"};
constexpr std::string_view kOllama[] = {"ollama.chat", "ollama.generate", "ollama.Client"};

// Table order here differs from the try order; the two lists name the same eight providers, so a
// new provider belongs in both.
constexpr ProviderFragments kProviders[] = {
    {"openai", kOpenAi},       {"anthropic", kAnthropic},    {"vertexai", kVertexAi},
    {"langchain", kLangchain}, {"llama_index", kLlamaIndex}, {"google", kGoogle},
    {"agno", kAgno},           {"ollama", kOllama},
};

// Tried first to last: agno and ollama come before the general SDKs, and vertexai comes last.
constexpr std::string_view kPriority[] = {"agno",   "ollama",    "langchain", "llama_index",
                                          "openai", "anthropic", "google",    "vertexai"};
// Whole method names, since contains_name compares complete strings.
constexpr std::string_view kConfig[] = {"configure", "set_api_key", "set_default", "set_defaults",
                                        "init",      "setup",       "api_key"};
// method_role.cc compares these with the last component of a lower-cased callee, so the rows must
// stay lower-case to match there.
constexpr std::string_view kStreamlit[] = {"chat_input",    "button",    "form_submit_button",
                                           "file_uploader", "selectbox", "text_input",
                                           "text_area"};
// is_tool_decorator lower-cases both sides and tests substrings, so the bare "tool" row alone
// decides every match.
constexpr std::string_view kToolDecorators[] = {
    "tool", "mcp.tool", "register_tool", "langchain.tools.tool", "langchain_core.tools.tool"};
// The dotted rows never equal a single component; they stay because the published tables
// list them.
constexpr std::string_view kToolConstructors[] = {
    "Tool", "StructuredTool", "BaseTool", "langchain.tools.Tool", "langchain.tools.StructuredTool"};
// The registration rule compares rows with single components of the call text, so the two dotted
// rows never match there.
constexpr std::string_view kToolRegistrations[] = {
    "register", "add_tool", "register_tool", "tool_registry.register", "tool_registry.add_tool"};
// Tested on the last call component only, and only when the component before it mentions "tool".
constexpr std::string_view kToolInvocations[] = {"invoke",  "run",  "call",
                                                 "execute", "arun", "ainvoke"};
constexpr std::string_view kAgentConstructors[] = {"Agent", "Worker", "AssistantAgent",
                                                   "UserProxyAgent"};
constexpr std::string_view kTaskConstructors[] = {"Task", "Job", "Workflow"};
constexpr std::string_view kCrewConstructors[] = {"Crew", "Team", "Group", "Swarm"};
// "run" and "execute" are also in kAgentInvocationMethods, so one method name can satisfy both
// tables.
constexpr std::string_view kOrchestration[] = {"kickoff", "run", "execute", "start"};
constexpr std::string_view kAgentInvocations[] = {"run",     "arun",     "invoke", "ainvoke",
                                                  "execute", "aexecute", "call",   "acall"};
constexpr std::string_view kValidations[] = {"guardrails.validate", "validate_model",
                                             "jsonschema.validate", "pydantic.validate",
                                             "validate"};

}  // namespace

// Each span views a constexpr array with static storage, and the array order is kept.
const std::span<const ProviderFragments> kLlmPatterns = kProviders;
const Names kProviderPriority = kPriority;
const Names kLlmConfigMethods = kConfig;
const Names kStreamlitEventPatterns = kStreamlit;
const Names kToolDecoratorPatterns = kToolDecorators;
const Names kToolConstructorPatterns = kToolConstructors;
const Names kToolRegistrationPatterns = kToolRegistrations;
const Names kToolInvocationMethods = kToolInvocations;
const Names kAgentConstructorPatterns = kAgentConstructors;
const Names kTaskConstructorPatterns = kTaskConstructors;
const Names kCrewConstructorPatterns = kCrewConstructors;
const Names kMultiAgentOrchestrationMethods = kOrchestration;
const Names kAgentInvocationMethods = kAgentInvocations;
const Names kValidationPatterns = kValidations;

// Linear, exact and case-sensitive; an empty table gives false.
bool contains_name(Names names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace kestrun::scanner::ast_scanner

"""The module-wide catalogue, the loader's queries and matching, and the built-in catalogue."""

import importlib
import logging
import pathlib
import sys

import pytest

from kestrun.scanner.core import pattern_loader
from kestrun.scanner.core.pattern_loader import (
    LLMDetectionResult, PatternLoader, get_pattern_loader, match_llm_pattern)
from test_pattern_loader_fixtures import catalogue_log, no_catalogue_environment  # noqa: F401

SEVEN_ENTRIES = {
    "providers": {
        "acme": {"patterns": ["acme.*", "AcmeClient"], "tracing": "full", "aliases": ["AcmeAI"]},
        "zeta": {"patterns": ["zeta.*"]},
    },
    "frameworks": {
        "chainkit": {"patterns": ["chainkit.*", "chainkit_*.*"], "tracing": "full",
                     "provider_patterns": {"zeta": "zeta"}},
        "zeta_rag": {"patterns": ["zeta_rag.*"], "inherits": ["zeta", "chainkit"]},
        "oddkit": {"patterns": ["oddkit.*"], "inherits": ["nowhere"]},
    },
    "agents": {
        "crewbox": {"patterns": ["crewbox.*"], "inherits": ["chainkit"]},
        "acme_agent": {"patterns": ["acme_agent.*"], "inherits": ["acme"]},
    },
}


@pytest.fixture
def seven(tmp_path, monkeypatch):
    monkeypatch.setattr(PatternLoader, "DEFAULT_PATTERNS_FILE", tmp_path / "none.yaml")
    return PatternLoader(project_root=tmp_path, extra_patterns=SEVEN_ENTRIES)


def test_module_is_the_extension_module_with_its_attributes():
    assert sys.modules["kestrun.scanner.core.pattern_loader"] is pattern_loader
    assert importlib.import_module("kestrun.scanner.core.pattern_loader") is pattern_loader
    assert pattern_loader.YAML_AVAILABLE is True
    assert pattern_loader.logger is logging.getLogger("kestrun.scanner.core.pattern_loader")
    package_dir = pathlib.Path(importlib.import_module("kestrun.scanner.core").__file__).parent
    assert PatternLoader.DEFAULT_PATTERNS_FILE == package_dir.parent / "llm_patterns.yaml"


@pytest.mark.parametrize(
    "call, provider, wrapper, pattern, specificity, category, tracing",
    [("acme.Client", "acme", None, "acme.*", 200, "providers", "full"),
     ("ACME.Client", "acme", None, "acme.*", 0, "providers", "full"),
     ("acme_agent.Runner", "acme", "acme_agent", "acme_agent.*", 260, "agents", "full"),
     ("acme_agent.AcmeClient", "acme", None, "AcmeClient", 1000, "providers", "full"),
     ("chainkit_zeta.ChatZeta", "zeta", "chainkit", "chainkit_*.*", -50, "frameworks", "full"),
     ("chainkit_acme.ChatAcme", "chainkit", None, "chainkit_*.*", -50, "frameworks", "full"),
     ("zeta_rag.Retriever", "zeta", "chainkit", "zeta_rag.*", 240, "frameworks", "partial"),
     ("crewbox.Tool", "crewbox", "chainkit", "crewbox.*", 230, "agents", "partial"),
     ("oddkit.Client", "nowhere", "oddkit", "oddkit.*", 220, "frameworks", "manual"),
     ("acmecl", "acme", None, "AcmeClient", 1000, "providers", "full")])
def test_match_answers(seven, call, provider, wrapper, pattern, specificity, category, tracing):
    answer = seven.match(call)
    assert (answer.provider, answer.wrapper, answer.pattern_matched, answer.specificity,
            answer.category, answer.tracing_support, answer.call_string) == (
        provider, wrapper, pattern, specificity, category, tracing, call)


@pytest.mark.parametrize("call", ["os.path.join", "", None])
def test_no_answer(seven, call):
    assert seven.match(call) is None


def test_matching_steps_are_methods(seven):
    entries = seven._patterns
    assert seven._calculate_specificity("a?c.*", "abc.x") == -70
    assert seven._resolve_inheritance(entries["zeta_rag"], "ignored") == ("zeta", "chainkit")
    assert seven._resolve_inheritance(entries["acme"], "acme.x") == ("acme", None)
    assert seven._check_provider_patterns(entries["chainkit"], "chainkit_ZETA.x") == "zeta"
    assert seven._check_provider_patterns(entries["chainkit"], "chainkit_acme.x") is None
    assert seven._get_tracing_support(entries["crewbox"], "crewbox") == "partial"
    assert seven.match("zeta_rag.x").inherits_from == ["zeta", "chainkit"]
    assert seven.match("acme.x").aliases == ["AcmeAI"]


def test_queries(seven):
    assert seven.get_provider("ACMEAI") is seven.get_provider("acme")
    assert seven.get_provider("ACME") is None
    assert seven.list_providers("agents") == ["crewbox", "acme_agent"]
    assert seven.list_providers(None) == seven.list_providers("") == list(seven._patterns)
    assert seven.get_tracing_supported_providers() == ["acme", "chainkit"]
    assert seven.get_stats() == {
        "version": "unknown", "sources": [], "total_providers": 7,
        "by_category": {"providers": 2, "frameworks": 3, "agents": 2},
        "by_tracing": {"full": 2, "partial": 0, "manual": 5}, "total_patterns": 9}


def test_shared_loader_is_built_once_until_reloaded(tmp_path, monkeypatch):
    first_root, second_root = tmp_path / "one", tmp_path / "two"
    first_root.mkdir()
    second_root.mkdir()
    first = get_pattern_loader(project_root=first_root)
    assert pattern_loader._default_loader is first
    assert get_pattern_loader(project_root=second_root) is first
    assert first.project_root == first_root
    monkeypatch.chdir(second_root)
    reloaded = get_pattern_loader(reload=True)
    assert reloaded is not first and reloaded.project_root == second_root
    assert first.match("openai.OpenAI").provider == "openai"  # still usable by its holders


def test_match_llm_pattern_builds_the_shared_loader_on_the_working_directory(
        tmp_path, monkeypatch):
    (tmp_path / "llm_patterns.yaml").write_text("providers:\n  inhouse: [inhouse.*]\n")
    monkeypatch.chdir(tmp_path)
    assert match_llm_pattern("") is None
    assert pattern_loader._default_loader is not None
    assert match_llm_pattern("inhouse.Client").provider == "inhouse"
    # A caller may reset the shared loader or put its own in place.
    own = PatternLoader(project_root=tmp_path, extra_patterns={"providers": {"own": ["own.*"]}})
    pattern_loader._default_loader = own
    assert get_pattern_loader() is own
    assert match_llm_pattern("own.x").provider == "own"


def test_failed_build_keeps_the_earlier_shared_loader(monkeypatch):
    earlier = get_pattern_loader()
    with pytest.raises(TypeError):
        get_pattern_loader(project_root=42, reload=True)
    assert pattern_loader._default_loader is earlier


# What the built-in catalogue makes of calls seen in real code: (provider, wrapper, tracing).
BUILT_IN_ANSWERS = [
    ("openai.OpenAI", "openai", None, "full"),
    ("openai.AsyncOpenAI", "openai", None, "full"),
    ("openai.chat.completions.create", "openai", None, "full"),
    ("openai.ChatCompletion.create", "openai", None, "full"),
    ("openai.AzureOpenAI", "azure_openai", None, "partial"),
    # A client in a variable may be any provider's that copies the request shape.
    ("client.chat.completions.create", "openai_compatible", None, "partial"),
    ("self.client.beta.chat.completions.parse", "openai_compatible", None, "partial"),
    ("client.responses.create", "openai_compatible", None, "partial"),
    ("self.client.embeddings.create", "openai_compatible", None, "partial"),
    ("self.groq_client.chat.completions.create", "groq", "openai_compatible", "partial"),
    ("openai_client.chat.completions.create", "openai", "openai_compatible", "full"),
    ("groq.Groq", "groq", None, "manual"),
    ("together.Together", "together", None, "manual"),
    ("anthropic.Anthropic", "anthropic", None, "full"),
    ("self.anthropic_client.messages.create", "anthropic", None, "full"),
    ("google.genai.Client", "google", None, "manual"),
    ("self.client.models.generate_content", "google", None, "manual"),
    ("google.generativeai.GenerativeModel", "google", None, "manual"),
    ("vertexai.generative_models.GenerativeModel", "vertexai", None, "manual"),
    ("bedrock_runtime.converse", "bedrock", None, "manual"),
    ("mistralai.Mistral", "mistral", None, "manual"),
    ("self._client.chat.complete", "mistral", None, "manual"),
    ("ollama.chat", "ollama", None, "full"),
    ("ollama.Client", "ollama", None, "full"),
    ("langchain_openai.ChatOpenAI", "openai", "langchain", "full"),
    ("langchain_openai.chat_models.base.ChatOpenAI", "openai", "langchain", "full"),
    ("langchain_openai.OpenAIEmbeddings", "openai", "langchain", "full"),
    ("langchain_anthropic.ChatAnthropic", "anthropic", "langchain", "full"),
    ("langchain_community.chat_models.ChatOpenAI", "openai", "langchain", "full"),
    ("langchain_community.llms.Ollama", "ollama", "langchain", "full"),
    ("langchain_cohere.ChatCohere", "cohere", "langchain", "partial"),
    ("langchain_together.ChatTogether", "together", "langchain", "full"),
    ("langchain.chat_models.init_chat_model", "langchain", None, "full"),
    ("llama_index.llms.openai.OpenAI", "openai", "llama_index", "full"),
    ("semantic_kernel.connectors.ai.open_ai.OpenAIChatCompletion", "openai", "semantic_kernel",
     "full"),
    ("agno.models.openai.OpenAIChat", "openai", "agno", "full"),
    ("pydantic_ai.models.anthropic.AnthropicModel", "anthropic", "pydantic_ai", "full"),
    ("autogen_ext.models.openai.OpenAIChatCompletionClient", "openai", "autogen", "full"),
    ("smolagents.InferenceClientModel", "huggingface", "smolagents", "manual"),
    ("google.adk.models.lite_llm.LiteLlm", "google", "google_adk", "manual"),
    ("crewai.LLM", "crewai", None, "manual"),
    ("litellm.completion", "litellm", None, "manual"),
    ("aider.llm.litellm.completion", "litellm", None, "manual"),
]

# Calls of the same packages that send no model request: agents, crews, graphs, messages,
# templates, types, settings, helpers, and other SDKs' methods of the same names.
NOT_MODEL_REQUESTS = [
    "os.path.join", "requests.post", "json.dumps", "self.helper",
    "langchain_core.prompts.ChatPromptTemplate", "langchain_core.messages.HumanMessage",
    "langchain_core.messages.ChatMessage", "langchain_core.utils.from_env",
    "langchain_openai.chat_models._client_utils._float_env", "langchain_messages.append",
    "langgraph.graph.StateGraph", "llama_index.core.VectorStoreIndex",
    "llama_index.core.llms.ChatMessage", "agno.agent.Agent", "agno.models.message.Message",
    "agents.Runner.run_sync", "agents.Agent", "crewai.Agent", "crewai.Crew",
    "autogen.ConversableAgent", "google.adk.agents.Agent", "google.genai.types.Content",
    "mistralai.models.UserMessage", "anthropic.types.MessageParam", "litellm.completion_cost",
    "vllm.SamplingParams", "smolagents.CodeAgent", "guardrails.Guard",
    "nemoguardrails.LLMRails", "twilio_client.messages.create", "self.client.converse",
    "self.model.generate", "client.chat",
]


@pytest.fixture(scope="module")
def built_in():
    return PatternLoader(project_root=pathlib.Path(__file__).parent)


def test_built_in_catalogue_loads_cleanly(catalogue_log):
    loader = PatternLoader(project_root=pathlib.Path(__file__).parent)
    assert [level for level, _ in catalogue_log()] == ["DEBUG"]
    assert loader.loaded_sources == [f"built-in:{PatternLoader.DEFAULT_PATTERNS_FILE}"]
    assert loader.version != "unknown"
    stats = loader.get_stats()
    assert set(stats["by_category"]) == {"providers", "frameworks", "agents", "safety"}
    assert sum(stats["by_tracing"].values()) == stats["total_providers"]


@pytest.mark.parametrize("call, provider, wrapper, tracing", BUILT_IN_ANSWERS)
def test_built_in_catalogue_attribution(built_in, call, provider, wrapper, tracing):
    answer = built_in.match(call)
    assert isinstance(answer, LLMDetectionResult)
    assert (answer.provider, answer.wrapper, answer.tracing_support) == (
        provider, wrapper, tracing)


@pytest.mark.parametrize("call", NOT_MODEL_REQUESTS)
def test_built_in_catalogue_claims_no_other_call(built_in, call):
    assert built_in.match(call) is None


def test_built_in_aliases_are_not_repeated(built_in):
    aliases = [alias.lower() for name in built_in.list_providers()
               for alias in built_in.get_provider(name).aliases]
    assert len(aliases) == len(set(aliases))


def test_every_built_in_pattern_carries_a_wildcard(built_in):
    # A pattern without one would also claim any call name it occurs in, or that occurs in it.
    bare = [pattern for name in built_in.list_providers()
            for pattern in built_in.get_provider(name).patterns
            if "*" not in pattern and "?" not in pattern]
    assert bare == []

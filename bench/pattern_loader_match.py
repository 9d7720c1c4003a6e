"""Matches 100,000 call names against the built-in pattern catalogue and reports the time
per call, for the loader's `match` and for the module's `match_llm_pattern`.

    .venv/bin/python bench/pattern_loader_match.py
"""

import itertools
import time

from kestrun.scanner.core.pattern_loader import PatternLoader, match_llm_pattern

CALLS = 100_000

# Call names as the scanner meets them: some reach an LLM, most do not.
SAMPLE = [
    "openai.OpenAI", "client.chat.completions.create", "anthropic.Anthropic",
    "langchain_openai.ChatOpenAI", "langchain_community.llms.Ollama",
    "llama_index.llms.openai.OpenAI", "agno.models.openai.OpenAIChat", "crewai.Agent",
    "google.genai.Client", "bedrock_runtime.converse", "guardrails.Guard",
    "os.path.join", "json.dumps", "requests.post", "self.process_batch", "logger.info",
    "np.array", "pd.DataFrame", "str.join", "re.compile", "datetime.datetime.now",
    "sqlalchemy.orm.Session.query", "app.route", "print", "len", "isinstance",
    "self.client.messages.create", "response.json", "asyncio.gather", "typing.cast",
]


def time_per_call(function, names):
    start = time.perf_counter()
    for name in names:
        function(name)
    return (time.perf_counter() - start) / len(names)


def main():
    names = [f"{name}_{i % 7}" if i % 3 == 0 else name
             for i, name in zip(range(CALLS), itertools.cycle(SAMPLE))]
    loader = PatternLoader()
    loader.match("warm.up")
    match_llm_pattern("warm.up")
    hits = sum(loader.match(name) is not None for name in names)
    print(f"catalogue {loader.version}: {loader.get_stats()['total_patterns']} patterns, "
          f"{CALLS} call names, {hits} matched")
    for label, function in [("PatternLoader.match", loader.match),
                            ("match_llm_pattern", match_llm_pattern)]:
        print(f"{label}: {time_per_call(function, names) * 1e6:.2f} µs per call")


if __name__ == "__main__":
    main()

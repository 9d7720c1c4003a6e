"""The preprocessor's artifacts of one text or Python file, worked out with the interpreter's
`re` and the patterns exactly as the preprocessor's description gives them. Tests compare the
extension's output with this on inputs where `re` itself runs in linear time; the benchmark
bench/preprocessor_long_files.py uses the same long single-file cases."""

import hashlib
import re

MARKERS = [
    (r"###\s*(.*?)(?=\n###|\Z)", "markdown_header"),
    (r"PROMPT:\s*(.*?)(?=\n[A-Z]+:|\Z)", "prompt_marker"),
    (r"INSTRUCTION:\s*(.*?)(?=\n[A-Z]+:|\Z)", "instruction_marker"),
    (r"SYSTEM:\s*(.*?)(?=\n[A-Z]+:|\Z)", "system_marker"),
    (r"USER:\s*(.*?)(?=\n[A-Z]+:|\Z)", "user_marker"),
    (r"ASSISTANT:\s*(.*?)(?=\n[A-Z]+:|\Z)", "assistant_marker"),
]
TAGS = [
    (r"<system>(.*?)</system>", "xml_system"),
    (r"<user>(.*?)</user>", "xml_user"),
    (r"<assistant>(.*?)</assistant>", "xml_assistant"),
]
INSTRUCTION_WORDS = ["you are", "assistant", "evaluate", "analyze", "grade", "instruction",
                     "provide", "explain", "answer", "question", "rewritten", "context:",
                     "original question"]
PROMPT_MARKERS = ["PromptTemplate", "ChatPromptTemplate", "SystemMessage", "HumanMessage",
                  "AIMessage", "from_template", "PROMPT:", "INSTRUCTION:", "SYSTEM:", "USER:",
                  "ASSISTANT:", "###", "<system>", "<user>", "<assistant>"]
STDLIB = {"os", "sys", "re", "json", "time", "argparse", "pathlib", "typing", "hashlib",
          "subprocess", "itertools", "functools", "collections", "logging", "math", "random",
          "enum", "dataclasses", "abc", "io", "threading", "multiprocessing", "datetime",
          "urllib", "http", "email", "csv", "sqlite3", "pickle", "base64", "uuid", "shutil",
          "tempfile", "glob", "fnmatch", "stat", "warnings", "traceback"}
DENYLIST = ["FILE_PATHS", "FILE_PATH", "BASE_DIR", "BASE_PATH", "ROOT_DIR", "ROOT_PATH", "API_KEY",
            "API_SECRET", "API_TOKEN", "ACCESS_TOKEN", "SECRET_KEY", "TOKEN", "PASSWORD",
            "CREDENTIALS", "AUTH_TOKEN", "DATABASE_URL", "DB_URL", "CONNECTION_STRING",
            "CONN_STRING", "CONFIG_PATH", "SETTINGS_PATH", "ENV_FILE", "ENV_PATH", "LOG_FILE",
            "LOG_PATH", "OUTPUT_FILE", "OUTPUT_PATH", "__INIT__", "__MAIN__", "__VERSION__",
            "__NAME__", "__FILE__"]
ENDPOINTS = [r"(https?://localhost:\d+[^\s\"']*)", r"(https?://[^\s\"']*api[^\s\"']*)",
             r"(https?://[^\s\"']+\.(?:com|org|net|ai)[^\s\"']*)"]


def sha256_text(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def normalize_text(text):
    return re.sub(r"[.!?,;:\s]+$", "", re.sub(r"\s+", " ", text.lower()))


def compute_hashes(content, normalize=True, template_normalize=False):
    hashes = {"raw_hash": sha256_text(content)}
    if normalize:
        hashes["normalized_hash"] = sha256_text(normalize_text(content))
    if template_normalize:
        template = re.sub(r"\{[^}]+\}", "{VAR}", content)
        template = re.sub(r"\$\{[^}]+\}", "{VAR}", template)
        template = re.sub(r"%\([^)]+\)s", "{VAR}", template)
        hashes["template_normalized_hash"] = sha256_text(template)
    return hashes


def indentation(line):
    return len(line) - len(line.lstrip())


def find_function_context(content, position):
    lines = content.split("\n")
    starts, at = [], 0
    for line in lines:
        starts.append(at)
        at += len(line) + 1
    block = next((k for k, start in enumerate(starts) if start >= position), 0)
    block_indent = indentation(lines[block])
    function = cls = None
    for k in range(block - 1, -1, -1):
        line = lines[k]
        if not line.strip():
            continue
        indent = indentation(line)
        found = re.match(r"\s*def\s+([a-zA-Z_][a-zA-Z0-9_]*)", line)
        if found and indent < block_indent and block_indent >= indent + 4:
            if not any(_closes(lines[j], indent) for j in range(k + 1, block)):
                function = found.group(1)
        found = re.match(r"\s*class\s+([a-zA-Z_][a-zA-Z0-9_]*)", line)
        if found and indent < block_indent:
            body = indent + 4
            if block_indent >= body or any(
                lines[j].strip() and indentation(lines[j]) >= body for j in range(k + 1, block)
            ):
                cls = found.group(1)
    if function and cls:
        return f"{cls}.{function}"
    return function or cls or "__main__"


def _closes(line, def_indent):
    stripped = line.strip()
    if not stripped or indentation(line) > def_indent or stripped.startswith("#"):
        return False
    return (indentation(line) == 0 or stripped.endswith(":")
            or re.match(r"\s*(def|class|if|for|while)\s+", line) is not None)


def find_variable_for_block(content, block_content):
    probe = block_content.strip().split("\n")[0][:60]
    lines = content.split("\n")
    for i in range(len(lines)):
        if probe in "\n".join(lines[i:i + 5]):
            for k in range(max(0, i - 5), i + 1):
                found = (re.match(r"^([A-Z][A-Z0-9_]{2,})\s*=", lines[k])
                         or re.match(r"^(\w+)\s*=\s*(?:ChatPromptTemplate|PromptTemplate)",
                                     lines[k]))
                if found:
                    return found.group(1)
    return None


def extract_prompt_blocks(content, path):
    python = path.endswith(".py")
    taken, blocks = set(), []

    def add(text, label, start, variable=None):
        taken.add(text)
        block = {"path": path, "type": "prompt_block", "content": text, "detected_pattern": label,
                 "function_context": find_function_context(content, start) if python else None}
        if variable is not None:
            block["variable_name"] = variable
        blocks.append(block)

    def take_if_long(text, label, start):
        if len(text) >= 20 and text not in taken:
            add(text, label, start)

    for pattern, label in MARKERS if path.endswith(".md") else MARKERS[1:]:
        for m in re.finditer(pattern, content, re.S | re.M):
            take_if_long(m.group(1).strip(), label, m.start())
    for pattern, label in TAGS:
        for m in re.finditer(pattern, content, re.S | re.I):
            take_if_long(m.group(1).strip(), label, m.start())
    if python:
        for m in re.finditer(r"[\"']{3}(.*?)[\"']{3}", content, re.S):
            text = m.group(1)
            if (len(text) >= 50 and "\n" in text and text not in taken
                    and any(word in text.lower() for word in INSTRUCTION_WORDS)):
                add(text, "triple_quoted_string", m.start())
        for m in re.finditer(r"(\w+)\s*=\s*f([\"'])((?:(?!\2).)*?)\2", content, re.S):
            raw = m.group(3)
            if raw and raw not in taken:
                text = raw.replace("\\n", "\n")
                if text and text not in taken:
                    add(text, "single_line_fstring", m.start(), m.group(1))
        for m in re.finditer(r"PromptTemplate\.from_template\s*\(\s*([\"'])(.+?)\1\s*\)",
                             content, re.S):
            take_if_long(m.group(2).strip(), "quoted_string", m.start())
        for m in re.finditer(r"(\w+)\s*=\s*([\"'])(.+?)\2[^|]*\|[^|]*(?:llm|self\.llm)",
                             content, re.S):
            take_if_long(m.group(3).strip(), "quoted_string", m.start())
    return dedupe_prompt_blocks(blocks)


def dedupe_prompt_blocks(blocks):
    chosen = {}
    for block in blocks:
        name, context = block.get("variable_name"), block.get("function_context")
        identity = ".".join(part for part in (context, name) if part)
        key = (block["path"], identity or block["detected_pattern"],
               sha256_text(normalize_text(block["content"])))
        if key not in chosen or (block["detected_pattern"] == "triple_quoted_string"
                                 and chosen[key]["detected_pattern"] != "triple_quoted_string"):
            chosen[key] = block
    return [block for block in blocks if block in chosen.values()]


def extract_symbolic_hints(content, path, file_type):
    name = re.split(r"[/\\]", path.rstrip("/\\"))[-1]
    python = path.endswith(".py")
    hints = {"file_name": name.rsplit(".", 1)[0] if "." in name.lstrip(".") else name,
             "repo_relative_path": path,
             "module_name": name[:-3] if python else "",
             "dotted_module_path": path.replace("/", ".").replace("\\", ".")[:-3].lstrip(".")
             if python else "",
             "variable_names": [], "function_names": [], "prompt_keywords": [],
             "function_context": None, "qualified_var": None}
    if file_type in ("prompt_block", "python_file"):
        for pattern, flags in [(r"([A-Z][A-Z0-9_]{2,})\s*=\s*PromptTemplate", 0),
                               (r"([A-Z][A-Z0-9_]{2,})\s*=\s*ChatPromptTemplate", 0),
                               (r"([a-zA-Z_][a-zA-Z0-9_]*)\s*=\s*PromptTemplate", 0),
                               (r"^([A-Z][A-Z0-9_]{2,})\s*=", re.M)]:
            hints["variable_names"] += re.findall(pattern, content, flags)
    if python:
        hints["function_names"] = (
            re.findall(r"^\s*def\s+([a-zA-Z_][a-zA-Z0-9_]*)\s*\(", content, re.M)
            + re.findall(r"^\s*class\s+([A-Z][a-zA-Z0-9_]*)\s*[:\(]", content, re.M))
    hints["prompt_keywords"] = [marker for marker in PROMPT_MARKERS if marker in content]
    if hints["variable_names"] and hints["module_name"]:
        hints["qualified_var"] = hints["module_name"] + "." + hints["variable_names"][0]
    for key in ("variable_names", "function_names", "prompt_keywords"):
        hints[key] = sorted(set(hints[key]))
    return hints


def dependency_record(content, path, hints):
    names = re.findall(r"^\s*import\s+([a-zA-Z_][a-zA-Z0-9_\.]*)", content, re.M)
    names += re.findall(r"^\s*from\s+([a-zA-Z_][a-zA-Z0-9_\.]*)\s+import", content, re.M)
    names = list(dict.fromkeys(names))
    if not names:
        return None
    record = {"path": path, "symbol_hints": hints, "config_keys": [], "dependencies": names,
              "dependencies_stdlib_flags": [n.split(".")[0] in STDLIB for n in names],
              "entities": [], "compliance_tags": [], "type": "dependency_extraction",
              "hashes": compute_hashes("\n".join(names), normalize=False)}
    model = (re.search(r"Settings\s*\.\s*llm\s*=\s*OpenAI\s*\(\s*model\s*=\s*[\"']([\w\-]+)[\"']",
                       content)
             or re.search(r"[\"']model[\"']\s*:\s*[\"']([^\"']+)[\"']", content))
    if model:
        record["model_hint"] = model.group(1)
    for pattern in ENDPOINTS:
        if endpoint := re.search(pattern, content):
            url = endpoint.group(1)
            record["llm_endpoint"] = url
            for part, provider in ((":11434", "ollama"), ("openai.com", "openai"),
                                   ("anthropic.com", "anthropic")):
                if part in url:
                    record["llm_provider_hint"] = provider
                    break
            break
    references = re.findall(r"load_prompts_md\s*\(\s*[\"']([^\"']+)[\"']\s*\)", content)
    if re.search(r"load_prompts_md\s*\(\s*\)", content):
        default = re.search(r"def\s+load_prompts_md\s*\([^)]*=\s*[\"']([^\"']+)[\"']", content)
        references += [default.group(1)] if default else []
    if references:
        record["references_files"] = references
    return record


def extract_artifacts_from_content(path, content, file_type):
    """For a "text_file" or "python_file" that is no Markdown prompt file."""
    assert file_type in ("text_file", "python_file")
    hints = extract_symbolic_hints(content, path, file_type)
    python = path.endswith(".py")
    artifacts = []
    for block in extract_prompt_blocks(content, path):
        block_hints = dict(hints)
        variable = block.get("variable_name") or find_variable_for_block(content, block["content"])
        if variable:
            block_hints["variable_names"] = [variable]
            if block_hints["module_name"]:
                block_hints["qualified_var"] = f"{block_hints['module_name']}.{variable}"
        if block["function_context"]:
            block_hints["function_context"] = block["function_context"]
        artifacts.append({"path": path, "symbol_hints": block_hints, "config_keys": [],
                          "dependencies": [], "entities": [], "compliance_tags": [],
                          "type": "prompt_block", "detected_pattern": block["detected_pattern"],
                          "hashes": compute_hashes(block["content"], True, python)})
    if file_type == "python_file" and (record := dependency_record(content, path, hints)):
        artifacts.append(record)
    return without_denied_and_repeated_prompts(artifacts)


def is_denylisted(name):
    return bool(name) and any(member in name.upper() for member in DENYLIST)


def without_denied_and_repeated_prompts(artifacts):
    seen, kept = set(), []
    for artifact in artifacts:
        if artifact["type"] == "prompt_block":
            hints = artifact.get("symbol_hints") or {}
            qualified = hints.get("qualified_var") or ""
            if any(is_denylisted(name) for name in hints.get("variable_names") or []):
                continue
            if qualified and is_denylisted(qualified.rsplit(".", 1)[-1]):
                continue
            key = (artifact["path"], qualified or hints.get("function_context") or "unknown",
                   artifact["hashes"].get("normalized_hash"))
            if key in seen:
                continue
            seen.add(key)
        kept.append(artifact)
    return kept


def repeated(unit, size):
    return (unit * (size // len(unit) + 1))[:size]


def long_file_cases(size, unit=None):
    """Single files each holding one match of `size` characters, by name: (path, text), made
    of `unit` repeated or, by default, of fillers without long runs of word characters: on such
    runs `re` itself retries the name patterns from every character and takes quadratic time."""
    words = repeated(unit or "the quick brown fox jumps over the lazy dog. " * 2 + "\n", size)
    return {
        "USER marker": ("transcript.txt", "USER: " + words),
        "### section": ("notes.md", "### Section\n" + words),
        "triple-quoted string": (
            "agent.py", 'import os\nPROMPT = """You are a careful assistant.\n' + words + '"""\n'),
        "endpoint decorator": (
            "server.py",
            'import fastapi\napp = fastapi.FastAPI()\n@app.post("https://example.com/'
            + repeated(unit or "v1/", size) + '")\ndef handle():\n    return 1\n'),
        "Settings model": (
            "llm.py",
            "import os\nSettings.llm = OpenAI(model='" + repeated(unit or "gpt-4-", size) + "')\n"),
    }

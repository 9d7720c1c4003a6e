"""The source-analysis module as introspection shows it: the annotation texts of its functions
and methods, the layout of its visitor classes, and the names the module holds."""

import ast
import inspect
import pydoc

import pytest

from kestrun.scanner.core import ast_scanner

RECORDS = "List[Dict[str, Any]]"

# The declaration line of each function and method, as the module declares it.
DECLARED = {
    "extract_signatures_from_file": f"extract_signatures_from_file(file_path: str) -> {RECORDS}",
    "scan_directory": f"scan_directory(directory_path: str) -> {RECORDS}",
    "detect_workflow_patterns": (
        f"detect_workflow_patterns(detections: {RECORDS}, contexts: {RECORDS}) -> {RECORDS}"),
    "build_call_graph": (
        "build_call_graph(detections: List[dict], workflows: List[dict], contexts: List[dict])"
        " -> dict"),
    "_infer_role_from_call_type": (
        "_infer_role_from_call_type(call_type: str, callee: str = '') -> str"),
    "_infer_data_flow_edges": (
        "_infer_data_flow_edges(detections: List[dict], edges: List[dict], edge_set: set)"),
    "_classify_workflow": (
        "_classify_workflow(roles: List[str], context_name: str, file_path: str,"
        " functions: Set[str]) -> str"),
    "format_output": f"format_output(results: {RECORDS}, format_type: str = 'jsonl') -> str",
    "_format_global_graph_pretty": (
        "_format_global_graph_pretty(global_graph: Dict[str, Any]) -> str"),
    "run_scanner": (
        "run_scanner(repo_path: str, output_path: str, global_mode: bool = True,"
        " global_emit: str = 'all', output_format: str = 'jsonl', verbose: bool = False) -> str"),
    "ASTScanner.__init__": "__init__(self, file_path: str, source: str)",
    "ASTScanner.scan_source": f"scan_source(self) -> {RECORDS}",
    "ASTScanner.visit_Call": "visit_Call(self, node: ast.Call) -> None",
    "ASTScanner.extract_call_arguments": (
        "extract_call_arguments(self, node: ast.Call) -> Dict[str, Any]"),
    "ASTScanner.get_last_pattern_result": (
        "get_last_pattern_result(self) -> Optional['LLMDetectionResult']"),
    "ASTScanner.extract_metadata": (
        "extract_metadata(self, detections: list, args_data: list, source_code: str) -> list"),
    "FileWalker.walk_python_files": "walk_python_files(root_path: str) -> List[str]",
    "FeatureSignatureExtractor.extract_context": (
        f"extract_context(self, signatures: {RECORDS}, source: str) -> {RECORDS}"),
    "FeatureSignatureExtractor.visit_Module": "visit_Module(self, node: ast.Module) -> None",
    "GlobalAnalyzer.__init__": (
        "__init__(self, root_path: str, emit_signatures: bool = False, emit_context: bool = True,"
        " emit_detections: bool = True, emit_workflow: bool = True, emit_callgraph: bool = True,"
        " emit_metadata: bool = True)"),
    "GlobalAnalyzer._index_imports": (
        "_index_imports(self, file_path: Path, source_code: str,"
        " repo_relative_path: Optional[str] = None)"),
    "GlobalAnalyzer.scan_all": (
        "scan_all(self, emit_mode: str = 'all') -> Union[Dict[str, Any], List[Dict[str, Any]]]"),
    "GlobalAnalyzer._extract_prompt_content": (
        "_extract_prompt_content(self, value_node: ast.AST, source: str) -> str"),
}

SCANNER_METHODS = [
    "__init__", "scan_source", "visit_Import", "visit_ImportFrom", "visit_ClassDef",
    "visit_FunctionDef", "visit_AsyncFunctionDef", "visit_If", "_detect_streamlit_handler",
    "_get_call_name", "_extract_first_string_arg", "_extract_nested_variables",
    "extract_call_arguments", "visit_Call", "visit_Assign", "_extract_prompt_from_value",
    "_extract_prompts_from_kwargs", "_extract_call_info", "_get_full_attribute_name",
    "_match_llm_pattern", "_match_llm_pattern_legacy", "get_last_pattern_result",
    "_match_http_llm_endpoint", "_check_tool_decorators", "_get_decorator_name",
    "_is_tool_decorator", "_match_tool_constructor", "_match_tool_registration",
    "_match_tool_invocation", "_match_validation", "_match_agent_constructor",
    "_match_task_constructor", "_match_crew_constructor", "_match_orchestration_call",
    "_match_agent_invocation", "_match_graph_invocation", "_infer_method_role",
    "_get_enclosing_context", "_generate_feature_id", "extract_metadata",
    "_build_line_to_node_map", "_extract_llm_metadata", "_extract_prompt_metadata",
    "_extract_prompt_from_node", "_infer_prompt_role_from_text", "_analyze_messages_list",
    "_extract_retriever_metadata", "_extract_vectorstore_schema", "_extract_validator_metadata",
    "_extract_rubric_prompt_variables", "_extract_tool_metadata", "_is_validator_function",
    "_dict_to_string", "_node_to_string",
]
EXTRACTOR_METHODS = [
    "__init__", "extract_from_source", "extract_context", "visit_Module", "visit_ClassDef",
    "visit_FunctionDef", "visit_AsyncFunctionDef", "_visit_function", "_get_current_qualname",
    "_decorator_names", "_parse_args", "_get_return_annotation", "_ast_to_str",
    "_first_line_docstring", "_extract_module_name", "_normalize_qualified_name", "_hash_id",
    "_extract_imports", "_extract_comments_before", "_infer_role",
]

MODULE_NAMES = {
    "argparse", "ast", "hashlib", "json", "logging", "os", "re", "sys", "Path", "Any", "Dict",
    "List", "Optional", "Set", "Union", "LLMDetectionResult", "get_pattern_loader",
    "match_llm_pattern", "PATTERN_LOADER_AVAILABLE", "logger", "LLM_PATTERNS",
    "LLM_CONFIG_METHODS", "STREAMLIT_EVENT_PATTERNS", "TOOL_DECORATOR_PATTERNS",
    "TOOL_CONSTRUCTOR_PATTERNS", "TOOL_REGISTRATION_PATTERNS", "TOOL_INVOCATION_METHODS",
    "AGENT_CONSTRUCTOR_PATTERNS", "TASK_CONSTRUCTOR_PATTERNS", "CREW_CONSTRUCTOR_PATTERNS",
    "MULTI_AGENT_ORCHESTRATION_METHODS", "AGENT_INVOCATION_METHODS", "VALIDATION_PATTERNS",
    "SKIP_DIRS", "SKIP_FILES", "ASTScanner", "FileWalker", "FeatureSignatureExtractor",
    "extract_signatures_from_file", "extract_signatures_from_directory",
    "extract_context_from_file", "extract_context_from_directory", "scan_file",
    "scan_directory", "detect_workflow_patterns", "build_call_graph",
    "_infer_node_type_from_context", "_infer_node_type_from_detection",
    "_infer_role_from_call_type", "_normalize_node_name", "_categorize_edge_type",
    "_get_edge_label_from_workflow", "_infer_data_flow_edges", "_extract_edge_evidence",
    "_generate_graph_summary", "_classify_workflow", "extract_metadata_from_file",
    "extract_metadata_from_directory", "GlobalAnalyzer", "format_output",
    "_format_global_graph_pretty", "run_scanner", "main",
}


def member(name):
    owner, _, attribute = name.rpartition(".")
    return getattr(getattr(ast_scanner, owner), attribute) if owner else getattr(ast_scanner, name)


@pytest.mark.parametrize("name, declared", DECLARED.items(), ids=list(DECLARED))
def test_documentation_leads_with_the_declaration(name, declared):
    function = member(name)
    assert function.__doc__.splitlines()[0] == declared
    assert declared in pydoc.render_doc(function)


def test_main_declares_nothing():
    assert ast_scanner.main.__doc__ is None
    assert str(inspect.signature(ast_scanner.main)) == "()"


@pytest.mark.parametrize("cls, methods", [
    (ast_scanner.ASTScanner, SCANNER_METHODS),
    (ast_scanner.FeatureSignatureExtractor, EXTRACTOR_METHODS),
], ids=["ASTScanner", "FeatureSignatureExtractor"])
def test_visitor_class_holds_its_own_methods(cls, methods):
    assert cls.__mro__ == (cls, ast.NodeVisitor, object)
    own = vars(cls)
    # The last entry guards the helpers that a subclass may not replace.
    assert [name for name in own if name not in ("__module__", "__doc__")] == [
        *methods, "__init_subclass__"]
    assert all(callable(own[name]) for name in methods)


def test_module_holds_only_its_own_names():
    assert {name for name in vars(ast_scanner) if not name.startswith("__")} == MODULE_NAMES


@pytest.mark.parametrize("make, fields", [
    (lambda: ast_scanner.ASTScanner("pkg/m.py", "x = 1\n"),
     ["file_path", "source", "detections", "scope_stack", "imports", "current_class"]),
    (lambda: ast_scanner.FeatureSignatureExtractor("pkg/m.py"),
     ["file_path", "signatures", "_qualname_stack", "_module_name"]),
], ids=["ASTScanner", "FeatureSignatureExtractor"])
def test_instances_hold_only_their_fields(make, fields):
    instance = make()
    assert list(vars(instance)) == fields
    if isinstance(instance, ast_scanner.ASTScanner):
        instance.scan_source()
        instance.extract_metadata(instance.detections, [], instance.source)
    else:
        instance.extract_from_source("class A:\n    def f(self):\n        pass\n")
    assert list(vars(instance)) == fields


def test_subclass_keeps_the_methods_and_its_own_state():
    class Counting(ast_scanner.ASTScanner):
        def __init__(self, file_path, source):
            super().__init__(file_path, source)
            self.scans = 0

        def scan_source(self):
            self.scans += 1
            return super().scan_source()

    source = "import openai\nopenai.ChatCompletion.create(model='m')\n"
    scanner = Counting("m.py", source)
    records = scanner.scan_source()
    assert scanner.scans == 1 and records is scanner.detections
    assert list(vars(scanner)) == [
        "file_path", "source", "detections", "scope_stack", "imports", "current_class", "scans",
        "_last_pattern_result"]
    assert [(record["call_type"], record["library"]) for record in records] == [
        ("llm.call", "openai")]
    assert isinstance(scanner, ast.NodeVisitor)

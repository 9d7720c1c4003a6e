"""What introspection shows of every public module: the module's own name, and each function's
signature with the parameter names and defaults its module defines."""

import abc
import importlib
import inspect
import pickle
import pydoc
import typing
import weakref

import pytest

SIGNATURES = {
    "kestrun.scanner.core.pattern_loader": {
        "PatternLoader.__init__": "(project_root=None, config_file=None, extra_patterns=None)",
        "PatternLoader._load_all_patterns": "()",
        "PatternLoader._load_yaml_file": "(path, source)",
        "PatternLoader._load_kestrunrc_patterns": "(path)",
        "PatternLoader._merge_patterns": "(data, source)",
        "PatternLoader._load_fallback_patterns": "()",
        "PatternLoader._build_alias_map": "()",
        "PatternLoader.match": "(call_string)",
        "PatternLoader._calculate_specificity": "(pattern, match_string)",
        "PatternLoader._resolve_inheritance": "(provider_pattern, call_string)",
        "PatternLoader._check_provider_patterns": "(provider_pattern, call_string)",
        "PatternLoader._get_tracing_support": "(provider_pattern, resolved_provider)",
        "PatternLoader.get_provider": "(name)",
        "PatternLoader.list_providers": "(category=None)",
        "PatternLoader.get_tracing_supported_providers": "()",
        "PatternLoader.get_stats": "()",
        "get_pattern_loader": "(project_root=None, reload=False)",
        "match_llm_pattern": "(call_string)",
    },
    "kestrun.scanner.core.ast_scanner": {
        "ASTScanner.__init__": "(file_path, source)",
        "ASTScanner.scan_source": "()",
        "ASTScanner.visit_Import": "(node)",
        "ASTScanner.visit_ImportFrom": "(node)",
        "ASTScanner.visit_ClassDef": "(node)",
        "ASTScanner.visit_FunctionDef": "(node)",
        "ASTScanner.visit_AsyncFunctionDef": "(node)",
        "ASTScanner.visit_If": "(node)",
        "ASTScanner._detect_streamlit_handler": "(node)",
        "ASTScanner._get_call_name": "(node)",
        "ASTScanner._extract_first_string_arg": "(call_node)",
        "ASTScanner._extract_nested_variables": "(node, variables)",
        "ASTScanner.extract_call_arguments": "(node)",
        "ASTScanner.visit_Call": "(node)",
        "ASTScanner.visit_Assign": "(node)",
        "ASTScanner._extract_prompt_from_value": "(node)",
        "ASTScanner._extract_prompts_from_kwargs": "(node, constructor_name)",
        "ASTScanner._extract_call_info": "(node)",
        "ASTScanner._get_full_attribute_name": "(node)",
        "ASTScanner._match_llm_pattern": "(call_string)",
        "ASTScanner._match_llm_pattern_legacy": "(call_string)",
        "ASTScanner.get_last_pattern_result": "()",
        "ASTScanner._match_http_llm_endpoint": "(call_string, arguments)",
        "ASTScanner._check_tool_decorators": "(node)",
        "ASTScanner._get_decorator_name": "(decorator)",
        "ASTScanner._is_tool_decorator": "(decorator_name)",
        "ASTScanner._match_tool_constructor": "(call_string)",
        "ASTScanner._match_tool_registration": "(call_string)",
        "ASTScanner._match_tool_invocation": "(call_string)",
        "ASTScanner._match_validation": "(call_string)",
        "ASTScanner._match_agent_constructor": "(call_string)",
        "ASTScanner._match_task_constructor": "(call_string)",
        "ASTScanner._match_crew_constructor": "(call_string)",
        "ASTScanner._match_orchestration_call": "(call_string)",
        "ASTScanner._match_agent_invocation": "(call_string)",
        "ASTScanner._match_graph_invocation": "(call_string)",
        "ASTScanner._infer_method_role": "(full_call, callee)",
        "ASTScanner._get_enclosing_context": "()",
        "ASTScanner._generate_feature_id": "(file_path, line, callee)",
        "ASTScanner.extract_metadata": "(detections, args_data, source_code)",
        "ASTScanner._build_line_to_node_map": "(tree)",
        "ASTScanner._extract_llm_metadata": "(line, line_to_nodes, arg_data, source_code)",
        "ASTScanner._extract_prompt_metadata": "(call_node)",
        "ASTScanner._extract_prompt_from_node": "(node)",
        "ASTScanner._infer_prompt_role_from_text": "(text)",
        "ASTScanner._analyze_messages_list": "(messages_node)",
        "ASTScanner._extract_retriever_metadata": "(line, line_to_nodes, arg_data, source_code)",
        "ASTScanner._extract_vectorstore_schema": "(line, line_to_nodes, source_code)",
        "ASTScanner._extract_validator_metadata": (
            "(line, line_to_nodes, arg_data, source_code, function_context)"
        ),
        "ASTScanner._extract_rubric_prompt_variables": "(line, source_code)",
        "ASTScanner._extract_tool_metadata": "(line, line_to_nodes, arg_data, source_code)",
        "ASTScanner._is_validator_function": "(func_name)",
        "ASTScanner._dict_to_string": "(dict_node)",
        "ASTScanner._node_to_string": "(node)",
        "FileWalker.walk_python_files": "(root_path)",
        "extract_signatures_from_file": "(file_path)",
        "extract_signatures_from_directory": "(directory_path)",
        "extract_context_from_file": "(file_path)",
        "extract_context_from_directory": "(directory_path)",
        "scan_file": "(file_path)",
        "scan_directory": "(directory_path)",
        "extract_metadata_from_file": "(file_path)",
        "extract_metadata_from_directory": "(directory_path)",
        "FeatureSignatureExtractor.__init__": "(file_path)",
        "FeatureSignatureExtractor.extract_from_source": "(source)",
        "FeatureSignatureExtractor.extract_context": "(signatures, source)",
        "FeatureSignatureExtractor.visit_Module": "(node)",
        "FeatureSignatureExtractor.visit_ClassDef": "(node)",
        "FeatureSignatureExtractor.visit_FunctionDef": "(node)",
        "FeatureSignatureExtractor.visit_AsyncFunctionDef": "(node)",
        "FeatureSignatureExtractor._visit_function": "(node, is_async)",
        "FeatureSignatureExtractor._get_current_qualname": "()",
        "FeatureSignatureExtractor._decorator_names": "(decorator_list)",
        "FeatureSignatureExtractor._parse_args": "(args_node)",
        "FeatureSignatureExtractor._get_return_annotation": "(node)",
        "FeatureSignatureExtractor._ast_to_str": "(node)",
        "FeatureSignatureExtractor._first_line_docstring": "(node)",
        "FeatureSignatureExtractor._extract_module_name": "(file_path)",
        "FeatureSignatureExtractor._normalize_qualified_name": "(qualified_name)",
        "FeatureSignatureExtractor._hash_id": "(file_path, lineno, qualname)",
        "FeatureSignatureExtractor._extract_imports": "(tree)",
        "FeatureSignatureExtractor._extract_comments_before": "(source_lines, lineno)",
        "FeatureSignatureExtractor._infer_role": "(sig, source)",
        "detect_workflow_patterns": "(detections, contexts)",
        "build_call_graph": "(detections, workflows, contexts)",
        "_infer_node_type_from_context": "(ctx)",
        "_infer_node_type_from_detection": "(det)",
        "_infer_role_from_call_type": "(call_type, callee='')",
        "_normalize_node_name": "(qualified_name)",
        "_categorize_edge_type": "(label)",
        "_get_edge_label_from_workflow": "(source_type, target_type, wf_edges)",
        "_infer_data_flow_edges": "(detections, edges, edge_set)",
        "_extract_edge_evidence": "(source, target)",
        "_generate_graph_summary": "(nodes, edges, workflows)",
        "_classify_workflow": "(roles, context_name, file_path, functions)",
        "GlobalAnalyzer.__init__": (
            "(root_path, emit_signatures=False, emit_context=True, emit_detections=True, "
            "emit_workflow=True, emit_callgraph=True, emit_metadata=True)"
        ),
        "GlobalAnalyzer.collect_files": "()",
        "GlobalAnalyzer._get_relative_module_path": "(file_path)",
        "GlobalAnalyzer._index_symbols": (
            "(file_path, detections, contexts, source_code, repo_relative_path=None)"
        ),
        "GlobalAnalyzer._index_imports": "(file_path, source_code, repo_relative_path=None)",
        "GlobalAnalyzer._index_constants": "(file_path, source_code, repo_relative_path=None)",
        "GlobalAnalyzer.scan_all": "(emit_mode='all')",
        "GlobalAnalyzer._resolve_cross_file_references": "()",
        "GlobalAnalyzer._infer_edge_label": "(call_type, target_role)",
        "GlobalAnalyzer._merge_graphs": "()",
        "GlobalAnalyzer._deduplicate_edges": "(edges)",
        "GlobalAnalyzer._link_and_hash_prompts": "(merged_graph)",
        "GlobalAnalyzer._detect_prompt_role": "(context, prompt_name)",
        "GlobalAnalyzer._extract_prompt_content": "(value_node, source)",
        "GlobalAnalyzer._build_global_stages": "(merged_graph, emit_mode)",
        "format_output": "(results, format_type='jsonl')",
        "_format_global_graph_pretty": "(global_graph)",
        "run_scanner": (
            "(repo_path, output_path, global_mode=True, global_emit='all', output_format='jsonl', "
            "verbose=False)"
        ),
        "main": "()",
    },
    "kestrun.scanner.core.gitingest_preprocessor": {
        "_get_debug_mode": "()",
        "_debug_print": "(message)",
        "is_denylisted_identifier": "(variable_name)",
        "sha256_text": "(text)",
        "normalize_text": "(text)",
        "compute_hashes": "(content, normalize=True, template_normalize=False)",
        "parse_gitingest_output": "(txt_path)",
        "classify_file_type": "(file_path)",
        "extract_prompt_blocks": "(content, file_path)",
        "dedupe_prompt_blocks": "(artifacts)",
        "split_markdown_prompt_sections": "(content)",
        "extract_config_keys": "(content, file_path)",
        "extract_schema_entities": "(content, file_path)",
        "extract_dependencies": "(content, file_path)",
        "extract_compliance_tags": "(content, file_path)",
        "extract_symbolic_hints": "(content, file_path, file_type)",
        "find_function_context": "(content, block_start_pos)",
        "find_variable_for_block": "(content, block_content)",
        "extract_artifacts_from_content": "(file_path, content)",
        "write_output_json": "(output_path, data)",
        "run_preprocessor": "(input_path, output_path)",
        "main": "()",
    },
    "kestrun.scanner.core.merger": {
        "load_ast_nodes": "(ast_path)",
        "_normalize_ast_node": "(node)",
        "load_git_artifacts": "(gitingest_path)",
        "normalize_path": "(path)",
        "normalize_symbol": "(symbol)",
        "norm_repo_path": "(p)",
        "same_path": "(a, b)",
        "path_match": "(ast_path, git_path)",
        "artifact_key": "(art)",
        "prefer_triple_quoted": "(a, b)",
        "symbol_match": "(ast_node, artifact)",
        "function_match": "(ast_node, artifact)",
        "hash_agree": "(ast_node, artifact)",
        "section_match": "(ast_node, artifact)",
        "is_non_prompt": "(artifact)",
        "build_artifact_indices": "(artifacts)",
        "link_candidates": "(ast_node, artifacts, path_index, symbol_index)",
        "choose_best_links": "(candidates)",
        "validate_links": "(links, ast_nodes, artifacts)",
        "merge": "(ast_nodes, gitingest_data, ast_source, gitingest_source)",
        "run_merger": "(ast_path, git_path, output_path)",
        "main": "()",
    },
    "kestrun.scanner.core.stage1_classifier": {
        "_infer_flags_from_nodes": "(feature_nodes, links)",
        "_determine_feature_kind": "(flags)",
        "classify_feature": "(feature_nodes, links, pulled_helper_count=0)",
        "_feature_key_from_node": "(node)",
        "classify_all_features": "(merged_data)",
        "run_classifier": "(context_path, output_path)",
        "main": "()",
    },
    "kestrun.common.config": {
        "get_config_path": "()",
        "find_config_file": "(start_path=None)",
        "load_config_file": "(config_path=None)",
        "get_config": "(config_file=None, **overrides)",
        "ensure_output_dirs": "(config=None)",
        "should_upload": "(config)",
        "get_intelligence_message": "()",
        "save_config": "(config=None, path=None)",
    },
    "kestrun.common.http": {
        "HTTPClient.__init__": (
            "(base_url, api_key=None, timeout=300, user_agent='kestrun-sdk/1.0.0')"
        ),
        "HTTPClient.request": (
            "(method, endpoint, json=None, params=None, files=None, headers=None, timeout=None)"
        ),
        "HTTPClient.get": "(endpoint, **kwargs)",
        "HTTPClient.post": "(endpoint, **kwargs)",
        "HTTPClient.put": "(endpoint, **kwargs)",
        "HTTPClient.patch": "(endpoint, **kwargs)",
        "HTTPClient.delete": "(endpoint, **kwargs)",
        "HTTPClient.post_raw": "(endpoint, json=None, params=None, timeout=None)",
        "HTTPClient._handle_response": "(response)",
        "HTTPClient.close": "()",
        "make_request": "(method, url, headers=None, json_data=None, files=None, timeout=30)",
    },
    "kestrun.common.project_context": {
        "_run_git_command": "(args, cwd=None)",
        "_is_git_repo": "(path=None)",
        "_get_git_root": "(path=None)",
        "_get_commit_sha": "(path=None)",
        "_get_branch_name": "(path=None)",
        "_get_remote_url": "(path=None)",
        "_is_dirty": "(path=None)",
        "_get_git_context": "(path=None)",
        "_should_include_in_fingerprint": "(path, name)",
        "_get_repo_fingerprint": "(repo_path, max_depth=3)",
        "_normalize_remote_url": "(url)",
        "_generate_customer_project_id": "(remote_url=None, fingerprint=None, project_root=None)",
        "_get_state_dir": "(project_root)",
        "_get_state_file_path": "(project_root)",
        "read_kestrun_state": "(project_root)",
        "write_kestrun_state": "(project_root, state)",
        "update_scan_state": (
            "(project_root, scan_version_id, commit_sha=None, repo_path=None, git_root=None)"
        ),
        "get_latest_scan_id": "(project_root)",
        "get_latest_scan_version_id": "(project_root)",
        "get_customer_project_context": "(path=None, customer_project_id_override=None)",
        "_get_debug_mode": "()",
        "_debug_print": "(message)",
        "show_dirty_state_warning": "(context='trace')",
        "show_no_scan_warning": "()",
    },
    "kestrun.scanner.pipeline": {
        "_log": "(message, verbose=False, required_verbose=False)",
        "run_local_pipeline": "(repo_path, output_dir, verbose=False)",
        "run_ast_scanner": "(repo_path, output_dir, verbose=False)",
        "extract_customer_prompts": "(ast_file, output_dir, verbose=False)",
        "run_gitingest": "(repo_path, output_dir, verbose=False)",
        "run_gitingest_preprocessor": "(gitingest_file, output_dir, verbose=False)",
        "run_merger": "(ast_file, gitingest_file, output_dir, verbose=False)",
        "run_stage1_classifier": "(context_file, output_dir, verbose=False)",
    },
    "kestrun.scanner.scanner": {
        "ScanResult.__init__": (
            "(status, project_name, scan_id, local_output_dir, files_generated, files_uploaded, "
            "upload_response=None, error=None)"
        ),
        "ScanResult.to_dict": "()",
        "KestrunScanner.__init__": "(project_name=None, _config=None, **kwargs)",
        "KestrunScanner.configure": (
            "(api_key=None, project_name=None, backend_url=None, local_output_dir=None, "
            "kestrun_intelligence=None, environment=None, debug=None, verbose=False)"
        ),
        "KestrunScanner._log": "(message)",
        "KestrunScanner._ensure_configured": "()",
        "KestrunScanner._generate_scan_id": "()",
        "KestrunScanner.scan": "(repo_path, skip_upload=False)",
        "KestrunScanner._run_local_pipeline": "(repo_path, output_dir)",
        "KestrunScanner._write_scan_context": "(output_dir, scan_id, repo_path)",
        "KestrunScanner._upload_files": "(scan_id, output_dir, files)",
    },
    "kestrun.scanner.commands": {
        "add_scanner_commands": "(subparsers)",
        "cmd_scan": "(args)",
        "run_scan": "(args, config)",
    },
    "kestrun.eval.client": {
        "KestrunEvalClient.__init__": (
            "(api_key=None, project_name=None, base_url=None, timeout=300, openai_api_key=None, "
            "_config=None)"
        ),
        "KestrunEvalClient._resolve_project_id": "(project_name, refresh=False)",
        "KestrunEvalClient.list_projects": "()",
        "KestrunEvalClient.close": "()",
        "KestrunEvalClient.validate_auth": "()",
        "KestrunEvalClient.evaluate": (
            "(dataset, metrics, project_name=None, run_name=None, metadata=None, "
            "openai_api_key=None)"
        ),
        "KestrunEvalClient.evaluate_trace": (
            "(trace, metrics, project_name=None, run_name=None, metadata=None, "
            "openai_api_key=None)"
        ),
        "KestrunEvalClient.get_run": "(run_id)",
        "KestrunEvalClient.get_run_result": "(run_id)",
        "KestrunEvalClient.get_run_metrics": "(run_id)",
        "KestrunEvalClient.get_run_items": "(run_id, page=1, page_size=20)",
        "KestrunEvalClient.get_item_detail": "(run_id, item_id)",
        "KestrunEvalClient.get_trends": "(project_id, period='last_7_days', metrics=None)",
        "KestrunEvalClient.compare_runs": "(run_ids)",
        "KestrunEvalClient.create_project": "(name, key=None, model_name=None)",
        "KestrunEvalClient.list_metric_templates": "()",
        "KestrunEvalClient.list_project_metrics": "(project_name=None)",
        "KestrunEvalClient.add_project_metric": (
            "(metric_key, display_name, project_name=None, template_id=None, "
            "value_type='numeric', default_weight=1.0)"
        ),
        "KestrunEvalClient.get_project_stats": "(project_name=None)",
        "KestrunEvalClient.evaluate_async": (
            "(dataset, metrics, project_name=None, run_name=None, metadata=None, "
            "openai_api_key=None)"
        ),
        "KestrunEvalClient.get_job_status": "(job_id)",
        "KestrunEvalClient.cancel_job": "(job_id)",
        "JobHandle.__init__": "(client, job_id, job_type, total_items, _completed_result=None)",
        "JobHandle.status": "()",
        "JobHandle.is_running": "()",
        "JobHandle.is_completed": "()",
        "JobHandle.cancel": "()",
        "JobHandle.result": "()",
        "JobHandle.wait": "(poll_interval=2.0, timeout=None, on_progress=None)",
    },
}

CASES = [(module, name, expected) for module, names in SIGNATURES.items()
         for name, expected in names.items()]


def member_of(module_name, name):
    """The function, or the class and its method, that `name` stands for."""
    module = importlib.import_module(module_name)
    owner_name, _, attribute = name.rpartition(".")
    if not owner_name:
        return None, getattr(module, name)
    owner = getattr(module, owner_name)
    return owner, getattr(owner, attribute)


@pytest.mark.parametrize("module_name, name, expected", CASES,
                         ids=[f"{module}:{name}" for module, name, _ in CASES])
def test_signature_has_the_names_and_defaults(module_name, name, expected):
    owner, member = member_of(module_name, name)
    signature = inspect.signature(member)
    parameters = list(signature.parameters.values())
    attribute = name.rpartition(".")[2]
    if owner is not None and not isinstance(inspect.getattr_static(owner, attribute),
                                            staticmethod):
        assert parameters[0].name == "self"
        parameters = parameters[1:]
    assert str(signature.replace(parameters=parameters)) == expected


@pytest.mark.parametrize("module_name", SIGNATURES)
def test_module_goes_by_its_public_name(module_name):
    module = importlib.import_module(module_name)
    assert module.__name__ == module_name
    title = pydoc.render_doc(module, "Help on %s:").splitlines()[0]
    assert title.startswith(f"Help on module {module_name} ")
    functions = {name for name, value in vars(module).items()
                 if inspect.isroutine(value) and value.__module__ == module_name}
    assert functions == {name for name in SIGNATURES[module_name] if "." not in name}
    for name in {name.partition(".")[0] for name in SIGNATURES[module_name] if "." in name}:
        cls = getattr(module, name)
        assert cls.__module__ == module_name
        assert pickle.loads(pickle.dumps(cls)) is cls


@pytest.mark.parametrize("module_name, name", [(module, name) for module, name, _ in CASES],
                         ids=[f"{module}:{name}" for module, name, _ in CASES])
def test_callable_answers_introspection_as_a_def_does(module_name, name):
    _, function = member_of(module_name, name)
    assert function.__module__ == module_name
    assert typing.get_type_hints(function) == {}
    assert weakref.ref(function)() is function
    assert pickle.loads(pickle.dumps(function)) is function
    function.note = "set by a caller"
    assert vars(function) == {"note": "set by a caller"}
    del function.note
    assert abc.abstractmethod(function).__isabstractmethod__
    del function.__isabstractmethod__


def test_bound_method_is_weakly_referenced_as_a_defs_is():
    from kestrun.scanner.core.ast_scanner import ASTScanner

    scanner = ASTScanner("f.py", "x = 1\n")
    method = weakref.WeakMethod(scanner.scan_source)
    assert method() == scanner.scan_source
    del scanner
    assert method() is None

/*
 * Holds one entry per function and method of the source-analysis module: its name, the annotation
 * text of each parameter in order, and the annotation text of its return. kDeclaredTypes exposes
 * the table to the code that declares these signatures. Methods are keyed as Class.method, and
 * their parameter lists leave out self. GlobalAnalyzer.__init__ shows this, with seven texts for
 * root_path and its six emit flags.
 */
#include "declared_types.h"

namespace kestrun::bind::treelens {

namespace {

// Annotation text shared by the entries that take or return a list of record dictionaries, such as
// scan_file's result and format_output's results argument.
constexpr std::string_view kRecords = "List[Dict[str, Any]]";
// Annotation text for a single record or graph mapping, such as the merged graph passed between
// GlobalAnalyzer's steps.
constexpr std::string_view kMap = "Dict[str, Any]";

// Parameter texts line up one for one with the bound parameters. _index_symbols has five,
// file_path, detections, contexts, source_code and repo_relative_path, which match Path, two
// record lists, str and Optional[str]. run_scanner's six match repo_path, output_path,
// global_mode, global_emit, output_format and verbose.
const DeclaredTypes kTypes[] = {
    {"extract_signatures_from_file", {"str"}, kRecords},
    {"extract_signatures_from_directory", {"str"}, kRecords},
    {"extract_context_from_file", {"str"}, kRecords},
    {"extract_context_from_directory", {"str"}, kRecords},
    {"scan_file", {"str"}, kRecords},
    {"scan_directory", {"str"}, kRecords},
    {"detect_workflow_patterns", {kRecords, kRecords}, kRecords},
    {"build_call_graph", {"List[dict]", "List[dict]", "List[dict]"}, "dict"},
    {"_infer_node_type_from_context", {"dict"}, "str"},
    {"_infer_node_type_from_detection", {"dict"}, "str"},
    {"_infer_role_from_call_type", {"str", "str"}, "str"},
    {"_normalize_node_name", {"str"}, "str"},
    {"_categorize_edge_type", {"str"}, "str"},
    {"_get_edge_label_from_workflow", {"str", "str", "List[dict]"}, "str"},
    {"_infer_data_flow_edges", {"List[dict]", "List[dict]", "set"}, ""},
    {"_extract_edge_evidence", {"dict", "dict"}, "dict"},
    {"_generate_graph_summary", {"List[dict]", "List[dict]", "List[dict]"}, "dict"},
    {"_classify_workflow", {"List[str]", "str", "str", "Set[str]"}, "str"},
    {"extract_metadata_from_file", {"str"}, kRecords},
    {"extract_metadata_from_directory", {"str"}, kRecords},
    {"format_output", {kRecords, "str"}, "str"},
    {"_format_global_graph_pretty", {kMap}, "str"},
    {"run_scanner", {"str", "str", "bool", "str", "str", "bool"}, "str"},

    {"ASTScanner.__init__", {"str", "str"}, ""},
    {"ASTScanner.scan_source", {}, kRecords},
    {"ASTScanner.visit_Import", {"ast.Import"}, "None"},
    {"ASTScanner.visit_ImportFrom", {"ast.ImportFrom"}, "None"},
    {"ASTScanner.visit_ClassDef", {"ast.ClassDef"}, "None"},
    {"ASTScanner.visit_FunctionDef", {"ast.FunctionDef"}, "None"},
    {"ASTScanner.visit_AsyncFunctionDef", {"ast.AsyncFunctionDef"}, "None"},
    {"ASTScanner.visit_If", {"ast.If"}, "None"},
    {"ASTScanner.visit_Call", {"ast.Call"}, "None"},
    {"ASTScanner.visit_Assign", {"ast.Assign"}, "None"},
    {"ASTScanner.extract_call_arguments", {"ast.Call"}, kMap},
    {"ASTScanner.get_last_pattern_result", {}, "Optional['LLMDetectionResult']"},
    {"ASTScanner.extract_metadata", {"list", "list", "str"}, "list"},

    {"FileWalker.walk_python_files", {"str"}, "List[str]"},

    {"FeatureSignatureExtractor.__init__", {"str"}, ""},
    {"FeatureSignatureExtractor.extract_from_source", {"str"}, kRecords},
    {"FeatureSignatureExtractor.extract_context", {kRecords, "str"}, kRecords},
    {"FeatureSignatureExtractor.visit_Module", {"ast.Module"}, "None"},
    {"FeatureSignatureExtractor.visit_ClassDef", {"ast.ClassDef"}, "None"},
    {"FeatureSignatureExtractor.visit_FunctionDef", {"ast.FunctionDef"}, "None"},
    {"FeatureSignatureExtractor.visit_AsyncFunctionDef", {"ast.AsyncFunctionDef"}, "None"},

    {"GlobalAnalyzer.__init__", {"str", "bool", "bool", "bool", "bool", "bool", "bool"}, ""},
    {"GlobalAnalyzer.collect_files", {}, "List[Path]"},
    {"GlobalAnalyzer._get_relative_module_path", {"Path"}, "str"},
    {"GlobalAnalyzer._index_symbols", {"Path", kRecords, kRecords, "str", "Optional[str]"}, ""},
    {"GlobalAnalyzer._index_imports", {"Path", "str", "Optional[str]"}, ""},
    {"GlobalAnalyzer._index_constants", {"Path", "str", "Optional[str]"}, ""},
    {"GlobalAnalyzer.scan_all", {"str"}, "Union[Dict[str, Any], List[Dict[str, Any]]]"},
    {"GlobalAnalyzer._resolve_cross_file_references", {}, kRecords},
    {"GlobalAnalyzer._infer_edge_label", {"str", "str"}, "str"},
    {"GlobalAnalyzer._merge_graphs", {}, kMap},
    {"GlobalAnalyzer._deduplicate_edges", {kRecords}, kRecords},
    {"GlobalAnalyzer._link_and_hash_prompts", {kMap}, kMap},
    {"GlobalAnalyzer._detect_prompt_role", {"str", "str"}, "str"},
    {"GlobalAnalyzer._extract_prompt_content", {"ast.AST", "str"}, "str"},
    {"GlobalAnalyzer._build_global_stages", {kMap, "str"}, kRecords},
};

}  // namespace

// A span over the static array, so it stays valid for the whole run and its size is the number of
// entries above.
const std::span<const DeclaredTypes> kDeclaredTypes = kTypes;

}  // namespace kestrun::bind::treelens

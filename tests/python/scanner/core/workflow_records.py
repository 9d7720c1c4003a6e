"""Detection and context records written by hand, shaped as the scanner and the signature
extractor make them, for the workflow and call-graph tests."""


def detection(line, call_type="llm.call", callee="create", function="main", file="app.py",
              arg_variables=None, feature_id=None):
    record = {"file": file, "stage": "detection", "function": function, "call_type": call_type,
              "callee": callee, "line": line}
    if arg_variables is not None:
        record["arguments"] = {"positional_args": [], "keyword_args": {}, "constants": [],
                               "arg_variables": list(arg_variables), "nested_variables": {}}
    record["feature_id"] = feature_id or f"{file}:{line}:{callee}"
    return record


def context(local_name, line, symbol_kind=None, role="other", file="app.py", module="app",
            feature_id=None):
    """A context record of the definition `local_name` (A, f or A.run) in module `module`."""
    parts = local_name.split(".")
    if symbol_kind is None:
        symbol_kind = "method" if len(parts) > 1 else "function"
    record = {"file": file, "stage": "context", "symbol_kind": symbol_kind, "name": parts[-1],
              "qualified_name": f"{module}.{local_name}" if module else local_name}
    if symbol_kind == "class":
        record.update(enclosing=".".join(parts[:-1]) or None, line=line, doc=None,
                      base_classes=[])
    else:
        record.update(decorators=[], args=[], returns=None, is_async=False, line=line, doc=None)
    record.update(
        feature_id=feature_id or f"{file}:{line}:{local_name}",
        imports_context=[], module_context=module or None,
        decorators_context=record.get("decorators", []),
        class_context=parts[-2] if symbol_kind == "method" else None,
        comments_before=[], role=role)
    return record

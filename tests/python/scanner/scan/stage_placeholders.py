"""Until every stage module has landed, stand-ins let the pipeline module import; tests replace
the pipeline's bindings anyway. Delete once the four stage functions exist."""

import importlib
import sys
import types

_STAGES = (
    ("kestrun.scanner.core.ast_scanner", "run_scanner"),
    ("kestrun.scanner.core.gitingest_preprocessor", "run_preprocessor"),
    ("kestrun.scanner.core.merger", "run_merger"),
    ("kestrun.scanner.core.stage1_classifier", "run_classifier"),
)


def _not_landed(**_arguments):
    raise NotImplementedError("stage not available in this build")


def install():
    for module_name, function_name in _STAGES:
        try:
            module = importlib.import_module(module_name)
        except ImportError:
            module = types.ModuleType(module_name)
            sys.modules[module_name] = module
        if not hasattr(module, function_name):
            setattr(module, function_name, _not_landed)

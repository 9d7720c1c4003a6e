"""Until the configuration and project-context services have landed, minimal stand-ins of the
names the scanner service binds let its modules import. Delete once kestrun.common has them."""

import json
import os
import pathlib
import sys
import types

import kestrun.common as common


class _Context:
    def __init__(self, root):
        self.customer_project_id = "cp_stand_in"
        self.project_root = root
        self.commit_sha = None
        self.branch = None
        self.is_dirty = False
        self.is_git_repo = False

    def to_dict(self):
        return {k: v for k, v in vars(self).items() if v is not None}


def _get_config(config_file=None, **overrides):
    config = {
        "project_name": os.environ.get("KESTRUN_PROJECT_NAME", ""),
        "api_key": os.environ.get("KESTRUN_API_KEY", ""),
        "trace_dir": "kestrun_output/traces",
        "scan_dir": os.environ.get("KESTRUN_SCAN_DIR") or "kestrun_output/scans",
        "kestrun_intelligence": True,
        "environment": "development",
        "debug": False,
        "backend_url": os.environ.get("KESTRUN_BACKEND_URL") or common.DEFAULT_BACKEND_URL,
    }
    config.update({k: v for k, v in overrides.items() if v is not None})
    return config


def _ensure_output_dirs(config=None):
    config = config or _get_config()
    for key in ("trace_dir", "scan_dir"):
        os.makedirs(config.get(key) or ".", exist_ok=True)


def _load_config_file(config_path=None):
    path = pathlib.Path(config_path or ".kestrunrc")
    return json.loads(path.read_text()) if path.exists() else {}


def _update_scan_state(project_root, scan_version_id, commit_sha=None, repo_path=None, git_root=None):
    state_dir = pathlib.Path(project_root) / ".kestrun"
    state_dir.mkdir(parents=True, exist_ok=True)
    state = {"last_scan_version_id": scan_version_id, "last_scan_id": scan_version_id, "last_scan_commit": commit_sha}
    if repo_path:
        state["repo_path"] = repo_path
    if git_root and git_root != repo_path:
        state["git_root"] = git_root
    (state_dir / "state.json").write_text(json.dumps(state, indent=2))


_STAND_INS = {
    "DEFAULT_BACKEND_URL": "https://api.kestrun.invalid",
    "DEFAULT_SCAN_DIR": "kestrun_output/scans",
    "SCAN_UPLOAD_ENDPOINT": "/api/v1/scans/upload",
    "get_config": _get_config,
    "ensure_output_dirs": _ensure_output_dirs,
    "load_config_file": _load_config_file,
    "get_customer_project_context": lambda path=None: _Context(str(pathlib.Path(path or os.getcwd()).resolve())),
    "show_dirty_state_warning": lambda context="trace": None,
    "update_scan_state": _update_scan_state,
}


def install():
    for name, value in _STAND_INS.items():
        if not hasattr(common, name):
            setattr(common, name, value)
    if "kestrun.common.config" not in sys.modules:
        try:
            import kestrun.common.config  # noqa: F401
        except ImportError:
            config = types.ModuleType("kestrun.common.config")
            config.KESTRUN_SIGNUP_URL = "https://app.kestrun.invalid"
            sys.modules["kestrun.common.config"] = config

"""Common services of the package: configuration, HTTP client and project context."""

from kestrun.common.config import (
    CONFIG_FILE,
    DEFAULT_BACKEND_URL,
    DEFAULT_SCAN_DIR,
    DEFAULT_TRACE_DIR,
    SCAN_UPLOAD_ENDPOINT,
    TRACE_UPLOAD_ENDPOINT,
    ensure_output_dirs,
    find_config_file,
    get_config,
    get_config_path,
    get_intelligence_message,
    load_config_file,
    save_config,
    should_upload,
)
from kestrun.common.project_context import (
    CustomerProjectContext,
    get_customer_project_context,
    get_latest_scan_id,
    get_latest_scan_version_id,
    read_kestrun_state,
    show_dirty_state_warning,
    show_no_scan_warning,
    update_scan_state,
    write_kestrun_state,
)

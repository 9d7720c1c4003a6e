#!/usr/bin/env bash
# Sets up (incrementally) and runs every test: the core's GoogleTest suites, then pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
build_dir=$(ls -d build/cp313-* | head -n 1)
.venv/bin/ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
.venv/bin/python -m pytest

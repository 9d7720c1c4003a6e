#!/usr/bin/env bash
# Prepares a machine for kestrun: Debian -dev packages, a python3.13 virtual environment
# in .venv, and the package built and installed there (editable, incremental rebuilds).
set -euo pipefail
export KESTRUN_BUILD_TESTS=ON KESTRUN_WERROR=ON
cd "$(dirname "$0")/.."

debian_packages=(build-essential pkg-config libpcre2-dev libre2-dev libgmp-dev libicu-dev libssl-dev libgtest-dev git)
missing=()
for package in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

find_python() {
  local candidate
  for candidate in "$(command -v python3.13 2>/dev/null || true)" \
    /usr/local/bin/python3.13 /usr/bin/python3.13 "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.13*/bin/python3.13; do
    if [ -n "$candidate" ] && [ -x "$candidate" ] && "$candidate" -c 'import sys' 2>/dev/null; then
      echo "$candidate"
      return 0
    fi
  done
  echo "setup: python3.13 not found" >&2
  return 1
}

if [ ! -x .venv/bin/python ]; then
  "$(find_python)" -m venv .venv
fi
venv_python=.venv/bin/python

# pip quietly; a machine-wide pip configuration may name local package folders that are
# absent here, and pip warns about each one on every call.
pip_install() {
  "$venv_python" -m pip install -q "$@" 2> >(grep -v "^WARNING: Location '" >&2)
}

# The editable build, with the tests, lives in build/<wheel tag> and is rebuilt incrementally;
# a wheel built from this checkout for another environment builds elsewhere (pyproject.toml).
editable=(--no-build-isolation --config-settings=build-dir="build/{wheel_tag}" -e)

# Without a finished build (its install manifest) everything is compiled, which takes minutes
# with pip quiet: say so. Later builds are incremental and pass without a word.
announce_build() {
  if ! compgen -G "build/*/install_manifest.txt" >/dev/null; then
    echo "setup: building kestrun's C++ core and extension modules (the first build takes several minutes)..."
  fi
}

# Build tools and dependencies change only with pyproject.toml: reinstall them only then.
stamp=.venv/.kestrun-deps
wanted=$(sha256sum pyproject.toml | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
  echo "setup: installing the build tools and kestrun's dependencies into .venv..."
  pip_install --upgrade pip
  pip_install "scikit-build-core>=0.10" "pybind11>=3" cmake ninja
  announce_build
  pip_install "${editable[@]}" ".[test]"
  echo "$wanted" >"$stamp"
else
  announce_build
  pip_install --no-deps "${editable[@]}" .
fi

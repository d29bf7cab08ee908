#!/usr/bin/env bash
# The Debian packages vlmcore needs to build and test. Run it as root to install what is
# missing (`tools/deps.sh`); the project's scripts source it and call vlm_install_deps.
# dpkg-dev and file: cpack's Debian generator (dpkg-shlibdeps); lintian: the package check;
# groff-base: the man page check; python3: the JSON test's parser and the Python package;
# python3-pytest and python3-hypothesis: the Python package's tests; libxxhash-dev: the
# checksum trailer's hash.
VLM_PACKAGES=(cmake make g++ clang libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev libdivsufsort-dev libxxhash-dev regina-rexx dpkg-dev file lintian groff-base python3
  python3-pytest python3-hypothesis)

vlm_install_deps() {
  local missing=() p
  for p in "${VLM_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
    return 1
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}

# Run, not sourced: install what is missing, and say so when nothing was.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  vlm_install_deps "$@"
  echo "deps: every package vlmcore needs is installed"
fi

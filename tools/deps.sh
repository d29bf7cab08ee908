# The Debian packages vlmcore needs to build and test; installed when missing (as root).
# dpkg-dev and file: cpack's Debian generator (dpkg-shlibdeps); groff-base: the man page check;
# python3: the JSON test's parser and the Python package; python3-pytest and python3-hypothesis:
# the Python package's tests.
VLM_PACKAGES=(cmake make g++ clang libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev libdivsufsort-dev regina-rexx dpkg-dev file groff-base python3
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

# Shared by scripts/test and scripts/run: install what is missing, with apt-get.
# shellcheck shell=bash

tarvex_missing_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  echo "${missing[@]}"
}

tarvex_install() {
  local missing
  missing=$(tarvex_missing_packages "$@")
  [ -z "$missing" ] && return 0
  echo "installing: $missing"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
}

TARVEX_BASE_PACKAGES=(cmake ninja-build g++ clang libclang-rt-14-dev ccache libgtest-dev
                      libgmock-dev libbenchmark-dev libssl-dev pkg-config)

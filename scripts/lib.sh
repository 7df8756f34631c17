# Shared by scripts/test and scripts/run: install what is missing, with apt-get.
# shellcheck shell=bash

# One compiler cache for every build of the project. Paths inside the checkout are hashed relative
# to it (the scripts run from its top), and the build folder is left out of the hash of objects
# with debug information, so a fresh clone in another folder reuses the cache. (Such an object's
# debug information then names the folder that first compiled it.)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tarvex-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

# apt-get waits a while for another install to end instead of failing at once.
TARVEX_APT_WAIT=(-o DPkg::Lock::Timeout=600)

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
  $sudo apt-get update -qq "${TARVEX_APT_WAIT[@]}"
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${TARVEX_APT_WAIT[@]}" $missing
}

# libcli11-dev and nlohmann-json3-dev are header-only (tarvex-scan's command line and JSON); the
# Windows cross builds use the same headers. dpkg-dev gives the Debian package its dependencies
# (dpkg-shlibdeps).
TARVEX_BASE_PACKAGES=(cmake ninja-build g++ clang libclang-rt-14-dev ccache libgtest-dev
                      libgmock-dev libbenchmark-dev libssl-dev pkg-config libcli11-dev
                      nlohmann-json3-dev dpkg-dev)

# The ELM327 face's test with an application we did not write (the dev preset): Debian's scantool
# on a virtual display, driven by key presses, its port traffic traced.
TARVEX_CLIENT_PACKAGES=(scantool xvfb xdotool x11-apps strace util-linux)

# The thread-safety analysis (preset clang-tsa) names its compiler's version: the analysis
# differs between versions, and the annotations are checked against this one.
TARVEX_TSA_PACKAGES=(clang-14)

# The Windows cross builds (presets mingw-i686 and mingw-x64): Debian's mingw-w64 compilers with
# posix threads, wine64 for the 64-bit tests, GnuTLS for wine's AES, and the GoogleTest sources
# the cross builds compile. The 32-bit tests also need wine32 (tarvex_install_wine32).
TARVEX_WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 libgnutls30
                         googletest)

# wine32 is a package of the i386 architecture, which dpkg may not know yet; it is looked for by
# its architecture-qualified name, since the plain name means the machine's own architecture.
# A kernel without 32-bit program support (some virtual machines lack it) cannot start it: the
# 32-bit build's wine tests then report themselves skipped (tests/wine/wine-run).
tarvex_install_wine32() {
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  if ! dpkg-query -W -f='${Status}' 'wine32:i386' 2>/dev/null | grep -q "install ok installed"; then
    echo "installing: wine32:i386"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      $sudo dpkg --add-architecture i386 || return 1
    fi
    $sudo apt-get update -qq "${TARVEX_APT_WAIT[@]}" &&
      DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${TARVEX_APT_WAIT[@]}" 'wine32:i386' || return 1
  fi
  tarvex_i386_runs ||
    echo "this machine runs no 32-bit programs: the 32-bit build's wine tests are skipped" >&2
  return 0
}

# Whether 32-bit wine starts on this machine.
tarvex_i386_runs() {
  timeout 60 /usr/lib/wine/wine --version >/dev/null 2>&1
}

# The device image (preset firmware): the GNU Arm Embedded compilers with newlib and libstdc++
# for bare metal, QEMU to boot the image, Python for the test that talks to its serial line.
TARVEX_FIRMWARE_PACKAGES=(gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
                          qemu-system-arm python3)

# Ends the wine server of a wine prefix (tests/wine/wine-run made it), so that no process of a test
# run stays behind: tarvex_wine_stop PREFIX
tarvex_wine_stop() {
  local server
  server=$(command -v wineserver || true)
  [ -z "$server" ] && [ -x /usr/lib/wine/wineserver64 ] && server=/usr/lib/wine/wineserver64
  # wine takes only an absolute prefix
  [ -n "$server" ] && [ -d "$1" ] && WINEPREFIX=$(cd "$1" && pwd) "$server" -k 2>/dev/null
  return 0
}

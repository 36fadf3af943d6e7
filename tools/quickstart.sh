#!/bin/sh
# The two Quick start jobs, each doing its own set-up on a Debian machine:
#   tools/quickstart.sh main   builds the library and the tool and runs tools/demo.sh
#   tools/quickstart.sh test   installs what the tests need, builds everything and
#                              runs the whole test suite
# Debian packages come from tools/debian-packages.txt (read here, when the job
# runs); missing ones are installed with apt-get when run as root, otherwise the
# job stops with the apt-get command to run. BUILD_DIR defaults to build.
# usage: tools/quickstart.sh main|test [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
job=${1:-}
build=${2:-build}
jobs=$(nproc 2>/dev/null || echo 4)

# The packages of the list that are not installed, one a line. Without dpkg
# (not Debian) nothing can be checked and nothing is reported missing.
missing_packages() {
  command -v dpkg-query >/dev/null 2>&1 || return 0
  grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' tools/debian-packages.txt | while read -r p _; do
    case "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" in
      *" installed") ;;
      *) echo "$p" ;;
    esac
  done
}

# Installs the missing packages of the list (all of it: the main job needs only
# the first lines, but asking twice for root would be worse than one install).
install_missing() {
  missing=$(missing_packages | tr '\n' ' ' | sed 's/ *$//')
  [ -n "$missing" ] || return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "quickstart: missing Debian packages; install them as root with: apt-get install -y $missing" >&2
    exit 1
  fi
  echo "quickstart: installing $missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  # shellcheck disable=SC2086 # one word per package
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends $missing
}

case "$job" in
  main)
    for tool in cmake make c++; do
      if ! command -v "$tool" >/dev/null 2>&1; then
        if [ "$(id -u)" -ne 0 ]; then
          echo "quickstart: '$tool' not found; install the compiler and cmake as root with: apt-get install -y build-essential cmake" >&2
          exit 1
        fi
        export DEBIAN_FRONTEND=noninteractive
        apt-get -o DPkg::Lock::Timeout=600 update -qq
        apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends build-essential cmake
        break
      fi
    done
    cmake -S . -B "$build"
    cmake --build "$build" -j"$jobs" --target vxbase_tool
    tools/demo.sh "$build/vxbase" "$build/demo.db"
    ;;
  test)
    install_missing
    cmake -S . -B "$build" -DVXBASE_BUILD_TESTS=ON
    cmake --build "$build" -j"$jobs"
    ctest --test-dir "$build" -j"$jobs" --output-on-failure
    ;;
  *)
    echo "usage: tools/quickstart.sh main|test [BUILD_DIR]" >&2
    exit 2
    ;;
esac

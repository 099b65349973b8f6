#!/usr/bin/env bash
# Prepares a Debian 12 machine: installs the missing build packages, then configures and builds.
# Usage: ./setup.sh [preset]   (default preset: "default", clang; others: gcc, gcc-programs, asan, tsan)
set -euo pipefail
cd "$(dirname "$0")"
preset="${1:-default}"

packages=(
  cmake ninja-build ccache g++ clang jq
  libclang-rt-14-dev  # clang's sanitizer and fuzzer runtimes: the asan and tsan presets, the fuzz targets.
  clang-format  # .ci/format
  libprotobuf-dev protobuf-compiler
  libabsl-dev
  android-libboringssl-dev
  libcurl4-gnutls-dev
  nlohmann-json3-dev
  libicu-dev libfarmhash-dev zlib1g-dev uuid-dev
  unicode-data
  libmicrohttpd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  locales  # The data localedef needs for the comma-decimal locale of the number-text tests.
  iproute2 iputils-ping openssl  # ./run.sh: the tunnel's namespace, ping through it, the run's signing certificate.
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

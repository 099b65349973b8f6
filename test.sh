#!/usr/bin/env bash
# Sets up the machine (./setup.sh), builds, and runs every test.
# Usage: ./test.sh [preset] [ctest arguments...]   e.g. ./test.sh tsan -L engine
set -euo pipefail
cd "$(dirname "$0")"
preset="${1:-default}"
shift || true
./setup.sh "$preset"
ctest --preset "$preset" --output-on-failure -j "$(nproc)" "$@"

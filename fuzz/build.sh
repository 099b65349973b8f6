#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in build/fuzz.
#   fuzz/build.sh [target...]        (default: every fuzz target)
#   build/fuzz/fuzz/esp_decrypt -max_total_time=300 build/fuzz/corpus/esp_decrypt
# Libraries get coverage instrumentation (-fsanitize=fuzzer-no-link); only the fuzz targets link libFuzzer's main.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(esp_decrypt number_parsers utf8_validity); fi
cmake -S . -B build/fuzz -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVT_SANITIZE=address \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build build/fuzz --target "${targets[@]}"
for target in "${targets[@]}"; do mkdir -p "build/fuzz/corpus/$target"; done

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in build/fuzz, and lays
# out a working corpus for each in build/fuzz/corpus/<target>, starting from the committed seeds in
# fuzz/corpus/<target>.
#   fuzz/build.sh [target...]        (default: every fuzz target)
#   build/fuzz/fuzz/esp_decrypt -max_total_time=300 build/fuzz/corpus/esp_decrypt
# Libraries get coverage instrumentation (-fsanitize=fuzzer-no-link); only the fuzz targets link libFuzzer's main.
set -euo pipefail
cd "$(dirname "$0")/.."
all=(esp_decrypt control_plane_answers address_and_time_text foundation_decoders http_replies number_parsers
  utf8_validity status_payload policy_reply xpc_frames stored_records)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=("${all[@]}"); fi
cmake -S . -B build/fuzz -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVT_SANITIZE=address \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build build/fuzz --target "${targets[@]}"
for target in "${targets[@]}"; do
  mkdir -p "build/fuzz/corpus/$target"
  if [ -d "fuzz/corpus/$target" ]; then cp -n "fuzz/corpus/$target"/* "build/fuzz/corpus/$target/" 2>/dev/null || true; fi
done

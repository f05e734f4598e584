#!/usr/bin/env bash
# Builds everything and runs the whole test suite. The unit, editor and host-level tests also run
# in an address- and undefined-behaviour-sanitizer build (build-address), the unit and editor
# tests in a thread-sanitizer build (build-thread), and the fuzzers (built with clang in
# build-fuzz) run for a minute each.
set -euo pipefail

cd "$(dirname "$0")/.."

sanitizer_builds=()
for sanitizer in address,undefined thread; do
    folder="build-${sanitizer%%,*}"
    targets=(korvane_unit_tests korvane_editor_tests)
    if [ "$sanitizer" = address,undefined ]; then
        # The bundle built with the sanitizers is hosted by the sanitized host tests.
        targets+=(korvane_host_tests korvane_host_gui_tests)
    fi
    KORVANE_BUILD_DIR="$folder" \
    KORVANE_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZER=$sanitizer -DKORVANE_BUILD_TOOLS=OFF -DKORVANE_BUILD_BENCHMARKS=OFF" \
        scripts/setup.sh "${targets[@]}"
    sanitizer_builds+=("$PWD/$folder")
done

KORVANE_BUILD_DIR=build-fuzz \
KORVANE_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DKORVANE_FUZZ=ON -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_TOOLS=OFF -DKORVANE_BUILD_BENCHMARKS=OFF" \
    scripts/setup.sh korvane_fuzzers

KORVANE_CMAKE_ARGS="-DKORVANE_SANITIZER_BUILDS=$(IFS=';'; echo "${sanitizer_builds[*]}") -DKORVANE_FUZZ_BUILD=$PWD/build-fuzz" \
    scripts/setup.sh
cd "${KORVANE_BUILD_DIR:-build}"
ctest --output-on-failure

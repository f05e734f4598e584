#!/usr/bin/env bash
# Builds everything and runs the whole test suite. The unit and editor tests (the update
# check among them) also run in address- and thread-sanitizer builds (build-address,
# build-thread).
set -euo pipefail

cd "$(dirname "$0")/.."

sanitizer_builds=()
for sanitizer in address thread; do
    KORVANE_BUILD_DIR="build-$sanitizer" \
    KORVANE_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZER=$sanitizer -DKORVANE_BUILD_TOOLS=OFF -DKORVANE_BUILD_BENCHMARKS=OFF" \
        scripts/setup.sh korvane_unit_tests korvane_editor_tests
    sanitizer_builds+=("$PWD/build-$sanitizer")
done

KORVANE_CMAKE_ARGS="-DKORVANE_SANITIZER_BUILDS=$(IFS=';'; echo "${sanitizer_builds[*]}")" scripts/setup.sh
cd "${KORVANE_BUILD_DIR:-build}"
ctest --output-on-failure

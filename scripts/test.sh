#!/usr/bin/env bash
# Builds everything and runs the whole test suite, through the presets in CMakePresets.json: the
# address- and undefined-behaviour-sanitizer build (build-address: the unit, editor, host-level
# and korvane-render tests with the bundles and the tool they run), the thread-sanitizer build
# (build-thread: the unit, editor and korvane-render tests) and the fuzzers (clang, build-fuzz) first, then the release build (build), whose tests
# run all of those programs too and end with ctest's summary.
set -euo pipefail

cd "$(dirname "$0")/.."
scripts/setup.sh

for preset in address-sanitizer thread-sanitizer fuzz whole-suite; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done

ctest --preset whole-suite

#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine, then configures
# and builds the given targets (all of them when none are given) in ./build.
set -euo pipefail

cd "$(dirname "$0")/.."

packages=(
    cmake ninja-build g++ pkg-config
    juce-modules-source libcurl4-openssl-dev
    libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libasound2-dev libpng-dev libjpeg-dev zlib1g-dev libflac-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang-14 libclang-rt-14-dev libfuzzer-14-dev patch
    libebur128-dev libsoxr-dev libexpat1-dev
    xvfb xauth
    lv2-dev sordi
    dpkg-dev file lintian
    fonts-dejavu-core fonts-ipafont-gothic fonts-droid-fallback
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build_dir="${KORVANE_BUILD_DIR:-build}"
# Extra settings, such as a sanitizer build's, come in KORVANE_CMAKE_ARGS.
read -r -a extra_args <<< "${KORVANE_CMAKE_ARGS:-}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${extra_args[@]}" >/dev/null

targets=()
for target in "$@"; do
    targets+=(--target "$target")
done

cmake --build "$build_dir" "${targets[@]}"

#!/usr/bin/env bash
# Installs the Debian packages that the build, the tools and the tests need, with apt-get (as
# root, or through sudo), when any of them is missing. Configuring and building are the other
# scripts' work, through the presets in CMakePresets.json.
set -euo pipefail

cd "$(dirname "$0")/.."

packages=(
    cmake ninja-build g++ pkg-config
    juce-modules-source libcurl4-openssl-dev
    libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libasound2-dev libpng-dev libjpeg-dev zlib1g-dev libflac-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang-14 libclang-rt-14-dev libfuzzer-14-dev patch
    libebur128-dev libsoxr-dev libexpat1-dev libsndfile1-dev
    libavformat-dev libavcodec-dev libswresample-dev libavutil-dev ffmpeg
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

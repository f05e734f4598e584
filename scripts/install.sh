#!/usr/bin/env bash
# Builds the plug-ins and the renderer (the release preset, in ./build), installs Korvane.vst3
# into ~/.vst3 and Korvane.lv2 into ~/.lv2, and masters the bundled demo clip through the
# installed plug-in to the streaming delivery (-14 LUFS under -1 dBTP, held after AAC and Opus too),
# printing the report and drawing the render.
set -euo pipefail

cd "$(dirname "$0")/.."
scripts/setup.sh

cmake --preset release >/dev/null
cmake --build --preset plug-ins-and-render

build_dir=build
# Where the build put the bundles: vst3_bundle and lv2_bundle.
source "$build_dir/bundles.sh"

install_bundle() {
    local bundle="$1" folder="$2"
    mkdir -p "$folder"
    rm -rf "${folder:?}/$(basename "$bundle")"
    cp -r "$bundle" "$folder/"
    echo "Installed $folder/$(basename "$bundle")"
}

install_bundle "$vst3_bundle" "$HOME/.vst3"
install_bundle "$lv2_bundle" "$HOME/.lv2"

# Without --plugin, korvane-render takes the bundle from ~/.vst3: the one just installed.
render="$build_dir/tools/render/korvane-render"
mkdir -p "$build_dir/demo" "$build_dir/plots"
"$render" --make-demo "$build_dir/demo/demo.wav"
"$render" "$build_dir/demo/demo.wav" "$build_dir/demo/demo-mastered.wav" \
    --preset streaming --codecs aac,opus --plot "$build_dir/plots/demo-streaming.png"

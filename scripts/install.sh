#!/usr/bin/env bash
# Builds the plug-in and the renderer, installs Korvane.vst3 into ~/.vst3 and Korvane.lv2 into
# ~/.lv2, and masters the bundled demo clip through the installed plug-in to the streaming
# delivery (-14 LUFS under -1 dBTP), printing the report and drawing the render.
set -euo pipefail

cd "$(dirname "$0")/.."
scripts/setup.sh Korvane_VST3 Korvane_LV2 korvane-render

build_dir="${KORVANE_BUILD_DIR:-build}"
artefacts="$build_dir/Korvane_artefacts/Release"

install_bundle() {
    local bundle="$1" folder="$2"
    mkdir -p "$folder"
    rm -rf "$folder/$(basename "$bundle")"
    cp -r "$bundle" "$folder/"
    echo "Installed $folder/$(basename "$bundle")"
}

install_bundle "$artefacts/VST3/Korvane.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/Korvane.lv2" "$HOME/.lv2"

# Without --plugin, korvane-render takes the bundle from ~/.vst3: the one just installed.
render="$build_dir/tools/render/korvane-render"
mkdir -p "$build_dir/demo" "$build_dir/plots"
"$render" --make-demo "$build_dir/demo/demo.wav"
"$render" "$build_dir/demo/demo.wav" "$build_dir/demo/demo-mastered.wav" \
    --preset streaming --plot "$build_dir/plots/demo-streaming.png"

#!/usr/bin/env bash
# Builds the plug-in and the renderer, installs Korvane.vst3 into ~/.vst3, and masters the
# bundled demo clip through the installed plug-in to the streaming delivery (-14 LUFS under
# -1 dBTP), printing the report and drawing the render.
set -euo pipefail

cd "$(dirname "$0")/.."
scripts/setup.sh Korvane_VST3 korvane-render

build_dir="${KORVANE_BUILD_DIR:-build}"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Korvane.vst3"
cp -r "$build_dir/Korvane_artefacts/Release/VST3/Korvane.vst3" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Korvane.vst3"

render="$build_dir/tools/render/korvane-render"
mkdir -p "$build_dir/demo" "$build_dir/plots"
"$render" --make-demo "$build_dir/demo/demo.wav"
"$render" "$build_dir/demo/demo.wav" "$build_dir/demo/demo-mastered.wav" \
    --preset streaming --plot "$build_dir/plots/demo-streaming.png"

#!/usr/bin/env bash
# Starts the workbench on the bundled sample project with a throw-away
# per-user folder, so the demo never touches the user's own settings.
set -euo pipefail
build_dir=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME/Quillframe"

# The sample project is copied so the demo's edits stay out of the tree.
cp -r "$root/examples/sample" "$scratch/project"
cat > "$XDG_CONFIG_HOME/Quillframe/MainWindow.conf" <<CONF
[General]
last_project=$scratch/project/示例项目.aiproj
CONF

"$build_dir/bin/cinequill"

#!/usr/bin/env bash
# Starts the workbench on the bundled sample project with a throw-away
# per-user folder, so the demo never touches the user's own settings. The
# local stand-in gateway runs beside it, and the throw-away settings point
# the workbench at it.
set -euo pipefail
build_dir=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)

scratch=$(mktemp -d)
sim_pid=
cleanup() {
  if [[ -n "$sim_pid" ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
mkdir -p "$XDG_DATA_HOME/Cinequill" "$XDG_CONFIG_HOME/Quillframe"

# The stand-in gateway on a free port; it writes the port once it listens.
"$build_dir/bin/gateway-sim" --port 0 --port-file "$scratch/gateway.port" >"$scratch/gateway-sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do
  [[ -s "$scratch/gateway.port" ]] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$scratch/gateway-sim.log" >&2; exit 1; }
  sleep 0.05
done
[[ -s "$scratch/gateway.port" ]] || { echo "gateway-sim did not start" >&2; exit 1; }
port=$(cat "$scratch/gateway.port")
echo "Stand-in gateway: http://127.0.0.1:$port"

cat > "$XDG_DATA_HOME/Cinequill/generation_settings.json" <<JSON
{
  "mintway_base_url": "http://127.0.0.1:$port/v1"
}
JSON

# The sample project is copied so the demo's edits stay out of the tree.
cp -r "$root/examples/sample" "$scratch/project"
cat > "$XDG_CONFIG_HOME/Quillframe/MainWindow.conf" <<CONF
[General]
last_project=$scratch/project/示例项目.aiproj
CONF

"$build_dir/bin/cinequill"

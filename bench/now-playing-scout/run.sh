#!/bin/sh
# NowPlayingScout against the same playing mpv, in a private session bus and headless PipeWire:
#   - "--owner-only" wall time against `playerctl status` (target: ratio of medians <= 1);
#   - "--serve" request round trips over one server, wall clock (targets: median <= 1 ms,
#     99.9th percentile <= 20 ms, the server never ends), while mpv pauses and plays and a second
#     player starts and quits, beside `playerctl status` measured in the same run.
# Usage: bench/now-playing-scout/run.sh [build-directory] [requests, default 100000]
set -eu
if [ -z "${QUORVIN_BENCH_IN_SESSION:-}" ]; then
    QUORVIN_BENCH_IN_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi
build=$(cd "${1:-build}" && pwd)
scout="$build/stage/libexec/quorvin/NowPlayingScout"
work=$(mktemp -d)
pids=""
trap 'kill $pids 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM

export HOME="$work" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
cat > "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/speakers.conf" <<'CONF'
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "bench-speakers"
             media.class = "Audio/Sink" audio.position = [ FL FR ] priority.session = 1000 } }
]
CONF
pipewire >/dev/null 2>&1 & pids="$pids $!"
while [ ! -S "$XDG_RUNTIME_DIR/pipewire-0" ]; do sleep 0.05; done
wireplumber >/dev/null 2>&1 & pids="$pids $!"
mpv --no-config --script=/usr/lib/mpv-mpris/mpris.so --ao=pipewire --no-video --really-quiet --volume=20 \
    'av://lavfi:sine=frequency=440' >/dev/null 2>&1 & pids="$pids $!"
tries=0
until "$scout" | grep -q '"runningOutput":true'; do
    tries=$((tries + 1))
    [ $tries -lt 200 ] || { echo "mpv never played" >&2; exit 1; }
    sleep 0.1
done
[ "$(playerctl status)" = Playing ]

hyperfine --warmup 10 --runs 200 -N --export-json "$work/owner.json" \
    "$scout --owner-only" "playerctl status"
median() { grep -o '"median": *[0-9.e-]*' "$work/owner.json" | sed -n "${1}p" | sed 's/.*: *//'; }
awk -v scout="$(median 1)" -v playerctl="$(median 2)" 'BEGIN {
    printf "owner-only median %.2f ms, playerctl status median %.2f ms, ratio %.2f (target <= 1)\n",
        scout * 1000, playerctl * 1000, scout / playerctl }'

# Players change while the server answers: mpv pauses and plays, a second player joins and quits.
(
    while :; do
        playerctl --player=mpv pause; sleep 0.5; playerctl --player=mpv play; sleep 0.5
        mpv --no-config --ao=pipewire --no-video --really-quiet --volume=10 'av://lavfi:sine=frequency=660' \
            >/dev/null 2>&1 & extra=$!
        sleep 1; kill "$extra" 2>/dev/null; wait "$extra" 2>/dev/null
    done
) & pids="$pids $!"
NOW_PLAYING_SCOUT="$scout" "$build/bench/now_playing_scout_serve_benchmark" "${2:-100000}"

#!/bin/sh
# Wall time of one Claude Code hook call as Claude Code makes it (the shell runs the installed
# script with a hook payload on standard input):
#   - with Quorvin running and its hook-event receiver listening on 127.0.0.1:46833
#     (target: median <= 15 ms per event);
#   - with nothing listening (target: <= 200 ms; the connection is refused at once);
#   - with a listener that accepts and never answers (the hook's own deadline ends the wait);
#   - beside `sh -c true` in the same run, the floor of any hook command (target: the hook with
#     Quorvin running at most 2x that floor).
# Usage: bench/claude-hook/run.sh [build-directory]   (build the project first; port 46833 free)
set -eu
build=$(cd "${1:-build}" && pwd)
stage="$build/stage"
work=$(mktemp -d)
quorvin=""
silent=""
trap 'for p in $quorvin $silent; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT INT TERM

# Quorvin in a home of its own: it creates the receiver token there and listens on 46833.
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$work/hooks"
"$stage/bin/Quorvin" > "$work/quorvin.log" 2>&1 & quorvin=$!
for _ in $(seq 1 100); do
  [ -s "$XDG_DATA_HOME/Velmoraine/receiver-token" ] && curl -s -o /dev/null http://127.0.0.1:46833/ && break
  sleep 0.1
done
curl -s -o /dev/null http://127.0.0.1:46833/ || { echo "Quorvin's receiver did not start:"; cat "$work/quorvin.log"; exit 1; }

cp "$stage/share/quorvin/scripts/velmoraine-claude-event.sh" "$stage/libexec/quorvin/claude-event-post" "$work/hooks/"
printf '%s' '{"session_id":"bench-session","hook_event_name":"PreToolUse","tool_name":"Bash","tool_use_id":"toolu_01","cwd":"/tmp","tool_input":{"command":"ls -la"}}' > "$work/payload.json"

# A listener that accepts connections and never answers.
cat > "$work/silent.py" <<'PY'
import socket, sys, time
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(64)
print(server.getsockname()[1], flush=True)
held = []
while True:
    connection, _ = server.accept()
    held.append(connection)
PY
mkfifo "$work/port"
python3 "$work/silent.py" > "$work/port" & silent=$!
read -r silentPort < "$work/port"

hook="'$work/hooks/velmoraine-claude-event.sh' < '$work/payload.json'"
# Without hyperfine's own shell: Claude Code starts each hook command with /bin/sh -c.
hyperfine -N --warmup 10 --runs 300 --style basic --export-json "$work/floor.json" \
  --command-name "sh -c true (floor)" "sh -c true"
hyperfine -N --warmup 10 --runs 300 --style basic --export-json "$work/running.json" \
  --command-name "hook, Quorvin running" "sh -c \"$hook\""
hyperfine -N --warmup 10 --runs 300 --style basic --export-json "$work/absent.json" \
  --command-name "hook, nothing listening" "env VELMORAINE_HOOK_RECEIVER_PORT=1 sh -c \"$hook\""
hyperfine -N --warmup 1 --runs 10 --style basic --export-json "$work/silent.json" \
  --command-name "hook, receiver never answers" "env VELMORAINE_HOOK_RECEIVER_PORT=$silentPort sh -c \"$hook\""
for result in floor running absent silent; do
  python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results'][0]; print('%-30s median %7.2f ms  max %7.2f ms' % (r['command'], r['median']*1000, r['max']*1000))" "$work/$result.json"
done
python3 -c "import json,sys; m=lambda f: json.load(open(f))['results'][0]['median']; print('hook with Quorvin running / floor: %.2fx' % (m(sys.argv[2]) / m(sys.argv[1])))" "$work/floor.json" "$work/running.json"

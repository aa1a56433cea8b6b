#!/bin/sh
# Wall time of one Claude Code hook call as Claude Code makes it (the shell runs the installed
# script with a hook payload on standard input):
#   - with a receiver listening on loopback (target: median <= 15 ms per event);
#   - with nothing listening (target: <= 200 ms; in practice the connection is refused at once);
#   - with a listener that never answers (the hook's own 200 ms deadline ends the wait).
# Usage: bench/claude-hook/run.sh [build-directory]   (build the project first)
set -eu
build=$(cd "${1:-build}" && pwd)
stage="$build/stage"
work=$(mktemp -d)
trap 'kill $listener $silent 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM

export XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_DATA_HOME/Velmoraine" "$work/hooks"
# A token as Quorvin writes it: 32 random bytes as lowercase hex.
od -An -N32 -tx1 /dev/urandom | tr -d ' \n' > "$XDG_DATA_HOME/Velmoraine/receiver-token"
chmod 600 "$XDG_DATA_HOME/Velmoraine/receiver-token"
cp "$stage/share/quorvin/scripts/velmoraine-claude-event.sh" "$stage/libexec/quorvin/claude-event-post" "$work/hooks/"
printf '%s' '{"session_id":"bench-session","hook_event_name":"PreToolUse","tool_name":"Bash","tool_use_id":"toolu_01","cwd":"/tmp","tool_input":{"command":"ls -la"}}' > "$work/payload.json"

# A loopback receiver that answers every request the way Quorvin's does.
cat > "$work/receiver.py" <<'PY'
import socket, sys
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(64)
print(server.getsockname()[1], flush=True)
if sys.argv[1] == "silent":
    sys.stdin.read()
reply = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"
while True:
    connection, _ = server.accept()
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = next((int(line.split(b":", 1)[1]) for line in head.split(b"\r\n") if line.lower().startswith(b"content-length:")), 0)
    while len(body) < length:
        chunk = connection.recv(65536)
        if not chunk:
            break
        body += chunk
    connection.sendall(reply)
    connection.close()
PY
mkfifo "$work/ports" "$work/hold"
python3 "$work/receiver.py" answer > "$work/ports" & listener=$!
read -r port < "$work/ports"
python3 "$work/receiver.py" silent < "$work/hold" > "$work/ports" & silent=$!
exec 9> "$work/hold"
read -r silentPort < "$work/ports"
closed=1  # nothing listens on port 1

hook="'$work/hooks/velmoraine-claude-event.sh' < '$work/payload.json'"
hyperfine --warmup 10 --runs 300 --style basic --export-json "$work/running.json" \
  --command-name "hook, receiver running" "VELMORAINE_HOOK_RECEIVER_PORT=$port $hook"
hyperfine --warmup 10 --runs 300 --style basic \
  --command-name "hook, receiver absent" "VELMORAINE_HOOK_RECEIVER_PORT=$closed $hook"
hyperfine --warmup 1 --runs 10 --style basic \
  --command-name "hook, receiver silent" "VELMORAINE_HOOK_RECEIVER_PORT=$silentPort $hook"
python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results'][0]; print('median with receiver running: %.2f ms' % (r['median']*1000))" "$work/running.json"
